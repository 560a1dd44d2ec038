// The chunk allocator: growth of the chunk when a block does not fit, clamped
// to its maximum, and address conversions in two processes.

#include <gtest/gtest.h>

#include "kernel/chunk.h"
#include "services/framework/chunk_allocator.h"
#include "support/kernel_machine.h"

using namespace ulmaro;

namespace {

kernel::chunk *make_chunk(test::kernel_machine &m, kernel::process *owner, std::uint32_t committed,
    std::uint64_t max, kernel::chunk_access access = kernel::chunk_access::local) {
    return m.kern->create<kernel::chunk>(m.memory.get(), owner, "pool", 0, committed, max, 3,
        kernel::chunk_type::normal, access, kernel::chunk_named);
}

TEST(chunk_allocator, grows_by_doubling) {
    test::kernel_machine m;
    kernel::process *pr = m.make_process();
    kernel::chunk *c = make_chunk(m, pr, 0x1000, 0x10000);
    epoc::chunk_allocator alloc(c);
    auto *first = static_cast<std::uint8_t *>(alloc.allocate(0xFFF));
    ASSERT_EQ(first, c->host_base());
    auto *second = static_cast<std::uint8_t *>(alloc.allocate(0x700));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second - c->host_base(), 0x1000);
    EXPECT_EQ(c->committed(), 0x2000u);
    // The grown memory is the chunk's: the guest sees what the host wrote.
    second[0x7FF] = 0x5A;
    std::uint8_t seen = 0;
    pr->get_memory().read_value(alloc.to_guest_address(second + 0x7FF, pr), seen);
    EXPECT_EQ(seen, 0x5A);
}

TEST(chunk_allocator, growth_stops_at_the_maximum) {
    test::kernel_machine m;
    kernel::process *pr = m.make_process();
    // The memory model reserves whole units: the chunk's maximum is what it reserved.
    const std::uint64_t max = make_chunk(m, pr, 0x1000, 0x10000)->max_size();
    const auto half = static_cast<std::uint32_t>(max / 2);
    kernel::chunk *c = make_chunk(m, pr, half, max);
    ASSERT_EQ(c->max_size(), max);
    epoc::chunk_allocator alloc(c);
    ASSERT_NE(alloc.allocate(half - 1), nullptr);
    auto *big = static_cast<std::uint8_t *>(alloc.allocate(half - 0x3000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(static_cast<std::uint64_t>(big - c->host_base()), half);
    EXPECT_EQ(c->committed(), max);
    // Growing again would pass the maximum: no block ends past it.
    EXPECT_EQ(alloc.allocate(0x100), nullptr);
    EXPECT_EQ(c->committed(), max);
}

TEST(chunk_allocator, conversions_round_trip_in_every_mapping_process) {
    test::kernel_machine m;
    kernel::process *one = m.make_process("one");
    kernel::process *two = m.make_process("two");
    kernel::chunk *c = make_chunk(m, nullptr, 0x2000, 0x4000, kernel::chunk_access::global);
    c->attach_to_process(one);
    c->attach_to_process(two);
    epoc::chunk_allocator alloc(c);
    auto *p = static_cast<std::uint8_t *>(alloc.allocate(0x100));
    ASSERT_NE(p, nullptr);
    p[0x10] = 0xA5;
    for (kernel::process *pr : {one, two}) {
        const std::uint32_t guest = alloc.to_guest_address(p + 0x10, pr);
        EXPECT_EQ(alloc.to_host_pointer(guest, pr), p + 0x10);
        std::uint8_t seen = 0;
        ASSERT_TRUE(pr->get_memory().read_value(guest, seen));
        EXPECT_EQ(seen, 0xA5);
    }
}

}  // namespace
