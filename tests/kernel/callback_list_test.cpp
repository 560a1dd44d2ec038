// The kernel's callback lists: ids, reuse and run order.

#include <gtest/gtest.h>

#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

namespace {

// Creators are only handed on, never called here.
const auto ecomm_creator = reinterpret_cast<ldd::factory_instantiate_func>(std::uintptr_t{0x1000});

}  // namespace

// The ids count up from 1, and the list runs in id order, not in order of registration.
TEST(callback_list, ids_are_reused_lowest_first_and_runs_skip_free_entries) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    std::vector<int> calls;
    // The number is copied because the returned callback outlives this call. The vector is shared
    // by reference, so its contents give the order of the runs.
    const auto record = [&](int n) {
        return [&calls, n](process *) { calls.push_back(n); };
    };
    EXPECT_EQ(kern.register_process_kill_callback(record(1)), 1u);
    EXPECT_EQ(kern.register_process_kill_callback(record(2)), 2u);
    EXPECT_EQ(kern.register_process_kill_callback(record(3)), 3u);
    EXPECT_TRUE(kern.unregister_process_kill_callback(2));
    // Removing 2 again still answers true because that id was handed out before. Ids 4 and 0 never
    // were, so both are refused.
    EXPECT_TRUE(kern.unregister_process_kill_callback(2));
    EXPECT_FALSE(kern.unregister_process_kill_callback(4));
    EXPECT_FALSE(kern.unregister_process_kill_callback(0));
    kern.run_process_kill_callbacks(nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    // The new callback takes the freed id 2 instead of 4, and with it the place between 1 and 3,
    // hence the run order 1, 4, 3.
    EXPECT_EQ(kern.register_process_kill_callback(record(4)), 2u);
    calls.clear();
    kern.run_process_kill_callbacks(nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, 4, 3}));
    // Registrations survive a reset.
    kern.reset();
    calls.clear();
    kern.run_process_kill_callbacks(nullptr);
    EXPECT_EQ(calls.size(), 3u);
}

TEST(callback_list, freed_ids_come_back_lowest_first_whatever_order_they_went_in) {
    common::function_callback_list<void()> list;
    for (int i = 0; i < 6; i++) {
        list.add([] {});
    }
    // The second removal of 2 must not free it twice, or the second add below would get 2 again
    // instead of 4.
    for (const std::uint32_t id : {5u, 2u, 4u, 2u}) {
        EXPECT_TRUE(list.remove(id));
    }
    EXPECT_EQ(list.add([] {}), 2u);
    EXPECT_EQ(list.add([] {}), 4u);
    EXPECT_EQ(list.add([] {}), 5u);
    // With 2, 4 and 5 taken again, ids 1 to 6 are all in use, so the list grows to 7.
    EXPECT_EQ(list.add([] {}), 7u);
}

TEST(callback_list, driver_requests_take_the_first_creator) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    EXPECT_EQ(kern.run_ldd_factory_request_callbacks("ecomm"), nullptr);
    int asked = 0;
    // A null answer means this callback has no creator for the name, so the next one is asked and
    // the count reaches 2.
    kern.register_ldd_factory_request_callback([&](const char *) -> ldd::factory_instantiate_func {
        asked++;
        return nullptr;
    });
    kern.register_ldd_factory_request_callback([&](const char *name) -> ldd::factory_instantiate_func {
        asked++;
        return std::string(name) == "ecomm" ? ecomm_creator : nullptr;
    });
    EXPECT_EQ(kern.run_ldd_factory_request_callbacks("ecomm"), ecomm_creator);
    EXPECT_EQ(asked, 2);
}

TEST(callback_list, host_launch_stops_at_the_first_taker) {
    test::kernel_machine machine;
    kernel_system &kern = *machine.kern;
    std::vector<int> calls;
    kern.register_guomen_launch_callback([&](process *) { calls.push_back(1); return false; });
    kern.register_guomen_launch_callback([&](process *) { calls.push_back(2); return true; });
    // This one would accept too, but the second callback's true ends the run before it is reached.
    kern.register_guomen_launch_callback([&](process *) { calls.push_back(3); return true; });
    EXPECT_TRUE(kern.run_guomen_launch_callbacks(nullptr));
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}
