// The sample ring: pieces at the wrap, what does not fit is dropped, a discard drops what was
// queued without the producer touching the read counter, and the counters sit on lines of
// their own.

#include "common/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <numeric>
#include <vector>

using ulmaro::common::ring_buffer;

TEST(ring_buffer, wraps_drops_overflow_and_discards) {
    auto ring = std::make_unique<ring_buffer<8>>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ring.get()) % 128, 0u);
    std::vector<std::int16_t> in(12);
    std::iota(in.begin(), in.end(), 1);
    std::vector<std::int16_t> out(12, -1);

    EXPECT_EQ(ring->push(in.data(), 6), 6u);
    EXPECT_EQ(ring->pop(out.data(), 4), 4u);
    // Five more: two at the end of the array, three at its start.
    EXPECT_EQ(ring->push(in.data() + 6, 5), 5u);
    EXPECT_EQ(ring->level(), 7u);
    // One slot is free: of three samples the first fits.
    EXPECT_EQ(ring->push(in.data() + 9, 3), 1u);
    EXPECT_EQ(ring->free_space(), 0u);
    EXPECT_EQ(ring->pop(out.data(), 12), 8u);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 8),
        (std::vector<std::int16_t>{5, 6, 7, 8, 9, 10, 11, 10}));

    ring->push(in.data(), 3);
    ring->discard();
    EXPECT_EQ(ring->level(), 0u);
    EXPECT_EQ(ring->free_space(), 8u);
    ring->push(in.data() + 3, 2);
    EXPECT_EQ(ring->pop(out.data(), 12), 2u) << "only what came after the discard";
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(ring->push_silence(20), 8u);
    EXPECT_EQ(ring->pop(out.data(), 1), 1u);
    EXPECT_EQ(out[0], 0);
}
