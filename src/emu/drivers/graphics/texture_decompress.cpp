/*
 * Turns ETC2 RGB8 and PVRTC version 1 textures into plain 8-bit pixels on the CPU, three bytes a
 * pixel for the former and four for the latter. ETC2 blocks are independent: the code assembles a
 * 64-bit block, picks the mode from its bits and writes a clipped 4x4 square. A PVRTC pixel blends
 * the colours of four neighbouring words, so that path moves over the image by word centres,
 * unpacks 2x2 words into scratch grids and mixes from those. Both image decoders check the data
 * size before reading and report failure if it is short.
 */
#include "drivers/graphics/texture_decompress.h"

#include "common/log.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ulmaro::drivers {

namespace {

// ETC2 RGB8 blocks: 64 bits each, individual, differential, T, H and planar modes.

constexpr std::int32_t etc_modifiers[8][4] = {
    {2, 8, -2, -8},
    {5, 17, -5, -17},
    {9, 29, -9, -29},
    {13, 42, -13, -42},
    {18, 60, -18, -60},
    {24, 80, -24, -80},
    {33, 106, -33, -106},
    {47, 183, -47, -183},
};

constexpr std::int32_t etc_distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

constexpr std::uint8_t clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Repeating the bits in the freed low half keeps 0 at 0 and takes the largest value to 255: 0xA
// gives 0xAA.
constexpr std::int32_t extend4(std::uint32_t v) {
    return static_cast<std::int32_t>((v << 4) | v);
}

constexpr std::int32_t extend5(std::uint32_t v) {
    return static_cast<std::int32_t>((v << 3) | (v >> 2));
}

constexpr std::int32_t extend6(std::uint32_t v) {
    return static_cast<std::int32_t>((v << 2) | (v >> 4));
}

constexpr std::int32_t extend7(std::uint32_t v) {
    return static_cast<std::int32_t>((v << 1) | (v >> 6));
}

// Takes count bits upwards from bit low: bits_of(block, 59, 5) covers bits 59 to 63.
constexpr std::uint32_t bits_of(std::uint64_t block, unsigned low, unsigned count) {
    return static_cast<std::uint32_t>((block >> low) & ((1ULL << count) - 1));
}

// The 2-bit index of pixel (px, py); pixels are numbered column by column.
constexpr std::uint32_t pixel_index(std::uint32_t low, std::uint32_t px, std::uint32_t py) {
    // The two index bits lie 16 apart: pixel (1, 2) is number 6, with its low bit at bit 6 and its
    // high bit at bit 22.
    const std::uint32_t i = px * 4 + py;
    return (((low >> (16 + i)) & 1) << 1) | ((low >> i) & 1);
}

struct rgb {
    std::int32_t r, g, b;
};

} // namespace

// Partial blocks count as whole ones: 5x5 pixels take 2 * 2 blocks, or 32 bytes.
std::size_t etc2_rgb8_data_size(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4) * 8;
}

