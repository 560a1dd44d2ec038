// The scheduler: which thread runs, round robin per slice, preemption, what a
// switch asks of the core, and the idle wait on the time base's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "counting_core.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Threads are made ready on a real kernel whose core only counts what it is asked to do, and the
// tests then compare the current thread, the thread states and those counts. Readying a thread
// does not switch to it: a reschedule does, so tests spend the running thread's slice or
// reschedule directly before looking at the result. The priority choice is tested on bare bit
// masks without a machine. The idle test builds its own machine, because there the reschedule
// blocks on a second host thread.
struct scheduler_test : ::testing::Test {
    scheduler_test() : machine(epoc94, static_cast<std::int32_t>(arm::cpu_backend::dynarmic), make_core()) {}

    // Ownership passes to the caller, while the raw pointer stays behind for reading the counts.
    std::unique_ptr<arm::core> make_core() {
        auto made = std::make_unique<test::counting_core>();
        core = made.get();
        return made;
    }

    // Runs a whole slice of the current thread, then reschedules.
    void spend_slice() {
        thread *current = machine.kern->current_thread();
        // Charging the full length leaves nothing of the slice, which is what lets the reschedule
        // pass the core to a thread of equal priority. Some thread must be current when this is
        // called.
        current->charge_ticks(current->get_time_slice_length());
        machine.kern->reschedule();
    }

    // Declared before the machine because make_core sets it while the machine is being
    // constructed. Declared after it, this initializer would run later and reset the pointer to
    // null.
    test::counting_core *core = nullptr;
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
};

}  // namespace

TEST(scheduler_pick, priorities_32_to_63_come_first) {
    // The first mask holds priorities 0 to 31 and the second 32 to 63, so bit 8 of the second
    // means 40 and beats bit 20 of the first.
    EXPECT_EQ(thread_scheduler::highest_ready_priority(1u << 20, 1u << 8), 40);
    EXPECT_EQ(thread_scheduler::highest_ready_priority(1u << 20 | 1u << 3, 0), 20);
    EXPECT_EQ(thread_scheduler::highest_ready_priority(0, 0x80000001), 63);
    EXPECT_EQ(thread_scheduler::highest_ready_priority(1, 0), 0);
    // Priority 0 is a valid answer, so an empty pair of masks gives -1 instead.
    EXPECT_EQ(thread_scheduler::highest_ready_priority(0, 0), -1);
}

TEST_F(scheduler_test, equal_priorities_alternate_per_slice) {
    process *pr = machine.make_process();
    thread *a = machine.make_thread(pr, "a");
    thread *b = machine.make_thread(pr, "b");
    machine.scheduler().make_ready(a);
    machine.scheduler().make_ready(b);
    kern.reschedule();
    std::vector<thread *> order{kern.current_thread()};
    for (int i = 0; i < 4; i++) {
        spend_slice();
        order.push_back(kern.current_thread());
    }
    EXPECT_EQ(order, (std::vector<thread *>{a, b, a, b, a}));
    // The one that just got the core has a full slice.
    EXPECT_EQ(a->get_time_slice(), a->get_time_slice_length());
    // Without a slice spent, the same thread stays.
    kern.reschedule();
    EXPECT_EQ(kern.current_thread(), a);
}

TEST_F(scheduler_test, a_lone_thread_keeps_the_core_with_its_slice_spent) {
    thread *a = machine.make_thread(machine.make_process(), "a");
    machine.start(a);
    spend_slice();
    EXPECT_EQ(kern.current_thread(), a);
    // With no equal thread to hand over to, the spent slice is not refilled.
    EXPECT_EQ(a->get_time_slice(), 0u);
}

TEST_F(scheduler_test, a_higher_priority_thread_takes_over_at_the_next_reschedule) {
    process *pr = machine.make_process();
    thread *low = machine.make_thread(pr, "low", 0);
    thread *high = machine.make_thread(pr, "high", 30);
    EXPECT_EQ(low->get_real_priority(), 12);
    EXPECT_EQ(high->get_real_priority(), 22);
    machine.start(low);
    const int stops = core->stops;
    EXPECT_TRUE(machine.scheduler().make_ready(high));
    // Readying a higher priority thread asks the core to stop once, but the low one remains
    // current until the reschedule.
    EXPECT_EQ(core->stops, stops + 1);
    EXPECT_EQ(kern.current_thread(), low);
    kern.reschedule();
    EXPECT_EQ(kern.current_thread(), high);
    // The preempted thread is still able to run, so it goes back to ready and not to a waiting
    // state.
    EXPECT_EQ(low->current_state(), thread_state::ready);
    EXPECT_EQ(high->current_state(), thread_state::running);
}

