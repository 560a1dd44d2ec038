/*
 * Checks the run-length codecs for pixels of one to four bytes, and the decoder for 12-bit words,
 * against fixed bytes and against each other. Tables of function pointers let a case pick its
 * codec by bytes per pixel. A header byte up to 0x7F repeats the next pixel header + 1 times; one
 * from 0x80 up copies the next 256 - header pixels as they are. A buffer decoder takes the room
 * through its size argument and returns the byte count in it.
 */
#include "common/rle.h"

#include "test_support.h"

#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

using bytes = std::vector<std::uint8_t>;
using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
using stream_decoder = void (*)(ro_stream &, wo_stream &);
using stream_encoder = bool (*)(ro_stream &, wo_stream *, std::uint64_t &);

// Indexed by bytes per pixel less one, so the order must stay 8, 16, 24, 32 here and in the two
// tables below.
const buffer_decoder buffer_decoders[] = {
    decompress_rle_8bpp, decompress_rle_16bpp, decompress_rle_24bpp, decompress_rle_32bpp};
const stream_decoder stream_decoders[] = {
    decompress_rle_8bpp_stream, decompress_rle_16bpp_stream, decompress_rle_24bpp_stream, decompress_rle_32bpp_stream};
const stream_encoder encoders[] = {
    compress_rle_8bpp_stream, compress_rle_16bpp_stream, compress_rle_24bpp_stream, compress_rle_32bpp_stream};

// size goes in as the room and comes back as the bytes produced, to which the vector is then cut.
// s is 1 to 4.
bytes decode_buffer(int s, const bytes &in, std::uint64_t room) {
    bytes out(room);
    std::uint64_t size = room;
    buffer_decoders[s - 1](in.data(), in.size(), out.data(), size);
    out.resize(size);
    return out;
}

bytes encode(int s, const bytes &in, bool &ok, std::uint64_t &size) {
    ro_buf_stream src(in.data(), in.size());
    wo_growable_buf_stream dst;
    ok = encoders[s - 1](src, &dst, size);
    // Held in a local so that begin and end belong to the same object.
    const auto c = dst.content();
    return {c.begin(), c.end()};
}

bytes repeat(std::size_t n, std::uint8_t v) {
    return bytes(n, v);
}

} // namespace

// In the first case 0x02 repeats 0x41 three times and 0xFE copies 256 - 254 = 2 bytes. Only whole
// pixels are written: a 3-byte pixel gives nothing in 2 bytes of room, and two 4-byte pixels give
// one in 6.
TEST(rle, decodes_byte_runs) {
    struct {
        int s;
        bytes in;
        std::uint64_t room;
        bytes out;
    } cases[] = {
        {1, {0x02, 0x41, 0xFE, 0x42, 0x43}, 100, {0x41, 0x41, 0x41, 0x42, 0x43}},
        {1, {0x05, 0x41}, 3, {0x41, 0x41, 0x41}},
        {1, {0x7F, 0x41}, 1000, repeat(128, 0x41)},
        {2, {0x01, 0x12, 0x34, 0xFF, 0x56, 0x78}, 100, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},
        {3, {0x00, 1, 2, 3}, 2, {}},
        {4, {0x01, 1, 2, 3, 4}, 6, {1, 2, 3, 4}},
        // Runs cut by the end of the source stop there.
        {1, {0xFC, 0x41, 0x42}, 100, {0x41, 0x42}},
        {2, {0x03, 0x41}, 100, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decode_buffer(c.s, c.in, c.room), c.out) << test::to_hex(c.in.data(), c.in.size());
    }
    bytes literal = {0x80};
    for (int i = 0; i < 128; i++) {
        literal.push_back(static_cast<std::uint8_t>(i));
    }
    const auto out = decode_buffer(1, literal, 1000);
    EXPECT_EQ(out, bytes(literal.begin() + 1, literal.end()));

    // A null destination counts against the room given.
    std::uint64_t size = 1000;
    decompress_rle_8bpp(literal.data(), literal.size(), nullptr, size);
    EXPECT_EQ(size, 128u);
}

