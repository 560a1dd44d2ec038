// The guest trampoline process: its generated code read back by the cross toolchain's
// disassembler, its process, chunk and thread, and its thread run on dynarmic against a
// stand-in user library: the start-up calls, the wait, queued guest calls and host callbacks.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "kernel/chunk.h"
#include "kernel/codeseg.h"
#include "kernel/lib_manager.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/trampoline/guest_trampoline_process.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/kernel_machine.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;

namespace {

namespace fs = std::filesystem;

using service::guest_trampoline_process;

TEST(guest_trampoline, the_generated_code_disassembles_to_its_26_words) {
    std::uint32_t host_call_offset = 0;
    const auto code = guest_trampoline_process::generate_code(host_call_offset);
    EXPECT_EQ(host_call_offset, 64u);

    test::scratch_dir dir("trampoline-code");
    const fs::path file = dir.path / "code.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(code.data()), 104);
    const std::string listing = test::command_output(std::string(ULMARO_ARM_OBJDUMP) +
        " -D -b binary -marm --adjust-vma=0 " + file.string());

    // "  2c:	eaffffff 	b	0x40" -> "b 0x40" at 0x2c.
    const std::regex line(R"(^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+([^;@]*?)\s*(?:[;@].*)?$)");
    std::map<std::uint32_t, std::string> by_offset;
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            std::string instruction = std::regex_replace(m[2].str(), std::regex(R"(\s+)"), " ");
            by_offset[static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16))] = instruction;
        }
    }
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {0, "mov r0, r4"},
        {4, "mov r1, sp"},
        {8, "add fp, pc, #184"},
        {12, "ldr ip, [fp, #4]"},
        // A one-register push or pop is shown by its store- or load-multiple name.
        {16, "stmfd sp!, {fp}"},
        {20, "blx ip"},
        {24, "ldr ip, [fp, #8]"},
        {28, "blx ip"},
        {32, "ldmfd sp!, {fp}"},
        {36, "ldr fp, [fp]"},
        {40, "svc 0x00800000"},
        {44, "b 0x40"},
        {64, "svc 0x000000ff"},
        {68, "ldr ip, [fp]"},
        {72, "ldr r0, [fp, #4]"},
        {76, "ldr r1, [fp, #8]"},
        {80, "ldr r2, [fp, #12]"},
        {84, "ldr r3, [fp, #16]"},
        {88, "stmfd sp!, {fp}"},
        {92, "blx ip"},
        {96, "ldmfd sp!, {fp}"},
        {100, "b 0x40"},
    };
    for (const auto &[offset, instruction] : expected) {
        EXPECT_EQ(by_offset[offset], instruction) << "at " << offset;
    }
    // The 16 bytes a host address would take stay zero, as does everything after the loop.
    for (std::uint32_t at = 48; at < 64; at++) {
        EXPECT_EQ(code[at], 0) << at;
    }
    for (std::uint32_t at = 104; at < code.size(); at++) {
        EXPECT_EQ(code[at], 0) << at;
    }
}

// A library manager whose executive call 3 notes R0; 0x800000 waits for any request; 255 goes
// the library manager's own way, to the host-call points.
class noting_calls final : public hle::lib_manager {
public:
    explicit noting_calls(kernel_system &kern)
        : lib_manager(&kern, kern.get_io_system(), kern.get_memory_system())
        , kern(kern) {}

    bool call_svc(std::uint32_t number) override {
        if (number == 0xFF) {
            return lib_manager::call_svc(number);
        }
        std::lock_guard guard(kern.lock());
        if (number == 3) {
            notes.push_back(kern.get_cpu()->get_reg(0));
        } else if (number == 0x800000) {
            kern.current_thread()->wait_request_signal();
        } else {
            kern.current_thread()->kill(kernel::entity_exit_type::panic, u"KERN-EXEC", 3);
        }
        return true;
    }

    kernel_system &kern;
    std::vector<std::uint32_t> notes;
};

