// The built-in patches: each action as register and memory states on a CPU, the ROM rows of
// "eikcoctl.dll" chosen by the checksum of its export 70, and the module's registration.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "common/test_support.h"
#include "scripting/builtin_patches.h"
#include "scripting_fixture.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

constexpr std::uint32_t pc0 = 0x20000;

struct action_case {
    const char *name;
    manager::patch_action action;
    std::map<int, std::uint32_t> regs;          // set before
    std::map<std::uint32_t, std::uint32_t> mem;  // words at data offsets, set before
    std::map<int, std::uint32_t> changed;       // registers after (the others keep their values)
    std::map<std::uint32_t, std::uint32_t> mem_after;
};

}  // namespace

TEST(builtin_patches, each_action_as_register_and_memory_states) {
    script_machine s("patch_actions");
    kernel::process *pr = s.make_process("game", 0x111);
    s.make_current(pr);
    const std::uint32_t data = make_guest_data(s.kern(), pr, 0x1000);
    const std::uint32_t unmapped = data + 0x1000;
    ASSERT_EQ(pr->translate_address(unmapped), nullptr);
    using namespace manager::patch_actions;
    const std::uint32_t minus_one = 0xFFFFFFFF;
    const std::vector<action_case> cases = {
        {"A", a, {{2, 5}}, {}, {{2, 0}}, {}},
        {"B", b, {{7, 1}, {8, 0x88}}, {}, {{7, 0x88}}, {}},
        {"C", c, {{0, 1}}, {}, {{0, 0x600000}}, {}},
        {"D", d, {{0, 1}}, {}, {{0, 20}}, {}},
        {"E", e, {}, {}, {{15, pc0 + 0x18}}, {}},
        {"F", f, {{0, 1}}, {}, {{0, 3500}}, {}},
        {"G", g, {}, {}, {{15, pc0 + 0x74}}, {}},
        {"H taken", h, {{2, 0}, {3, 9}}, {}, {{3, 0}, {15, pc0 + 4}}, {}},
        {"H not taken", h, {{2, 1}, {3, 9}}, {}, {}, {}},
        {"I taken", i, {{1, minus_one}}, {}, {{15, pc0 + 0x16}}, {}},
        {"I not taken", i, {{1, 0}}, {}, {}, {}},
        {"J taken", j, {{1, 0}}, {}, {{15, pc0 - 0x28}}, {}},
        {"J not taken", j, {{1, 2}}, {}, {}, {}},
        {"K", k, {{0, data}}, {{0xB4, 0x5A5A5A5A}}, {}, {{0xB4, 0x5A5A5A00}}},
        {"K unmapped", k, {{0, unmapped}}, {}, {}, {}},
        {"M1 taken", m1, {{1, minus_one}, {7, 7}}, {}, {{7, 0}, {15, pc0 + 0xF4}}, {}},
        {"M1 not taken", m1, {{1, 0}, {7, 7}}, {}, {}, {}},
        {"M2 taken", m2, {{1, 0x80000000}, {7, 7}}, {}, {{7, 0}, {15, pc0 + 0x12C}}, {}},
        {"M3", m3, {{13, data}, {6, 0x66}}, {}, {{15, pc0 + 0x14}}, {{0xC, 0x66}}},
        {"M4 taken", m4, {{1, minus_one}, {7, 7}}, {}, {{7, 0}, {15, pc0 + 0xD2}}, {}},
        {"M4 not taken", m4, {{1, 1}, {7, 7}}, {}, {}, {}},
        {"M5 taken", m5, {{0, 1}, {13, data}, {4, 0x1000}}, {{0xC, 0x77}},
            {{0, 3}, {1, 1}, {2, 0x1058}, {3, 0x77}, {15, pc0 - 0x118}}, {{0, 1}}},
        {"M5 not taken", m5, {{0, 0}, {13, data}}, {{0, 9}}, {}, {{0, 9}}},
        {"M6", m6, {{4, data}, {0, 0x99}}, {}, {{15, pc0 + 0x134}}, {{0x64, 0x99}}},
    };
    arm::core *cpu = s.cpu();
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t *host = pr->translate_address(data, 0x1000);
        std::memset(host, 0, 0x1000);
        for (int r = 0; r < 15; r++) {
            cpu->set_reg(r, 0x100 + r);
        }
        cpu->set_reg(15, pc0);
        for (const auto &[r, v] : c.regs) {
            cpu->set_reg(r, v);
        }
        for (const auto &[offset, v] : c.mem) {
            std::memcpy(host + offset, &v, 4);
        }
        std::map<int, std::uint32_t> expected;
        for (int r = 0; r < 16; r++) {
            expected[r] = cpu->get_reg(r);
        }
        for (const auto &[r, v] : c.changed) {
            expected[r] = v;
        }
        c.action();
        for (int r = 0; r < 16; r++) {
            EXPECT_EQ(cpu->get_reg(r), expected[r]) << "r" << r;
        }
        for (const auto &[offset, v] : c.mem_after) {
            EXPECT_EQ(word_at(host + offset), v) << "offset " << offset;
        }
    }

    EXPECT_EQ(pr->get_tick_count_mask(), 0xFFFFFFFFu);
    l();
    EXPECT_EQ(pr->get_tick_count_mask(), 0xFFFFFFFEu);
}

