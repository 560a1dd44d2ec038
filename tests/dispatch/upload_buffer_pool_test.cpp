// The upload pool: where pieces land (fill rounding, moving on at the block's end, the next block
// of the ring after every flush, a rewind, the ring coming round), what a flush uploads, a flush
// interval that outgrows the ring, pieces longer than a block and their bound, what the pool is
// charged, and the release of everything.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "dispatch/upload_buffer_pool.h"
#include "drivers/graphics/command_builder.h"
#include "support/recording_graphics_driver.h"

using namespace ulmaro;
using dispatch::upload_buffer_pool;

namespace {

struct pool_test : ::testing::Test {
    test::recording_graphics_driver driver;
    upload_buffer_pool pool;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(256);

    pool_test() { std::iota(bytes.begin(), bytes.end(), 0); }

    // The buffer and the offset of a piece of that length.
    std::pair<std::uint64_t, std::uint64_t> put(std::uint64_t length) {
        std::uint64_t offset = ~0ull;
        const std::uint64_t buffer = pool.allocate(&driver, bytes.data(), length, &offset);
        return {buffer, offset};
    }
    void flush() {
        drivers::graphics_command_builder builder;
        pool.flush(&builder);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver.submit_command_list(list);
    }
};

}  // namespace

TEST_F(pool_test, pieces_land_where_the_fill_and_the_block_end_say) {
    pool.set_buffer_size(64);
    struct step {
        const char *what;
        std::uint64_t length;  // 0: a flush; 1000: a rewind
        std::size_t block;     // the buffer: created_buffers index
        std::uint64_t offset;
    };
    const step steps[] = {
        {"first piece", 5, 0, 0},
        {"after a piece of 5, at 8", 16, 0, 8},
        {"exactly the rest of the block", 40, 0, 24},
        {"one byte more moves on", 1, 1, 0},
        {"then 4 on", 60, 1, 4},
        {"flush", 0, 0, 0},
        {"after a flush a fresh block, with room left in the last", 4, 2, 0},
        {"flush", 0, 0, 0},
        {"rewind", 1000, 0, 0},
        {"the first block again, emptied by its flush", 8, 0, 0},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.length == 0) {
            flush();
            continue;
        }
        if (s.length == 1000) {
            pool.reset();
            continue;
        }
        const auto [buffer, offset] = put(s.length);
        ASSERT_LT(s.block, driver.created_buffers.size());
        EXPECT_EQ(buffer, driver.created_buffers[s.block]);
        EXPECT_EQ(offset, s.offset);
    }
    // One buffer per block, each of the block size, made on the block's first piece.
    EXPECT_EQ(driver.buffer_sizes, (std::vector<std::uint64_t>{64, 64, 64}));
    // The first flush uploaded blocks 0 and 1 with their fills, the second block 2; the blocks
    // hold the pieces' bytes at their offsets.
    ASSERT_EQ(driver.buffer_uploads.size(), 3u);
    EXPECT_EQ(driver.buffer_uploads[0].buffer, driver.created_buffers[0]);
    EXPECT_EQ(driver.buffer_uploads[0].bytes.size(), 64u);
    EXPECT_EQ(driver.buffer_uploads[1].bytes.size(), 64u);
    EXPECT_EQ(driver.buffer_uploads[2].bytes.size(), 4u);
    EXPECT_EQ(driver.buffer_uploads[0].bytes[8 + 3], 3);
    EXPECT_EQ(driver.buffer_uploads[0].bytes[24 + 39], 39);
    EXPECT_EQ(driver.buffer_uploads[1].bytes[4 + 59], 59);
}

TEST_F(pool_test, flushes_walk_the_blocks_up_to_the_current_one) {
    pool.set_buffer_size(16);
    flush();  // nothing filled: still a new block
    EXPECT_EQ(pool.current_block(), 1u);
    EXPECT_EQ(pool.block_list().size(), 2u);
    EXPECT_TRUE(driver.buffer_uploads.empty());
    put(8);  // block 1
    put(12); // block 2
    pool.reset();
    put(4);  // block 0
    flush(); // uploads block 0 only; block 2 (after current) keeps its piece
    ASSERT_EQ(driver.buffer_uploads.size(), 1u);
    EXPECT_EQ(driver.buffer_uploads[0].bytes.size(), 4u);
    EXPECT_EQ(pool.block_list()[1].fill, 8u);
    EXPECT_EQ(pool.block_list()[2].fill, 12u);
    // Block 1 still holds 8 of 16 bytes and block 2 12: a piece of 8 fits block 1, one of 8
    // more goes past block 2, which has no room, to a new block 3.
    const auto in_one = put(8);
    EXPECT_EQ(in_one.second, 8u);
    const auto past_two = put(8);
    EXPECT_EQ(pool.current_block(), 3u);
    EXPECT_EQ(past_two.second, 0u);
    EXPECT_EQ(pool.block_list()[2].fill, 12u);
}

