// The row conversions of pixmap surfaces and eglCopyBuffers: driver rows (red, green, blue,
// alpha, bottom row first) into the guest's rows of each display mode (top row first, within
// the byte width), and guest rows back into the driver's order.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dispatch/libraries/egl/egl_pixmap.h"

namespace ulmaro::test {

namespace {

using bytes = std::vector<std::uint8_t>;

// Two pixels a row, three rows, bottom row first: row r, pixel x is (0x10 r + x, 0x40 + r, 0x80 + x, 0xC0 + r).
bytes driver_rows() {
    bytes out;
    for (int r = 0; r < 3; r++) {
        for (int x = 0; x < 2; x++) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x10 * r + x), static_cast<std::uint8_t>(0x40 + r),
                                      static_cast<std::uint8_t>(0x80 + x), static_cast<std::uint8_t>(0xC0 + r)});
        }
    }
    return out;
}

TEST(egl_pixmap_rows, driver_rows_reach_the_guest_top_row_first_in_each_mode) {
    struct mode_case {
        std::uint32_t mode;
        std::uint32_t byte_width;
        // The guest's row 0: the driver's top row (r = 2), then the guard bytes past the width.
        bytes top_row;
    };
    const mode_case cases[] = {
        // 565 of (0x20, 0x42, 0x80) and (0x21, 0x42, 0x81).
        {dispatch::egl_mode_colour64k, 6, {0x10, 0x22, 0x10, 0x22, 0xEE, 0xEE}},
        {dispatch::egl_mode_colour16m, 8, {0x80, 0x42, 0x20, 0x81, 0x42, 0x21, 0xEE, 0xEE}},
        {dispatch::egl_mode_colour16mu, 10, {0x80, 0x42, 0x20, 0xFF, 0x81, 0x42, 0x21, 0xFF, 0xEE, 0xEE}},
        {dispatch::egl_mode_colour16ma, 10, {0x80, 0x42, 0x20, 0xC2, 0x81, 0x42, 0x21, 0xC2, 0xEE, 0xEE}},
    };
    const bytes rows = driver_rows();
    for (const mode_case &c : cases) {
        bytes guest(c.byte_width * 3, 0xEE);
        dispatch::egl_rows_to_guest(rows.data(), 2, 3, c.mode, guest.data(), c.byte_width);
        EXPECT_EQ(bytes(guest.begin(), guest.begin() + c.byte_width), c.top_row) << "mode " << c.mode;
        // The bottom guest row is the driver's first row: red 0x00 for its first pixel.
        const std::size_t bottom = 2 * c.byte_width;
        if (c.mode == dispatch::egl_mode_colour64k) {
            EXPECT_EQ(guest[bottom + 1] >> 3, 0) << "mode " << c.mode;
        } else {
            EXPECT_EQ(guest[bottom + 2], 0x00) << "mode " << c.mode;
            EXPECT_EQ(guest[bottom + 1], 0x40) << "mode " << c.mode;
        }
        EXPECT_EQ(guest.back(), 0xEE) << "mode " << c.mode;
    }
}

TEST(egl_pixmap_rows, guest_rows_go_up_bottom_row_first_with_opaque_alpha_in_mode_11) {
    // Two 32-bit pixels a row, a byte width of 8, three rows: byte i of row r is 0x10 r + i.
    bytes guest;
    for (int r = 0; r < 3; r++) {
        for (int i = 0; i < 8; i++) {
            guest.push_back(static_cast<std::uint8_t>(0x10 * r + i));
        }
    }
    for (const std::uint32_t mode : {dispatch::egl_mode_colour16mu, dispatch::egl_mode_colour16ma}) {
        bytes up(guest.size());
        dispatch::egl_rows_from_guest(guest.data(), 2, 3, mode, 8, up.data());
        const std::uint8_t alpha = mode == dispatch::egl_mode_colour16mu ? 0xFF : 0x23;
        EXPECT_EQ(bytes(up.begin(), up.begin() + 8), (bytes{0x20, 0x21, 0x22, alpha, 0x24, 0x25, 0x26,
                                                          static_cast<std::uint8_t>(mode == 11 ? 0xFF : 0x27)}));
        EXPECT_EQ(up[16], 0x00);
    }
    // Rows wide enough for the four-vector steps, a single vector and a tail with 16- and
    // 32-byte vectors alike (43 pixels: 32 + 8 + 3), and an odd start: every pixel of mode 11
    // has alpha 255 and keeps its colour, in the reversed row order.
    constexpr std::int32_t width = 43;
    constexpr std::int32_t height = 3;
    constexpr std::uint32_t byte_width = width * 4;
    bytes wide(1 + byte_width * height);
    for (std::size_t i = 0; i < wide.size(); i++) {
        wide[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    bytes up(byte_width * height + 1);
    dispatch::egl_rows_from_guest(wide.data() + 1, width, height, dispatch::egl_mode_colour16mu, byte_width,
        up.data() + 1);
    for (std::int32_t r = 0; r < height; r++) {
        for (std::uint32_t i = 0; i < byte_width; i++) {
            const std::uint8_t in = wide[1 + (height - 1 - r) * byte_width + i];
            EXPECT_EQ(up[1 + r * byte_width + i], i % 4 == 3 ? 0xFF : in) << "row " << r << " byte " << i;
        }
    }
}

}  // namespace

}  // namespace ulmaro::test
