// The shared parts of the font adapters: the run-length glyph encoding (against a decoder
// written in Python from the layout), shaping, and the factory.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "services/fbs/adapter/font_adapter.h"
#include "support/captured_log.h"
#include "support/command_output.h"

namespace ulmaro::epoc::adapter {
namespace {

// The encoded bits as a 0/1 string in stream order.
std::string bits_of(const std::uint32_t *words, std::uint64_t count) {
    // Bit k is bit k % 32 of word k / 32, counted from the least significant: k = 33 is the second
    // lowest bit of the second word. A multi-bit number in the stream therefore reads lowest bit
    // first, so the text "0100" is 2.
    std::string s;
    for (std::uint64_t k = 0; k < count; k++) {
        s += ((words[k / 32] >> (k % 32)) & 1) ? '1' : '0';
    }
    return s;
}

// Packs rows given as 0/1 text.
std::vector<std::uint32_t> pack(const std::vector<std::string> &rows) {
    // The first row sets the width, and the other rows must be at least as long. Rows follow each
    // other with no padding: in a bitmap 3 wide, column 1 of row 2 is bit 7. One word more than
    // needed is allocated, so even a bitmap of width 0 has a word that can be read.
    const std::size_t width = rows.empty() ? 0 : rows[0].size();
    std::vector<std::uint32_t> out((rows.size() * width + 31) / 32 + 1, 0);
    for (std::size_t y = 0; y < rows.size(); y++) {
        for (std::size_t x = 0; x < width; x++) {
            if (rows[y][x] == '1') {
                const std::size_t k = y * width + x;
                out[k / 32] |= 1u << (k % 32);
            }
        }
    }
    return out;
}

// Encodes rows given as text and returns the stream as text, with its length in bit_count. The
// output has one word beyond the size the encoder's own bound asks for, while the check below
// still holds the stream to the bound itself.
std::string encode(const std::vector<std::string> &rows, std::uint64_t &bit_count) {
    const auto in = pack(rows);
    const std::int32_t w = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
    const std::int32_t h = static_cast<std::int32_t>(rows.size());
    std::vector<std::uint32_t> out(encoded_glyph_buffer_words(w, h) + 1, 0);
    bit_count = encode_glyph_bitmap(in.data(), w, h, out.data());
    EXPECT_LE(bit_count, encoded_glyph_buffer_words(w, h) * 32);
    return bits_of(out.data(), bit_count);
}

TEST(glyph_encoding, examples) {
    std::uint64_t n = 0;
    // One distinct run of one row.
    EXPECT_EQ(encode({"1"}, n), "1" "1000" "1");
    // The six bits would fit in one byte; the size is 4 because it is counted in whole 32-bit
    // words.
    EXPECT_EQ(encoded_glyph_bytes(n), 4);
    // A repeated run of two rows, then a distinct run of one.
    EXPECT_EQ(encode({"101", "101", "010"}, n), "0" "0100" "101" "1" "1000" "010");
    // Two runs, each with one flag bit, four count bits and one stored row of three bits: 2 * (1 +
    // 4 + 3) = 16. The repeated run stores its row once for both of its rows.
    EXPECT_EQ(n, 16u);
    // Three different rows: a distinct run of two, then one.
    EXPECT_EQ(encode({"10", "01", "11"}, n), "1" "0100" "10" "01" "1" "1000" "11");
    // Twenty equal rows: 14, then 5 (the scan reaches the last row), then a distinct 1.
    EXPECT_EQ(encode(std::vector<std::string>(20, "11"), n),
        "0" "0111" "11" "0" "1010" "11" "1" "1000" "11");
    // Width 0: every row is equal; only run headers.
    std::uint32_t none[1] = {};
    // Two headers of five bits make the 10 bits expected. The three equal rows split into a
    // repeated run of two and a distinct run of one, as the last row is again left to a run of its
    // own.
    std::uint32_t out[2] = {};
    EXPECT_EQ(encode_glyph_bitmap(none, 0, 3, out), 10u);
    EXPECT_EQ(bits_of(out, 10), "0" "0100" "1" "1000");
}

TEST(glyph_encoding, worst_case_fits_the_buffer) {
    // 1 x 100 with alternating pairs of equal rows: every run covers exactly two rows.
    std::vector<std::string> rows;
    for (int i = 0; i < 100; i++) {
        // i / 2 changes every second row, giving 0, 0, 1, 1, 0, 0 and so on. Each pair costs five
        // header bits and one row bit, so 100 pixels become 300 bits: the buffer bound has to
        // allow for output larger than the bitmap.
        rows.push_back((i / 2) % 2 ? "1" : "0");
    }
    std::uint64_t n = 0;
    encode(rows, n);
    EXPECT_EQ(n, 50u * 6);
    EXPECT_LE(n, encoded_glyph_buffer_words(1, 100) * 32);
}

TEST(glyph_encoding, python_decoder_round_trips_random_bitmaps) {
    // The fixed seed gives the same 300 bitmaps on every run, so the index in a failure message
    // identifies one that can be made again.
    std::mt19937 rng(67);
    std::ostringstream lines;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; i++) {
        // Widths run from 0 to 64, which takes in the empty row and rows that cross a word
        // boundary. Heights run from 1 to 64, more than one run can cover.
        const int w = static_cast<int>(rng() % 65);
        const int h = 1 + static_cast<int>(rng() % 64);
        // Few distinct rows, so that repeated runs appear.
        std::vector<std::string> pool(1 + rng() % 4);
        for (auto &row : pool) {
            for (int x = 0; x < w; x++) {
                row += (rng() & 1) ? '1' : '0';
            }
        }
        std::vector<std::string> rows;
        for (int y = 0; y < h; y++) {
            rows.push_back(pool[rng() % pool.size()]);
        }
        const auto in = pack(rows);
        std::vector<std::uint32_t> out(encoded_glyph_buffer_words(w, h) + 1, 0);
        const std::uint64_t bits = encode_glyph_bitmap(in.data(), w, h, out.data());
        ASSERT_LE(bits, encoded_glyph_buffer_words(w, h) * 32);
        lines << w << ' ' << h << ' ';
        // One input line is the width, the height and the encoded words in hex, separated by
        // commas. The stream is put back to decimal after each word because the next line's width
        // and height go through it too.
        for (std::uint64_t k = 0; k < std::max<std::uint64_t>((bits + 31) / 32, 1); k++) {
            lines << (k ? "," : "") << std::hex << out[k] << std::dec;
        }
        lines << '\n';
        std::ostringstream want;
        // The packed input is what the decoder must print. With width 0 the division gives no
        // words, so the minimum of 1 makes the expected line "0", read from the spare word pack()
        // allocates.
        const std::size_t words = std::max<std::size_t>((static_cast<std::size_t>(w) * h + 31) / 32, 1);
        for (std::size_t k = 0; k < words; k++) {
            want << (k ? "," : "") << std::hex << in[k];
        }
        expected.push_back(want.str());
    }
    const std::string input = ::testing::TempDir() + "glyph_runs.txt";
    {
        // The inner block closes the file, which flushes it, before the decoder is started on it.
        std::ofstream f(input);
        f << lines.str();
    }
    std::istringstream decoded(test::command_output(std::string(ULMARO_SYSTEM_PYTHON) + " " + ULMARO_SOURCE_DIR +
        "/tests/services/fbs/glyph_decode.py < " + test::shell_quoted(input)));
    std::string line;
    for (std::size_t i = 0; i < expected.size(); i++) {
        // Stops at the first missing line, so a decoder that fails or ends early cannot pass with
        // fewer bitmaps than were sent.
        ASSERT_TRUE(std::getline(decoded, line));
        EXPECT_EQ(line, expected[i]) << "bitmap " << i;
    }
}

// Advances of 10 pixels, -1 (missing) for 'x'.
struct fixed_advance_adapter final : font_file_adapter_base {
    // The advance ignores the size asked for, so the positions the tests expect are simple sums of
    // 10.
    std::int32_t get_glyph_advance(std::uint64_t, std::uint32_t code, std::uint32_t, bool) override {
        return code == 'x' ? -1 : 10;
    }
    bool is_valid() override { return true; }
    bool vectorizable() override { return false; }
    bool get_face_attrib(std::uint64_t, face_attrib_record &) override { return false; }
    std::uint8_t *get_glyph_bitmap(std::uint64_t, std::uint32_t, std::uint32_t, std::int32_t &, std::int32_t &,
        std::int32_t &, std::uint16_t *, glyph_metrics &) override {
        return nullptr;
    }
    void free_glyph_bitmap(std::uint8_t *) override {}
    glyph_bitmap_type get_output_bitmap_type() override { return monochrome_glyph_bitmap; }
    // True for 'x' as well: the advance of -1 is the only sign this adapter gives of a missing
    // glyph.
    bool does_glyph_exist(std::uint64_t, std::uint32_t, std::uint32_t) override { return true; }
    bool measure_glyph_atlas(std::uint64_t, const std::uint32_t *, std::uint64_t, std::uint32_t,
        atlas_glyph_size *) override {
        return false;
    }
    bool get_glyph_atlas(std::uint64_t, const std::uint32_t *, std::uint64_t, std::uint32_t, std::uint8_t *,
        std::uint64_t, const atlas_position *, stbtt_packedchar *) override {
        return false;
    }
    std::uint64_t face_count() override { return 1; }
    std::optional<font_metrics> get_metrics_by_uid(std::uint64_t, std::uint32_t, std::int32_t *) override {
        return std::nullopt;
    }
    bool has_character(std::uint64_t, std::uint32_t, std::uint32_t) override { return true; }
    std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t, std::uint16_t, std::int32_t *,
        bool) override {
        return std::nullopt;
    }
};

