/*
 * Checks that ranges of one shared_memory can be mapped a second time elsewhere, with the same
 * bytes but a protection of their own. Each test allocates ranges, opens them with
 * change_protection, since they start with no access, and maps aliases over a reservation. The
 * state of the mappings is read from the host's own permissions.
 */
#include "common/shared_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "common/virtual_memory.h"
#include "support/host_maps.h"

using namespace ulmaro::common;
using ulmaro::test::host_permissions_at;

namespace {

constexpr std::size_t page = 4096;

// A place with no access where aliases can be mapped.
struct reservation {
    // Owns its mapping until the end of the test. Declared after the shared_memory, it is unmapped
    // first, together with the aliases placed in it.
    explicit reservation(std::size_t size) : size(size), base(static_cast<std::uint8_t *>(map_memory(size))) {}
    ~reservation() { unmap_memory(base, size); }
    std::size_t size;
    std::uint8_t *base;
};

TEST(shared_memory, alias_sees_and_changes_the_same_bytes_with_its_own_protection) {
    shared_memory memory;
    ASSERT_TRUE(memory.valid());
    std::uint8_t *a = memory.allocate(4 * page);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(host_permissions_at(a), "---s");
    ASSERT_TRUE(change_protection(a, 4 * page, prot_read_write));
    std::memset(a, 0x11, 4 * page);

    reservation view(16 * page);
    // Page 8 of the view shows page 1 of the range, so a[page + 5] appears at view.base[8 * page +
    // 5].
    ASSERT_TRUE(memory.map_alias(view.base + 8 * page, a + page, 2 * page, prot_read));
    EXPECT_EQ(view.base[8 * page], 0x11);
    a[page + 5] = 0x42;
    EXPECT_EQ(view.base[8 * page + 5], 0x42);
    EXPECT_EQ(host_permissions_at(view.base + 8 * page), "r--s");
    // The page before the alias is still the private reservation, so only the requested range was
    // replaced.
    EXPECT_EQ(host_permissions_at(view.base + 7 * page), "---p");

    ASSERT_TRUE(memory.map_alias(view.base, a, page, prot_read_write));
    view.base[7] = 0x99;
    EXPECT_EQ(a[7], 0x99);
}

TEST(shared_memory, aliases_may_span_ranges_but_not_foreign_memory) {
    shared_memory memory;
    std::uint8_t *a = memory.allocate(page);
    std::uint8_t *b = memory.allocate(page);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(change_protection(a, page, prot_read_write));
    ASSERT_TRUE(change_protection(b, page, prot_read_write));
    a[0] = 1;
    b[0] = 2;
    EXPECT_TRUE(memory.owns(a, page));
    // The host chooses the addresses. If b follows a directly, two pages from a are owned in full
    // and the check would not hold.
    if (a + page != b) {
        EXPECT_FALSE(memory.owns(a, 2 * page));
    }

    reservation view(4 * page);
    // Ranges the host placed side by side are aliased piece by piece.
    std::uint8_t *low = std::min(a, b);
    if (std::max(a, b) == low + page) {
        ASSERT_TRUE(memory.map_alias(view.base, low, 2 * page, prot_read));
        EXPECT_EQ(view.base[0], low[0]);
        EXPECT_EQ(view.base[page], low[page]);
    }

    reservation foreign(page);
    EXPECT_FALSE(memory.owns(foreign.base, page));
    EXPECT_FALSE(memory.map_alias(view.base, foreign.base, page, prot_read));
    // Refused in turn: a target off a page boundary, then a size that is not whole pages.
    EXPECT_FALSE(memory.map_alias(view.base + 1, a, page, prot_read));
    EXPECT_FALSE(memory.map_alias(view.base, a, page + 1, prot_read));
    EXPECT_FALSE(memory.map_alias(view.base, a, page, 2));  // write without read
}

TEST(shared_memory, released_range_is_gone_and_its_offsets_are_not_reused) {
    shared_memory memory;
    std::uint8_t *a = memory.allocate(2 * page);
    ASSERT_TRUE(change_protection(a, 2 * page, prot_read_write));
    a[0] = 0x5A;
    reservation view(page);
    ASSERT_TRUE(memory.map_alias(view.base, a, page, prot_read));
    memory.release(a, 2 * page);
    EXPECT_FALSE(memory.owns(a, page));
    // The refusal must leave the earlier alias mapped, since view.base is read again below.
    EXPECT_FALSE(memory.map_alias(view.base, a, page, prot_read));
    // A stale alias shows the freed pages as zeros, never a later range's data.
    std::uint8_t *b = memory.allocate(2 * page);
    ASSERT_TRUE(change_protection(b, 2 * page, prot_read_write));
    // Reused offsets would make this 0x77 show through the old alias, and pages not freed would
    // still show 0x5A.
    b[0] = 0x77;
    EXPECT_EQ(view.base[0], 0);
    memory.release(b, 2 * page);
}

}  // namespace
