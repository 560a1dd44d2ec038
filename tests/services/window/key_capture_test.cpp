// The key capture table: ids, the priority a capture of priority 0 takes, heap order and the
// removal of a destroyed group's captures.

#include <gtest/gtest.h>

#include <vector>

#include "services/window/input/key_capture.h"

using namespace ulmaro::epoc;

namespace {

// Makes distinct addresses, such as 0x30 for group(3), with no window behind them. They serve for
// comparison and must not be dereferenced.
window *group(std::uintptr_t n) {
    return reinterpret_cast<window *>(n * 0x10);
}

// Gives the ids in stored heap order, which is sorted by priority only at the top. A key without
// captures gives an empty list, since find() returns null for it.
std::vector<std::uint32_t> ids_of(const key_capture_table &table, std::uint32_t key) {
    std::vector<std::uint32_t> ids;
    if (const auto *entries = table.find(key)) {
        for (const auto &entry : *entries) {
            ids.push_back(entry.capture_id);
        }
    }
    return ids;
}

}  // namespace

TEST(key_capture_table, priority_zero_goes_above_the_top_and_ids_count_from_one) {
    key_capture_table table;
    EXPECT_EQ(table.add({group(1), capture_kind_key, 65, 0, 0, 0}), 1u);
    EXPECT_EQ(table.add({group(2), capture_kind_up_and_down, 65, 0, 0, 0}), 2u);
    EXPECT_EQ(table.add({group(3), capture_kind_key, 66, 0, 0, 0}), 3u);
    const auto *a = table.find(65);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->size(), 2u);
    // The second capture took priority 1 and sifted to the top.
    EXPECT_EQ((*a)[0].group, group(2));
    EXPECT_EQ((*a)[0].priority, 1u);
    EXPECT_EQ((*a)[1].priority, 0u);
    // Priorities are worked out per key, so the first capture of 66 gets 0 although 65 already
    // reached 1. The ids, in contrast, run on across keys.
    EXPECT_EQ(table.find(66)->front().priority, 0u);
    EXPECT_EQ(table.find(67), nullptr);
}

TEST(key_capture_table, priorities_compare_unsigned_and_equal_ones_keep_their_place) {
    key_capture_table table;
    table.add({group(1), capture_kind_key, 10, 0, 0, 5});
    table.add({group(2), capture_kind_key, 10, 0, 0, 0x80000000u});
    table.add({group(3), capture_kind_key, 10, 0, 0, 5});
    // 0x80000000 outranks 5 unsigned; the later 5 stays below its equal.
    EXPECT_EQ(ids_of(table, 10), (std::vector<std::uint32_t>{2, 1, 3}));
}

TEST(key_capture_table, removing_a_group_drops_all_its_captures_and_keeps_a_heap) {
    key_capture_table table;
    table.add({group(1), capture_kind_key, 20, 0, 0, 9});
    table.add({group(2), capture_kind_key, 20, 0, 0, 3});
    table.add({group(3), capture_kind_up_and_down, 20, 0, 0, 7});
    // Priority 8 sifts above the 3 of the same group, making the order 1, 4, 3, 2. Group 2 then
    // sits at two places that are not neighbours, and removal has to find both.
    table.add({group(2), capture_kind_key, 20, 0, 0, 8});
    table.add({group(2), capture_kind_key, 21, 0, 0, 1});
    table.remove_group(group(2));
    EXPECT_EQ(ids_of(table, 20), (std::vector<std::uint32_t>{1, 3}));
    // Losing its last capture removes the key itself, so find() gives null and not an empty list.
    EXPECT_EQ(table.find(21), nullptr);
    table.remove_group(group(1));
    // The top entry goes this time, and the remaining one has to move up.
    EXPECT_EQ(ids_of(table, 20), (std::vector<std::uint32_t>{3}));
    table.remove_group(group(3));
    EXPECT_TRUE(table.empty());
}
