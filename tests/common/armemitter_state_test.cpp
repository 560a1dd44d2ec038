// Emitter state: fills, alignment, write pointer, and the code block that owns its region.

#include "armemitter_test_support.h"

#include "common/armemitter/codeblock.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace armemitter_test;

// Checks where the write pointer ends up and what bytes lie behind it after fills, alignment,
// explicit moves and clearing. The first test drives an emitter over a caller's buffer; the other
// two use a code block that allocates its own region, which has to happen before anything is
// emitted. Expected positions are computed from real addresses, since neither memory source is at
// a fixed place.
TEST(armemitter_state, fills_and_alignment) {
    // Two pages, so that the next page boundary lies inside the buffer wherever it starts.
    code_buffer buf(8192);
    buf.emit.set_cc(CC_NE);
    EXPECT_EQ(buf.emit.condition(), 0x10000000u);
    buf.emit.fill_breakpoints(3);
    buf.emit.write_nops(0);
    EXPECT_EQ(buf.size_written(), 0u) << "less than a word of breakpoints and no nops write nothing";

    buf.emit.write_nops(1);
    // The argument counts bytes and is rounded down to words, so 9 gives two breakpoints;
    // write_nops counts instructions.
    buf.emit.fill_breakpoints(9);
    EXPECT_EQ(buf.words(), (std::vector<u32>{0x11A00000u, 0xE1200070u, 0xE1200070u}))
        << "nops carry the condition, breakpoints are always AL";

    // The buffer's own alignment decides how far the next boundary is.
    const auto address = reinterpret_cast<std::uintptr_t>(buf.emit.code_ptr());
    const u8 *aligned = buf.emit.align_code_16();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 16, 0u);
    // The outer remainder turns a distance of 16 into 0 when the address is already aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) - address, (16 - address % 16) % 16);
    EXPECT_EQ(buf.emit.align_code_16(), aligned) << "an aligned pointer stays";
    const u8 *page = buf.emit.align_code_page();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % 4096, 0u);
    for (const u8 *p = aligned; p < page; p += 4) {
        u32 w;
        std::memcpy(&w, p, 4);
        ASSERT_EQ(w, 0xE1200070u);
    }

    u8 *mark = buf.bytes.data() + 40;
    buf.emit.set_write_ptr(mark);
    EXPECT_EQ(buf.emit.code_ptr(), mark);
    EXPECT_EQ(buf.emit.writable_code_ptr(), mark);
    buf.emit.yield();
    // Yield wrote one word, and the flush returns the write pointer that follows it.
    EXPECT_EQ(buf.emit.flush_icache(), mark + 4);
}

TEST(armemitter_state, code_block_owns_and_clears_its_region) {
    armx_codeblock block;
    ASSERT_TRUE(block.alloc_code_space(8192));
    EXPECT_FALSE(block.alloc_code_space(4096)) << "one region per block";
    u8 *region = block.region();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(block.region_size(), 8192u);
    EXPECT_EQ(block.code_ptr(), region);

    // The first argument is the number of registers listed. R4 and R14 set bits 4 and 14 of the
    // mask, giving 0x4010.
    block.push(2, R4, R14);
    block.pop(1, R11);
    EXPECT_EQ(block.code_ptr(), region + 8);
    u32 words[2];
    std::memcpy(words, region, 8);
    EXPECT_EQ(words[0], 0xE92D4010u);
    EXPECT_EQ(words[1], 0xE8BD0800u);

    // Fills from the offset to the region's end and moves the write pointer to the offset.
    block.clear_code_space(4);
    EXPECT_EQ(block.code_ptr(), region + 4);
    std::memcpy(words, region, 8);
    EXPECT_EQ(words[0], 0xE92D4010u) << "bytes before the offset stay";
    EXPECT_EQ(words[1], 0xCCCCCCCCu);
    EXPECT_EQ(region[8191], 0xCC);

    block.clear_code_space(0);
    EXPECT_EQ(block.code_ptr(), region);
    for (std::size_t i = 0; i < 8192; ++i)
        ASSERT_EQ(region[i], 0xCC) << i;
}

TEST(armemitter_state, code_block_without_region_ignores_clearing) {
    armx_codeblock block;
    block.clear_code_space(0);
    EXPECT_EQ(block.region(), nullptr);
    EXPECT_EQ(block.code_ptr(), nullptr);
}