// x and y are the pixel position of the block's top-left corner, and image is a tightly packed RGB
// image of the full width and height. high holds the block's first four bytes, the first one on
// top.
void decode_etc2_block(std::uint32_t high, std::uint32_t low, std::uint8_t *image, std::uint32_t width,
    std::uint32_t height, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t block = (static_cast<std::uint64_t>(high) << 32) | low;
    rgb pixels[4][4]; // [column][row]

    const auto put_paint = [&](const rgb (&paint)[4]) {
        for (std::uint32_t px = 0; px < 4; px++) {
            for (std::uint32_t py = 0; py < 4; py++) {
                pixels[px][py] = paint[pixel_index(low, px, py)];
            }
        }
    };
    const auto add = [](const rgb &c, std::int32_t d) { return rgb{c.r + d, c.g + d, c.b + d}; };

    const bool differential = bits_of(block, 33, 1);
    const std::int32_t r = static_cast<std::int32_t>(bits_of(block, 59, 5));
    // Moving the three bits to the top of the word and shifting back as a signed value extends the
    // sign: 3 stays 3, 5 becomes -3.
    const std::int32_t dr = static_cast<std::int32_t>(bits_of(block, 56, 3) << 29) >> 29;
    const std::int32_t g = static_cast<std::int32_t>(bits_of(block, 51, 5));
    const std::int32_t dg = static_cast<std::int32_t>(bits_of(block, 48, 3) << 29) >> 29;
    const std::int32_t b = static_cast<std::int32_t>(bits_of(block, 43, 5));
    const std::int32_t db = static_cast<std::int32_t>(bits_of(block, 40, 3) << 29) >> 29;

    // A base plus delta outside 0..31 is no valid colour, so the format uses it to signal the
    // other modes: red 30 with delta 3 gives 33 and selects T. Red is tested before green and
    // green before blue; the order matters because several channels may overflow at once.
    if (differential && (r + dr < 0 || r + dr > 31)) {
        // T mode.
        const rgb c1{extend4((bits_of(block, 59, 2) << 2) | bits_of(block, 56, 2)), extend4(bits_of(block, 52, 4)),
            extend4(bits_of(block, 48, 4))};
        const rgb c2{extend4(bits_of(block, 44, 4)), extend4(bits_of(block, 40, 4)), extend4(bits_of(block, 36, 4))};
        // Bit 33, between the two parts, is the differential flag and is left out. A 2 in bits
        // 35..34 with bit 32 set gives index 5, a distance of 32.
        const std::int32_t d = etc_distances[(bits_of(block, 34, 2) << 1) | bits_of(block, 32, 1)];
        put_paint({c1, add(c2, d), c2, add(c2, -d)});
    } else if (differential && (g + dg < 0 || g + dg > 31)) {
        // H mode.
        const std::uint32_t r1 = bits_of(block, 59, 4);
        const std::uint32_t g1 = (bits_of(block, 56, 3) << 1) | bits_of(block, 52, 1);
        const std::uint32_t b1 = (bits_of(block, 51, 1) << 3) | bits_of(block, 47, 3);
        const std::uint32_t r2 = bits_of(block, 43, 4);
        const std::uint32_t g2 = bits_of(block, 39, 4);
        const std::uint32_t b2 = bits_of(block, 35, 4);
        // Packs the colours as 12-bit numbers whose order supplies the lowest index bit: 0x500
        // against 0x4FF adds 1, the reverse adds 0.
        const std::uint32_t first = (r1 << 8) | (g1 << 4) | b1;
        const std::uint32_t second = (r2 << 8) | (g2 << 4) | b2;
        const std::uint32_t index =
            (bits_of(block, 34, 1) << 2) | (bits_of(block, 32, 1) << 1) | (first >= second ? 1 : 0);
        const std::int32_t d = etc_distances[index];
        const rgb c1{extend4(r1), extend4(g1), extend4(b1)};
        const rgb c2{extend4(r2), extend4(g2), extend4(b2)};
        put_paint({add(c1, d), add(c1, -d), add(c2, d), add(c2, -d)});
    } else if (differential && (b + db < 0 || b + db > 31)) {
        // Planar mode.
        const rgb o{extend6(bits_of(block, 57, 6)), extend7((bits_of(block, 56, 1) << 6) | bits_of(block, 49, 6)),
            extend6((bits_of(block, 48, 1) << 5) | (bits_of(block, 43, 2) << 3) | bits_of(block, 39, 3))};
        // o, h and v are the colours at (0, 0), (4, 0) and (0, 4). They take up the low word too,
        // so this mode has no pixel indices.
        const rgb h{extend6((bits_of(block, 34, 5) << 1) | bits_of(block, 32, 1)), extend7(bits_of(block, 25, 7)),
            extend6(bits_of(block, 19, 6))};
        const rgb v{extend6(bits_of(block, 13, 6)), extend7(bits_of(block, 6, 7)), extend6(bits_of(block, 0, 6))};
        for (std::int32_t px = 0; px < 4; px++) {
            for (std::int32_t py = 0; py < 4; py++) {
                // Linear slopes from o, rounded by the 2 before the division by 4. With o.r 0 and
                // h.r 255, column 1 of row 0 gets 257 >> 2 = 64. Far corners may leave the byte
                // range until clamp255.
                pixels[px][py] = rgb{(px * (h.r - o.r) + py * (v.r - o.r) + 4 * o.r + 2) >> 2,
                    (px * (h.g - o.g) + py * (v.g - o.g) + 4 * o.g + 2) >> 2,
                    (px * (h.b - o.b) + py * (v.b - o.b) + 4 * o.b + 2) >> 2};
            }
        }
    } else {
        // Individual or differential mode: two sub-blocks, each a base colour and a modifier table.
        rgb base[2];
        if (differential) {
            base[0] = rgb{extend5(r), extend5(g), extend5(b)};
            // The sums are within 0..31 here, since blocks that overflow took a branch above.
            base[1] = rgb{extend5(r + dr), extend5(g + dg), extend5(b + db)};
        } else {
            base[0] = rgb{extend4(bits_of(block, 60, 4)), extend4(bits_of(block, 52, 4)), extend4(bits_of(block, 44, 4))};
            base[1] = rgb{extend4(bits_of(block, 56, 4)), extend4(bits_of(block, 48, 4)), extend4(bits_of(block, 40, 4))};
        }
        const std::uint32_t table[2] = {bits_of(block, 37, 3), bits_of(block, 34, 3)};
        const bool flip = bits_of(block, 32, 1);
        for (std::uint32_t px = 0; px < 4; px++) {
            for (std::uint32_t py = 0; py < 4; py++) {
                const int sub = flip ? (py >= 2) : (px >= 2);
                // The index's high bit picks the sign and its low bit the size: table 0 with index
                // 3 subtracts 8 from the three channels.
                pixels[px][py] = add(base[sub], etc_modifiers[table[sub]][pixel_index(low, px, py)]);
            }
        }
    }

    // The limits drop pixels beyond the right and bottom edges: in an image 5 pixels wide, the
    // second block of a row writes one column.
    for (std::uint32_t py = 0; py < 4 && y + py < height; py++) {
        for (std::uint32_t px = 0; px < 4 && x + px < width; px++) {
            std::uint8_t *out = image + (static_cast<std::size_t>(y + py) * width + x + px) * 3;
            out[0] = clamp255(pixels[px][py].r);
            out[1] = clamp255(pixels[px][py].g);
            out[2] = clamp255(pixels[px][py].b);
        }
    }
}

