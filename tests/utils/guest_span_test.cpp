// Guest spans: values read and written whole at any alignment, ranges checked over every element
// a use names (nothing moves when one does not resolve), element offsets and counts that would
// pass 4 GiB, and the read-modify-write of one element, on the page-granular fake and on real
// processes of both memory models.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "mem/address_space.h"
#include "support/kernel_machine.h"
#include "utils/fake_process_memory.h"
#include "utils/guest_span.h"

using namespace ulmaro;
using test::fake_memory;

namespace {

// The fake with pages that are not adjacent on the host: no range across a page boundary
// resolves in one piece, as with pages a memory model placed apart.
class scattered_memory : public fake_memory {
public:
    using fake_memory::fake_memory;
    std::uint8_t *resolve_range(std::uint32_t address, std::uint32_t size, bool writable) override {
        size = size ? size : 1;
        if (address / page != (address + size - 1) / page) {
            return nullptr;
        }
        return fake_memory::resolve_range(address, size, writable);
    }
    // Copied page piece by page piece, as a process copies, after the whole range is checked.
    bool read_memory(std::uint32_t address, void *dest, std::uint32_t size) override {
        const std::uint8_t *from = size ? fake_memory::resolve_range(address, size, false) : nullptr;
        if (from) {
            std::memcpy(dest, from, size);
        }
        return size == 0 || from;
    }
    bool write_memory(std::uint32_t address, const void *src, std::uint32_t size) override {
        std::uint8_t *to = size ? fake_memory::resolve_range(address, size, true) : nullptr;
        if (to) {
            std::memcpy(to, src, size);
        }
        return size == 0 || to;
    }
    bool memory_accessible(std::uint32_t address, std::uint32_t size, bool writable) override {
        return size == 0 || fake_memory::resolve_range(address, size, writable);
    }
};

}  // namespace

// Element ranges in and around two mapped pages, the second one read-only, with an unmapped page
// after them: a read or write resolves whole or moves nothing.
TEST(guest_span, ranges_resolve_whole_or_move_nothing) {
    fake_memory memory{3};
    memory.pages[1] = fake_memory::read_only;
    memory.pages[2] = fake_memory::none;
    const std::uint32_t page1 = fake_memory::base + fake_memory::page;
    const std::uint32_t page2 = page1 + fake_memory::page;
    std::memset(memory.bytes.data(), 0x5A, memory.bytes.size());
    const struct {
        std::uint32_t address;
        std::uint64_t first;
        std::uint64_t count;
        bool reads;
        bool writes;
    } cases[] = {
        {fake_memory::base + 4, 0, 1, true, true},      // 4 mod 8: no host alignment needed
        {page1 - 8, 0, 1, true, true},                  // the last word pair of the writable page
        {page1 - 4, 0, 1, true, false},                 // runs into the read-only page
        {page1 - 8, 1, 1, true, false},                 // element 1 lies in the read-only page
        {page2 - 8, 0, 1, true, false},                 // the last bytes of the mapping
        {page2 - 4, 0, 1, false, false},                // crosses its end by four bytes
        {page2, 0, 1, false, false},                    // the first byte past it
        {fake_memory::base, 0, 0x1000, false, false},   // more elements than are mapped
        {fake_memory::base, 0x20000000, 1, false, false},         // an offset past 4 GiB
        {fake_memory::base, 0, mem::address_space_size, false, false},   // a count past 4 GiB
        {0xFFFFFFF8u, 0, 2, false, false},              // wraps past the top of the address space
        {0, 0, 1, false, false},                        // null
        {0, 0, 0, true, true},                          // no elements: nothing to check
        {page2, 0, 0, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " first " << c.first << " count " << c.count);
        const guest_span<std::uint64_t> span(&memory, c.address);
        const std::vector<std::uint8_t> before = memory.bytes;
        std::vector<std::uint64_t> values(static_cast<std::size_t>(std::min<std::uint64_t>(c.count, 4)), 0);
        if (c.count <= 4) {
            EXPECT_EQ(span.read(std::span<std::uint64_t>(values), c.first), c.reads);
            EXPECT_EQ(span.accessible(c.count, false, c.first), c.reads);
            std::fill(values.begin(), values.end(), 0x0102030405060708ull);
            EXPECT_EQ(span.write(std::span<const std::uint64_t>(values), c.first), c.writes);
            EXPECT_EQ(span.accessible(c.count, true, c.first), c.writes);
        } else {
            EXPECT_FALSE(span.accessible(c.count, false, c.first));
            EXPECT_FALSE(span.accessible(c.count, true, c.first));
        }
        if (!c.writes) {
            EXPECT_EQ(memory.bytes, before) << "a refused write changes nothing";
        } else if (c.count != 0) {
            EXPECT_EQ(span.read(c.first), 0x0102030405060708ull);
        }
    }
}

