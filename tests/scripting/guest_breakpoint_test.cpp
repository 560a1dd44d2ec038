// Guest programs through the system's slices with "constantaddr" breakpoints, on every backend in
// ARM and Thumb, stepped over within the run or, under the single-step setting or with the
// debugger stub enabled (no debugger attached), by the slices: a function that sets r0 to 20 gives
// the final registers of the same program with that instruction written into it, run by qemu-arm;
// breakpoints on a branch, a PC-relative load and a conditional instruction that fails leave the
// results of the program as qemu-arm runs it, and so do functions that register breakpoints at
// their own address and the next; a breakpoint on a faulting load lets the fault end the thread;
// and two processes that hit their breakpoint and give up the CPU right after each hit both run
// to the end.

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

// The sites' functions count their calls; the one at the load registers two more on its first.
enum site_index { at_branch, at_literal, at_literal_again, after_literal, at_condition, site_count };
int site_runs[site_count] = {};
manager::scripts *sites_manager = nullptr;
std::uint32_t literal_site = 0;
std::uint32_t literal_step = 0;
void on_branch() { site_runs[at_branch]++; }
void on_literal_again() { site_runs[at_literal_again]++; }
void on_after_literal() { site_runs[after_literal]++; }
void on_condition() { site_runs[at_condition]++; }
void on_literal() {
    if (site_runs[at_literal]++ == 0) {
        sites_manager->register_breakpoint("constantaddr", literal_site, 0, 0, 0, on_literal_again);
        sites_manager->register_breakpoint("constantaddr", literal_site + literal_step, 0, 0, 0, on_after_literal);
    }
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

// Where the step over a hit is made: in the run, or by the slices (under the single-step
// setting, or with the debugger stub enabled).
enum class step_path { run, stepping, stub };

struct run_case {
    std::int32_t backend;
    std::string mode;
    step_path path;
};

std::string backend_name(std::int32_t backend) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(backend)));
}

std::string case_name(const ::testing::TestParamInfo<run_case> &info) {
    const char *paths[] = {"", "_stepping", "_stub"};
    return backend_name(info.param.backend) + "_" + info.param.mode + paths[static_cast<int>(info.param.path)];
}

// A machine with the case's backend and step path, and the program of the case's mode loaded in
// a process of its own.
struct guest_case {
    guest_case(const run_case &c, const std::string &program)
        : s("guest_breakpoint_" + program + "_" + case_name({c, 0}), c.backend) {
        s.m->register_kernel_hooks();
        s.t.stub->enabled = c.path == step_path::stub;
        s.t.folder.conf.stepping = c.path == step_path::stepping;
        pr = s.make_process("looper", 0x123);
        elf = guest_file(program + "_kernel_" + c.mode + ".elf");
        std::string error;
        entry = load_guest_program(s.kern(), pr, elf, error);
        EXPECT_NE(entry, 0u) << error;
    }

    std::uint32_t site(const std::string &symbol, bool thumb) { return symbol_address(elf, symbol) | (thumb ? 1 : 0); }

    // A thread held so that its exit can be read after it ends; the kernel frees it when it goes.
    kernel::thread *start(std::uint32_t arg) {
        kernel::thread *thr = make_guest_thread(s.kern(), pr, "looper", entry, arg);
        thr->add_ref();
        return thr;
    }

    // Slices until the thread ends, within a bound for hangs; false if it never ends.
    bool run_to_end(kernel::thread *thr) {
        for (int i = 0; i < 20000 && thr->get_exit_type() == kernel::entity_exit_type::pending; i++) {
            s.sys().loop();
        }
        return thr->get_exit_type() != kernel::entity_exit_type::pending;
    }

    script_machine s;
    kernel::process *pr = nullptr;
    std::string elf;
    std::uint32_t entry = 0;
};

std::vector<std::uint32_t> qemu_run(const std::string &program, const std::string &mode) {
    int status = 0;
    const std::string out = run_command(
        std::string(ULMARO_QEMU_ARM) + " -cpu arm1136 " + guest_file(program + "_qemu_" + mode + ".elf"), &status);
    EXPECT_EQ(status, 0);
    std::vector<std::uint32_t> words;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

struct guest_breakpoint_test : ::testing::TestWithParam<run_case> {};
struct guest_backend_test : ::testing::TestWithParam<std::int32_t> {};

std::vector<run_case> every_case() {
    std::vector<run_case> cases;
    for (const auto backend : {arm::cpu_backend::dynarmic, arm::cpu_backend::dyncom, arm::cpu_backend::soravel}) {
        for (const char *mode : {"arm", "thumb"}) {
            for (const step_path path : {step_path::run, step_path::stepping}) {
                cases.push_back({static_cast<std::int32_t>(backend), mode, path});
            }
        }
        // The stub polled in every slice changes nothing of it, in either mode.
        cases.push_back({static_cast<std::int32_t>(backend), backend == arm::cpu_backend::dynarmic ? "thumb" : "arm",
            step_path::stub});
    }
    return cases;
}

}  // namespace