// On success output holds width * height * 3 bytes in place of its old contents; on failure it is
// empty. An image without pixels needs no data and succeeds even with a null pointer.
bool decode_etc2_rgb8_image(std::vector<std::uint8_t> &output, const std::uint8_t *data, std::size_t data_size,
    std::uint32_t width, std::uint32_t height) {
    const std::size_t needed = etc2_rgb8_data_size(width, height);
    if (data_size < needed || (needed && !data)) {
        LOG_ERROR(driver_graphics, "ETC2 image of {}x{} needs {} bytes, got {}", width, height, needed, data_size);
        output.clear();
        return false;
    }
    output.assign(static_cast<std::size_t>(width) * height * 3, 0);
    const std::uint32_t columns = (width + 3) / 4;
    for (std::uint32_t row = 0; row < (height + 3) / 4; row++) {
        for (std::uint32_t column = 0; column < columns; column++) {
            const std::uint8_t *b = data + (static_cast<std::size_t>(row) * columns + column) * 8;
            const std::uint32_t high = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                       (std::uint32_t{b[2]} << 8) | b[3];
            const std::uint32_t low = (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) |
                                      (std::uint32_t{b[6]} << 8) | b[7];
            decode_etc2_block(high, low, output.data(), width, height, column * 4, row * 4);
        }
    }
    return true;
}

