// Budgets per sender: each sender has its own, the table stays within its bound however many
// senders come, and a sender that went quiet makes room without gaining anything.

#include <gtest/gtest.h>

#include "common/rate_limit.h"

using ulmaro::common::sender_rate_limits;

namespace {

// How many of `count` events of the sender at the time the limits allow.
int allowed(sender_rate_limits &limits, std::uint64_t sender, std::uint64_t now, int count) {
    int yes = 0;
    for (int i = 0; i < count; i++) {
        yes += limits.allow(sender, now);
    }
    return yes;
}

}  // namespace

TEST(sender_rate_limits, each_sender_has_its_own_budget_and_the_table_stays_bounded) {
    sender_rate_limits limits(4, 8, 2);
    EXPECT_EQ(allowed(limits, 1, 0, 100), 8) << "a burst, then nothing";
    EXPECT_EQ(allowed(limits, 2, 0, 100), 8) << "another sender is not held back by the first";
    EXPECT_EQ(allowed(limits, 1, 1'000'000, 100), 2) << "two more a second";
    EXPECT_EQ(allowed(limits, 1, 1'000'000, 100), 0);

    // Senders 3 and 4 fill the table; the senders after them share one budget.
    allowed(limits, 3, 1'000'000, 8);
    allowed(limits, 4, 1'000'000, 8);
    int newcomers = 0;
    for (std::uint64_t sender = 100; sender < 1100; sender++) {
        newcomers += allowed(limits, sender, 1'000'000, 1);
    }
    EXPECT_EQ(newcomers, 8) << "a thousand new senders cost one budget";
    EXPECT_EQ(limits.senders(), 4u);

    // Sender 2 has been quiet long enough for its budget to refill: its entry goes to the next
    // new sender, and it starts again with the full budget it would have had anyway.
    EXPECT_EQ(allowed(limits, 1, 5'000'000, 3), 3);
    EXPECT_EQ(allowed(limits, 3, 5'000'000, 1), 1);
    EXPECT_EQ(allowed(limits, 4, 5'000'000, 1), 1);
    EXPECT_EQ(allowed(limits, 5000, 5'000'000, 100), 8) << "room made by a sender whose budget is full";
    EXPECT_EQ(limits.senders(), 4u);
    EXPECT_EQ(allowed(limits, 1, 5'000'000, 100), 5) << "a busy sender kept its entry and its spent budget";
}
