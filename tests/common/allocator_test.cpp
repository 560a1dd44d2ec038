/*
 * Checks one allocator that hands out addresses inside a caller's buffer and one that hands out
 * runs of unit indices from a bitmap. The calls in a test run in order on shared allocator state,
 * so an expected address or count often depends on the calls before it. Exhaustion and bad
 * arguments show as a null pointer, false or -1, while a buffer too small to align throws.
 */
#include "common/allocator.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ulmaro::common;

namespace {

// Accepts every request and records only the size, without touching max_size, so the buffer passed
// in must already cover the grown range.
struct growing_allocator : block_allocator {
    using block_allocator::block_allocator;
    std::uint64_t asked = 0;
    bool expand(std::uint64_t new_size) override {
        asked = new_size;
        return true;
    }
};

} // namespace

TEST(block_allocator, splits_reuses_and_runs_out) {
    alignas(8) std::uint8_t space[64];
    block_allocator a(space, sizeof(space));
    auto *p0 = static_cast<std::uint8_t *>(a.allocate(16));
    auto *p1 = static_cast<std::uint8_t *>(a.allocate(16));
    EXPECT_EQ(p0, space);
    // A request for 16 takes 32 bytes, so two of them use up all 64 and even one more byte fails.
    EXPECT_EQ(p1, space + 32);
    EXPECT_EQ(a.allocate(1), nullptr);

    EXPECT_TRUE(a.free(p0));
    EXPECT_FALSE(a.free(p0));
    EXPECT_FALSE(a.free(space + 4));
    EXPECT_EQ(a.allocate(7), space);
    // The freed 32 bytes are split: the 24 left over keep their place in the list, and the new
    // 8-byte block goes to the end, so the list is not in offset order.
    ASSERT_EQ(a.blocks.size(), 3u);
    EXPECT_EQ(a.blocks[0].offset, 8u);
    EXPECT_EQ(a.blocks[0].size, 24u);
    EXPECT_FALSE(a.blocks[0].active);
    EXPECT_EQ(a.blocks[1].offset, 32u);
    EXPECT_EQ(a.blocks[2].offset, 0u);
    EXPECT_EQ(a.blocks[2].size, 8u);
    EXPECT_EQ(a.allocate(8), space + 8);
    // No block is large enough for sizes from 2^63 on.
    EXPECT_EQ(a.allocate(std::uint64_t{1} << 63), nullptr);
    EXPECT_EQ(a.allocate(~std::uint64_t{0}), nullptr);
}

TEST(block_allocator, grows_through_expand_and_aligns_its_base) {
    alignas(8) std::uint8_t space[256];
    growing_allocator g(space, 64);
    EXPECT_NE(g.allocate(32), nullptr);
    EXPECT_EQ(g.allocate(40), space + 64);
    // expand gets the new total, not the increase: 64 bytes in use plus 64 for this request.
    EXPECT_EQ(g.asked, 128u);
    EXPECT_EQ(g.max_size, 128u);

    block_allocator shifted(space + 1, 63);
    // Aligning the base from offset 1 to 4 costs 3 bytes, leaving 60 of 63; a 2-byte buffer cannot
    // pay that.
    EXPECT_EQ(shifted.base, space + 4);
    EXPECT_EQ(shifted.max_size, 60u);
    EXPECT_THROW(block_allocator(space + 1, 2), std::runtime_error);
}

TEST(bitmap_allocator, finds_first_and_best_runs) {
    bitmap_allocator b(40);
    // 40 units round up to two 32-bit words, so units 40 to 63 are usable too. Ranges include both
    // ends.
    EXPECT_EQ(b.words.size(), 2u);
    EXPECT_EQ(b.allocated_count(0, 63), 0);
    EXPECT_EQ(b.allocated_count(5, 4), -1);
    EXPECT_EQ(b.allocated_count(0, 64), -1);

    bitmap_allocator m(32);
    // Leaves free runs at 3-4, 6-8 and 10-31.
    m.force_fill(0, 3, false);
    m.force_fill(5, 1, false);
    m.force_fill(9, 1, false);
    struct {
        int count;
        bool best;
        int first;
    } cases[] = {{2, false, 3}, {3, true, 6}, {5, false, 10}, {32, false, -1}};
    for (const auto &c : cases) {
        bitmap_allocator copy = m;
        int n = c.count;
        EXPECT_EQ(copy.allocate_from(0, n, c.best), c.first) << c.count;
        if (c.first >= 0) {
            EXPECT_EQ(copy.allocated_count(static_cast<std::uint32_t>(c.first), static_cast<std::uint32_t>(c.first + c.count - 1)), c.count);
            EXPECT_EQ(n, c.count);
        }
    }
    // A run that contains the start unit counts from it.
    int two = 2;
    EXPECT_EQ(m.allocate_from(7, two), 7);

    bitmap_allocator across(64);
    across.force_fill(0, 64, false);
    // Frees units 30 to 33, a run that crosses the word boundary at 32.
    across.free(30, 4);
    int four = 4;
    EXPECT_EQ(across.allocate_from(0, four), 30);
    EXPECT_EQ(across.allocated_count(0, 63), 64);
    int one = 1;
    EXPECT_EQ(across.allocate_from(64, one), -1);
}

TEST(bitmap_allocator, words_and_resize) {
    bitmap_allocator b(32);
    // Only units 30 and 31 exist, so the fill is cut to 2. A set bit means free, and unit 0 is the
    // highest bit, so these clear the two lowest.
    EXPECT_EQ(b.force_fill(30, 10, false), 2);
    EXPECT_EQ(b.get_word(0), 0xFFFFFFFCu);
    EXPECT_FALSE(b.set_word(1, 0));
    EXPECT_EQ(b.get_word(1), 0u);
    b.resize(64);
    EXPECT_EQ(b.get_word(1), 0xFFFFFFFFu);
    EXPECT_TRUE(b.set_word(1, 0x0F0F0F0F));
    EXPECT_EQ(b.allocated_count(32, 63), 16);
    b.resize(1);
    EXPECT_EQ(b.words.size(), 1u);
}