TEST_P(guest_breakpoint_test, the_breakpoint_does_what_the_patched_program_does) {
    const run_case &c = GetParam();
    const bool thumb = c.mode == "thumb";
    guest_case g(c, "breakpoint");
    kernel::thread *thr = g.start(0);
    function_runs = 0;
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", g.site("breakpoint_site", thumb), 0, 0, 0, set_r0_to_20), 0);

    ASSERT_TRUE(g.run_to_end(thr)) << "the thread never got past the breakpoint";
    EXPECT_EQ(function_runs, 5);

    const std::vector<std::uint32_t> reference = qemu_run("breakpoint", c.mode);
    const std::vector<std::uint32_t> &recorded = g.s.calls->records;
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

TEST_P(guest_breakpoint_test, stepping_over_branches_loads_and_failed_conditions_keeps_the_results) {
    const run_case &c = GetParam();
    const bool thumb = c.mode == "thumb";
    guest_case g(c, "breakpoint_sites");
    kernel::thread *thr = g.start(0);
    std::fill(std::begin(site_runs), std::end(site_runs), 0);
    sites_manager = g.s.m;
    literal_site = g.site("site_literal", thumb);
    literal_step = g.site("site_after_literal", thumb) - literal_site;
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", g.site("site_branch", thumb), 0, 0, 0, on_branch), 0);
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", literal_site, 0, 0, 0, on_literal), 0);
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", g.site("site_condition", thumb), 0, 0, 0, on_condition), 0);

    ASSERT_TRUE(g.run_to_end(thr)) << "the thread never got past the breakpoints";
    EXPECT_EQ(g.s.calls->records, qemu_run("breakpoint_sites", c.mode));
    EXPECT_EQ(g.s.calls->records.size(), 3u);
    EXPECT_EQ(site_runs[at_branch], 5);
    EXPECT_EQ(site_runs[at_literal], 5);
    // Registered during the first hit at the load: the one at the same address comes in from the
    // next pass, the one at the next instruction at once.
    EXPECT_EQ(site_runs[at_literal_again], 4);
    EXPECT_EQ(site_runs[after_literal], 5);
    EXPECT_EQ(site_runs[at_condition], 5);
}

TEST_P(guest_breakpoint_test, a_fault_in_the_instruction_stepped_over_ends_the_thread) {
    const run_case &c = GetParam();
    guest_case g(c, "breakpoint_sites");
    kernel::thread *thr = g.start(1);
    function_runs = 0;
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", g.site("breakpoint_fault_site", c.mode == "thumb"), 0, 0,
                  0, [] { function_runs++; }),
        0);

    ASSERT_TRUE(g.run_to_end(thr));
    EXPECT_EQ(function_runs, 1);
    EXPECT_EQ(thr->get_exit_type(), kernel::entity_exit_type::terminate);
    EXPECT_EQ(thr->get_exit_reason(), 3);
    EXPECT_TRUE(g.s.calls->records.empty());
}

INSTANTIATE_TEST_SUITE_P(backends, guest_breakpoint_test, ::testing::ValuesIn(every_case()), case_name);

namespace {

// Gives up the CPU right after the hit: the slices step the thread over the breakpoint once it
// runs again, after the other process has run and hit its own.
script_machine *yielding_machine = nullptr;
void set_r0_to_20_and_yield() {
    set_r0_to_20();
    kernel::thread *current = yielding_machine->kern().current_thread();
    current->charge_ticks(current->get_time_slice());
    yielding_machine->cpu()->stop();
}

}  // namespace

TEST_P(guest_backend_test, two_processes_that_switch_after_each_hit_both_step_over_it) {
    guest_case g({GetParam(), "arm", step_path::run}, "breakpoint");
    yielding_machine = &g.s;
    kernel::process *other = g.s.make_process("other", 0x456);
    std::string error;
    ASSERT_EQ(load_guest_program(g.s.kern(), other, g.elf, error), g.entry) << error;
    kernel::thread *first = g.start(0);
    kernel::thread *second = make_guest_thread(g.s.kern(), other, "other", g.entry, 0);
    second->add_ref();
    function_runs = 0;
    ASSERT_GT(g.s.m->register_breakpoint("constantaddr", g.site("breakpoint_site", false), 0, 0, 0,
                  set_r0_to_20_and_yield),
        0);

    for (int i = 0; i < 20000 && (first->get_exit_type() == kernel::entity_exit_type::pending ||
                                     second->get_exit_type() == kernel::entity_exit_type::pending);
         i++) {
        g.s.sys().loop();
    }
    ASSERT_NE(first->get_exit_type(), kernel::entity_exit_type::pending);
    ASSERT_NE(second->get_exit_type(), kernel::entity_exit_type::pending);
    EXPECT_EQ(function_runs, 10);
    // Each thread recorded its eight words, the sum of each 100.
    const std::vector<std::uint32_t> &recorded = g.s.calls->records;
    ASSERT_EQ(recorded.size(), 16u);
    EXPECT_EQ(recorded[4], 100u);
    EXPECT_EQ(recorded[12], 100u);
}

INSTANTIATE_TEST_SUITE_P(backends, guest_backend_test,
    ::testing::Values(static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
        static_cast<std::int32_t>(arm::cpu_backend::dyncom), static_cast<std::int32_t>(arm::cpu_backend::soravel)),
    [](const ::testing::TestParamInfo<std::int32_t> &info) { return backend_name(info.param); });
