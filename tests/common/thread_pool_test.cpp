// The worker pool: how a loop is cut into blocks, that every index runs once, that an exception
// ends only its own block and stays in its future, and that the destructor finishes the queue.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/thread_pool.h"

using namespace ulmaro;

TEST(thread_pool, loop_blocks_are_contiguous_with_the_longer_ones_first) {
    using ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(common::loop_blocks(5, 2), (ranges{{0, 3}, {3, 5}}));
    EXPECT_EQ(common::loop_blocks(3, 8), (ranges{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(common::loop_blocks(10, 4), (ranges{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    EXPECT_EQ(common::loop_blocks(4, 1), (ranges{{0, 4}}));
    EXPECT_TRUE(common::loop_blocks(0, 4).empty());
}

TEST(thread_pool, every_index_runs_once_and_an_exception_ends_only_its_block) {
    common::thread_pool pool(3);
    ASSERT_EQ(pool.thread_count(), 3u);
    std::vector<std::atomic<int>> runs(9);
    // Blocks 0-2, 3-5, 6-8: index 4 throws, so 5 never runs.
    auto futures = pool.submit_loop(9, [&](std::size_t i) {
        runs[i]++;
        if (i == 4) {
            throw std::runtime_error("bad file");
        }
    });
    ASSERT_EQ(futures.size(), 3u);
    futures[0].get();
    EXPECT_THROW(futures[1].get(), std::runtime_error);
    futures[2].get();
    for (std::size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(runs[i].load(), i == 5 ? 0 : 1) << i;
    }
}

TEST(thread_pool, destruction_runs_every_queued_task) {
    std::atomic<int> done = 0;
    {
        common::thread_pool pool(2);
        for (int i = 0; i < 50; i++) {
            pool.submit([&done] { done++; });
        }
    }
    EXPECT_EQ(done.load(), 50);
}
