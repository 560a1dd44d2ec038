// Breakpoint records and their arming on a real kernel: per process by UID3 across switches and
// UID changes, Thumb breakpoints side by side, records that wait for their image and move on
// attach, and removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/strings.h"
#include "common/test_support.h"
#include "scripting_fixture.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

constexpr std::uint32_t arm_mov_r0_1 = 0xE3A00001;
constexpr std::uint32_t arm_bx_lr = 0xE12FFF1E;

int hits = 0;
void count_hit() { hits++; }

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t w : list) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    return out;
}

// XXH32 of the bytes as Python's xxhash module computes it.
std::uint32_t reference_xxh32(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    scratch_dir dir(name);
    const std::string file = dir / "bytes.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    int status = 0;
    const std::string out = run_command(std::string(ULMARO_SYSTEM_PYTHON) +
        " -c \"import sys, xxhash; print(xxhash.xxh32(open(sys.argv[1], 'rb').read(), seed=0x5B001101).intdigest())\" " +
        file, &status);
    EXPECT_EQ(status, 0) << "python3-xxhash is needed";
    return static_cast<std::uint32_t>(std::stoul(out));
}

}  // namespace

TEST(script_breakpoints, a_filtered_breakpoint_in_shared_code_is_armed_only_while_its_process_runs) {
    script_machine s("bp_shared");
    s.m->register_kernel_hooks();
    kernel::chunk *code = s.shared_code(words({arm_mov_r0_1, arm_bx_lr}));
    const std::uint32_t at = code->base(nullptr);
    kernel::process *a = s.make_process("a", 0x111);
    kernel::process *b = s.make_process("b", 0x222);
    s.make_current(a);
    ASSERT_EQ(s.kern().current_process(), a);

    ASSERT_GT(s.m->register_breakpoint("constantaddr", at, 0x111, 0, 0, count_hit), 0);
    EXPECT_EQ(word_at(code->host_base()), manager::arm_breakpoint_instruction);
    s.make_current(b);
    ASSERT_EQ(s.kern().current_process(), b);
    EXPECT_EQ(word_at(code->host_base()), arm_mov_r0_1);
    s.make_current(a);
    EXPECT_EQ(word_at(code->host_base()), manager::arm_breakpoint_instruction);

    // A UID change while armed takes the filter and the saved word along: the switch out can
    // still put the instruction back, and the process is armed again at its next switch in.
    a->set_uids({0x1000007A, 0, 0x333});
    s.make_current(b);
    EXPECT_EQ(word_at(code->host_base()), arm_mov_r0_1);
    s.make_current(a);
    EXPECT_EQ(word_at(code->host_base()), manager::arm_breakpoint_instruction);
    EXPECT_EQ(s.m->breakpoints().at(at).records.front().process_filter, 0x333u);
}

TEST(script_breakpoints, thumb_breakpoints_side_by_side_restore_only_their_own_halfword) {
    script_machine s("bp_thumb_pair");
    const std::vector<std::uint8_t> original = {0x01, 0x20, 0x02, 0x21, 0x70, 0x47, 0xC0, 0x46};
    kernel::chunk *code = s.shared_code(original);
    const std::uint32_t at = code->base(nullptr);
    kernel::process *pr = s.make_process("p", 0x111);
    s.make_current(pr);

    s.m->register_breakpoint("constantaddr", at | 1, 0, 0, 0, count_hit);
    s.m->register_breakpoint("constantaddr", (at + 2) | 1, 0, 0, 0, count_hit);
    EXPECT_EQ(half_at(code->host_base()), manager::thumb_breakpoint_instruction);
    EXPECT_EQ(half_at(code->host_base() + 2), manager::thumb_breakpoint_instruction);
    EXPECT_EQ(half_at(code->host_base() + 4), 0x4770);

    EXPECT_TRUE(s.m->disarm_breakpoint(pr, at | 1));
    EXPECT_EQ(half_at(code->host_base()), 0x2001);
    EXPECT_EQ(half_at(code->host_base() + 2), manager::thumb_breakpoint_instruction);
    EXPECT_TRUE(s.m->disarm_breakpoint(pr, (at + 2) | 1));
    EXPECT_TRUE(std::equal(original.begin(), original.end(), code->host_base()));
}

TEST(script_breakpoints, removing_a_function_restores_the_code_in_every_admitted_process) {
    script_machine s("bp_remove");
    s.m->register_kernel_hooks();
    kernel::chunk *code = s.shared_code(words({arm_mov_r0_1, arm_bx_lr}));
    const std::uint32_t at = code->base(nullptr);
    kernel::process *pr = s.make_process("p", 0x111);
    s.make_current(pr);
    const std::int32_t first = s.m->register_breakpoint("constantaddr", at, 0, 0, 0, count_hit);
    const std::int32_t second = s.m->register_breakpoint("constantaddr", at, 0, 0, 0, count_hit);
    ASSERT_EQ(word_at(code->host_base()), manager::arm_breakpoint_instruction);

    s.m->remove_function(static_cast<std::uint32_t>(first));
    EXPECT_EQ(word_at(code->host_base()), arm_mov_r0_1);
    ASSERT_EQ(s.m->breakpoints().at(at).records.size(), 1u);
    // The function that stays fires again once the address is armed again.
    s.m->handle_imb_range(pr);
    EXPECT_EQ(word_at(code->host_base()), manager::arm_breakpoint_instruction);
    // The freed slot is reused.
    EXPECT_EQ(s.m->register_breakpoint("constantaddr", at + 4, 0, 0, 0, count_hit), first);
    EXPECT_NE(first, second);
}