// The shaping buffer taken apart. positions has one entry more than codes and indices: the last is
// where the pen ends.
struct shaped {
    std::vector<std::uint32_t> codes;
    std::vector<std::pair<std::int16_t, std::int16_t>> positions;
    std::vector<std::int16_t> indices;
};

// Shapes twice: the call without a buffer fills the header, whose glyph count sizes the buffer for
// the second call.
shaped shape(font_file_adapter_base &a, const std::u16string &text, std::uint32_t start, std::uint32_t end,
    shape_header &header) {
    EXPECT_TRUE(a.shape_text(0, {start, end}, text, 12, header, nullptr));
    std::vector<std::uint8_t> buffer(shaping_buffer_size(header.glyph_count));
    EXPECT_TRUE(a.shape_text(0, {start, end}, text, 12, header, buffer.data()));
    shaped s;
    const std::size_t n = static_cast<std::size_t>(header.glyph_count);
    s.codes.resize(n);
    // The buffer holds n codes of 4 bytes, n + 1 positions of two 16-bit values, then n 16-bit
    // indices starting at n * 8 + 4. For three glyphs the positions start at byte 12 and the
    // indices at byte 28.
    for (std::size_t i = 0; i <= n; i++) {
        std::int16_t p[2];
        std::memcpy(p, buffer.data() + n * 4 + i * 4, 4);
        s.positions.emplace_back(p[0], p[1]);
    }
    s.indices.resize(n);
    // With no glyphs the vectors own no memory to copy into.
    if (n != 0) {
        std::memcpy(s.codes.data(), buffer.data(), n * 4);
        std::memcpy(s.indices.data(), buffer.data() + n * 8 + 4, n * 2);
    }
    return s;
}