struct trampoline_fixture {
    trampoline_fixture()
        : dir("trampoline-run")
        , io(make_io(dir.path))
        , machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), nullptr, io.get()) {
        machine.kern->set_lib_manager_factory([this](kernel_system &k) {
            auto made = std::make_unique<noting_calls>(k);
            calls = made.get();
            return made;
        });
        machine.kern->set_epoc_version(epoc94);
        trampoline = std::make_unique<guest_trampoline_process>(*machine.kern, *machine.kern->get_lib_manager(),
            "AknIconServerProcess", 0x1020735B);
    }

    static std::unique_ptr<io_system> make_io(const fs::path &root) {
        auto made = std::make_unique<io_system>();
        made->init();
        made->add_file_system(create_physical_file_system(epoc94, ""));
        fs::create_directories(root / "c" / "sys" / "bin");
        fs::copy_file(fs::path(ULMARO_E32_DIR) / "svc_trampoline_euser.dll", root / "c" / "sys" / "bin" / "euser.dll");
        made->mount_host_dir(drive_c, drive_media::physical, 0, (root / "c").string() + "/");
        return made;
    }

    // Runs slices until no thread is ready; false when it never settles.
    bool run(std::uint64_t max_slices = 10000) { return test::run_slices(machine, max_slices); }

    std::uint32_t queued_function() {
        kernel::codeseg *euser = machine.kern->get_lib_manager()->load(common::guest_path(u"euser.dll"));
        return euser ? euser->lookup(trampoline->guest_process, 1) : 0;
    }

    std::uint32_t code_address() {
        kernel::codeseg *seg = trampoline->guest_process->get_codeseg();
        return seg->get_code_run_addr(trampoline->guest_process);
    }

    test::scratch_dir dir;
    std::unique_ptr<io_system> io;
    test::kernel_machine machine;
    noting_calls *calls = nullptr;
    std::unique_ptr<guest_trampoline_process> trampoline;
};

} // namespace

TEST(guest_trampoline, the_process_its_chunk_and_thread_are_named_after_it) {
    test::captured_log log;
    trampoline_fixture t;
    kernel::process *pr = t.trampoline->guest_process;
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->process_name(), "AknIconServerProcess");
    EXPECT_EQ(pr->get_cmd_line(), u"");
    EXPECT_EQ(std::get<2>(pr->uids()), 0x1020735Bu);
    ASSERT_NE(t.trampoline->control_chunk, nullptr);
    EXPECT_EQ(t.trampoline->control_chunk->object_name(), "AknIconServerProcess_HLEControl");
    EXPECT_EQ(t.trampoline->control_chunk->committed(), 4096u);
    ASSERT_NE(t.trampoline->get_primary_thread(), nullptr);
    EXPECT_EQ(t.trampoline->get_primary_thread()->object_name(), "AknIconServerProcess_HLEThread");
    // The code as the process sees it: the three data words, and no host address before the
    // host-call point.
    std::uint32_t words[4] = {};
    ASSERT_TRUE(pr->get_memory().read(t.code_address() + 48, words, 16));
    EXPECT_EQ(words[0] | words[1] | words[2] | words[3], 0u);
    std::uint32_t data[3] = {};
    ASSERT_TRUE(pr->get_memory().read(t.code_address() + 200, data, 12));
    EXPECT_EQ(data[0], t.trampoline->control_chunk->base(pr));
    kernel::codeseg *euser = t.machine.kern->get_lib_manager()->load(common::guest_path(u"euser.dll"));
    EXPECT_EQ(data[1], euser->lookup(pr, 1360));
    EXPECT_EQ(data[2], euser->lookup(pr, 196));

    // A second trampoline shares the code segment.
    guest_trampoline_process second(*t.machine.kern, *t.machine.kern->get_lib_manager(), "Other", 0x1234);
    EXPECT_EQ(second.guest_process->get_codeseg(), pr->get_codeseg());
}