// A decode tells whether it used up its source within the room; when it did, its size is what
// counting gives, and a cut run or literal (or source left over) is never reported so.
TEST(rle, decodes_tell_whether_the_source_was_used_up) {
    struct {
        int s;
        bytes in;
        std::uint64_t room;
        bool whole;
    } cases[] = {
        {1, {0x02, 0x41, 0xFE, 0x42, 0x43}, 5, true},
        {1, {0x02, 0x41, 0xFE, 0x42, 0x43}, 100, true},
        {1, {0x02, 0x41, 0xFE, 0x42, 0x43}, 4, false},
        {1, {0x02, 0x41, 0xFE, 0x42, 0x43}, 2, false},
        {1, {0x02, 0x41, 0x00, 0x42}, 3, false},
        {3, {0x01, 1, 2, 3}, 5, false},
        {3, {0x01, 1, 2, 3}, 6, true},
        // The source ends inside a pixel or a literal: counting stops there too.
        {2, {0x00, 0x12, 0x03, 0x41}, 100, true},
        {1, {0xFC, 0x41, 0x42}, 2, true},
    };
    for (const auto &c : cases) {
        using whole_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &, bool &);
        const whole_decoder decoders[] = {decompress_rle_8bpp, decompress_rle_16bpp, decompress_rle_24bpp};
        bytes out(c.room);
        std::uint64_t size = c.room;
        // Starts as the wrong answer, so the check fails if the decoder leaves it unset.
        bool whole = !c.whole;
        decoders[c.s - 1](c.in.data(), c.in.size(), out.data(), size, whole);
        EXPECT_EQ(whole, c.whole) << test::to_hex(c.in.data(), c.in.size()) << " into " << c.room;
        // The largest value serves as unlimited room, so the call with a null destination counts
        // the full output.
        std::uint64_t counted = ~std::uint64_t{0};
        buffer_decoders[c.s - 1](c.in.data(), c.in.size(), nullptr, counted);
        if (whole) {
            EXPECT_EQ(size, counted);
        }
    }
    const bytes words = {0xBC, 0x3A, 0x01, 0x00};
    // The two words give 4 + 1 = 5 values of two bytes, so 10 bytes suffice; 8 hold the first run
    // and leave the second word over.
    for (const std::uint64_t room : {std::uint64_t{10}, std::uint64_t{100}, std::uint64_t{8}}) {
        bytes out(room);
        std::uint64_t size = room;
        bool whole = false;
        decompress_rle_12bpp(words.data(), words.size(), out.data(), size, whole);
        EXPECT_EQ(whole, room >= 10) << room;
    }
}

// A little-endian word holds the repeat count less one in its top four bits and the value in the
// other twelve: 0x3ABC gives 0x0ABC four times, stored as BC 0A.
TEST(rle, decodes_twelve_bit_words) {
    const bytes in = {0xBC, 0x3A, 0x01, 0x00};
    std::uint64_t size = 100;
    bytes out(100);
    decompress_rle_12bpp(in.data(), in.size(), out.data(), size);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 10), (bytes{0xBC, 0x0A, 0xBC, 0x0A, 0xBC, 0x0A, 0xBC, 0x0A, 0x01, 0x00}));
    size = 4;
    decompress_rle_12bpp(in.data(), in.size(), out.data(), size);
    EXPECT_EQ(size, 4u);

    ro_buf_stream src(in.data(), in.size());
    wo_growable_buf_stream dst;
    decompress_rle_12bpp_stream(src, dst);
    // The shorter decode left BC 0A BC 0A at the start of out. The explicit length 6 keeps the
    // final zero byte in the string.
    EXPECT_EQ(dst.content(), std::string(out.begin(), out.begin() + 4) + std::string("\xBC\x0A\xBC\x0A\x01\x00", 6));
}

