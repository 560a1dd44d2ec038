// Bitmap records lie in the shared chunk, which guest programs write: whatever a guest writes
// into a record, the server writes, copies and frees only by what it allocated itself, and the
// layout it keeps goes through its state.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fbs_machine.h"

namespace ulmaro::test {
namespace {

constexpr std::int32_t request_close = 2;
constexpr std::int32_t request_resize = 15;
constexpr std::int32_t request_duplicate = 16;
constexpr std::int32_t mode_gray2 = 1;
constexpr std::int32_t mode_32bit = 12;

struct record_machine : fbs_machine {
    explicit record_machine(epocver version)
        : fbs_machine(version) {
        client = make_fbs_client();
        connect_fbs(client);
    }

    fbsbitmap *bitmap(const bitmap_handle_info &info) { return fbs->obj_container.get<fbsbitmap>(info.server_handle); }

    // Whether the allocator of the bitmap's data still holds its block in use.
    bool block_in_use(const fbsbitmap_block &data) {
        epoc::chunk_allocator *allocator =
            data.large ? fbs->large_chunk_allocator.get() : fbs->shared_chunk_allocator.get();
        const std::uint8_t *base = data.large ? fbs->large_chunk_base : fbs->shared_chunk_base;
        for (const auto &block : allocator->blocks) {
            if (block.active && base + block.offset <= data.start && data.start < base + block.offset + block.size) {
                return true;
            }
        }
        return false;
    }

    fbs_client client;
};

// A bitmap whose pixels hold a pattern, with copies of its record and pixels to compare with.
struct victim {
    victim(record_machine &m, std::int32_t width, std::int32_t height) {
        info = m.create(m.client, width, height, mode_32bit);
        bmp = m.bitmap(info);
        for (std::uint64_t i = 0; i < bmp->layout.capacity; i++) {
            bmp->layout.data[i] = static_cast<std::uint8_t>(i * 13 + 1);
        }
        pixels.assign(bmp->layout.data, bmp->layout.data + bmp->layout.capacity);
        std::memcpy(&record, bmp->bitmap, sizeof(record));
    }

    bool intact() const {
        return std::memcmp(&record, bmp->bitmap, sizeof(record)) == 0 &&
            std::vector<std::uint8_t>(bmp->layout.data, bmp->layout.data + bmp->layout.capacity) == pixels;
    }