TEST(shape_text, lays_glyphs_by_advance_skipping_ignorables) {
    fixed_advance_adapter a;
    shape_header h;
    // 'x' has no glyph: the next one moves by 1 pixel.
    const shaped s = shape(a, u"ab\u200Dxc", 1, 5, h);
    // The range covers b, U+200D, x and c: all four count as characters, but the joiner yields no
    // glyph. The pen goes from 0 to 10 after b, to 11 after x and to 21 after c. The indices count
    // from the start of the whole text, not of the range.
    EXPECT_EQ(h.glyph_count, 3);
    EXPECT_EQ(h.char_count, 4);
    EXPECT_EQ(s.codes, (std::vector<std::uint32_t>{'b', 'x', 'c'}));
    EXPECT_EQ(s.positions, (std::vector<std::pair<std::int16_t, std::int16_t>>{{0, 0}, {10, 0}, {11, 0}, {21, 0}}));
    EXPECT_EQ(s.indices, (std::vector<std::int16_t>{1, 3, 4}));

    // A range of nothing but joiners succeeds with no glyphs, and the single end position is still
    // written.
    const shaped joiners = shape(a, u"\u200D\u200D\u200D", 0, 3, h);
    EXPECT_EQ(h.glyph_count, 0);
    EXPECT_EQ(h.char_count, 3);
    EXPECT_EQ(joiners.positions.size(), 1u);

    shape(a, u"abc", 2, 2, h);
    EXPECT_EQ(h.glyph_count, 0);
    EXPECT_EQ(h.char_count, 0);
}