TEST(guest_trampoline, the_thread_starts_up_waits_and_runs_each_queued_call_once) {
    test::captured_log log;
    trampoline_fixture t;
    kernel::thread *thr = t.trampoline->get_primary_thread();
    ASSERT_TRUE(t.run());
    // Both start-up calls, the second given the first's result, then the wait after SVC 0x800000.
    ASSERT_GE(t.calls->notes.size(), 4u);
    EXPECT_EQ(t.calls->notes[0], 0x1360u);
    EXPECT_EQ(t.calls->notes[2], 0x196u);
    EXPECT_EQ(t.calls->notes[3], 0x5Au);
    EXPECT_EQ(t.calls->notes.size(), 4u);
    EXPECT_EQ(thr->get_context().gpr[15], t.code_address() + 44);

    t.calls->notes.clear();
    std::uint8_t *host = nullptr;
    const std::uint32_t block = t.trampoline->allocate_argument(16, &host);
    ASSERT_NE(block, 0u);
    std::memcpy(host, "abc", 4);
    t.trampoline->queue_guest_call(t.queued_function(), block, 7);
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.calls->notes, (std::vector<std::uint32_t>{0xCA11, block, 7, 0, 0}));
    // Back at the host-call point, waiting: nothing new runs the old call again.
    EXPECT_EQ(thr->get_context().gpr[15], t.code_address() + 64);
    t.calls->notes.clear();
    thr->signal_request(1);
    ASSERT_TRUE(t.run());
    EXPECT_TRUE(t.calls->notes.empty());

    // Host callbacks run, in order, when the thread next comes to the host-call point.
    std::vector<int> callbacks;
    int first = 1;
    int second = 2;
    const auto note = [&](guest_trampoline_process &, void *user) { callbacks.push_back(*static_cast<int *>(user)); };
    t.trampoline->queue_host_callback(&first, note);
    t.trampoline->queue_host_callback(&second, note);
    ASSERT_TRUE(t.run());
    EXPECT_TRUE(callbacks.empty());
    t.trampoline->queue_guest_call(t.queued_function(), 9);
    ASSERT_TRUE(t.run());
    EXPECT_EQ(callbacks, (std::vector<int>{1, 2}));
    EXPECT_EQ(t.calls->notes, (std::vector<std::uint32_t>{0xCA11, 9, 0, 0, 0}));
}

TEST(guest_trampoline, two_calls_queued_before_the_thread_runs_signal_it_once) {
    test::captured_log log;
    trampoline_fixture t;
    ASSERT_TRUE(t.run());
    kernel::thread *thr = t.trampoline->get_primary_thread();
    t.calls->notes.clear();
    const std::int32_t before = thr->request_count();
    t.trampoline->queue_guest_call(t.queued_function(), 1);
    t.trampoline->queue_guest_call(t.queued_function(), 2);
    EXPECT_EQ(thr->request_count(), before + 1);
    ASSERT_TRUE(t.run());
    EXPECT_EQ(t.calls->notes, (std::vector<std::uint32_t>{0xCA11, 1, 0, 0, 0, 0xCA11, 2, 0, 0, 0}));
}

// A call's argument blocks live until the call after it is set up.
TEST(guest_trampoline, argument_blocks_are_freed_when_the_following_call_is_set_up) {
    test::captured_log log;
    trampoline_fixture t;
    guest_trampoline_process &tr = *t.trampoline;
    const std::uint32_t a = tr.allocate_argument(8);
    tr.queue_guest_call(0x1000, a);
    const std::uint32_t b = tr.allocate_argument(8);
    tr.queue_guest_call(0x2000, b);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);

    ASSERT_TRUE(guest_trampoline_process::run_host_step(tr));
    std::uint32_t record[5] = {};
    std::memcpy(record, tr.control_chunk->host_base(), sizeof(record));
    EXPECT_EQ(record[0], 0x1000u);
    EXPECT_EQ(record[1], a);
    // The first call's block is still in use: a new block lands elsewhere.
    const std::uint32_t c = tr.allocate_argument(8);
    EXPECT_NE(c, a);
    tr.queue_guest_call(0x3000, c);

    ASSERT_TRUE(guest_trampoline_process::run_host_step(tr));
    // Setting up the second call freed the first's block, which the next allocation reuses.
    EXPECT_EQ(tr.allocate_argument(8), a);
    ASSERT_TRUE(guest_trampoline_process::run_host_step(tr));
    EXPECT_FALSE(guest_trampoline_process::run_host_step(tr));
    // The space is small and never grows.
    std::uint32_t last = 1;
    for (int i = 0; i < 64 && last != 0; i++) {
        last = tr.allocate_argument(512);
    }
    EXPECT_EQ(last, 0u);
}
