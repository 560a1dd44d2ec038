// The tessellator block pool: blocks reused last-freed first, grown but never shrunk, unknown
// pointers ignored, and allocation failures that give null and keep every block as it was.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "dispatch/tess/tess_pool.h"

using namespace ulmaro::dispatch;

namespace {

bool fail_next = false;
void *failing_malloc(std::size_t size) {
    return fail_next ? nullptr : std::malloc(size);
}
void *failing_realloc(void *pointer, std::size_t size) {
    return fail_next ? nullptr : std::realloc(pointer, size);
}

// The pool is program-wide: each test gives back what it took.
struct tess_pool_test : ::testing::Test {
    ~tess_pool_test() override {
        fail_next = false;
        tess_pool_set_allocator(nullptr, nullptr);
    }
};

}  // namespace

TEST_F(tess_pool_test, blocks_come_back_last_freed_first) {
    void *a = tess_pool_alloc(nullptr, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tess_pool_capacity(a), 100u);
    tess_pool_free(nullptr, a);
    void *again = tess_pool_alloc(nullptr, 50);
    EXPECT_EQ(again, a) << "the same block";
    EXPECT_EQ(tess_pool_capacity(again), 100u) << "capacity stays";

    void *b = tess_pool_alloc(nullptr, 64);
    tess_pool_free(nullptr, again);
    tess_pool_free(nullptr, b);
    EXPECT_EQ(tess_pool_alloc(nullptr, 64), b) << "last freed, first reused";
    void *c = tess_pool_alloc(nullptr, 64);
    EXPECT_EQ(c, again);
    tess_pool_free(nullptr, b);
    tess_pool_free(nullptr, c);
}

TEST_F(tess_pool_test, growing_and_reallocating) {
    void *a = tess_pool_alloc(nullptr, 100);
    std::memset(a, 0xAB, 100);
    tess_pool_free(nullptr, a);
    void *grown = tess_pool_alloc(nullptr, 200);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(tess_pool_capacity(grown), 200u) << "entered under its (maybe new) address";
    EXPECT_EQ(static_cast<unsigned char *>(grown)[99], 0xAB);
    EXPECT_EQ(tess_pool_realloc(nullptr, grown, 80), grown) << "never shrinks";
    EXPECT_EQ(tess_pool_capacity(grown), 200u);
    void *bigger = tess_pool_realloc(nullptr, grown, 5000);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(tess_pool_capacity(bigger), 5000u);
    EXPECT_EQ(static_cast<unsigned char *>(bigger)[0], 0xAB);
    if (bigger != grown) {
        EXPECT_EQ(tess_pool_capacity(grown), 0u) << "the old address left the map";
    }
    int unknown = 0;
    const tess_pool_stats before = tess_pool_get_stats();
    EXPECT_EQ(tess_pool_realloc(nullptr, &unknown, 8), nullptr);
    EXPECT_EQ(tess_pool_realloc(nullptr, nullptr, 8), nullptr);
    tess_pool_free(nullptr, &unknown);
    tess_pool_free(nullptr, nullptr);
    const tess_pool_stats after = tess_pool_get_stats();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.free, before.free);
    tess_pool_free(nullptr, bigger);
}

TEST_F(tess_pool_test, failed_allocations_give_null_and_keep_the_blocks) {
    // Blocks that earlier tests gave back are taken first, so that this test's block is new.
    std::vector<void *> earlier;
    while (tess_pool_get_stats().free > 0) {
        earlier.push_back(tess_pool_alloc(nullptr, 1));
    }
    tess_pool_set_allocator(failing_malloc, failing_realloc);
    void *a = tess_pool_alloc(nullptr, 32);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x11, 32);
    fail_next = true;
    EXPECT_EQ(tess_pool_realloc(nullptr, a, 1 << 20), nullptr);
    EXPECT_EQ(tess_pool_capacity(a), 32u) << "still handed out, as it was";
    EXPECT_EQ(static_cast<unsigned char *>(a)[31], 0x11);
    tess_pool_free(nullptr, a);
    const tess_pool_stats kept = tess_pool_get_stats();
    // The free block cannot grow: null, and it stays on the free list.
    EXPECT_EQ(tess_pool_alloc(nullptr, 1 << 20), nullptr);
    EXPECT_EQ(tess_pool_get_stats().free, kept.free);
    // An empty free list and no memory: null, no block made.
    fail_next = false;
    std::vector<void *> taken;
    for (std::size_t i = 0; i < kept.free; i++) {
        taken.push_back(tess_pool_alloc(nullptr, 1));
    }
    fail_next = true;
    EXPECT_EQ(tess_pool_alloc(nullptr, 16), nullptr);
    EXPECT_EQ(tess_pool_get_stats().live, kept.live + kept.free);
    fail_next = false;
    for (void *p : taken) {
        tess_pool_free(nullptr, p);
    }
    EXPECT_EQ(tess_pool_alloc(nullptr, 32), a) << "the kept block comes back whole";
    EXPECT_EQ(tess_pool_capacity(a), 32u);
    tess_pool_free(nullptr, a);
    for (void *p : earlier) {
        tess_pool_free(nullptr, p);
    }
}