namespace {

// PVRTC version 1: 64-bit words of two colours and modulation bits over 4x4 or 8x4 pixels.

struct colour {
    std::int32_t r, g, b, a; // 5, 5, 5 and 4 bits
};

// Colour A: the low half of the colour word, without the mode bit.
colour colour_a(std::uint32_t word) {
    // The top bit marks an opaque colour. Blue has four bits, as bit 0 is the mode bit, and
    // repeats its top bit to reach five: 10 becomes 21.
    if (word & 0x8000) {
        const std::uint32_t b4 = (word >> 1) & 0xF;
        return {static_cast<std::int32_t>((word >> 10) & 0x1F), static_cast<std::int32_t>((word >> 5) & 0x1F),
            static_cast<std::int32_t>((b4 << 1) | (b4 >> 3)), 0xF};
    }
    // The translucent form gives up colour bits for a 3-bit alpha. Doubling makes that at most 14,
    // so 15 is left to opaque colours. Blue 5 becomes 20 | 2 = 22.
    const std::uint32_t r4 = (word >> 8) & 0xF;
    const std::uint32_t g4 = (word >> 4) & 0xF;
    const std::uint32_t b3 = (word >> 1) & 0x7;
    return {static_cast<std::int32_t>((r4 << 1) | (r4 >> 3)), static_cast<std::int32_t>((g4 << 1) | (g4 >> 3)),
        static_cast<std::int32_t>((b3 << 2) | (b3 >> 1)), static_cast<std::int32_t>(((word >> 12) & 0x7) << 1)};
}

// Colour B: the high half of the colour word.
colour colour_b(std::uint32_t word) {
    // Blue has its full five bits here, since no mode bit lies in this half.
    if (word & 0x80000000u) {
        return {static_cast<std::int32_t>((word >> 26) & 0x1F), static_cast<std::int32_t>((word >> 21) & 0x1F),
            static_cast<std::int32_t>((word >> 16) & 0x1F), 0xF};
    }
    const std::uint32_t r4 = (word >> 24) & 0xF;
    const std::uint32_t g4 = (word >> 20) & 0xF;
    const std::uint32_t b4 = (word >> 16) & 0xF;
    return {static_cast<std::int32_t>((r4 << 1) | (r4 >> 3)), static_cast<std::int32_t>((g4 << 1) | (g4 >> 3)),
        static_cast<std::int32_t>((b4 << 1) | (b4 >> 3)), static_cast<std::int32_t>(((word >> 28) & 0x7) << 1)};
}

// The word index of word (x, y): x and y bits interleaved, y in the lower bit of each pair, for
// as many bits as the smaller count needs; the larger index's remaining bits above.
std::uint32_t morton(std::uint32_t columns, std::uint32_t rows, std::uint32_t x, std::uint32_t y) {
    // With 4 columns and 2 rows, word (3, 1) interleaves one bit pair to 3, then the remaining bit
    // of x goes above it as 4, giving 7. When both counts are powers of two, the indices fill 0 to
    // columns * rows - 1 without repeats.
    const std::uint32_t smaller = std::min(columns, rows);
    std::uint32_t rest = columns < rows ? y : x;
    std::uint32_t index = 0;
    unsigned shift = 0;
    for (std::uint32_t bit = 1; bit < smaller; bit <<= 1, shift++) {
        if (y & bit) {
            index |= 1u << (2 * shift);
        }
        if (x & bit) {
            index |= 1u << (2 * shift + 1);
        }
    }
    return index | ((rest >> shift) << (2 * shift));
}

// Eighths of colour B in the mix: 0 is pure A, 8 is pure B.
constexpr std::int32_t modulation_weights[4] = {0, 3, 5, 8};
// A value this far above the weights marks a punch-through pixel (alpha 0).
constexpr std::int32_t punch_through = 10;

// The modulation of the pixels of one word, as weights 0..8 (plus punch_through), written into
// a grid of 2 x 2 words at the word's offset. 2-bit words in an interpolated mode store only
// every other pixel; mode records which neighbours fill the rest (1 both, 2 horizontal, 3
// vertical; 0 all stored).
void unpack_modulation(std::uint32_t modulation, std::uint32_t colour_word, bool is_2bpp, std::int32_t values[8][16],
    std::int32_t modes[8][16], std::uint32_t ox, std::uint32_t oy) {
    std::uint32_t mode = colour_word & 1;
    if (!is_2bpp) {
        for (std::uint32_t y = 0; y < 4; y++) {
            for (std::uint32_t x = 0; x < 4; x++) {
                const std::uint32_t v = modulation & 3;
                modulation >>= 2;
                std::int32_t weight = modulation_weights[v];
                if (mode) {
                    // Value 2 becomes 14, an even mix that is also marked transparent;
                    // decode_pvrtc_image takes the 10 off again.
                    weight = v == 0 ? 0 : v == 1 ? 4 : v == 2 ? 4 + punch_through : 8;
                }
                values[oy + y][ox + x] = weight;
                modes[oy + y][ox + x] = 0;
            }
        }
        return;
    }
    if (!mode) {
        for (std::uint32_t y = 0; y < 4; y++) {
            for (std::uint32_t x = 0; x < 8; x++) {
                values[oy + y][ox + x] = (modulation & 1) ? 8 : 0;
                modes[oy + y][ox + x] = 0;
                modulation >>= 1;
            }
        }
        return;
    }
    // Interpolated: the first stored pixel's low bit chooses among the three fills and is
    // replaced by a copy of its high bit; the centre pixel's does the same between horizontal
    // and vertical.
    if (modulation & 1) {
        // Bit 20 is the low bit of pixel (4, 2), the eleventh stored one after four in each of
        // rows 0 and 1 and two in row 2. If the first pixel's low bit is clear, mode stays 1 and
        // this pixel keeps both bits.
        mode = (modulation & (1u << 20)) ? 3 : 2;
        if (modulation & (1u << 21)) {
            modulation |= 1u << 20;
        } else {
            modulation &= ~(1u << 20);
        }
    }
    if (modulation & 2) {
        modulation |= 1;
    } else {
        modulation &= ~1u;
    }
    for (std::uint32_t y = 0; y < 4; y++) {
        for (std::uint32_t x = 0; x < 8; x++) {
            modes[oy + y][ox + x] = static_cast<std::int32_t>(mode);
            // Pixels with x + y even are stored, 16 of them with two bits each. The others keep
            // stale values in the grid, which modulation_at does not read.
            if (((x ^ y) & 1) == 0) {
                values[oy + y][ox + x] = modulation_weights[modulation & 3];
                modulation >>= 2;
            }
        }
    }
}

// In an interpolated mode this reads one pixel beyond (x, y), so the position must not lie on the
// grid's border; the caller stays within columns 4..11 and rows 2..5 there. The neighbours of an
// unstored pixel have even x + y, also across words, so they hold real weights.
std::int32_t modulation_at(const std::int32_t values[8][16], const std::int32_t modes[8][16], std::uint32_t x,
    std::uint32_t y) {
    const std::int32_t mode = modes[y][x];
    if (mode == 0 || ((x ^ y) & 1) == 0) {
        return values[y][x];
    }
    if (mode == 1) {
        return (values[y - 1][x] + values[y + 1][x] + values[y][x - 1] + values[y][x + 1] + 2) / 4;
    }
    if (mode == 2) {
        return (values[y][x - 1] + values[y][x + 1] + 1) / 2;
    }
    return (values[y - 1][x] + values[y + 1][x] + 1) / 2;
}

} // namespace