TEST(rle, stream_decoders_match_buffer_decoders) {
    for (int s = 1; s <= 4; s++) {
        for (std::uint32_t seed = 0; seed < 40; seed++) {
            // The length is a multiple of s, so no pixel is incomplete and the encoder must
            // succeed. Seed 39 gives 508 pixels, more than one header can cover.
            auto pixels = test::random_bytes(s * (1 + seed * 13), seed, seed % 2 ? 3 : 256);
            bool ok;
            std::uint64_t size;
            const auto packed = encode(s, pixels, ok, size);
            ASSERT_TRUE(ok);
            EXPECT_EQ(decode_buffer(s, packed, pixels.size()), pixels);
            ro_buf_stream src(packed.data(), packed.size());
            wo_growable_buf_stream grow;
            stream_decoders[s - 1](src, grow);
            EXPECT_EQ(grow.content(), std::string(pixels.begin(), pixels.end()));

            // A fixed destination takes what fits.
            bytes room(pixels.size() / 2 + 1);
            ro_buf_stream src2(packed.data(), packed.size());
            wo_buf_stream fixed(room.data(), room.size());
            stream_decoders[s - 1](src2, fixed);
            // This room can end inside a pixel: with s = 4 and seed 0 it is 3 bytes, and the
            // stream must hold the first 3 of the pixel's 4, where the buffer decoder would write
            // none.
            EXPECT_TRUE(std::equal(room.begin(), room.end(), pixels.begin()));
        }
    }
}

// A lone pair makes no run: in A B C C D one literal ends after the first C and another takes C D.
// The 300 equal bytes need runs of 128, 128 and 44, hence 0x7F, 0x7F and 0x2B.
TEST(rle, encodes_runs) {
    bytes all_differ;
    for (int i = 0; i < 200; i++) {
        all_differ.push_back(static_cast<std::uint8_t>(i));
    }
    struct {
        int s;
        bytes in;
        bytes head;
        std::uint64_t size;
    } cases[] = {
        {1, {'A', 'A', 'A', 'B'}, {0x02, 0x41, 0xFF, 0x42}, 4},
        {1, {'A', 'B', 'C', 'C', 'D'}, {0xFD, 0x41, 0x42, 0x43, 0xFE, 0x43, 0x44}, 7},
        {1, repeat(300, 'x'), {0x7F, 'x', 0x7F, 'x', 0x2B, 'x'}, 6},
        {1, all_differ, {0x80, 0}, 202},
        {2, {1, 2, 1, 2, 1, 2}, {0x02, 1, 2}, 3},
    };
    for (const auto &c : cases) {
        bool ok;
        std::uint64_t size = 0;
        const auto out = encode(c.s, c.in, ok, size);
        EXPECT_TRUE(ok);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(out.size(), c.size);
        ASSERT_GE(out.size(), c.head.size());
        EXPECT_EQ(bytes(out.begin(), out.begin() + c.head.size()), c.head);

        ro_buf_stream src(c.in.data(), c.in.size());
        std::uint64_t counted = 0;
        EXPECT_TRUE(encoders[c.s - 1](src, nullptr, counted));
        EXPECT_EQ(counted, c.size);
    }
    bool ok;
    std::uint64_t size;
    const auto out = encode(1, all_differ, ok, size);
    // The 200 bytes split into literals of 128 and 72; the second header comes after 1 + 128 bytes
    // and is 256 - 72 = 0xB8.
    EXPECT_EQ(out[129], 0xB8);

    // Two whole 16-bit pixels and an odd byte.
    const bytes odd = {1, 2, 3, 4, 5};
    // The odd byte makes the encode report failure, yet the whole pixels before it are in the
    // output.
    const auto packed = encode(2, odd, ok, size);
    EXPECT_FALSE(ok);
    EXPECT_EQ(packed, (bytes{0xFE, 1, 2, 3, 4}));
    ro_buf_stream src(odd.data(), odd.size());
    // Counting does not report the odd byte: it succeeds with the 5 bytes the two whole pixels
    // take.
    EXPECT_TRUE(compress_rle_16bpp_stream(src, nullptr, size));
    EXPECT_EQ(size, 5u);
}
