// Reading a driver bitmap on llvmpipe back into guest bitmaps at 8, 12, 16, 24 and 32 bits:
// pixels arrive in the guest's layout, and nothing is written past a row's byte width or the
// bitmap's height, however large the read.

#include "drivers/graphics/command_builder.h"
#include "services/window/bitmap/read_back.h"
#include "services/window/display_mode.h"
#include "support/guest_bitmap_record.h"
#include "support/immediate_ogl_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace ulmaro::epoc {
namespace {

constexpr int W = 5;
constexpr int H = 3;
constexpr std::uint8_t guard = 0xCD;

std::array<std::uint8_t, 3> colour_at(int x, int y) {
    return {static_cast<std::uint8_t>(40 * x + 10), static_cast<std::uint8_t>(60 * y + 20),
        static_cast<std::uint8_t>(200 - 30 * x)};
}

class read_back : public ::testing::Test {
protected:
    test::immediate_gl_host host{vec2(16, 16), "read_back"};
    std::uint64_t bitmap = 0;

    void SetUp() override {
        bitmap = drivers::create_bitmap(&host.driver, vec2(W, H), 32, 24);
        ASSERT_NE(bitmap, 0u);
        std::vector<std::uint8_t> bgra(W * H * 4);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                const auto c = colour_at(x, y);
                const std::uint8_t p[4] = {c[2], c[1], c[0], 255};
                std::memcpy(&bgra[(y * W + x) * 4], p, 4);
            }
        }
        drivers::graphics_command_builder b;
        // Binding makes the bitmap's framebuffer, whose creation clears it; the pixels come after.
        b.bind_bitmap(bitmap);
        b.bind_bitmap(0);
        b.update_bitmap(bitmap, bgra.data(), bgra.size(), vec2(0, 0), vec2(W, H), 0, true);
        drivers::graphics_command_list list = b.retrieve_command_list();
        host.driver.submit_command_list(list);
    }
};

TEST_F(read_back, pixels_arrive_in_the_guest_layout_within_the_bitmap) {
    const std::array<std::uint32_t, 4> palette = {0x000000, 0xFF0000, 0x00FF00, 0x6464C8};
    struct depth_case {
        std::uint32_t bpp;
        display_mode mode;
        vec2 bitmap_size;
        // The guest's bytes for the pixel.
        std::function<std::vector<std::uint8_t>(std::array<std::uint8_t, 3>)> expect;
    };
    const auto word = [](std::uint16_t w) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
    };
    const std::vector<depth_case> cases = {
        {32, color16ma, {W, H}, [](auto c) { return std::vector<std::uint8_t>{c[2], c[1], c[0], 255}; }},
        {24, color16m, {W, H}, [](auto c) { return std::vector<std::uint8_t>{c[2], c[1], c[0]}; }},
        {16, color64k, {W, H},
            [&](auto c) { return word(static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3)); }},
        {12, color4k, {W, H},
            [&](auto c) {
                return word(static_cast<std::uint16_t>((c[0] / 17) << 8 | (c[1] / 17) << 4 | c[2] / 17));
            }},
        {8, gray256, {W, H},
            [](auto c) {
                return std::vector<std::uint8_t>{
                    static_cast<std::uint8_t>((c[0] * 299u + c[1] * 587u + c[2] * 114u + 500u) / 1000u)};
            }},
        // A guest bitmap smaller than the read: rows and height are cut to it.
        {8, gray256, {3, 2},
            [](auto c) {
                return std::vector<std::uint8_t>{
                    static_cast<std::uint8_t>((c[0] * 299u + c[1] * 587u + c[2] * 114u + 500u) / 1000u)};
            }},
        {24, color16m, {2, 1}, [](auto c) { return std::vector<std::uint8_t>{c[2], c[1], c[0]}; }},
    };
    for (const auto &c : cases) {
        const std::int32_t byte_width = test::guest_byte_width(c.bitmap_size.x, c.bpp);
        const std::size_t size = static_cast<std::size_t>(byte_width) * c.bitmap_size.y;
        std::vector<std::uint8_t> pixels(size + 64, guard);
        ASSERT_TRUE(read_back_bitmap(&host.driver, bitmap, vec2(W, H), c.bpp,
            {pixels.data(), c.bitmap_size.x, byte_width, c.bitmap_size.y, c.mode, {}}))
            << c.bpp;
        for (std::size_t i = size; i < pixels.size(); i++) {
            ASSERT_EQ(pixels[i], guard) << c.bpp << " bits: byte " << i - size << " past the bitmap";
        }
        const std::size_t pixel_bytes = c.expect(colour_at(0, 0)).size();
        for (int y = 0; y < c.bitmap_size.y; y++) {
            for (int x = 0; x < c.bitmap_size.x; x++) {
                const auto want = c.expect(colour_at(x, y));
                const std::vector<std::uint8_t> got(pixels.begin() + y * byte_width + x * pixel_bytes,
                    pixels.begin() + y * byte_width + (x + 1) * pixel_bytes);
                EXPECT_EQ(got, want) << c.bpp << " bits at " << x << "," << y;
            }
            // Row padding stays as it was.
            for (std::size_t i = c.bitmap_size.x * pixel_bytes; i < static_cast<std::size_t>(byte_width); i++) {
                EXPECT_EQ(pixels[y * byte_width + i], guard) << c.bpp << " bits, row " << y;
            }
        }
    }

    // A 256-colour bitmap takes the nearest palette entry.
    std::vector<std::uint8_t> indexed(8 * H, guard);
    ASSERT_TRUE(read_back_bitmap(&host.driver, bitmap, vec2(W, H), 8, {indexed.data(), W, 8, H, color256, palette}));
    EXPECT_EQ(indexed[0], 3); // (10, 20, 200) is nearest (100, 100, 200)
    EXPECT_EQ(indexed[4], 1); // (170, 20, 80) is nearest red
    EXPECT_EQ(indexed[5], guard);

    // A depth the driver cannot read leaves the bitmap as it was.
    std::vector<std::uint8_t> untouched(16, guard);
    EXPECT_FALSE(read_back_bitmap(&host.driver, bitmap, vec2(W, H), 4, {untouched.data(), 8, 4, 4, color16, {}}));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, guard));
}

} // namespace
} // namespace ulmaro::epoc
