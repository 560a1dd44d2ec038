// The kernel reaches capability names, policy checks and the active scheduler
// dump through the guest data utilities unless a test sets others.

#include <gtest/gtest.h>

#include "kernel/guest_utilities.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"
#include "utils/security.h"

using namespace ulmaro;

TEST(guest_utilities, the_kernel_uses_the_guest_data_utilities) {
    test::kernel_machine machine;
    kernel::guest_utilities *utilities = machine.kern->get_guest_utilities();
    ASSERT_NE(utilities, nullptr);
    EXPECT_EQ(utilities->capability_to_string(17), "Location");

    const epoc::security_policy policy = epoc::make_security_policy({3, 4});
    epoc::security_info missing;
    EXPECT_FALSE(utilities->check_policy(reinterpret_cast<const std::uint8_t *>(&policy), epoc::security_info({3}),
        &missing));
    EXPECT_EQ(missing.caps[0], 1u << 4);
    EXPECT_TRUE(utilities->check_policy(reinterpret_cast<const std::uint8_t *>(&policy),
        epoc::security_info({3, 4}), nullptr));

    // The scheduler is read at its guest address through the process: an empty
    // queue in a chunk is dumped, an address that does not resolve is not.
    kernel::process *pr = machine.make_process();
    auto *data = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x1000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t scheduler = data->base(pr);
    const std::uint32_t words[5] = {0, 0, 0, 0, 0};
    ASSERT_TRUE(pr->get_memory().write(scheduler, words, sizeof(words)));
    test::captured_log log;
    utilities->dump_active_scheduler(scheduler + 0x1000 - 8, pr);
    EXPECT_EQ(log.count("Active scheduler dump"), 0);
    utilities->dump_active_scheduler(scheduler, pr);
    EXPECT_EQ(log.count("Active scheduler dump"), 1);
}