TEST_F(scheduler_test, a_switch_drops_no_code_and_changes_space_only_between_processes) {
    process *p1 = machine.make_process("p1");
    process *p2 = machine.make_process("p2");
    thread *a = machine.make_thread(p1, "a");
    thread *b = machine.make_thread(p1, "b");
    thread *c = machine.make_thread(p2, "c");
    std::vector<std::pair<process *, process *>> switches;
    kern.register_process_switch_callback(
        [&](arm::core *, process *from, process *to) { switches.emplace_back(from, to); });
    machine.start(a);
    // The counts are read after the start, whose own switch is already recorded; the checks below
    // look only at what is added.
    const int flushes = core->tlb_flushes;
    const std::size_t asids = core->asids.size();
    const int clears = core->icache_clears;

    machine.scheduler().make_ready(b);
    spend_slice();
    ASSERT_EQ(kern.current_thread(), b);
    EXPECT_EQ(core->tlb_flushes, flushes);
    EXPECT_EQ(core->asids.size(), asids);
    // The single entry is the one from the start: going from a to b stays inside p1.
    EXPECT_EQ(switches.size(), 1u);

    // Thread a is still ready at the same priority, so it is stopped to leave c as the only one to
    // take over from b.
    machine.scheduler().stop(a);
    machine.scheduler().make_ready(c);
    spend_slice();
    ASSERT_EQ(kern.current_thread(), c);
    EXPECT_EQ(core->tlb_flushes, flushes + 1);
    ASSERT_EQ(core->asids.size(), asids + 1);
    EXPECT_EQ(core->asids.back(), static_cast<std::uint32_t>(p2->get_address_space()->address_space_id()));
    EXPECT_EQ(switches.back(), std::make_pair(p1, p2));
    EXPECT_EQ(switches.size(), 2u);
    // Covers both switches, the one within a process and the one between processes.
    EXPECT_EQ(core->icache_clears, clears);
}

TEST_F(scheduler_test, refusals) {
    process *pr = machine.make_process();
    thread *a = machine.make_thread(pr, "a");
    thread *b = machine.make_thread(pr, "b");
    machine.start(a);
    EXPECT_FALSE(machine.scheduler().sleep(b, 100, true));
    // A refused sleep must not leave a wake-up event behind.
    EXPECT_TRUE(machine.timing.scheduled_events().empty());
    EXPECT_TRUE(machine.scheduler().resume(b));
    EXPECT_EQ(b->get_time_slice(), b->get_time_slice_length());
    // The first resume made b ready, so resuming or readying it again is refused.
    EXPECT_FALSE(machine.scheduler().resume(b));
    EXPECT_FALSE(machine.scheduler().make_ready(b));

    // Waiting on its request semaphore, a thread is in no ready queue; stop still ends it.
    a->wait_request_signal();
    EXPECT_EQ(a->current_state(), thread_state::wait_semaphore);
    EXPECT_TRUE(machine.scheduler().stop(a));
    EXPECT_EQ(a->current_state(), thread_state::stopped);
}

TEST_F(scheduler_test, suspending_a_ready_thread_takes_it_off_the_queues) {
    process *pr = machine.make_process();
    thread *a = machine.make_thread(pr, "a");
    thread *b = machine.make_thread(pr, "b");
    machine.start(a);
    machine.scheduler().make_ready(b);
    b->suspend();
    EXPECT_EQ(b->current_state(), thread_state::waiting);
    spend_slice();
    EXPECT_EQ(kern.current_thread(), a);
    // Resuming only puts b back in the queue; a has the same priority and keeps the core until its
    // slice is spent.
    b->resume();
    spend_slice();
    EXPECT_EQ(kern.current_thread(), b);
}

TEST(scheduler_idle, waits_for_the_time_base_to_ready_a_thread) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    machine.timing.reset();
    thread *sleeper = machine.make_thread(machine.make_process());
    machine.start(sleeper);
    // With this set, a reschedule that finds nothing ready blocks, which is why it is run on
    // another thread below.
    machine.conf.cpu_load_save = true;
    // The time base stands still until the reschedule has found nothing ready: however late
    // the reschedule's thread gets to run, the sleeper cannot be woken before it.
    machine.timing.set_paused(true);
    {
        std::lock_guard guard(kern.lock());
        ASSERT_TRUE(sleeper->sleep(20000));
    }
    // The future has to be kept: the destructor of one returned by std::async waits for the task,
    // so a discarded one would block here.
    auto idle = std::async(std::launch::async, [&]() { kern.reschedule(); });
    const auto left_the_sleeper = [&] {
        std::lock_guard guard(kern.lock());
        return kern.current_thread() == nullptr;
    };
    // Polling stops after ten seconds, so a switch that never comes fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!left_the_sleeper() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(left_the_sleeper()) << "the reschedule never switched away from the sleeper";
    EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "a reschedule with nothing ready returned at once";
    const auto resumed = std::chrono::steady_clock::now();
    machine.timing.set_paused(false);
    ASSERT_EQ(idle.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the idle wait never ended";
    // Measured from before the time base resumes, so a wait ended merely by the resuming would be
    // too short.
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(15));
    // The idle wait ends without choosing a thread; it takes another reschedule to give the woken
    // sleeper the core.
    EXPECT_EQ(kern.current_thread(), nullptr);
    kern.reschedule();
    EXPECT_EQ(kern.current_thread(), sleeper);

    // Without idle waiting, a reschedule with nothing ready returns at once.
    machine.conf.cpu_load_save = false;
    {
        std::lock_guard guard(kern.lock());
        // Much longer than the first sleep, so the sleeper is not ready again before the last
        // check.
        ASSERT_TRUE(sleeper->sleep(10000000));
    }
    kern.reschedule();
    EXPECT_EQ(kern.current_thread(), nullptr);
}
