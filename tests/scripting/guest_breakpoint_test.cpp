// A guest program through the system's slices with a "constantaddr" breakpoint whose function
// sets r0 to 20: its final registers are those of the same program with that instruction written
// into it, run by qemu-arm; the replaced instruction runs once per pass and the breakpoint is
// armed again after each; with the debugger stub enabled (no debugger attached) it still steps
// over.

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_support.h"
#include "scripting/native_api.h"
#include "scripting_fixture.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

int function_runs = 0;
void set_r0_to_20() {
    function_runs++;
    scripting::cpu_set_reg(0, 20);
}

std::string guest_file(const std::string &name) {
    return std::string(ULMARO_SCRIPTING_GUEST) + "/" + name;
}

std::uint32_t symbol_address(const std::string &elf, const std::string &symbol) {
    int status = 0;
    const std::string out = run_command(std::string(ULMARO_NM) + " " + elf, &status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(out);
    std::string address;
    std::string kind;
    std::string name;
    while (lines >> address >> kind >> name) {
        if (name == symbol) {
            return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    ADD_FAILURE() << symbol << " not in " << elf;
    return 0;
}

std::vector<std::uint32_t> qemu_words(const std::string &mode) {
    int status = 0;
    const std::string out =
        run_command(std::string(ULMARO_QEMU_ARM) + " -cpu arm1136 " + guest_file("breakpoint_qemu_" + mode + ".elf"),
            &status);
    EXPECT_EQ(status, 0);
    std::vector<std::uint32_t> words;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

struct run_case {
    std::int32_t backend;
    std::string mode;
    bool stub_enabled;
};

std::string case_name(const ::testing::TestParamInfo<run_case> &info) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(info.param.backend))) + "_" +
           info.param.mode + (info.param.stub_enabled ? "_stub" : "");
}

struct guest_breakpoint_test : ::testing::TestWithParam<run_case> {};

}  // namespace

TEST_P(guest_breakpoint_test, the_breakpoint_does_what_the_patched_program_does) {
    const run_case &c = GetParam();
    const bool thumb = c.mode == "thumb";
    script_machine s("guest_breakpoint_" + case_name({c, 0}), c.backend);
    s.m->register_kernel_hooks();
    s.t.stub->enabled = c.stub_enabled;
    kernel::process *pr = s.make_process("looper", 0x123);
    const std::string elf = guest_file("breakpoint_kernel_" + c.mode + ".elf");
    std::string error;
    const std::uint32_t entry = load_guest_program(s.kern(), pr, elf, error);
    ASSERT_NE(entry, 0u) << error;
    const std::uint32_t site = symbol_address(elf, "breakpoint_site");
    kernel::thread *thr = make_guest_thread(s.kern(), pr, "looper", entry, 0);
    // Held so that its exit can be read after it ends; the kernel frees it when it goes.
    thr->add_ref();
    function_runs = 0;
    ASSERT_GT(s.m->register_breakpoint("constantaddr", site | (thumb ? 1 : 0), 0, 0, 0, set_r0_to_20), 0);

    for (int i = 0; i < 10000 && thr->get_exit_type() == kernel::entity_exit_type::pending; i++) {
        s.sys().loop();
    }
    ASSERT_NE(thr->get_exit_type(), kernel::entity_exit_type::pending) << "the thread never got past the breakpoint";
    EXPECT_EQ(function_runs, 5);

    const std::vector<std::uint32_t> reference = qemu_words(c.mode);
    const std::vector<std::uint32_t> &recorded = s.calls->records;
    ASSERT_EQ(reference.size(), 8u);
    ASSERT_EQ(recorded.size(), 8u);
    for (int r = 0; r < 7; r++) {
        EXPECT_EQ(recorded[r], reference[r]) << "r" << r;
    }
    EXPECT_EQ(recorded[4], 100u);
    // The last word is the code at the site as the program read it after the loop: the
    // breakpoint again, where the reference has its own instruction.
    if (thumb) {
        EXPECT_EQ(recorded[7] & 0xFFFF, manager::thumb_breakpoint_instruction);
        EXPECT_EQ(recorded[7] >> 16, reference[7] >> 16);
    } else {
        EXPECT_EQ(recorded[7], manager::arm_breakpoint_instruction);
    }
}

INSTANTIATE_TEST_SUITE_P(backends, guest_breakpoint_test,
    ::testing::Values(run_case{static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "arm", false},
        run_case{static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "thumb", false},
        run_case{static_cast<std::int32_t>(arm::cpu_backend::dyncom), "arm", false},
        run_case{static_cast<std::int32_t>(arm::cpu_backend::dyncom), "thumb", false},
        run_case{static_cast<std::int32_t>(arm::cpu_backend::dynarmic), "thumb", true},
        run_case{static_cast<std::int32_t>(arm::cpu_backend::dyncom), "arm", true}),
    case_name);
