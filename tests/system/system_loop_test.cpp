// The emulation slice and pausing, with guest programs on every CPU backend: what a slice runs in
// each mode (a time slice, one step for the single-step setting, the debugger or a script
// breakpoint, nothing while paused or halted), and pausing from another thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "config/state.h"
#include "cpu/cpu_backend.h"
#include "support/guest_ring.h"
#include "system_test_support.h"

using namespace ulmaro;
using namespace ulmaro::system_test;
using namespace std::chrono_literals;

namespace {

// Slices of 100,000 ticks keep the runs on the interpreters short.
constexpr std::uint32_t test_cpu_clock_hz = 10000000;
// A bound for hangs only.
constexpr auto hang_limit = 60s;

std::string backend_name(std::int32_t backend) {
    return std::string(arm::cpu_backend_display_name(static_cast<std::uint32_t>(backend)));
}

const std::vector<std::int32_t> all_backends = {
    static_cast<std::int32_t>(arm::cpu_backend::dynarmic),
    static_cast<std::int32_t>(arm::cpu_backend::dyncom),
    static_cast<std::int32_t>(arm::cpu_backend::soravel),
};

// A started system on an epoc94 kernel whose executive calls the test answers.
struct guest_system {
    guest_system(std::int32_t backend, const std::string &name, bool idle_wait = false)
        : t(name, components()) {
        t.folder.conf.cpu_load_save = idle_wait;
        t.sys->set_cpu_backend(backend);
        t.sys->startup();
        t.sys->set_symbian_version_use(epoc94);
        kern().set_cpu_clock_hz(test_cpu_clock_hz);
    }

    system_components components() {
        system_components made;
        made.lib_manager = test::make_test_calls_factory(calls);
        return made;
    }

    ulmaro::system &sys() { return *t.sys; }
    kernel_system &kern() { return *t.sys->get_kernel_system(); }
    arm::core &cpu() { return *t.sys->get_cpu(); }

    // A thread of the counting program, ready but not yet picked; its counts go to `counter`.
    kernel::thread *make_counter(const std::string &mode) {
        kernel::process *pr = test::make_guest_process(kern(), "counter");
        std::string error;
        const std::uint32_t entry = test::load_guest_program(kern(),  pr,
            std::string(ULMARO_BINARY_DIR) + "/guest/kernel_counter_" + mode + ".elf", error);
        EXPECT_NE(entry, 0u) << error;
        counter = test::make_guest_data(kern(), pr, 0x1000);
        counter_process = pr;
        return test::make_guest_thread(kern(), pr, "counter", entry, counter);
    }

    std::uint32_t stored_count() {
        std::uint32_t value = 0;
        EXPECT_TRUE(counter_process->get_memory().read_value(counter, value));
        return value;
    }