TEST(guest_span, update_reads_and_writes_one_element_or_nothing) {
    scattered_memory memory{3};
    memory.pages[2] = fake_memory::read_only;
    const std::uint32_t page1 = fake_memory::base + fake_memory::page;
    const std::uint32_t page2 = page1 + fake_memory::page;
    const auto add = [](std::int32_t value) { return value + 1; };
    for (const std::uint32_t at : {fake_memory::base + 1, page1 - 2}) {
        SCOPED_TRACE(at);
        const guest_span<std::int32_t> word(&memory, at);
        ASSERT_TRUE(word.write(41));
        EXPECT_EQ(word.update(add), 41);
        EXPECT_EQ(word.read(), 42);
    }
    // A read-only word, one across into read-only memory, and one outside the mapping stay.
    memory.put(page2, {7});
    for (const std::uint32_t at : {page2, page2 - 2, page2 + 3 * fake_memory::page}) {
        SCOPED_TRACE(at);
        const std::vector<std::uint8_t> before = memory.bytes;
        EXPECT_EQ(guest_span<std::int32_t>(&memory, at).update(add), std::nullopt);
        EXPECT_EQ(memory.bytes, before);
    }
}

// The same through processes, whose spans go through their address space and the checked range
// accessor: a chunk's last bytes and the first byte past its committed part.
class guest_span_process_test : public ::testing::TestWithParam<epocver> {};

TEST_P(guest_span_process_test, values_at_a_chunks_end) {
    test::kernel_machine machine(GetParam());
    kernel::process *pr = machine.make_process();
    auto *chunk = machine.kern->create<kernel::chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x100000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t end = chunk->base(pr) + 0x1000;
    const guest_span<std::uint64_t> last(pr, end - 8);
    ASSERT_TRUE(last.write(0x1122334455667788ull));
    EXPECT_EQ(last.read(), 0x1122334455667788ull);
    const guest_span<std::uint64_t> crossing(pr, end - 4);
    EXPECT_FALSE(crossing.write(1));
    EXPECT_EQ(crossing.read(), std::nullopt);
    EXPECT_EQ(guest_span<std::uint32_t>(pr, end - 4).read(), 0x11223344u) << "the crossing write left it";
    EXPECT_EQ(guest_span<std::uint8_t>(pr, end).read(), std::nullopt);
    EXPECT_EQ(guest_span<std::uint32_t>(pr, end - 6).update([](std::uint32_t v) { return v ^ 0xFFFFFFFFu; }),
        0x33445566u);
    EXPECT_EQ(last.read(), 0x1122CCBBAA997788ull);
    const std::array<std::uint16_t, 3> units = {1, 2, 3};
    EXPECT_FALSE(guest_span<std::uint16_t>(pr, end - 4).write(std::span<const std::uint16_t>(units)));
    EXPECT_EQ(last.read(), 0x1122CCBBAA997788ull);
}

INSTANTIATE_TEST_SUITE_P(models, guest_span_process_test, ::testing::Values(epoc94, epoc95),
    [](const auto &info) { return info.param == epoc94 ? "multiple" : "flexible"; });