    bitmap_handle_info info;
    fbsbitmap *bmp = nullptr;
    epoc::bitwise_bitmap record{};
    std::vector<std::uint8_t> pixels;
};

// How a hostile guest rewrites a record, given the record of another bitmap and the rows the
// server keeps before the liar's pixels.
struct rewrite_case {
    const char *name;
    std::function<void(epoc::bitwise_bitmap &liar, const epoc::bitwise_bitmap &other, std::uint32_t reserved)> rewrite;
};

const rewrite_case rewrites[] = {
    // Where a free computed from the record would land on the other bitmap's block.
    {"data of another bitmap",
        [](epoc::bitwise_bitmap &liar, const epoc::bitwise_bitmap &other, std::uint32_t reserved) {
            const auto distance = static_cast<std::int32_t>(
                reinterpret_cast<const std::uint8_t *>(&other) - reinterpret_cast<const std::uint8_t *>(&liar));
            liar.data_offset = other.data_offset + distance * other.offset_from_me +
                static_cast<std::int32_t>(reserved) * liar.byte_width;
            liar.offset_from_me = other.offset_from_me;
        }},
    {"huge byte width",
        [](epoc::bitwise_bitmap &liar, const epoc::bitwise_bitmap &, std::uint32_t) { liar.byte_width = 0x7FFFFFF0; }},
    {"1-bit display mode over 32-bit rows",
        [](epoc::bitwise_bitmap &liar, const epoc::bitwise_bitmap &, std::uint32_t) {
            liar.settings_.set_current_display_mode(mode_gray2);
            liar.header.size_pixels_y = 0x10000;
        }},
    {"depth of no bitmap",
        [](epoc::bitwise_bitmap &liar, const epoc::bitwise_bitmap &, std::uint32_t) {
            liar.header.bit_per_pixels = 0xFFFFFFFF;
        }},
};

// Newest layout (a resize makes a new bitmap) and an older one (it rebuilds the bitmap in place).
TEST(fbs_records, a_rewritten_record_steers_no_write_and_no_free) {
    for (const epocver version : {epoc94, epoc93fp1}) {
        for (const rewrite_case &c : rewrites) {
            SCOPED_TRACE(std::string(c.name) + (version == epoc94 ? " on epoc94" : " on epoc93fp1"));
            record_machine m(version);
            // A freed block of 256 bytes lies before the second victim: where a 1-bit bitmap of
            // the liar's size goes, and where a copy out of its bounds would run on.
            victim first(m, 4, 4);
            const bitmap_handle_info liar = m.create(m.client, 64, 16, mode_32bit);
            const bitmap_handle_info spacer = m.create(m.client, 8, 4, mode_32bit);
            victim second(m, 4, 4);
            ASSERT_EQ(m.send_fbs(m.client, request_close, kernel::ipc_arg(spacer.handle, 0)), 0);
            const fbsbitmap_block before = m.bitmap(liar)->block;
            c.rewrite(*m.record_of(liar), *first.bmp->bitmap, m.bitmap(liar)->reserved_height);

            EXPECT_EQ(m.send_fbs(m.client, request_resize, kernel::ipc_arg(liar.handle, 64, 16, 0, 0)), 0);
            EXPECT_TRUE(first.intact());
            EXPECT_TRUE(second.intact());
            EXPECT_TRUE(m.block_in_use(first.bmp->block));
            EXPECT_TRUE(m.block_in_use(second.bmp->block));
            // In place the old block went back; a new bitmap leaves it to the old one.
            EXPECT_EQ(m.block_in_use(before), version == epoc94);

            // Closing the last handle frees the liar's own blocks and nothing else.
            fbsbitmap *newest = fbscli::final_clean(m.bitmap(liar));
            const fbsbitmap_block resized = newest->block;
            c.rewrite(*newest->bitmap, *first.bmp->bitmap, newest->reserved_height);
            ASSERT_EQ(m.send_fbs(m.client, request_close, kernel::ipc_arg(liar.handle, 0)), 0);
            EXPECT_FALSE(m.block_in_use(resized));
            EXPECT_TRUE(first.intact());
            EXPECT_TRUE(second.intact());
            EXPECT_TRUE(m.block_in_use(first.bmp->block));
            EXPECT_TRUE(m.block_in_use(second.bmp->block));
        }
    }
}

// Request 16 renders an extended bitmap into the rows its layout has, whatever byte width the
// record gives.
TEST(fbs_records, an_extended_bitmap_renders_into_its_own_rows) {
    record_machine m(epoc94);
    const std::int32_t spec[7] = {4, 4, 0, 0, mode_32bit, static_cast<std::int32_t>(epoc::extended_bitmap_uid), 64};
    const std::uint32_t d = m.des8(m.client.fs, std::string(reinterpret_cast<const char *>(spec), sizeof(spec)), 28);
    const std::uint32_t made_out = m.answer(m.client);
    ASSERT_EQ(m.send_fbs(m.client, 14, kernel::ipc_arg(d, made_out, 4 | (4 << 3))), 0);
    const bitmap_handle_info made = m.read_record<bitmap_handle_info>(m.client.fs, made_out);
    victim after(m, 4, 4);
    fbsbitmap *extended = m.bitmap(made);
    ASSERT_NE(extended, nullptr);
    // A fill colour of red in the vector header.
    std::memset(extended->layout.data, 0, 20);
    extended->layout.data[18] = 0xFF;
    for (const std::int32_t byte_width : {0x7FFFFFF0, 1, -16}) {
        SCOPED_TRACE(byte_width);
        extended->bitmap->uid = epoc::extended_bitmap_uid;
        extended->bitmap->byte_width = byte_width;
        const std::uint32_t out = m.answer(m.client);
        ASSERT_EQ(m.send_fbs(m.client, request_duplicate,
                      kernel::ipc_arg(made.server_handle, out, fs_flags(arg_int, arg_des8))),
            0);
        EXPECT_EQ(extended->bitmap->uid, epoc::bitwise_bitmap_uid);
        EXPECT_EQ(extended->bitmap->byte_width, 16);
        std::uint32_t pixel = 0;
        for (int at = 0; at < 64; at += 4) {
            std::memcpy(&pixel, extended->layout.data + at, 4);
            EXPECT_EQ(pixel, 0xFFFF0000u) << at;
        }
        EXPECT_TRUE(after.intact());
        std::memset(extended->layout.data, 0, 64);
        extended->layout.data[18] = 0xFF;
    }
}

// What the server keeps of a bitmap's layout is saved and restored with its state.
TEST(fbs_records, the_layout_goes_through_the_state) {
    record_machine m(epoc93fp1);
    const bitmap_handle_info b = m.create(m.client, 8, 8, mode_32bit);
    fbsbitmap *bmp = m.bitmap(b);
    const epoc::fbs_bitmap_layout saved_layout = bmp->layout;
    const fbsbitmap_block saved_block = bmp->block;
    const epoc::bitwise_bitmap saved_record = *bmp->bitmap;
    kernel::state_archive saved;
    m.fbs->do_state(saved);
    // In place: a new block, new sizes.
    ASSERT_EQ(m.send_fbs(m.client, request_resize, kernel::ipc_arg(b.handle, 16, 2, 0, 0)), 0);
    ASSERT_NE(bmp->block.start, saved_block.start);
    ASSERT_EQ(bmp->layout.width, 16u);
    saved.loading = true;
    m.fbs->do_state(saved);
    // The restored chunk (the kernel's snapshot restores guest memory) holds the old record.
    *bmp->bitmap = saved_record;
    EXPECT_EQ(bmp->block.start, saved_block.start);
    EXPECT_EQ(bmp->layout.data, saved_layout.data);
    EXPECT_EQ(bmp->layout.capacity, saved_layout.capacity);
    EXPECT_EQ(bmp->layout.width, 8u);
    EXPECT_EQ(bmp->layout.height, 8u);
    EXPECT_EQ(bmp->layout.byte_width, 32u);
    EXPECT_TRUE(m.block_in_use(bmp->block));
    // The restored block is the one the server frees.
    const fbsbitmap_block restored = bmp->block;
    ASSERT_EQ(m.send_fbs(m.client, request_close, kernel::ipc_arg(b.handle, 0)), 0);
    EXPECT_FALSE(m.block_in_use(restored));
}

} // namespace
} // namespace ulmaro::test