    test::test_calls *calls = nullptr;
    system_under_test t;
    kernel::process *counter_process = nullptr;
    std::uint32_t counter = 0;
};

// The count in r4 after n instructions from the thread's entry (n of at least 4).
std::uint32_t count_after_steps(std::uint32_t n) {
    return (n - 2) / 3;
}

// Waits until the condition holds; false when it still does not after the hang limit.
bool wait_until(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + hang_limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Runs the call on a thread of its own. A call that hangs cannot be taken back, so the test
// run ends there, with the failure reported.
void returns_in_time(const char *what, std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([done, call = std::move(call)] {
        call();
        done->set_value();
    }).detach();
    if (returned.wait_for(hang_limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::_Exit(1);
    }
}

struct backend_test : ::testing::TestWithParam<std::int32_t> {};
struct backend_mode_test : ::testing::TestWithParam<std::tuple<std::int32_t, std::string>> {};

std::string backend_case_name(const ::testing::TestParamInfo<std::int32_t> &info) {
    return backend_name(info.param);
}

std::string backend_mode_case_name(const ::testing::TestParamInfo<std::tuple<std::int32_t, std::string>> &info) {
    return backend_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
}

}  // namespace

TEST_P(backend_mode_test, slices_run_a_ring_of_guest_threads_as_host_threads_would) {
    const auto &[backend, mode] = GetParam();
    constexpr std::uint32_t members = 3;
    constexpr std::uint32_t rounds = 40;
    guest_system g(backend, "system_loop_ring_" + mode);
    std::string error;
    const std::vector<kernel::thread *> threads =
        test::make_guest_ring(g.kern(), test::guest_ring_program(mode), members, 2, rounds, error);
    ASSERT_FALSE(threads.empty()) << error;

    const auto all_ended = [&] {
        return std::all_of(threads.begin(), threads.end(),
            [](kernel::thread *thr) { return thr->get_exit_type() != kernel::entity_exit_type::pending; });
    };
    std::uint64_t slices = 0;
    for (; slices < 100000 && !all_ended(); slices++) {
        ASSERT_EQ(g.sys().loop(), 1);
    }
    ASSERT_TRUE(all_ended()) << "after " << slices << " slices";
    EXPECT_EQ(g.calls->records, test::run_host_ring(members, rounds));
    for (kernel::thread *thr : threads) {
        EXPECT_EQ(thr->get_exit_type(), kernel::entity_exit_type::kill);
        thr->release_ref();
    }
    EXPECT_FALSE(g.sys().should_exit());
}

TEST_P(backend_mode_test, the_single_step_setting_runs_one_instruction_per_slice) {
    const auto &[backend, mode] = GetParam();
    guest_system g(backend, "system_loop_stepping_" + mode);
    kernel::thread *thr = g.make_counter(mode);
    g.t.folder.conf.stepping = true;

    // No thread is current yet: the slice runs nothing, and picks the thread.
    ASSERT_EQ(g.kern().current_thread(), nullptr);
    g.sys().loop();
    ASSERT_EQ(g.kern().current_thread(), thr);
    const std::uint32_t full = thr->get_time_slice_length();
    EXPECT_EQ(thr->get_time_slice(), full);

    // The last step stores the count it made.
    constexpr std::uint32_t steps = 21;
    for (std::uint32_t i = 0; i < steps; i++) {
        g.sys().loop();
    }
    EXPECT_EQ(g.cpu().get_reg(4), count_after_steps(steps));
    EXPECT_EQ(g.stored_count(), count_after_steps(steps));
    EXPECT_EQ(thr->get_time_slice(), full - steps);
}

TEST_P(backend_test, a_halted_debugger_holds_the_cpu_and_steps_it_on_request) {
    guest_system g(GetParam(), "system_loop_gdb");
    fake_gdb_stub &stub = *g.t.stub;
    kernel::thread *thr = g.make_counter("arm");
    stub.enabled = true;
    stub.halted = true;

    // Halted: nothing runs and nothing is rescheduled, but every slice serves the debugger.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g.sys().loop(), 1);
    }
    EXPECT_EQ(stub.packets, 5);
    EXPECT_EQ(g.kern().current_thread(), nullptr);

    // A step request runs one instruction a slice; the first slice has no thread to step yet.
    stub.step = true;
    g.sys().loop();
    ASSERT_EQ(g.kern().current_thread(), thr);
    for (std::uint32_t i = 0; i < 7; i++) {
        g.sys().loop();
    }
    EXPECT_EQ(g.cpu().get_reg(4), count_after_steps(7));
    const std::uint32_t remaining = thr->get_time_slice();
    EXPECT_EQ(remaining, thr->get_time_slice_length() - 7);

    stub.step = false;
    for (int i = 0; i < 3; i++) {
        g.sys().loop();
    }
    EXPECT_EQ(g.cpu().get_reg(4), count_after_steps(7));
    EXPECT_EQ(thr->get_time_slice(), remaining);

    // Running again, the rest of the time slice runs, even with the single-step setting on.
    stub.halted = false;
    g.t.folder.conf.stepping = true;
    g.sys().loop();
    EXPECT_GT(g.cpu().get_reg(4), count_after_steps(7) + 1000);
    EXPECT_EQ(stub.packets, 5 + 1 + 7 + 3 + 1);
}

TEST_P(backend_test, a_script_breakpoint_steps_its_thread_once) {
    guest_system g(GetParam(), "system_loop_script");
    auto scripts = std::make_unique<fake_scripts>(g.t.log);
    fake_scripts &breakpoints = *scripts;
    test::system_peer::set_scripts(g.sys(), std::move(scripts));
    kernel::thread *thr = g.make_counter("arm");
    g.sys().loop();
    ASSERT_EQ(g.kern().current_thread(), thr);

    breakpoints.pending = thr;
    g.sys().loop();
    EXPECT_EQ(thr->get_time_slice(), thr->get_time_slice_length() - 1);
    ASSERT_EQ(breakpoints.resets.size(), 1u);
    EXPECT_EQ(breakpoints.resets[0], std::make_pair(g.sys().get_cpu(), thr));

    // With the breakpoint passed the thread runs its time slice out.
    g.sys().loop();
    EXPECT_EQ(breakpoints.resets.size(), 1u);
    EXPECT_GT(g.stored_count(), 1000u);
}

TEST_P(backend_test, a_spent_time_slice_runs_for_a_full_one) {
    guest_system g(GetParam(), "system_loop_spent");
    kernel::thread *thr = g.make_counter("arm");
    g.sys().loop();
    ASSERT_EQ(g.kern().current_thread(), thr);
    thr->charge_ticks(thr->get_time_slice());
    ASSERT_EQ(thr->get_time_slice(), 0u);

    g.sys().loop();
    EXPECT_GE(g.cpu().executed_count(), thr->get_time_slice_length());
    EXPECT_GE(g.stored_count(), thr->get_time_slice_length() / 3 - 2);
    EXPECT_EQ(thr->get_time_slice(), 0u);
}

TEST_P(backend_test, paused_slices_touch_nothing) {
    guest_system g(GetParam(), "system_loop_paused");
    auto dispatcher = std::make_unique<fake_dispatcher>(g.t.log);
    fake_dispatcher &pending = *dispatcher;
    test::system_peer::set_dispatcher(g.sys(), std::move(dispatcher));
    fake_gdb_stub &stub = *g.t.stub;
    stub.enabled = true;
    kernel::thread *thr = g.make_counter("arm");

    g.sys().pause();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g.sys().loop(), 1);
    }
    EXPECT_EQ(pending.pending_runs, 0);
    EXPECT_EQ(stub.packets, 0);
    EXPECT_EQ(g.kern().current_thread(), nullptr);

    g.sys().unpause();
    g.sys().loop();
    EXPECT_EQ(pending.pending_runs, 1);
    EXPECT_EQ(stub.packets, 1);
    EXPECT_EQ(g.kern().current_thread(), thr);
}