// Small images are padded to at least two words each way: 4x4 pixels take 32 bytes at either rate.
std::size_t pvrtc_data_size(bool is_2bpp, std::uint32_t width, std::uint32_t height) {
    const std::size_t padded_width = std::max<std::uint32_t>(width, is_2bpp ? 16 : 8);
    const std::size_t padded_height = std::max<std::uint32_t>(height, 8);
    return padded_width * padded_height / (is_2bpp ? 4 : 2);
}

// Returns the bytes of data consumed, padding included, or 0 with output untouched on failure.
// output must have room for width * height * 4 bytes, written as red, green, blue, alpha.
std::size_t decode_pvrtc_image(const std::uint8_t *data, std::size_t data_size, bool is_2bpp, std::uint32_t width,
    std::uint32_t height, std::uint8_t *output) {
    const std::size_t needed = pvrtc_data_size(is_2bpp, width, height);
    if (data_size < needed || !data) {
        LOG_ERROR(driver_graphics, "PVRTC image of {}x{} needs {} bytes, got {}", width, height, needed, data_size);
        return 0;
    }
    const std::uint32_t word_width = is_2bpp ? 8 : 4;
    const std::uint32_t padded_width = std::max<std::uint32_t>(width, is_2bpp ? 16 : 8);
    const std::uint32_t padded_height = std::max<std::uint32_t>(height, 8);
    const std::uint32_t columns = padded_width / word_width;
    const std::uint32_t rows = padded_height / 4;

    std::vector<std::uint8_t> padded;
    std::uint8_t *image = output;
    // Pixels are placed by padded size, so a small image is decoded into its own buffer and
    // cropped at the end.
    if (padded_width != width || padded_height != height) {
        padded.assign(static_cast<std::size_t>(padded_width) * padded_height * 4, 0);
        image = padded.data();
    }

    // Modulation comes first, then the colours, both little-endian, unlike the big-endian ETC2
    // blocks.
    const auto word_at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t &modulation, std::uint32_t &colour_word) {
        const std::uint8_t *w = data + static_cast<std::size_t>(morton(columns, rows, x, y)) * 8;
        modulation = std::uint32_t{w[0]} | (std::uint32_t{w[1]} << 8) | (std::uint32_t{w[2]} << 16) |
                     (std::uint32_t{w[3]} << 24);
        colour_word = std::uint32_t{w[4]} | (std::uint32_t{w[5]} << 8) | (std::uint32_t{w[6]} << 16) |
                      (std::uint32_t{w[7]} << 24);
    };

    // Fixed-point shifts that widen the interpolated 5-bit colours and 4-bit alpha to 8 bits.
    const unsigned weight_bits = is_2bpp ? 5 : 4; // log2 of the bilinear weights' sum
    // Scratch for 2 x 2 words, refilled on each pass. At 4 bits per pixel the words are 4 wide and
    // use the left 8 columns.
    std::int32_t values[8][16];
    std::int32_t modes[8][16];
    // A pass covers the area between four word centres. Starting at -1 takes in the half words
    // along the top and left edges and wraps to the opposite edges, so that rows * columns passes
    // write each padded pixel once.
    for (std::int32_t wy = -1; wy < static_cast<std::int32_t>(rows) - 1; wy++) {
        for (std::int32_t wx = -1; wx < static_cast<std::int32_t>(columns) - 1; wx++) {
            colour a[2][2];
            colour b[2][2];
            for (std::uint32_t j = 0; j < 2; j++) {
                for (std::uint32_t i = 0; i < 2; i++) {
                    // Adding columns before the remainder turns -1 into columns - 1, the last word
                    // of the row.
                    const std::uint32_t x = static_cast<std::uint32_t>(wx + static_cast<std::int32_t>(i) + columns) % columns;
                    const std::uint32_t y = static_cast<std::uint32_t>(wy + static_cast<std::int32_t>(j) + rows) % rows;
                    std::uint32_t modulation = 0;
                    std::uint32_t colour_word = 0;
                    word_at(x, y, modulation, colour_word);
                    a[j][i] = colour_a(colour_word);
                    b[j][i] = colour_b(colour_word);
                    unpack_modulation(modulation, colour_word, is_2bpp, values, modes, i * word_width, j * 4);
                }
            }
            for (std::uint32_t py = 0; py < 4; py++) {
                for (std::uint32_t px = 0; px < word_width; px++) {
                    // Bilinear weights from the four word centres.
                    const std::int32_t w00 = static_cast<std::int32_t>((word_width - px) * (4 - py));
                    // The four weights sum to word_width * 4, which is 16 or 32. At 4 bits per
                    // pixel, px 1 and py 2 give 6, 2, 6 and 2.
                    const std::int32_t w10 = static_cast<std::int32_t>(px * (4 - py));
                    const std::int32_t w01 = static_cast<std::int32_t>((word_width - px) * py);
                    const std::int32_t w11 = static_cast<std::int32_t>(px * py);
                    const auto blend = [&](const colour (&c)[2][2], auto member) {
                        return w00 * (c[0][0].*member) + w10 * (c[0][1].*member) + w01 * (c[1][0].*member) +
                               w11 * (c[1][1].*member);
                    };
                    // Divides by the weights' sum and widens in one step, keeping the precision
                    // gained by blending. Four colours of 31 at 4 bits per pixel sum to 496, and 7
                    // + 248 = 255.
                    const auto widen_colour = [&](std::int32_t v) {
                        return (v >> (weight_bits + 2)) + (v >> (weight_bits - 3));
                    };
                    const auto widen_alpha = [&](std::int32_t v) { return (v >> weight_bits) + (v >> (weight_bits - 4)); };
                    const std::int32_t ca[4] = {widen_colour(blend(a, &colour::r)), widen_colour(blend(a, &colour::g)),
                        widen_colour(blend(a, &colour::b)), widen_alpha(blend(a, &colour::a))};
                    const std::int32_t cb[4] = {widen_colour(blend(b, &colour::r)), widen_colour(blend(b, &colour::g)),
                        widen_colour(blend(b, &colour::b)), widen_alpha(blend(b, &colour::a))};

                    // px and py count from the centre of the top-left word, hence the half-word
                    // offset into the grids.
                    std::int32_t weight = modulation_at(values, modes, px + word_width / 2, py + 2);
                    const bool punch = weight > punch_through;
                    if (punch) {
                        weight -= punch_through;
                    }
                    // At 4 bits per pixel and a padded width of 8, wx -1 yields columns 6, 7, 0
                    // and 1; adding the padded width keeps the dividend from being negative.
                    const std::uint32_t x = static_cast<std::uint32_t>(
                        (static_cast<std::int64_t>(wx) * word_width + word_width / 2 + px + padded_width) % padded_width);
                    const std::uint32_t y = static_cast<std::uint32_t>(
                        (static_cast<std::int64_t>(wy) * 4 + 2 + py + padded_height) % padded_height);
                    std::uint8_t *out = image + (static_cast<std::size_t>(y) * padded_width + x) * 4;
                    for (int c = 0; c < 4; c++) {
                        out[c] = static_cast<std::uint8_t>((ca[c] * (8 - weight) + cb[c] * weight) / 8);
                    }
                    // Done after the mix, so the pixel keeps its blended colour and loses just its
                    // alpha.
                    if (punch) {
                        out[3] = 0;
                    }
                }
            }
        }
    }

    // Keeps the top-left width x height part; source rows are padded_width apart, output rows
    // width apart.
    if (image != output) {
        for (std::uint32_t y = 0; y < height; y++) {
            std::memcpy(output + static_cast<std::size_t>(y) * width * 4,
                padded.data() + static_cast<std::size_t>(y) * padded_width * 4, static_cast<std::size_t>(width) * 4);
        }
    }
    return needed;
}

} // namespace ulmaro::drivers