namespace {

constexpr std::uint32_t export_70 = 0x200;
constexpr std::uint32_t rom_code_size = 0x500;

// Export 70's code (0x200 to the end of the code) with one word set by the checksum tool so that
// its XXH32 is `wanted`; checked against Python's xxhash.
std::vector<std::uint8_t> rom_code_hashing_to(std::uint32_t wanted, const std::string &name) {
    std::vector<std::uint8_t> code(rom_code_size);
    for (std::size_t i = 0; i < code.size(); i++) {
        code[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    scratch_dir dir(name);
    const std::string file = dir / "export70.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(code.data() + export_70), rom_code_size - export_70);
    int status = 0;
    const std::string tool = std::string(ULMARO_SOURCE_DIR) + "/tests/scripting/xxh32_fix.py";
    run_command(std::string(ULMARO_SYSTEM_PYTHON) + " " + tool + " --word 0x2F0 --target " + std::to_string(wanted) +
        " " + file, &status);
    EXPECT_EQ(status, 0);
    const std::string check = run_command(std::string(ULMARO_SYSTEM_PYTHON) +
        " -c \"import sys, xxhash; print(xxhash.xxh32(open(sys.argv[1], 'rb').read(), seed=0x5B001101).intdigest())\" " +
        file, &status);
    EXPECT_EQ(status, 0) << "python3-xxhash is needed";
    EXPECT_EQ(std::stoul(check), wanted);
    const std::string fixed = read_file(file);
    std::memcpy(code.data() + export_70, fixed.data(), fixed.size());
    return code;
}

}  // namespace

TEST(builtin_patches, the_rom_rows_follow_the_checksum_of_export_70) {
    struct rom_case {
        std::uint32_t checksum;
        std::vector<std::uint32_t> offsets;
    };
    const rom_case cases[] = {
        {0x5903C871, {0x116, 0x16C, 0x23C, 0x128}},
        {0x39A36149, {0x182}},
        {0x1595EE13, {0x17E}},
        {0x12345678, {}},
    };
    for (const rom_case &c : cases) {
        SCOPED_TRACE(c.checksum);
        script_machine s("patch_rom_" + std::to_string(c.checksum));
        const std::vector<std::uint8_t> code = rom_code_hashing_to(c.checksum, "patch_rom_code");
        kernel::chunk *chunk = s.shared_code(code);
        const std::uint32_t base = chunk->base(nullptr);
        kernel::codeseg_create_info info;
        info.full_path = common::guest_path(u"Z:\\sys\\bin\\eikcoctl.dll");
        info.uids[2] = 0x1000489E;
        info.code_base = base;
        info.code_load_addr = base;
        info.code_size = rom_code_size;
        info.text_size = rom_code_size;
        for (std::uint32_t i = 0; i < 69; i++) {
            info.export_table.push_back(base + 4 * i);
        }
        info.export_table.push_back((base + export_70) | 1);
        auto *seg = s.kern().create<kernel::codeseg>("eikcoctl.dll", std::move(info));
        s.m->set_image_loader([seg](const std::string &name) { return name == "eikcoctl.dll" ? seg : nullptr; });
        kernel::process *pr = s.make_process("app", 0x111);
        s.make_current(pr);

        s.m->set_current_module(nullptr);
        s.m->load_builtin_module();
        const auto &table = s.m->breakpoints();
        EXPECT_EQ(table.size(), c.offsets.size());
        for (const std::uint32_t offset : c.offsets) {
            const std::uint32_t at = base + export_70 + offset;
            ASSERT_TRUE(table.contains(at)) << offset;
            EXPECT_EQ(table.at(at).records.front().address, at | 1);
            EXPECT_EQ(table.at(at).records.front().flags, manager::breakpoint_flag_rom);
            // ROM code is armed once, for every process.
            EXPECT_EQ(half_at(chunk->host_base() + export_70 + offset), manager::thumb_breakpoint_instruction);
        }
        // Rows 1 to 19 wait for their images (rows 5 to 10 twice).
        EXPECT_EQ(s.m->pending().size(), 25u);
        EXPECT_TRUE(s.m->modules().contains("<builtin>"));
    }
}

TEST(builtin_patches, the_newest_versions_load_domaincli_and_say_so) {
    for (const epocver version : {epoc94, epoc95}) {
        script_machine s("patch_versions", static_cast<std::int32_t>(arm::cpu_backend::dynarmic), version);
        captured_log log;
        s.m->load_builtin_module();
        EXPECT_EQ(log.count("Applying S^3 and higher patch (native)"), version == epoc95 ? 1 : 0);
        EXPECT_EQ(log.count("Built-in native game patches registered"), 1);
    }
}