TEST_P(backend_test, a_pause_from_another_thread_returns_within_one_slice) {
    guest_system g(GetParam(), "system_loop_pause_thread");
    g.make_counter("arm");
    // The dispatcher's turn at the start of a slice holds one slice until the pause has raised
    // its flag, so the pause surely comes while that slice runs.
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    auto dispatcher = std::make_unique<fake_dispatcher>(g.t.log);
    dispatcher->on_pending = [&] {
        if (!hold.exchange(false)) {
            return;
        }
        held = true;
        EXPECT_TRUE(wait_until([&] { return test::system_peer::paused(g.sys()); }))
            << "the pause never raised its flag while a slice ran";
    };
    test::system_peer::set_dispatcher(g.sys(), std::move(dispatcher));

    std::atomic<bool> stop{false};
    std::atomic<int> slices_with_code{0};
    std::thread emulator([&] {
        std::uint32_t last = g.stored_count();
        while (!stop) {
            g.sys().loop();
            const std::uint32_t now = g.stored_count();
            if (now != last) {
                slices_with_code++;
            }
            last = now;
        }
    });
    ASSERT_TRUE(wait_until([&] { return slices_with_code >= 3; }));

    hold = true;
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    const int before_pause = slices_with_code.load();
    returns_in_time("pause", [&] { g.sys().pause(); });
    const std::uint32_t count_at_pause = g.stored_count();
    std::this_thread::sleep_for(50ms);
    // Only the slice in progress ran on.
    EXPECT_EQ(g.stored_count(), count_at_pause);
    EXPECT_EQ(slices_with_code.load(), before_pause + 1);

    g.sys().unpause();
    EXPECT_TRUE(wait_until([&] { return slices_with_code > before_pause + 3; }));
    stop = true;
    emulator.join();
    EXPECT_GT(g.stored_count(), count_at_pause);
}