TEST(shape_text, clamps_a_range_past_the_text_and_refuses_a_reversed_one) {
    fixed_advance_adapter a;
    shape_header h;
    const shaped s = shape(a, u"abc", 1, 1000, h);
    EXPECT_EQ(h.char_count, 2);
    EXPECT_EQ(s.indices, (std::vector<std::int16_t>{1, 2}));
    // With the start past the text too, the range becomes empty and the call still succeeds; only
    // a start beyond the end is refused.
    shape(a, u"abc", 900, 1000, h);
    EXPECT_EQ(h.char_count, 0);

    test::captured_log log;
    // Values no earlier call left here, so the last check shows that a refused call leaves the
    // glyph count as it was.
    h = {7, 7};
    EXPECT_FALSE(a.shape_text(0, {3, 1}, u"abcd", 12, h, nullptr));
    EXPECT_TRUE(log.has("Text start position is larger than text end position in shaping parameter!"));
    EXPECT_EQ(h.glyph_count, 7);
}

TEST(font_file_adapter_factory, kinds) {
    // Bytes that are no font: a known kind still returns an adapter, one that is not valid and has
    // no faces. A null result means an unknown kind, so callers have to ask is_valid() as well.
    const std::vector<std::uint8_t> junk(64, 0x5A);
    EXPECT_EQ(make_font_file_adapter(static_cast<font_file_adapter_kind>(0), junk), nullptr);
    EXPECT_EQ(make_font_file_adapter(static_cast<font_file_adapter_kind>(4), junk), nullptr);
    for (const auto kind : {font_file_adapter_kind::stb, font_file_adapter_kind::gdr, font_file_adapter_kind::freetype}) {
        auto a = make_font_file_adapter(kind, junk);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->is_valid());
        EXPECT_EQ(a->face_count(), 0u);
    }
}

TEST(face_attrib_record, names_are_cut_at_the_field) {
    face_attrib_record r;
    // Leaves 0x10000000. set() must keep these top bits and put the length below them: 40
    // characters are cut to 32, giving 0x10000000 | 32.
    r.full_name.header = 0x12345678u & 0xF0000000u;
    r.full_name.set(std::u16string(40, u'n'));
    EXPECT_EQ(r.full_name.text(), std::u16string(32, u'n'));
    EXPECT_EQ(r.full_name.header, 0x10000000u | 32);
    EXPECT_EQ(r.coverage[0], 0u);
}

} // namespace
} // namespace ulmaro::epoc::adapter
