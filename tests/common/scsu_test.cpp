/*
 * Checks the SCSU expander and compressor on fixed sequences and, through uconv, against ICU in
 * both directions. The codecs handle UTF-16LE bytes, so the helpers convert to and from
 * std::u16string and start from a fresh state on each call. Both codecs stop when the room is used
 * up, and given a null destination they return the size the output would take.
 */
#include "common/scsu.h"

#include "test_support.h"

#include <string>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

using bytes = std::vector<std::uint8_t>;

using test::uconv;
using test::utf16le;

// Joins two bytes low half first, so 2D 4E becomes U+4E2D. The test i + 1 < size drops an odd last
// byte and also holds for an empty vector, where size - 1 would wrap.
std::u16string from_utf16le(const bytes &b) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        out += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    }
    return out;
}

std::u16string expand(const bytes &in, std::size_t &consumed, std::size_t room = 1 << 20) {
    scsu_state state;
    bytes out(room);
    // In: the bytes available. Out: the bytes the expander used, which is fewer when it stops
    // early.
    consumed = in.size();
    const auto n = scsu_expander::expand(state, in.data(), consumed, out.data(), room);
    out.resize(n);
    return from_utf16le(out);
}

bytes compress(const std::u16string &text, std::size_t room = 1 << 20) {
    scsu_state state;
    const auto in = utf16le(text);
    // The extra byte keeps data() from being null when room is 0; a null destination would make
    // the compressor count instead of stopping at once.
    bytes out(room + 1);
    const auto n = scsu_compressor::compress(state, in.data(), in.size(), out.data(), room);
    out.resize(n);
    return out;
}

// Texts in many scripts; the supplementary characters are written as surrogate pairs.
const std::u16string samples[] = {
    u"Plain ASCII text, with punctuation: 1+2=3.\n\tTabbed line\r\n",
    u"Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e, na\u00efve fa\u00e7ade, \u00c5ngstr\u00f6m, \u00df",
    u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451",
    u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5",
    u"\u4e2d\u6587\u6587\u672c\u6d4b\u8bd5\uff0c\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
    u"\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8 \uc785\ub2c8\ub2e4",
    u"\U0001F600 \U0001D11E \U00020000 mixed \U0001F680 with ASCII",
    u"Mixed: abc \u0416\u0417 \u4e2d def \u00e9 \u3042\u3044 \uff76\uff77 \u0e01\u0e02 \u05d0\u05d1 \u0627\u0644",
    u"\u0001\u0002 control \u0007 and private \ue000\ue123\uf2ff\uf8ff and \ufeff\ufffd",
};

} // namespace

// A tag cut off by the end of the input is not consumed: 41 0E 20 uses only the 41. Reserved
// bytes, 0C in single-byte mode and F2 in Unicode mode, stop the expander before them. After the
// quote tag 03, a byte below 0x80 reads static window 2 (0x0100 + 0x41) and one above reads
// dynamic window 2 (0x0400 + 0x01). In 1C 08 the window offset is 8 * 0x80 = 0x0400, so 96 gives
// U+0416.
TEST(scsu_expander, tags_and_windows) {
    struct {
        bytes in;
        std::u16string out;
        std::size_t consumed;
    } cases[] = {
        {{0x41, 0x42}, u"AB", 2},
        {{0x80}, u"\u0080", 1},
        {{0x12, 0x80}, u"\u0400", 2},
        {{0x0F, 0x4E, 0x2D}, u"\u4e2d", 3},
        {{0x0E, 0x20, 0xAC}, u"\u20ac", 3},
        {{0x0C}, u"", 0},
        {{0x41, 0x0E, 0x20}, u"A", 1},
        {{0x41, 0x1A}, u"A", 1},
        {{0x0F, 0x4E}, u"", 1},
        {{0x0B, 0x20, 0x00, 0x80}, u"\U00010000", 4},
        {{0x03, 0x41, 0x03, 0x81}, u"\u0141\u0401", 4},
        {{0x1C, 0x08, 0x96, 0x0F, 0xE4, 0x97}, u"\u0416\u0417", 6},
        {{0x0F, 0xF0, 0xE0, 0x00, 0xF2, 0x41}, u"\ue000", 4},
        {{0x0F, 0xF1, 0x20, 0x00, 0x81}, u"\U00010001", 5},
    };
    for (const auto &c : cases) {
        std::size_t consumed;
        EXPECT_EQ(expand(c.in, consumed), c.out) << test::to_hex(c.in.data(), c.in.size());
        EXPECT_EQ(consumed, c.consumed) << test::to_hex(c.in.data(), c.in.size());
    }

    // A second call starts in single-byte mode again, keeping the windows.
    scsu_state state;
    bytes out(16);
    const bytes first = {0x0F, 0x4E, 0x2D};
    const bytes second = {0x4E, 0x2D, 0x80};
    std::size_t n = first.size();
    EXPECT_EQ(scsu_expander::expand(state, first.data(), n, out.data(), out.size()), 2u);
    // Sets the window by hand so that 80 must give U+0400. If Unicode mode had lasted from the
    // first call, 4E 2D would again be one character, not N and a hyphen.
    state.active_offset = 0x0400;
    n = second.size();
    EXPECT_EQ(scsu_expander::expand(state, second.data(), n, out.data(), out.size()), 6u);
    EXPECT_EQ(from_utf16le(bytes(out.begin(), out.begin() + 6)), u"N-\u0400");
}

