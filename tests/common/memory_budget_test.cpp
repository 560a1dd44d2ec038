// The budget's reclaimer: what a charge that does not fit asks of it (the growth beyond what the
// holder has, quickly; room asked for between steps, thoroughly), that a charge is refused only
// when what it gave back does not make room, and that it is never asked again from inside itself.

#include "common/memory_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ulmaro::common {
namespace {

struct ask {
    std::uint64_t bytes;
    bool thorough;
    bool operator==(const ask &) const = default;
};

// A budget of 100 bytes, 60 of them a cache's that the reclaimer gives back when asked, up to
// `can_give` of them.
struct cached_budget {
    std::shared_ptr<memory_budget> budget = std::make_shared<memory_budget>(100);
    budget_charge cache{budget};
    std::vector<ask> asked;
    std::uint64_t can_give = 60;

    cached_budget() {
        EXPECT_TRUE(cache.set(60));
        budget->set_reclaimer([this](std::uint64_t bytes, bool thorough) {
            asked.push_back({bytes, thorough});
            cache.reduce(std::min(bytes, can_give));
        });
    }
};

TEST(memory_budget, a_charge_that_does_not_fit_asks_the_reclaimer_for_what_it_lacks) {
    struct row {
        const char *what;
        std::uint64_t held, wanted, can_give;
        bool fits;
        std::vector<ask> asked;
    };
    const row rows[] = {
        {"fits as it is", 0, 40, 60, true, {}},
        {"the cache gives back enough", 0, 70, 60, true, {{70, false}}},
        // A holder growing asks only for its growth.
        {"a holder grows", 30, 50, 60, true, {{20, false}}},
        {"the cache cannot give back enough", 0, 70, 20, false, {{70, false}}},
        {"past the limit nothing is asked", 0, 101, 60, false, {}},
    };
    for (const row &r : rows) {
        cached_budget b;
        budget_charge holder(b.budget);
        if (r.held) {
            b.can_give = 0;
            ASSERT_TRUE(holder.set(r.held)) << r.what;
            b.asked.clear();
        }
        b.can_give = r.can_give;
        EXPECT_EQ(holder.set(r.wanted), r.fits) << r.what;
        EXPECT_EQ(holder.bytes(), r.fits ? r.wanted : r.held) << r.what;
        EXPECT_EQ(b.asked, r.asked) << r.what;
        EXPECT_LE(b.budget->used(), b.budget->limit()) << r.what;
    }
}

TEST(memory_budget, room_asked_for_between_steps_gets_a_thorough_reclaim) {
    cached_budget b;
    EXPECT_TRUE(b.budget->make_room(30));
    EXPECT_TRUE(b.asked.empty());
    EXPECT_TRUE(b.budget->make_room(70));
    EXPECT_EQ(b.asked, (std::vector<ask>{{70, true}}));
    b.can_give = 0;
    EXPECT_FALSE(b.budget->make_room(101));
    EXPECT_EQ(b.asked.size(), 1u);
}

TEST(memory_budget, a_charge_made_by_the_reclaimer_does_not_ask_it_again) {
    auto budget = std::make_shared<memory_budget>(100);
    budget_charge full(budget);
    ASSERT_TRUE(full.set(100));
    int asked = 0;
    budget->set_reclaimer([&](std::uint64_t, bool) {
        asked++;
        budget_charge inner(budget);
        EXPECT_FALSE(inner.set(10));
        EXPECT_FALSE(budget->make_room(10));
    });
    budget_charge outer(budget);
    EXPECT_FALSE(outer.set(10));
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace ulmaro::common
