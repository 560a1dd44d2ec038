// Decoding bitmap data into red, green, blue, alpha pixels: every display mode the server reads,
// the run-length types, the refused modes and types, and records whose data would reach past
// their chunk.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/rle.h"
#include "common/stream.h"
#include "fbs_machine.h"
#include "loader/mbm.h"
#include "services/fbs/requests/decode.h"
#include "services/fbs/requests/palette.h"
#include "services/window/display_mode.h"
#include "support/captured_log.h"

namespace ulmaro::test {
namespace {

// Builds the header of a record around data_size bytes of pixel data. The size field counts the 40
// header bytes as well, so 4 bytes of data give 44. Fields not set here, such as the palette size,
// are zero.
loader::sbm_header header_of(std::uint32_t width, std::uint32_t height, std::uint32_t bpp, std::uint32_t color,
    std::uint32_t compression, std::size_t data_size) {
    loader::sbm_header h{};
    h.bitmap_size = static_cast<std::uint32_t>(40 + data_size);
    h.header_len = 40;
    h.size_pixels_x = width;
    h.size_pixels_y = height;
    h.bit_per_pixels = bpp;
    h.color = color;
    h.compression = compression;
    return h;
}

// ok is the server's own answer; pixels holds four bytes for each pixel whether or not decoding
// succeeded.
struct decoded {
    bool ok = false;
    std::vector<std::uint8_t> pixels;
};

decoded decode(fbs_server &fbs, const std::vector<std::uint8_t> &data, const loader::sbm_header &h, bool mask,
    std::uint32_t type) {
    decoded d;
    // Filled with 0xEE, so bytes the decoder leaves unwritten stand out in a comparison instead of
    // passing as zeros.
    d.pixels.assign(std::size_t{h.size_pixels_x} * h.size_pixels_y * 4, 0xEE);
    common::ro_buf_stream in(data.data(), data.size());
    common::wo_buf_stream out(d.pixels.data(), d.pixels.size());
    d.ok = fbs.decode_bitmap_data(in, out, h, -1, type, mask);
    return d;
}

using px = std::vector<std::uint8_t>;

TEST(fbs_decode, every_mode_by_its_table) {
    fbs_machine m(epoc94);
    // Entry 1, because the 256-colour case below stores the byte 1. The expected pixel takes red
    // from the entry's lowest byte, then green, then blue.
    const std::uint32_t entry = epoc::builtin_palette(epoc94)[1];
    // One row per case. Pixels narrower than a byte are stored from the low bits up: 0x0D is
    // binary 1101, so the first 2-bit pixel is 1 (85) and the second is 3 (255). The 12-bit pixel
    // 0x5A, 0x03 is the little-endian word 0x035A, giving 0x33, 0x55, 0xAA. As masks, 2-bit and
    // 64k pixels get alpha 0xFF when white and 0 otherwise, while 8-bit grey uses its value as
    // alpha.
    const struct {
        const char *what;
        std::uint32_t width, bpp, color;
        px data;
        bool mask;
        px expected;
    } cases[] = {
        {"1 bpp", 2, 1, 0, {0x01, 0, 0, 0}, false, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"2 bpp", 2, 2, 0, {0x0D, 0, 0, 0}, false, {85, 85, 85, 0xFF, 255, 255, 255, 0xFF}},
        {"2 bpp mask", 2, 2, 0, {0x0D, 0, 0, 0}, true, {85, 85, 85, 0, 255, 255, 255, 0xFF}},
        {"grey 256", 1, 8, 0, {0x40, 0, 0, 0}, false, {0x40, 0x40, 0x40, 0xFF}},
        {"grey 256 mask", 1, 8, 0, {0x40, 0, 0, 0}, true, {0x40, 0x40, 0x40, 0x40}},
        {"256 colours", 1, 8, 1, {1, 0, 0, 0}, false,
            {static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8),
                static_cast<std::uint8_t>(entry >> 16), 0xFF}},
        {"64k", 1, 16, 1, {0x1F, 0xF8, 0, 0}, false, {0xFF, 0, 0xFF, 0xFF}},
        {"64k mask white", 1, 16, 1, {0xFF, 0xFF, 0, 0}, true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"64k mask", 1, 16, 1, {0x1F, 0xF8, 0, 0}, true, {0xFF, 0, 0xFF, 0}},
        // Four pixels take the vector path of their mode.
        {"64k mask, four", 4, 16, 1, {0xFF, 0xFF, 0x1F, 0xF8, 0, 0, 0xFF, 0xFF}, true,
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"grey 256, four", 4, 8, 0, {0x40, 0, 0xFF, 0x10}, false,
            {0x40, 0x40, 0x40, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x10, 0x10, 0xFF}},
        {"grey 256 mask, four", 4, 8, 0, {0x40, 0, 0xFF, 0x10}, true,
            {0x40, 0x40, 0x40, 0x40, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x10, 0x10, 0x10}},
        {"16MA, four", 4, 32, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true,
            {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
        {"16M", 1, 24, 1, {1, 2, 3, 0}, false, {3, 2, 1, 0xFF}},
        {"4k", 1, 12, 1, {0x5A, 0x03, 0, 0}, false, {0x33, 0x55, 0xAA, 0xFF}},
        {"16MA", 1, 32, 1, {1, 2, 3, 4}, true, {3, 2, 1, 4}},
    };
    for (const auto &t : cases) {
        // The height is 1 and the type 0, meaning plain rows, so the data must hold a full padded
        // row.
        const decoded d = decode(*m.fbs, t.data, header_of(t.width, 1, t.bpp, t.color, 0, t.data.size()), t.mask, 0);
        EXPECT_TRUE(d.ok) << t.what;
        EXPECT_EQ(d.pixels, t.expected) << t.what;
    }
}

// Rows long enough for the modes' blocks of four, eight and sixteen pixels decode as each of
// their pixels does alone (a bitmap one pixel wide, which takes the pixel-by-pixel path), white
// pixels among them for the masks, and the same once as run-length data.
TEST(fbs_decode, long_rows_decode_as_their_pixels_alone) {
    fbs_machine m(epoc94);
    // The 12-bit mode is listed twice because white can be stored with its four unused top bits
    // clear (0x0FFF) or set (0xFFFF), and both have to count as white.
    const struct {
        std::uint32_t bpp, color, pixel_bytes, type;
        px white;
    } modes[] = {
        {8, 0, 1, 1, {0xFF}},
        {8, 1, 1, 1, {0xFF}},
        {12, 1, 2, 2, {0xFF, 0x0F}},
        {12, 1, 2, 2, {0xFF, 0xFF}},
        {16, 1, 2, 3, {0xFF, 0xFF}},
        {24, 1, 3, 4, {0xFF, 0xFF, 0xFF}},
        {32, 2, 4, 6, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // A fixed seed repeats the same pixels on each run. The bytes come from bits 23 to 30 of the
    // state, since the low bits of such a generator repeat after short periods.
    std::uint32_t state = 5;
    const auto next = [&state] {
        state = state * 1103515245 + 12345;
        return static_cast<std::uint8_t>(state >> 23);
    };
    for (const auto &mode : modes) {
        // 45 is 16 + 16 + 8 + 4 + 1, which leaves a remainder for the smaller blocks and one
        // single pixel; 48 is three blocks of sixteen with nothing left over.
        for (const std::uint32_t width : {45u, 48u}) {
            px row(std::size_t{width} * mode.pixel_bytes);
            for (std::uint32_t x = 0; x < width; x++) {
                // White falls at x = 0, 1, 4, 7, 10, 13, 14 and so on, an uneven pattern that puts
                // white and other pixels side by side within one block.
                const bool white = x % 3 == 1 || x % 7 == 0;
                for (std::uint32_t k = 0; k < mode.pixel_bytes; k++) {
                    row[x * mode.pixel_bytes + k] = white ? mode.white[k] : next();
                }
            }
            for (const bool mask : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + " pixels of " + std::to_string(mode.bpp) + " bpp, colour " +
                    std::to_string(mode.color) + (mask ? ", as a mask" : ""));
                px expected;
                for (std::uint32_t x = 0; x < width; x++) {
                    px alone(row.begin() + x * mode.pixel_bytes, row.begin() + (x + 1) * mode.pixel_bytes);
                    // Padding to 12 bytes gives the one-pixel row more than it needs at any depth
                    // here, so the decode cannot fail for lack of data.
                    alone.resize(12, 0);
                    const decoded d =
                        decode(*m.fbs, alone, header_of(1, 1, mode.bpp, mode.color, 0, alone.size()), mask, 0);
                    ASSERT_TRUE(d.ok);
                    expected.insert(expected.end(), d.pixels.begin(), d.pixels.end());
                }
                px stored = row;
                // Plain rows are stored with padding, so the row is extended to its stored width.
                // The runs further down are cut from the unpadded row instead.
                stored.resize(epoc::get_byte_width(width, mode.bpp), 0);
                const decoded whole =
                    decode(*m.fbs, stored, header_of(width, 1, mode.bpp, mode.color, 0, stored.size()), mask, 0);
                EXPECT_TRUE(whole.ok);
                // Comparing inside EXPECT_TRUE keeps a failure short: the trace names the width,
                // depth and mask, and the pixel vectors are not printed.
                EXPECT_TRUE(whole.pixels == expected);
                // The same pixels as literals of up to 16 pixels, for the decoding straight into pixels.
                if (mode.type != 2) {
                    px runs;
                    // A width of 45 becomes literals of 16, 16 and 13 pixels, and 48 becomes three
                    // of 16.
                    for (std::uint32_t x = 0; x < width; x += 16) {
                        const std::uint32_t n = std::min(16u, width - x);
                        // A literal of n pixels begins with the byte -n: 0xF0 for 16 pixels, 0xF3
                        // for 13. The n pixels follow in full.
                        runs.push_back(static_cast<std::uint8_t>(-static_cast<int>(n)));
                        runs.insert(runs.end(), row.begin() + x * mode.pixel_bytes,
                            row.begin() + (x + n) * mode.pixel_bytes);
                    }
                    const decoded coded = decode(*m.fbs, runs,
                        header_of(width, 1, mode.bpp, mode.color, mode.type, runs.size()), mask, mode.type);
                    EXPECT_TRUE(coded.ok);
                    EXPECT_TRUE(coded.pixels == expected);
                }
            }
        }
    }
}

TEST(fbs_decode, run_length_types_and_refusals) {
    fbs_machine m(epoc94);
    // Type 5: 32-bit pixels kept as 24-bit runs, rows of width × 3 bytes.
    const px runs5 = {1, 0x10, 0x20, 0x30};
    // A first byte of 1 means a run of two pixels, so four bytes of data fill both. Three bytes
    // per pixel leave no room for alpha, which comes out as 0xFF.
    decoded d = decode(*m.fbs, runs5, header_of(2, 1, 32, 1, 5, runs5.size()), false, 5);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (px{0x30, 0x20, 0x10, 0xFF, 0x30, 0x20, 0x10, 0xFF}));
    // Type 6 past the buffer limit goes through the stream decoder: 1,100,000 pixels of one
    // colour in runs of 128.
    const std::uint32_t width = 1100, height = 1000;
    px runs6;
    // 8593 full runs cover 1,099,904 pixels and a last run of 96 covers the rest, with 95 as its
    // first byte. At five bytes a run this is only 42,970 bytes.
    for (std::uint32_t left = width * height; left > 0;) {
        const std::uint32_t run = std::min<std::uint32_t>(left, 128);
        runs6.insert(runs6.end(), {static_cast<std::uint8_t>(run - 1), 9, 8, 7, 6});
        left -= run;
    }
    // Zeros bring the data to one byte over 4 MiB, which is what sends it to the stream decoder.
    // They follow the last run, when all the pixels have already been given.
    runs6.resize(4194305, 0);
    d = decode(*m.fbs, runs6, header_of(width, height, 32, 1, 6, runs6.size()), false, 6);
    EXPECT_TRUE(d.ok);
    // The last pixel is checked because it comes out right only if no run was lost on the way.
    // Type 6 keeps the stored fourth byte, 6, as alpha.
    EXPECT_EQ(px(d.pixels.end() - 4, d.pixels.end()), (px{7, 8, 9, 6}));
    // A record's 51 is type 1.
    const px runs1 = {3, 0x40};
    d = decode(*m.fbs, runs1, header_of(4, 1, 8, 0, 51, runs1.size()), false, 1);
    // Byte 12 begins the fourth pixel, so the whole run of four was written; otherwise it would
    // still be 0xEE.
    EXPECT_EQ(d.pixels[12], 0x40);

    captured_log log;
    // The number in the message is the display mode derived from depth and colour together: 4 bits
    // per pixel is mode 3 in grey and mode 5 in colour.
    EXPECT_FALSE(decode(*m.fbs, px(8), header_of(2, 1, 4, 0, 0, 8), false, 0).ok);
    EXPECT_TRUE(log.has("Unsupported display mode to convert to ARGB8888 3"));
    EXPECT_FALSE(decode(*m.fbs, px(8), header_of(2, 1, 4, 1, 0, 8), false, 0).ok);
    EXPECT_TRUE(log.has("Unsupported display mode to convert to ARGB8888 5"));
    // The depth is one the decoder does read, so the refusal can only come from the type.
    EXPECT_FALSE(decode(*m.fbs, px(8), header_of(2, 1, 8, 1, 7, 8), false, 7).ok);
    EXPECT_TRUE(log.has("Unsupported compression type 7"));
    // Short data ends the conversion.
    EXPECT_FALSE(decode(*m.fbs, px(2), header_of(1, 1, 32, 1, 0, 2), false, 0).ok);
}

TEST(fbs_decode, shared_records_are_bounded_by_their_chunk) {
    fbs_machine m(epoc94);
    fbsbitmap_create_info info;
    info.width = 2;
    info.height = 2;
    info.display_mode = 12;
    fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
    ASSERT_NE(bmp, nullptr);
    // Starts as zeros, so the 0xFF bytes expected below must come from decoding the new bitmap,
    // which is white.
    px out(16);
    common::wo_buf_stream dest(out.data(), out.size());
    EXPECT_TRUE(m.fbs->decode_shared_bitmap(bmp->bitmap, dest, false));
    EXPECT_EQ(out, px(16, 0xFF));
    // A guest that writes a size past the chunk's end gets nothing decoded.
    bmp->bitmap->header.bitmap_size = 0x7FFFFFFF;
    common::wo_buf_stream again(out.data(), out.size());
    EXPECT_FALSE(m.fbs->decode_shared_bitmap(bmp->bitmap, again, false));
    // 56 is the 40 header bytes plus 2 x 2 pixels of four bytes. The true size is put back so that
    // the next refusal is caused by the height alone: 0x100000 rows of 8 bytes would need 8 MiB.
    bmp->bitmap->header.bitmap_size = 56;
    bmp->bitmap->header.size_pixels_y = 0x100000;
    EXPECT_FALSE(m.fbs->decode_shared_bitmap(bmp->bitmap, again, false));
    EXPECT_FALSE(m.fbs->decode_shared_bitmap(nullptr, again, false));
    // Compressed rows whose size no bitmap of the server could have (here 4 GiB, of a few bytes
    // of runs) are refused before a buffer for them is made.
    captured_log log;
    // Marking the record as compressed leads to the check on the size of the unpacked rows. The
    // product of the two values set next is exactly 2^32, which would wrap to 0 in 32-bit
    // arithmetic, so the check has to multiply in a wider type.
    bmp->bitmap->header.compression = 1;
    bmp->bitmap->byte_width = 0x40000;
    bmp->bitmap->header.size_pixels_y = 0x4000;
    EXPECT_FALSE(m.fbs->decode_shared_bitmap(bmp->bitmap, again, false));
    // The message tells this refusal apart from the earlier ones, which also just return false.
    EXPECT_TRUE(log.has("The rows of a compressed bitmap record exceed any bitmap's; not decoded"));
}

// Byte-run data of rows without padding decodes straight into pixels: the same pixels as
// decoding the runs whole (zeros past their end) and converting the rows, for data cut at
// every length, inside runs, literals and pixels.
TEST(fbs_decode, runs_decoded_into_pixels_match_whole_decoding_when_cut_anywhere) {
    fbs_machine m(epoc94);
    using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
    using encoder = bool (*)(common::ro_stream &, common::wo_stream *, std::uint64_t &);
    // Each entry pairs a depth with the encoder that makes its runs and the buffer decoder that
    // serves as the yardstick. Both 8-bit entries share these functions and differ in how a byte
    // becomes a colour.
    const struct {
        std::uint32_t bpp, colour, type, bytes;
        buffer_decoder decode;
        encoder encode;
    } kinds[] = {
        {8, 0, 1, 1, common::decompress_rle_8bpp, common::compress_rle_8bpp_stream},
        {8, 1, 1, 1, common::decompress_rle_8bpp, common::compress_rle_8bpp_stream},
        {16, 1, 3, 2, common::decompress_rle_16bpp, common::compress_rle_16bpp_stream},
        {24, 1, 4, 3, common::decompress_rle_24bpp, common::compress_rle_24bpp_stream},
        {32, 1, 6, 4, common::decompress_rle_32bpp, common::compress_rle_32bpp_stream},
    };
    // Three rows of 20 pixels: runs of 1 to 21 (some crossing a row end), white among them.
    const std::uint32_t width = 20, height = 3;
    for (const auto &k : kinds) {
        px raw;
        // Seeding with the depth makes the data repeatable and different for each depth.
        std::uint32_t state = k.bpp;
        while (raw.size() < std::size_t{width} * height * k.bytes) {
            state = state * 1103515245 + 12345;
            const std::uint32_t run = 1 + (state >> 16) % 21;
            for (std::uint32_t i = 0; i < run; i++) {
                for (std::uint32_t b = 0; b < k.bytes; b++) {
                    // The state stays the same throughout a run, so its pixels are equal. When it
                    // divides by five the whole pixel is white, which matters for the masks.
                    raw.push_back(state % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(state >> (8 * b + 3)));
                }
            }
        }
        // The last run may go past the 60th pixel; the surplus is cut off.
        raw.resize(std::size_t{width} * height * k.bytes);
        common::ro_buf_stream in(raw.data(), raw.size());
        common::wo_growable_buf_stream out;
        std::uint64_t packed_size = 0;
        ASSERT_TRUE(k.encode(in, &out, packed_size));
        const std::string content = out.content();
        const px packed(content.begin(), content.end());
        // Both ends are included: a cut of 0 decodes no data at all and must match rows of zeros,
        // and the last cut is the complete data.
        for (std::size_t cut = 0; cut <= packed.size(); cut++) {
            const px data(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
            px whole(raw.size(), 0);
            // Goes in as the room available and comes back as the number of bytes produced.
            std::uint64_t produced = whole.size();
            k.decode(data.data(), data.size(), whole.data(), produced);
            // Clears everything past the reported count, so that bytes of a pixel cut in half
            // cannot enter the expected rows.
            std::fill(whole.begin() + static_cast<std::ptrdiff_t>(produced), whole.end(), 0);
            for (const bool mask : {false, true}) {
                SCOPED_TRACE(std::to_string(k.bpp) + " bpp, type " + std::to_string(k.type) + ", " +
                    std::to_string(cut) + " bytes" + (mask ? ", mask" : ""));
                const decoded direct =
                    decode(*m.fbs, data, header_of(width, height, k.bpp, k.colour, k.type, data.size()), mask, k.type);
                const decoded rows =
                    decode(*m.fbs, whole, header_of(width, height, k.bpp, k.colour, 0, whole.size()), mask, 0);
                // Runs that end early are not an error, unlike plain rows with too little data,
                // which are refused.
                EXPECT_TRUE(direct.ok);
                EXPECT_TRUE(direct.pixels == rows.pixels);
            }
        }
    }
}

// A stored bitmap loads into room for its rows, or for all its runs give when they give more:
// runs that cover fewer bytes than the rows load as zeros past them, even into a block whose
// memory held another bitmap's pixels; runs or a literal reaching past the rows make the block
// as large as all of them.
TEST(fbs_load, the_block_holds_the_rows_or_all_the_runs_give) {
    fbs_machine m(epoc94);
    m.fbs->init();
    // 8-bit bitmaps of 64 x 64 (4096 bytes of rows).
    const auto runs_of = [](std::size_t full_runs, const px &tail) {
        px runs;
        for (std::size_t i = 0; i < full_runs; i++) {
            runs.insert(runs.end(), {127, 0x42});
        }
        runs.insert(runs.end(), tail.begin(), tail.end());
        return runs;
    };
    // 0x80 is -128 as a signed byte and announces 128 literal bytes, the longest literal.
    px literal = {0x80};
    literal.insert(literal.end(), 128, 0x44);
    // The expected size is the larger of the rows and what the runs give, rounded up to a multiple
    // of four: 100 bytes still load as 4096, 4096 + 100 as 4196, and 4096 + 1 as 4100.
    struct {
        px runs;
        std::uint64_t size;
        // The bytes the runs give; zeros follow up to the size.
        px given;
    } cases[] = {
        {{99, 0x42}, 4096, px(100, 0x42)},
        {runs_of(32, {}), 4096, px(4096, 0x42)},
        {runs_of(32, {99, 0x43}), 4196, [] {
             px given(4096, 0x42);
             given.insert(given.end(), 100, 0x43);
             return given;
         }()},
        {runs_of(32, {0, 0x43}), 4100, [] {
             px given(4096, 0x42);
             given.push_back(0x43);
             return given;
         }()},
        {runs_of(31, [&literal] {
             // After 31 full runs (3968 bytes) and this run of 100, the output stands at 4068, so
             // the literal starts 28 bytes before the end of the rows and reaches 100 bytes past
             // it, to 4196.
             px tail = {99, 0x43};
             tail.insert(tail.end(), literal.begin(), literal.end());
             return tail;
         }()),
            4196, [] {
                px given(3968, 0x42);
                given.insert(given.end(), 100, 0x43);
                given.insert(given.end(), 128, 0x44);
                return given;
            }()},
    };
    for (const auto &c : cases) {
        // Room for the 20-byte file header and the 40-byte bitmap header. The runs are appended
        // behind them.
        std::vector<std::uint8_t> file(20 + 40);
        // Holds the vector by reference and asks for its data at each call, so it still works
        // after the insertions below have moved the storage.
        const auto put = [&file](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
        put(0, loader::mbm_file::uid_file);
        put(4, loader::mbm_file::uid_multi_bitmap);
        // The ten words are the record size, header length, width, height, two sizes in twips,
        // depth, colour flag, palette size and compression, here type 1. The record size counts
        // the runs without the padding added later.
        const std::uint32_t header[10] = {static_cast<std::uint32_t>(40 + c.runs.size()), 40, 64, 64, 0, 0, 8, 0, 0, 1};
        std::memcpy(file.data() + 20, header, sizeof(header));
        file.insert(file.end(), c.runs.begin(), c.runs.end());
        file.resize((file.size() + 3) & ~std::size_t{3});
        // Must come before the trailer is appended, while the file's size is still the trailer's
        // offset: 60 + 2 bytes in the first case, padded to 64.
        put(16, static_cast<std::uint32_t>(file.size()));
        // The trailer is two little-endian words: one bitmap, starting at offset 20.
        file.insert(file.end(), {1, 0, 0, 0, 20, 0, 0, 0});
        // The second load may get the block that the first one filled with 0xAB and freed, so
        // zeros past the runs have to be written by the load itself.
        for (int round = 0; round < 2; round++) {
            common::ro_buf_stream stream(file.data(), file.size());
            loader::mbm_file mbm(&stream);
            ASSERT_TRUE(mbm.do_read_headers());
            std::uint64_t size = 0;
            bitmap_load_result result{};
            std::uint8_t *data = m.fbs->load_bitmap_data(mbm, 0, size, result);
            ASSERT_NE(data, nullptr);
            // Has to stop the test on a mismatch: the two comparisons below read up to this size,
            // and the subtraction would wrap if it were smaller than the given bytes.
            ASSERT_EQ(size, c.size) << c.runs.size() << " bytes of runs";
            EXPECT_EQ(px(data, data + c.given.size()), c.given);
            EXPECT_EQ(px(data + c.given.size(), data + size), px(size - c.given.size(), 0));
            // Dirty the block before it goes back, for the next round to take it again.
            std::memset(data, 0xAB, static_cast<std::size_t>(size));
            // The result says which allocator the block came from, and it must go back to that
            // one. In the large chunk the allocation begins with a header before the data, so the
            // pointer is moved back over it first.
            if (result == bitmap_load_result::large_chunk) {
                m.fbs->free_large_data(data - m.fbs->large_data_header_size);
            } else {
                m.fbs->free_general_data(data);
            }
        }
    }
}

TEST(fbs_decode, mask_merging) {
    std::uint8_t dest[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t mask[8] = {80, 160, 240, 10, 0, 0, 0, 255};
    // The first mask pixel's grey, weighted 2, 5 and 1 in eighths: (160 + 800 + 240) >> 3 = 150.
    // The merge below inverts it, so the alpha becomes 105; the second pixel is black and becomes
    // 255.
    const std::uint8_t l = static_cast<std::uint8_t>((2 * 80 + 5 * 160 + 240) >> 3);
    epoc::merge_mask_into_alpha(dest, mask, 2, 1, 1, 1);
    EXPECT_EQ(dest[3], 255 - l);
    EXPECT_EQ(dest[7], 255);
    // Here the alpha is the mask's first byte, taken as it is. Each merge overwrites the alpha of
    // the one before, so the three checks do not depend on each other.
    epoc::merge_mask_into_alpha(dest, mask, 2, 1, 4, 0);
    EXPECT_EQ(dest[3], 80);
    // Here the alpha is 255 less the mask's fourth byte: 255 - 10 = 245 for the first pixel and
    // 255 - 255 = 0 for the second. The colour bytes stay untouched by all three merges.
    epoc::merge_mask_into_alpha(dest, mask, 2, 1, 2, 0);
    EXPECT_EQ(dest[3], 245);
    EXPECT_EQ(dest[7], 0);
    EXPECT_EQ(dest[0], 1);
}

} // namespace
} // namespace ulmaro::test

namespace ulmaro::test {
namespace {

TEST(fbs_bmp, grey_bitmap_opens_in_pil_and_other_depths_write_nothing) {
    fbs_machine m(epoc94);
    fbsbitmap_create_info info;
    info.width = 5;
    info.height = 2;
    info.display_mode = 4;
    fbsbitmap *bmp = m.fbs->create_bitmap(info, true, true, true);
    ASSERT_NE(bmp, nullptr);
    std::uint8_t *pixels = bmp->bitmap->data_pointer(*m.fbs);
    // Rows of five grey bytes are stored eight bytes wide, so 16 values fill both rows and their
    // padding. The second row starts at index 8 with the value 80, and the padding values 50, 60
    // and 70 must not reach the file.
    for (int i = 0; i < 16; i++) {
        pixels[i] = static_cast<std::uint8_t>(10 * i);
    }
    const std::string path = m.root / "grey.bmp";
    ASSERT_TRUE(epoc::save_bitmap_as_bmp(path, bmp->bitmap, m.fbs->large_chunk_base, epoc94));
    const std::vector<std::uint8_t> file = read_host_file(path);
    // 54 bytes of headers and two rows of 16: five pixels of three bytes, plus one byte to reach a
    // multiple of four.
    ASSERT_EQ(file.size(), 54u + 32u);
    // Rows of 15 grey bytes and one zero byte, top row first.
    EXPECT_EQ(file[54], 0);
    EXPECT_EQ(file[54 + 14], 40);
    EXPECT_EQ(file[54 + 15], 0);
    EXPECT_EQ(file[54 + 16], 80);
    // Starts as a failure, so the check below cannot pass on a status that was never set.
    int status = -1;
    // Pillow reads the file independently of the code that wrote it. Finding 80 at (0, 1) also
    // proves that the headers declare the rows as top-down, since bitmap files are otherwise read
    // from the bottom row up. Error output is joined in, so a failure shows the reason.
    const std::string seen = run_command("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
        "'); print(im.size, im.mode, im.getpixel((4, 0)), im.getpixel((0, 1)))\" 2>&1", &status);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_EQ(seen, "(5, 2) RGB (40, 40, 40) (80, 80, 80)\n");

    info.display_mode = 12;
    fbsbitmap *deep = m.fbs->create_bitmap(info, true, true, true);
    const std::string refused = m.root / "deep.bmp";
    EXPECT_FALSE(epoc::save_bitmap_as_bmp(refused, deep->bitmap, m.fbs->large_chunk_base, epoc94));
    // The refusal must come before the file is created, or an empty one would be left behind.
    EXPECT_FALSE(std::filesystem::exists(refused));
    // This bitmap was saved without trouble above, so compression alone is now the reason for the
    // refusal.
    bmp->bitmap->header.compression = 1;
    EXPECT_FALSE(epoc::save_bitmap_as_bmp(refused, bmp->bitmap, m.fbs->large_chunk_base, epoc94));
}

} // namespace
} // namespace ulmaro::test

namespace ulmaro::test {
namespace {

// Every mode and run-length type against decode_reference.py, which reads each stored layout
// on its own; the last case's data is over 4 MiB, so it takes the stream path.
TEST(fbs_decode, every_mode_and_type_as_the_reference_reads_them) {
    fbs_machine m(epoc94);
    const std::string folder = m.host(drive_c, "decode");
    std::filesystem::create_directories(folder);
    {
        // The inner block closes the stream, which writes out its buffer, before the script below
        // opens the file.
        std::ofstream palette(folder + "/palette.bin", std::ios::binary);
        const auto entries = m.fbs->default_palette();
        // 1024 bytes are 256 entries of four bytes, the palette the server itself decodes with, so
        // both sides look up the same colours.
        palette.write(reinterpret_cast<const char *>(entries.data()), 1024);
    }
    int status = -1;
    const std::string output = run_command(std::string("python3 ") + ULMARO_SOURCE_DIR +
        "/tests/services/fbs/decode_reference.py --out " + folder + " --palette " + folder + "/palette.bin 2>&1",
        &status);
    // Nothing can be compared without the script's files, so the test ends here and shows the
    // script's output.
    ASSERT_EQ(status, 0) << output;
    std::ifstream cases(folder + "/cases.txt");
    std::string name;
    std::uint32_t width = 0, height = 0, bpp = 0, colour = 0, compression = 0, mask = 0;
    int seen = 0;
    // Each case is seven fields separated by white space. Reading stops at the end of the file or
    // at the first field that does not parse.
    while (cases >> name >> width >> height >> bpp >> colour >> compression >> mask) {
        SCOPED_TRACE(name + (mask ? " as a mask" : ""));
        const std::vector<std::uint8_t> stored = read_host_file(folder + "/" + name + ".stored");
        // The mask value is part of the expected file's name but not of the stored file's, so one
        // stored bitmap can serve both ways of reading it.
        const std::vector<std::uint8_t> expected =
            read_host_file(folder + "/" + name + "." + std::to_string(mask) + ".rgba");
        const loader::sbm_header h = header_of(width, height, bpp, colour, compression, stored.size());
        const decoded d = decode(*m.fbs, stored, h, mask != 0, compression);
        EXPECT_TRUE(d.ok);
        EXPECT_TRUE(d.pixels == expected);
        seen++;
    }
    // With a missing or empty case list the loop would compare nothing and the test would pass;
    // the count prevents that.
    EXPECT_GT(seen, 0);
}

} // namespace
} // namespace ulmaro::test