TEST(system_loop_test, pausing_wakes_a_slice_that_waits_idle) {
    guest_system g(static_cast<std::int32_t>(arm::cpu_backend::dyncom), "system_loop_idle", true);
    std::atomic<bool> stop{false};
    std::atomic<int> slices{0};
    std::thread emulator([&] {
        while (!stop) {
            g.sys().loop();
            slices++;
        }
    });
    // With no thread to run the slice waits in the kernel until something wakes it.
    std::this_thread::sleep_for(20ms);
    returns_in_time("pause", [&] { g.sys().pause(); });
    returns_in_time("unpause", [&] { g.sys().unpause(); });
    // An unpause of a running system does not wait for the idle slice either.
    std::this_thread::sleep_for(20ms);
    returns_in_time("unpause of a running system", [&] { g.sys().unpause(); });
    stop = true;
    returns_in_time("the last pause", [&] { g.sys().pause(); });
    emulator.join();
    EXPECT_GE(slices.load(), 1);
}

TEST(system_loop_test, a_pause_stops_the_clock_and_the_calendar_keeps_the_time) {
    guest_system g(static_cast<std::int32_t>(arm::cpu_backend::dyncom), "system_loop_clock");
    mem::ntimer &timing = *g.sys().get_ntimer();
    const std::uint64_t calendar_before = g.kern().universal_time();
    const auto wall_before = std::chrono::steady_clock::now();

    g.sys().pause();
    const std::uint64_t clock_at_pause = timing.now();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(timing.now(), clock_at_pause);
    const auto wall_at_unpause = std::chrono::steady_clock::now();
    g.sys().unpause();
    const std::uint64_t clock_after = timing.now();
    const std::uint64_t calendar_after = g.kern().universal_time();
    const auto wall_after = std::chrono::steady_clock::now();

    const auto us = [](auto duration) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    };
    // The clock ran only outside the pause; the calendar counts the pause as well.
    EXPECT_LE(clock_after - clock_at_pause, us(wall_after - wall_at_unpause) + 1000);
    EXPECT_GE(calendar_after - calendar_before, 100000u);
    EXPECT_LE(calendar_after - calendar_before, us(wall_after - wall_before) + 1000);
}

TEST(system_loop_test, a_pause_holds_the_audio_driver_for_its_own_reason_only) {
    system_under_test t("system_loop_audio");
    idle_audio_driver audio;
    audio.set_suspend_flags(4);
    t.sys->set_audio_driver(&audio);

    t.sys->pause();
    EXPECT_EQ(audio.get_suspend_flags(), 6u);
    t.sys->pause();
    EXPECT_EQ(test::system_peer::pause_count(*t.sys), 2);
    EXPECT_EQ(audio.get_suspend_flags(), 6u);
    t.sys->unpause();
    EXPECT_EQ(audio.get_suspend_flags(), 4u);
}

TEST(system_loop_test, a_graphics_driver_hand_over_keeps_the_pause_state) {
    guest_system g(static_cast<std::int32_t>(arm::cpu_backend::dyncom), "system_loop_graphics");
    auto dispatcher = std::make_unique<fake_dispatcher>(g.t.log);
    fake_dispatcher &strings = *dispatcher;
    test::system_peer::set_dispatcher(g.sys(), std::move(dispatcher));
    idle_graphics_driver driver;

    g.sys().set_graphics_driver(&driver);
    EXPECT_EQ(g.sys().get_graphics_driver(), &driver);
    g.sys().loop();
    EXPECT_EQ(strings.pending_runs, 1);

    g.sys().pause();
    g.sys().set_graphics_driver(nullptr);
    EXPECT_EQ(g.sys().get_graphics_driver(), nullptr);
    g.sys().loop();
    EXPECT_EQ(strings.pending_runs, 1);
    EXPECT_EQ(strings.string_drivers, (std::vector<drivers::graphics_driver *>{&driver, nullptr}));
}

INSTANTIATE_TEST_SUITE_P(backends, backend_test, ::testing::ValuesIn(all_backends), backend_case_name);
INSTANTIATE_TEST_SUITE_P(backends, backend_mode_test,
    ::testing::Combine(::testing::ValuesIn(all_backends), ::testing::Values(std::string("arm"), std::string("thumb"))),
    backend_mode_case_name);