TEST(scsu_expander, room_and_counting) {
    const bytes in = {0x41, 0x42, 0x43, 0x0B, 0x20, 0x00, 0x80};
    std::size_t consumed;
    EXPECT_EQ(expand(in, consumed, 4), u"AB");
    EXPECT_EQ(consumed, 2u);
    // The room ends inside a surrogate pair: its first half stays.
    EXPECT_EQ(expand(in, consumed, 8), u"ABC\xd800");

    scsu_state state;
    std::size_t length = in.size();
    // Three characters of 2 bytes and one surrogate pair of 4 make 10; the room of 0 does not
    // limit a count.
    EXPECT_EQ(scsu_expander::expand(state, in.data(), length, nullptr, 0), 10u);
    EXPECT_EQ(length, in.size());
}

TEST(scsu_expander, decodes_what_icu_encoded) {
    for (const auto &text : samples) {
        const auto encoded = uconv("utf-16le", "scsu", utf16le(text));
        // Without output from uconv there is nothing to compare, so the test ends here.
        ASSERT_FALSE(encoded.empty());
        std::size_t consumed;
        EXPECT_EQ(expand(encoded, consumed), text) << test::to_hex(encoded.data(), encoded.size());
        EXPECT_EQ(consumed, encoded.size());
    }
}

// Cyrillic needs one tag, 12, and then 0x80 + (0x0416 - 0x0400) = 0x96. U+0001 has the value of a
// tag, so it is quoted with 01.
TEST(scsu_compressor, fixed_outputs) {
    struct {
        std::u16string text;
        bytes out;
    } cases[] = {
        {u"ABC", {0x41, 0x42, 0x43}},
        {u"\u0416\u0417\u0418\u0419", {0x12, 0x96, 0x97, 0x98, 0x99}},
        {u"\u4e00\u4e01\u4e02\u4e03", {0x0F, 0x4E, 0x00, 0x4E, 0x01, 0x4E, 0x02, 0x4E, 0x03}},
        {u"\u0001", {0x01, 0x01}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compress(c.text), c.out);
    }
}

// SCSU allows several encodings of one text, so the bytes are not compared with ICU's; what counts
// is that ICU and the expander here both get the text back.
TEST(scsu_compressor, icu_decodes_our_output) {
    for (const auto &text : samples) {
        const auto ours = compress(text);
        EXPECT_EQ(from_utf16le(uconv("scsu", "utf-16le", ours)), text) << test::to_hex(ours.data(), ours.size());
        std::size_t consumed;
        EXPECT_EQ(expand(ours, consumed), text);

        scsu_state state;
        const auto in = utf16le(text);
        EXPECT_EQ(scsu_compressor::compress(state, in.data(), in.size(), nullptr, 0), ours.size());
    }
}

TEST(scsu_compressor, stops_when_the_room_is_used_up) {
    const std::u16string text = u"\u0416\u0417\u0418\u0419 more text";
    const auto full = compress(text);
    for (std::size_t room = 0; room < full.size(); room++) {
        const auto part = compress(text, room);
        // The output may stay below the room, but what is written must be a prefix of the full
        // output.
        EXPECT_LE(part.size(), room);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
    }
}