TEST_F(pool_test, a_piece_longer_than_a_block_gets_a_block_of_its_own) {
    pool.set_buffer_size(16);
    const auto small = put(4);
    const auto big = put(100);
    EXPECT_EQ(big.second, 0u);
    EXPECT_NE(big.first, small.first);
    EXPECT_EQ(driver.buffer_sizes.back(), 100u);
    // Its block is taken until the pool is rewound; another large piece gets one more.
    const auto second = put(40);
    EXPECT_NE(second.first, big.first);
    flush();
    ASSERT_EQ(driver.buffer_uploads.size(), 3u);
    EXPECT_EQ(driver.buffer_uploads[1].buffer, big.first);
    EXPECT_EQ(driver.buffer_uploads[1].bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(driver.buffer_uploads[2].bytes.size(), 40u);
    pool.reset();
    // The smallest free large block that fits is taken again, with no new buffer.
    const std::size_t buffers = driver.created_buffers.size();
    EXPECT_EQ(put(30).first, second.first);
    EXPECT_EQ(put(90).first, big.first);
    EXPECT_EQ(driver.created_buffers.size(), buffers);
}

TEST_F(pool_test, free_all_destroys_the_buffers_made_and_frees_the_memory) {
    pool.set_buffer_size(16);
    pool.add_block();
    put(4);
    put(64);
    drivers::graphics_command_builder builder;
    pool.free_all(&builder);
    EXPECT_EQ(builder.size(), 2u);  // the first block's buffer and the large piece's
    for (const auto &b : pool.block_list()) {
        EXPECT_EQ(b.memory, nullptr);
        EXPECT_EQ(b.buffer, 0u);
    }
    drivers::graphics_command_builder none;
    upload_buffer_pool unused;
    unused.set_buffer_size(16);
    unused.free_all(&none);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(unused.block_list()[0].memory, nullptr);
    // Unset, a pool takes nothing.
    upload_buffer_pool unset;
    unset.set_buffer_size(0);
    unset.add_block();
    std::uint64_t offset = 0;
    EXPECT_EQ(unset.allocate(&driver, bytes.data(), 4, &offset), 0u);
    EXPECT_TRUE(unset.block_list().empty());
}

TEST_F(pool_test, a_buffer_that_cannot_be_made_is_tried_again) {
    pool.set_buffer_size(16);
    driver.fail_creation = true;
    EXPECT_EQ(put(4).first, 0u);
    driver.fail_creation = false;
    EXPECT_NE(put(4).first, 0u);
}

TEST_F(pool_test, a_guest_that_flushes_without_swapping_holds_the_ring) {
    // A guest that flushes after every draw and never swaps: every piece still gets a buffer,
    // the flushes go round the ring's blocks, and the pool holds the ring's buffers and no more.
    auto budget = std::make_shared<common::memory_budget>(1 << 20);
    pool.charge_to(budget);
    pool.set_buffer_size(16);
    std::vector<std::uint64_t> buffers;
    for (int i = 0; i < 300; i++) {
        const auto [buffer, offset] = put(8);
        ASSERT_NE(buffer, 0u) << "piece " << i;
        EXPECT_EQ(offset, 0u);
        buffers.push_back(buffer);
        flush();
    }
    constexpr std::size_t ring = upload_buffer_pool::ring_blocks;
    EXPECT_EQ(pool.block_list().size(), ring);
    EXPECT_EQ(driver.created_buffers.size(), ring);
    EXPECT_EQ(buffers[ring], buffers[0]);
    EXPECT_EQ(buffers[299], buffers[299 % ring]);
    EXPECT_EQ(driver.buffer_uploads.size(), 300u);
    EXPECT_EQ(driver.buffer_uploads.back().buffer, buffers[299 % ring]);
    // The buffers are charged; the host blocks went to the lists with their uploads.
    EXPECT_EQ(pool.charged_bytes(), ring * 16);
    EXPECT_EQ(budget->used(), ring * 16);
    drivers::graphics_command_builder builder;
    pool.free_all(&builder);
    EXPECT_EQ(builder.size(), ring);
    EXPECT_EQ(budget->used(), 0u);
}

TEST_F(pool_test, an_interval_past_the_ring_goes_on_in_blocks_destroyed_after_its_draws) {
    auto budget = std::make_shared<common::memory_budget>(1 << 20);
    pool.charge_to(budget);
    pool.set_buffer_size(16);
    for (int i = 0; i < 2; i++) {
        put(4);
        flush();
    }
    ASSERT_EQ(pool.current_block(), 2u);
    // Blocks 2, 3, 0 and 1 in one flush interval, and three more past the ring.
    constexpr std::size_t ring = upload_buffer_pool::ring_blocks;
    std::vector<std::uint64_t> buffers;
    for (std::size_t i = 0; i < ring + 3; i++) {
        const auto [buffer, offset] = put(16);
        ASSERT_NE(buffer, 0u) << i;
        buffers.push_back(buffer);
    }
    EXPECT_EQ(buffers[ring - 2], driver.created_buffers[0]);
    EXPECT_EQ(pool.overflow_blocks().size(), 3u);
    EXPECT_EQ(driver.created_buffers.size(), ring + 3);
    const std::size_t before = driver.buffer_uploads.size();
    flush();
    // The flush uploads every block of the interval, the ring's from where it began.
    ASSERT_EQ(driver.buffer_uploads.size(), before + ring + 3);
    for (std::size_t i = 0; i < ring + 3; i++) {
        EXPECT_EQ(driver.buffer_uploads[before + i].buffer, buffers[i]) << i;
    }
    EXPECT_TRUE(pool.overflow_blocks().empty());
    // The overflow buffers live on until the next flush, whose list comes after the draws that
    // read them; that one destroys them, and the pool is back to the ring's charge.
    const auto destroyed = [&] {
        std::vector<std::uint64_t> gone;
        for (const auto &command : driver.commands) {
            if (command.opcode == drivers::opcode_destroy_object) {
                gone.push_back(drivers::read_payload<drivers::payload::handle_arg>(command).object);
            }
        }
        return gone;
    };
    EXPECT_TRUE(destroyed().empty());
    EXPECT_EQ(budget->used(), (ring + 3) * 16);
    put(4);
    flush();
    EXPECT_EQ(destroyed(), (std::vector<std::uint64_t>(buffers.begin() + ring, buffers.end())));
    EXPECT_EQ(budget->used(), ring * 16);
    // Past max_blocks in one interval a piece is refused, and all that went in is uploaded.
    for (std::size_t i = 0; i < upload_buffer_pool::max_blocks; i++) {
        ASSERT_NE(put(16).first, 0u) << i;
    }
    EXPECT_EQ(put(16).first, 0u);
    const std::size_t full = driver.buffer_uploads.size();
    flush();
    EXPECT_EQ(driver.buffer_uploads.size(), full + upload_buffer_pool::max_blocks);
    EXPECT_NE(put(16).first, 0u);
}

TEST_F(pool_test, blocks_the_budget_has_no_room_for_are_not_made) {
    // Room for one block's buffer and host memory, not a second's.
    auto budget = std::make_shared<common::memory_budget>(40);
    pool.charge_to(budget);
    pool.set_buffer_size(16);
    EXPECT_NE(put(16).first, 0u);
    EXPECT_EQ(budget->used(), 32u);
    EXPECT_EQ(put(4).first, 0u);
    EXPECT_EQ(driver.created_buffers.size(), 1u);
    EXPECT_EQ(budget->used(), 32u);
    // The flush hands the host block to its list; the buffer stays, charged.
    flush();
    EXPECT_EQ(budget->used(), 16u);
    EXPECT_EQ(pool.charged_bytes(), 16u);
    drivers::graphics_command_builder builder;
    pool.free_all(&builder);
    EXPECT_EQ(budget->used(), 0u);
}

TEST_F(pool_test, large_pieces_of_a_frame_stay_within_their_bound) {
    // Pieces of twice the block size, as draws from an 8 MiB client array with 4 MiB blocks.
    constexpr std::uint64_t block = 1 << 20;
    constexpr std::uint64_t piece = 2 * block;
    constexpr std::size_t fit = upload_buffer_pool::max_large_bytes / piece;
    pool.set_buffer_size(block);
    std::uint64_t buffer = 0;
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> taken;
    for (std::size_t i = 0; i < fit; i++) {
        ASSERT_NE(pool.reserve(&driver, piece, buffer, offset), nullptr);
        taken.push_back(buffer);
    }
    // None flushed yet: one more has nowhere to go.
    EXPECT_EQ(pool.reserve(&driver, piece, buffer, offset), nullptr);
    flush();
    driver.buffer_uploads.clear();
    // Flushed, their blocks serve the rest of the frame; no block is added.
    for (int i = 0; i < 60; i++) {
        ASSERT_NE(pool.reserve(&driver, piece, buffer, offset), nullptr) << i;
        EXPECT_EQ(std::count(taken.begin(), taken.end(), buffer), 1);
        flush();
        driver.buffer_uploads.clear();
    }
    EXPECT_EQ(pool.large_blocks().size(), fit);
    std::uint64_t held = 0;
    for (const auto &b : pool.large_blocks()) {
        held += b.size;
    }
    EXPECT_LE(held, upload_buffer_pool::max_large_bytes);
    // A single piece above the bound is refused.
    EXPECT_EQ(pool.reserve(&driver, upload_buffer_pool::max_large_bytes + 4, buffer, offset), nullptr);
}