TEST(script_breakpoints, records_wait_for_their_image_and_move_on_attach) {
    script_machine s("bp_pending");
    s.m->register_kernel_hooks();
    constexpr std::uint32_t link_base = 0x10000000;
    const std::vector<std::uint8_t> bytes = words({arm_mov_r0_1, arm_bx_lr, arm_mov_r0_1, arm_bx_lr, 0x47702001});
    kernel::codeseg_create_info info;
    info.full_path = common::guest_path(u"C:\\sys\\bin\\Game.exe");
    info.uids[2] = 0x555;
    info.code_base = link_base;
    info.code_size = static_cast<std::uint32_t>(bytes.size());
    info.text_size = info.code_size;
    info.export_table = {link_base + 0x10 + 1};
    info.code_pointer = bytes.data();
    auto *seg = s.kern().create<kernel::codeseg>("Game.exe", std::move(info));
    s.m->set_image_loader([seg](const std::string &name) {
        return common::lowercase_string(name) == "game.exe" ? seg : nullptr;
    });
    const std::uint32_t checksum = reference_xxh32(bytes, "bp_pending_hash");
    EXPECT_EQ(seg->get_code_hash(), checksum);

    s.m->register_breakpoint("GAME.EXE", link_base + 8, 0, 0x555, checksum, count_hit);
    s.m->register_breakpoint("game.exe", link_base + 4, 0, 0x555, checksum ^ 1, count_hit);   // another build
    s.m->register_ordinal_breakpoint("game.exe", 1, 0, 0x555, 0, count_hit);
    s.m->register_breakpoint("game.exe", link_base, 0x999, 0, 0, count_hit);   // another process
    ASSERT_EQ(s.m->pending().size(), 4u);
    EXPECT_TRUE(s.m->breakpoints().empty());

    kernel::process *pr = s.make_process("game", 0x777);
    s.make_current(pr);
    ASSERT_TRUE(seg->attach(pr, false));
    seg->unmark();
    const std::uint32_t run = seg->get_code_run_addr(pr);
    ASSERT_NE(run, 0u);

    // The link-time record and the resolved ordinal arrive rebased; the other build and the
    // other process's record do not; every pending record stays for later attaches.
    const auto &table = s.m->breakpoints();
    EXPECT_EQ(s.m->pending().size(), 4u);
    ASSERT_EQ(table.size(), 2u);
    ASSERT_TRUE(table.contains(run + 8));
    ASSERT_TRUE(table.contains(run + 0x10));
    EXPECT_EQ(table.at(run + 0x10).records.front().address, (run + 0x10) | 1);
    EXPECT_EQ(table.at(run + 8).records.front().flags, 0);
    std::uint8_t *host = pr->translate_address(run, 0x14);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(word_at(host + 8), manager::arm_breakpoint_instruction);
    EXPECT_EQ(half_at(host + 0x10), manager::thumb_breakpoint_instruction);
    EXPECT_EQ(word_at(host + 4), arm_bx_lr);
    EXPECT_EQ(word_at(host), arm_mov_r0_1);
}

TEST(script_breakpoints, an_ordinal_outside_the_attached_image_is_refused_and_released) {
    script_machine s("bp_ordinal_missing");
    const std::vector<std::uint8_t> bytes = words({arm_mov_r0_1, arm_bx_lr});
    kernel::codeseg_create_info info;
    info.full_path = common::guest_path(u"C:\\sys\\bin\\lib.dll");
    info.code_base = 0x10000000;
    info.code_size = static_cast<std::uint32_t>(bytes.size());
    info.text_size = info.code_size;
    info.export_table = {0x10000000};
    info.code_pointer = bytes.data();
    auto *seg = s.kern().create<kernel::codeseg>("lib.dll", std::move(info));
    kernel::process *pr = s.make_process("p", 0x111);
    ASSERT_TRUE(seg->attach(pr, false));
    seg->unmark();
    s.m->set_image_loader([seg](const std::string &) { return seg; });

    EXPECT_EQ(s.m->register_ordinal_breakpoint("lib.dll", 9, 0, 0, 0, count_hit), -1);
    EXPECT_TRUE(s.m->pending().empty());
    ASSERT_EQ(s.module->functions.size(), 1u);
    EXPECT_EQ(s.module->functions[0], nullptr);
    // Ordinal 1 resolves at once to its run address.
    EXPECT_EQ(s.m->register_ordinal_breakpoint("lib.dll", 1, 0, 0, 0, count_hit), 1);
    EXPECT_TRUE(s.m->breakpoints().contains(seg->get_code_run_addr(pr)));
}

TEST(script_breakpoints, registrations_need_a_current_module_and_an_unseen_thread_is_not_hit) {
    script_machine s("bp_no_module");
    s.m->set_current_module(nullptr);
    EXPECT_EQ(s.m->register_breakpoint("constantaddr", 0x1000, 0, 0, 0, count_hit), -1);
    EXPECT_EQ(s.m->register_ipc("echo", 1, 0, count_hit), -1);
    kernel::process *pr = s.make_process("p", 0x111);
    kernel::thread *thr = s.make_current(pr);
    EXPECT_FALSE(s.m->last_breakpoint_hit(thr));
    EXPECT_FALSE(s.m->last_breakpoint_hit(nullptr));
}
