// Typed guest pointers resolve only when their whole pointee is mapped.

#include <gtest/gtest.h>

#include "kernel/ptr.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::kernel;

// One committed page followed by reserved space supplies addresses just before, across and past
// the last mapped byte, so both the start address and the size of the pointee decide the result.
TEST(guest_ptr, a_pointee_crossing_into_an_unmapped_page_resolves_to_null) {
    test::kernel_machine machine;
    process *pr = machine.make_process();
    // One committed page, the rest of the chunk reserved only.
    auto *data = machine.kern->create<chunk>(machine.memory.get(), pr, "data", 0, 0x1000, 0x10000, 3,
        chunk_type::normal, chunk_access::local, chunk_named);
    const std::uint32_t base = data->base(pr);
    ASSERT_TRUE(pr->get_memory().write_value(base + 0xFFC, 0x11223344u));

    std::uint32_t *word = ptr<std::uint32_t>(base + 0xFFC).get(pr);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(*word, 0x11223344u);
    // Four bytes from 0xFFE reach 0x1001, two past the committed page; the eight-byte read from
    // 0xFFC fails likewise.
    EXPECT_EQ(ptr<std::uint32_t>(base + 0xFFE).get(pr), nullptr);
    EXPECT_EQ(ptr<std::uint64_t>(base + 0xFFC).get(pr), nullptr);
    // A void pointee has no size, so only the addressed byte needs to be mapped.
    EXPECT_NE(ptr<void>(base + 0xFFF).get(pr), nullptr);
    EXPECT_EQ(ptr<void>(base + 0x1000).get(pr), nullptr);
    EXPECT_EQ(ptr<std::uint32_t>(base).cast<std::uint8_t>().get(nullptr), nullptr);
    EXPECT_EQ((ptr<std::uint8_t>(base) + 0xFFC).cast<std::uint32_t>().get(pr), word);
}
