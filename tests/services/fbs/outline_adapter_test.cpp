// The FreeType and stb_truetype adapters on DejaVu fonts cut with fontTools, compared with what
// fontTools and ftdump read in the same files, and on altered files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include "font_fixtures.h"
#include "services/fbs/adapter/freetype_font_adapter.h"
#include "services/fbs/adapter/stb_font_adapter.h"
#include "support/command_output.h"

namespace ulmaro::epoc::adapter {
namespace {

// Builds an adapter over the fixture's bytes in memory. The result is not checked here: a file
// whose faces were all dropped still gives an adapter, so tests ask is_valid() or face_count()
// themselves.
std::unique_ptr<font_file_adapter_base> open(font_file_adapter_kind kind, const std::string &name) {
    return make_font_file_adapter(kind, test::font_bytes(name));
}

// Narrows each UTF-16 unit to one char, which equals UTF-8 for ASCII alone; the names compared in
// this file are ASCII.
std::string utf8(const std::u16string &s) {
    return std::string(s.begin(), s.end());
}

// The value of the first "key:   value" line of ftdump's output.
std::string dump_field(const std::string &dump, const std::string &key) {
    // The key is matched wherever it first occurs, so it is passed with its colon. A missing key
    // gives an empty string, which then fails the comparison in the caller instead of throwing.
    const auto at = dump.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = dump.find_first_not_of(' ', at + key.size());
    return dump.substr(begin, dump.find('\n', begin) - begin);
}

// Fonts whose attributes are checked field by field. The serif expectation below compares against
// the name serif.ttf, so another serif font added here needs that line changed too.
const char *const described[] = {"subset.ttf", "bold.ttf", "serif.ttf", "mono.ttf"};

TEST(freetype_font_adapter, attributes_match_fonttools) {
    for (const std::string name : described) {
        SCOPED_TRACE(name);
        auto a = open(font_file_adapter_kind::freetype, name);
        ASSERT_TRUE(a->is_valid());
        ASSERT_EQ(a->face_count(), 1u);
        face_attrib_record r;
        ASSERT_TRUE(a->get_face_attrib(0, r));
        // The facts come as rows of string fields; at(0) throws when the row is missing, so a
        // fixture without facts fails the test instead of passing unchecked. Field 0 is the family
        // and field 1 the style name: "DejaVu Sans" and "Bold" must join to the full name "DejaVu
        // Sans Bold".
        const auto names = test::font_facts("name", name).at(0);
        EXPECT_EQ(utf8(r.family_name.text()), names[0]);
        EXPECT_EQ(utf8(r.full_name.text()), names[0] + " " + names[1]);
        EXPECT_EQ(r.local_full_name.text(), r.full_name.text());
        EXPECT_EQ(r.local_family_name.text(), r.family_name.text());
        // Three flags written as "1" or another string, in the order bold, italic, fixed width.
        // Comparing both sides as booleans checks that a flag is clear as well as that it is set.
        const auto style = test::font_facts("style", name).at(0);
        EXPECT_EQ((r.style & style_bold) != 0, style[0] == "1");
        EXPECT_EQ((r.style & style_italic) != 0, style[1] == "1");
        EXPECT_EQ((r.style & style_mono_width) != 0, style[2] == "1");
        EXPECT_EQ((r.style & style_serif) != 0, name == "serif.ttf");
        // The four coverage words are hexadecimal text, hence base 16; min_size below is read as
        // decimal.
        const auto coverage = test::font_facts("coverage", name).at(0);
        for (int w = 0; w < 4; w++) {
            EXPECT_EQ(r.coverage[w], std::stoul(coverage[w], nullptr, 16));
        }
        EXPECT_EQ(r.min_size, std::stoi(test::font_facts("min_size", name).at(0)[0]));

        // ftdump reads the same names.
        const std::string dump = test::command_output("ftdump " + test::shell_quoted(test::font_fixture(name)));
        EXPECT_EQ(dump_field(dump, "family:"), utf8(r.family_name.text()));
        EXPECT_EQ(dump_field(dump, "style:"), names[1]);
    }
}

TEST(outline_font_adapters, tables_match_fonttools) {
    for (const auto kind : {font_file_adapter_kind::freetype, font_file_adapter_kind::stb}) {
        auto a = open(kind, "subset.ttf");
        for (const auto &t : test::font_facts("table", "subset.ttf")) {
            SCOPED_TRACE(t[0]);
            // The expected bytes of the whole table, decoded from the hex text in the second
            // field.
            const auto want = test::font_hex(t[1]);
            // tag_of takes a five-char array, the type of a literal such as "zzzz": four tag
            // characters and a terminator. The temporary string lives until the end of this full
            // expression, so the array is still there while tag_of reads it.
            const std::uint32_t tag = test::tag_of(*reinterpret_cast<const char(*)[5]>((t[0] + '\0').c_str()));
            // The size is both input and output. With a null buffer the call only reports the
            // table's length; the second call passes that length as the capacity and gets the
            // bytes.
            std::uint32_t size = 0;
            ASSERT_TRUE(a->get_table(0, tag, nullptr, size));
            EXPECT_EQ(size, want.size());
            std::vector<std::uint8_t> got(size);
            ASSERT_TRUE(a->get_table(0, tag, got.data(), size));
            EXPECT_EQ(got, want);
            // A buffer shorter than the table takes its start.
            std::uint32_t part = 6;
            // Six bytes of capacity must come back as six bytes copied, not as the full length.
            // The comparison reads six bytes of the expected table, so the tables listed in the
            // facts have to be at least that long.
            std::vector<std::uint8_t> start(6);
            ASSERT_TRUE(a->get_table(0, tag, start.data(), part));
            EXPECT_EQ(part, 6u);
            EXPECT_TRUE(std::equal(start.begin(), start.end(), want.begin()));
        }
        // An unknown tag and a face index one past the single face must both be refused, even when
        // only the length is asked for.
        std::uint32_t size = 0;
        EXPECT_FALSE(a->get_table(0, test::tag_of("zzzz"), nullptr, size));
        EXPECT_FALSE(a->get_table(1, test::tag_of("head"), nullptr, size));
    }
    // FreeType: a buffer with size 0 reports the length and copies nothing.
    auto ft = open(font_file_adapter_kind::freetype, "subset.ttf");
    // The head table is 54 bytes long and begins with a zero byte, the top of its version number
    // 0x00010000. A copy would therefore turn the first element from 1 into 0, which makes that
    // one element enough to show that nothing was written.
    std::uint8_t untouched[4] = {1, 2, 3, 4};
    std::uint32_t size = 0;
    ASSERT_TRUE(ft->get_table(0, test::tag_of("head"), untouched, size));
    EXPECT_EQ(size, 54u);
    EXPECT_EQ(untouched[0], 1);
}

TEST(freetype_font_adapter, faces_with_broken_tables_are_dropped) {
    // With its single face dropped, the adapter has nothing left and reports itself invalid.
    EXPECT_FALSE(open(font_file_adapter_kind::freetype, "short_hmtx.ttf")->is_valid());
    // CFF outlines are not stored in a glyf table, so the check that drops broken faces must not
    // demand one. The character lookup shows that the face is usable and not merely counted.
    auto cff = open(font_file_adapter_kind::freetype, "cff.otf");
    EXPECT_TRUE(cff->is_valid());
    EXPECT_TRUE(cff->has_character(0, 'A', 0));
    // Both faces of the collection must survive, in file order: index 1 is the bold one. Index 2
    // is the first one past the end and must fail rather than wrap or fall back to another face.
    auto pair = open(font_file_adapter_kind::freetype, "pair.ttc");
    ASSERT_EQ(pair->face_count(), 2u);
    face_attrib_record bold;
    ASSERT_TRUE(pair->get_face_attrib(1, bold));
    EXPECT_EQ(utf8(bold.full_name.text()), "DejaVu Sans Bold");
    EXPECT_TRUE(bold.style & style_bold);
    EXPECT_FALSE(pair->get_face_attrib(2, bold));
}

TEST(freetype_font_adapter, sizes_and_glyphs) {
    auto a = open(font_file_adapter_kind::freetype, "subset.ttf");
    std::int32_t token = 0;
    // With the flag the design height stays at the 20 asked for, while the token comes out
    // smaller, at 18.
    auto design = a->get_nearest_supported_metrics(0, 20, &token, true);
    ASSERT_TRUE(design);
    EXPECT_EQ(token, 18);
    EXPECT_EQ(design->design_height, 20);
    // Without the flag the whole bounding box fits the request.
    auto fitted = a->get_nearest_supported_metrics(0, 20, &token, false);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->design_height, token);
    EXPECT_LT(token, 20);
    EXPECT_GT(fitted->ascent, 0);
    // A face index out of range gives an empty result, not the metrics of face 0.
    EXPECT_FALSE(a->get_nearest_supported_metrics(1, 20, &token, false));

    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t bytes = 0;
    glyph_metrics m;
    // The type goes in as the format wanted and comes back as the format made. It is set again
    // before the second call because the first has written to it.
    std::uint16_t type = monochrome_glyph_bitmap;
    std::uint8_t *mono = a->get_glyph_bitmap(0, 'A', 16, w, h, bytes, &type, m);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(type, monochrome_glyph_bitmap);
    EXPECT_EQ(m.bitmap_type, monochrome_glyph_bitmap);
    // Monochrome data comes in whole 32-bit words, so its size cannot be worked out as width times
    // height.
    EXPECT_EQ(bytes % 4, 0);
    EXPECT_GT(w, 0);
    a->free_glyph_bitmap(mono);
    type = antialiased_glyph_bitmap;
    std::uint8_t *aa = a->get_glyph_bitmap(0, 'A', 16, w, h, bytes, &type, m);
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(type, antialiased_glyph_bitmap);
    // Antialiased data has one byte per pixel and no padding between rows. Its advance must also
    // agree with get_glyph_advance, since text is laid out with one and drawn with the other.
    EXPECT_EQ(bytes, w * h);
    EXPECT_EQ(m.horiz_advance, a->get_glyph_advance(0, 'A', 16, false));
    a->free_glyph_bitmap(aa);
    // A character the face lacks measures as glyph 0.
    EXPECT_EQ(a->get_glyph_advance(0, 0x4E00, 16, false), a->get_glyph_advance(0, glyph_index_flag, 16, false));
    EXPECT_FALSE(a->has_character(0, 0x4E00, 16));
    // The flag marks the rest of the value as a glyph index, so this asks for glyph 1 directly,
    // without the character map. The flag alone, as used above, means glyph 0.
    EXPECT_TRUE(a->does_glyph_exist(0, glyph_index_flag | 1, 16));
}

// The atlas pixels of a few glyphs, one of them hanging off the bottom right of the atlas and one
// off its top left, from FreeType's LCD rendering of each: every channel blended with itself by
// the brightest channel's coverage, alpha from the channels' mean and the darkest; nothing is
// written outside the glyphs or the atlas. Rendered in one call after measuring, one call per
// glyph after measuring (as the atlas renders each upload), and without measuring first.
TEST(freetype_font_adapter, atlas_pixels_are_freetypes_lcd_rendering) {
    // The expected pixels are made with FreeType directly, without the adapter. The filter call's
    // result is not asserted: a FreeType built without subpixel filtering returns an error there,
    // yet still renders in LCD mode.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Library_SetLcdFilter(library, FT_LCD_FILTER_DEFAULT);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, test::font_fixture("subset.ttf").c_str(), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 16), 0);

    // Codes and positions are paired by index. The space has an empty bitmap, so it adds no pixels
    // but still has an advance to check. '#' at (66, 20) crosses the edges of the 76 by 30 atlas;
    // for 'j' at x = -4, columns 0 to 3 are clipped and column 4 lands on x = 0.
    const std::vector<std::uint32_t> codes = {'g', 'W', '@', ' ', '#', 'j'};
    const std::vector<atlas_position> positions = {{2, 3}, {20, 1}, {40, 6}, {60, 0}, {66, 20}, {-4, -6}};
    constexpr std::int64_t width = 76;
    constexpr std::int64_t height = 30;
    // Both the expected and the rendered buffers start with this value, so comparing them whole
    // also catches a stray write or a cleared background.
    constexpr std::uint8_t untouched = 0x5A;
    std::vector<std::uint8_t> want(width * height * 4, untouched);
    std::vector<float> advances;
    for (std::size_t i = 0; i < codes.size(); i++) {
        ASSERT_EQ(FT_Load_Char(face, codes[i], 0), 0);
        ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LCD), 0);
        const FT_Bitmap &bitmap = face->glyph->bitmap;
        // FreeType gives the advance in 26.6 fixed point, 64 units to a pixel: 640 becomes 10.0.
        // Such values are exact in a float, which is why the records can be compared with plain
        // equality.
        advances.push_back(static_cast<float>(face->glyph->metrics.horiAdvance) / 64.0f);
        for (std::int64_t j = 0; j < bitmap.rows; j++) {
            // An LCD bitmap holds three samples across for each pixel, so its width is divided by
            // three. Rows are stepped by the pitch, which may be larger than the width because of
            // padding.
            for (std::int64_t p = 0; p < bitmap.width / 3; p++) {
                const std::int64_t x = positions[i].x + p;
                const std::int64_t y = positions[i].y + j;
                if (x < 0 || y < 0 || x >= width || y >= height) {
                    continue;
                }
                const std::uint8_t *s = bitmap.buffer + j * bitmap.pitch + p * 3;
                const float a = static_cast<float>(std::max({s[0], s[1], s[2]})) / 255.0f;
                const float b = 1.0f - a;
                // The two products are truncated separately before they are added, so blending a
                // value with itself can lose one. For samples 100, 100, 100 the coverage is
                // 100/255, the parts are 39.2 and 60.8, and the result is 39 + 60 = 99. Rounding
                // the sum instead would give 100 and no longer match.
                const auto mix = [&](int covered, int uncovered) {
                    return static_cast<std::uint8_t>(static_cast<int>(a * static_cast<float>(covered)) +
                        static_cast<int>(b * static_cast<float>(uncovered)));
                };
                // Pixels are overwritten, not accumulated, so the result would depend on drawing
                // order if two glyphs shared a pixel. The reverse-order pass below relies on the
                // chosen positions avoiding that.
                std::uint8_t *d = &want[(y * width + x) * 4];
                d[0] = mix(s[0], s[0]);
                d[1] = mix(s[1], s[1]);
                d[2] = mix(s[2], s[2]);
                // Samples 200, 100, 0 have mean 100 and minimum 0, with coverage 200/255: alpha
                // becomes 78 + 0 = 78, while the colour channels become 199, 99 and 0.
                d[3] = mix(static_cast<int>((s[0] + s[1] + s[2]) / 3.0), std::min({s[0], s[1], s[2]}));
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const auto check = [&](const std::vector<std::uint8_t> &got, const std::vector<stbtt_packedchar> &records) {
        EXPECT_EQ(got, want);
        for (std::size_t i = 0; i < codes.size(); i++) {
            // The record's x0 is an unsigned 16-bit field, so the glyph at x = -4 is expected as
            // 65532. The cast applies the same wrap to the position.
            EXPECT_EQ(records[i].x0, static_cast<std::uint16_t>(positions[i].x)) << i;
            EXPECT_EQ(records[i].xadvance, advances[i]) << i;
        }
    };
    const std::uint64_t size = make_atlas_size(width, height);
    auto a = open(font_file_adapter_kind::freetype, "subset.ttf");
    std::vector<atlas_glyph_size> sizes(codes.size());
    std::vector<stbtt_packedchar> records(codes.size());
    std::vector<std::uint8_t> got(want.size(), untouched);
    ASSERT_TRUE(a->measure_glyph_atlas(0, codes.data(), codes.size(), 16, sizes.data()));
    ASSERT_TRUE(a->get_glyph_atlas(0, codes.data(), codes.size(), 16, got.data(), size, positions.data(), records.data()));
    check(got, records);

    // The buffer is refilled so that pixels left by the previous pass cannot satisfy the
    // comparison.
    std::fill(got.begin(), got.end(), untouched);
    ASSERT_TRUE(a->measure_glyph_atlas(0, codes.data(), codes.size(), 16, sizes.data()));
    // Measured together but drawn singly, last to first: a renderer that took measured glyphs by
    // their place in the list would draw the wrong one. The condition tests the unsigned index
    // before decrementing it, so the loop visits 5 down to 0 without wrapping.
    for (std::size_t i = codes.size(); i-- > 0;) {
        ASSERT_TRUE(a->get_glyph_atlas(0, &codes[i], 1, 16, got.data(), size, &positions[i], &records[i]));
    }
    check(got, records);

    // A new adapter is needed here because the first one has already measured these glyphs.
    auto fresh = open(font_file_adapter_kind::freetype, "subset.ttf");
    std::fill(got.begin(), got.end(), untouched);
    ASSERT_TRUE(fresh->get_glyph_atlas(0, codes.data(), codes.size(), 16, got.data(), size, positions.data(),
        records.data()));
    check(got, records);
}

TEST(outline_font_adapters, stb_and_freetype_advances_agree) {
    auto ft = open(font_file_adapter_kind::freetype, "subset.ttf");
    auto stb = open(font_file_adapter_kind::stb, "subset.ttf");
    for (const std::uint32_t size : {12u, 16u, 24u}) {
        // stb_truetype sizes by ascent minus descent (1901 + 483 units in DejaVu Sans), FreeType
        // by the em (2048 units): stb_truetype is asked for the pixel height of FreeType's em.
        const auto stb_size = static_cast<std::uint32_t>(std::lround(size * 2384.0 / 2048.0));
        // Sizes 12, 16 and 24 become 14, 19 and 28, from 13.97, 18.63 and 27.94. That rounding,
        // along with each library's own rounding of advances, is covered by the one-pixel
        // tolerance below.
        std::int32_t token = 0;
        ASSERT_TRUE(stb->get_nearest_supported_metrics(0, static_cast<std::uint16_t>(stb_size), &token, false));
        for (std::uint32_t c = 0x20; c < 0x7F; c++) {
            EXPECT_NEAR(stb->get_glyph_advance(0, c, stb_size, false), ft->get_glyph_advance(0, c, size, false), 1)
                << "size " << size << " char " << c;
        }
    }
}

TEST(stb_font_file_adapter, attributes_and_collections) {
    auto a = open(font_file_adapter_kind::stb, "bold.ttf");
    face_attrib_record r;
    ASSERT_TRUE(a->get_face_attrib(0, r));
    EXPECT_EQ(utf8(r.full_name.text()), "DejaVu Sans Bold");
    EXPECT_EQ(utf8(r.family_name.text()), "DejaVu Sans");
    EXPECT_TRUE(r.style & style_bold);
    EXPECT_EQ(r.coverage[0], std::stoul(test::font_facts("coverage", "bold.ttf").at(0)[0], nullptr, 16));
    EXPECT_EQ(open(font_file_adapter_kind::stb, "pair.ttc")->face_count(), 2u);

    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t bytes = 0;
    glyph_metrics m;
    // Monochrome is requested on purpose: this adapter answers with antialiased pixels and must
    // say so through the type. Code 0 must draw the same picture as '?', which is fetched directly
    // for comparison, with a null type pointer.
    std::uint16_t type = monochrome_glyph_bitmap;
    std::uint8_t *question = a->get_glyph_bitmap(0, 0, 16, w, h, bytes, &type, m);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(type, antialiased_glyph_bitmap);
    std::int32_t qw = 0;
    std::int32_t qh = 0;
    std::uint8_t *direct = a->get_glyph_bitmap(0, '?', 16, qw, qh, bytes, nullptr, m);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(qw, qh));
    // One byte per pixel, so width times height covers the whole bitmap. The sizes are compared
    // first, with an expectation that does not stop the test.
    EXPECT_EQ(0, std::memcmp(question, direct, static_cast<std::size_t>(w * h)));
    a->free_glyph_bitmap(question);
    a->free_glyph_bitmap(direct);
}

TEST(stb_font_file_adapter, tables_outside_the_file_are_absent) {
    auto bad = open(font_file_adapter_kind::stb, "bad_table.ttf");
    std::uint32_t size = 0;
    // Just the table that lies outside the file is refused; head in the same font must still be
    // found, so one bad directory entry does not cost the whole face.
    EXPECT_FALSE(bad->get_table(0, test::tag_of("post"), nullptr, size));
    EXPECT_TRUE(bad->get_table(0, test::tag_of("head"), nullptr, size));
    // A table stb_truetype itself reads makes the face unusable.
    auto os2 = open(font_file_adapter_kind::stb, "bad_os2.ttf");
    face_attrib_record r;
    // Attributes and the table lookup must both fail, so neither path reads through the bad entry.
    EXPECT_FALSE(os2->get_face_attrib(0, r));
    EXPECT_FALSE(os2->get_table(0, test::tag_of("OS/2"), nullptr, size));
}

TEST(outline_font_adapters, degenerate_fonts_return) {
    for (const auto kind : {font_file_adapter_kind::freetype, font_file_adapter_kind::stb}) {
        for (const char *name : {"flat.ttf", "huge_em.ttf"}) {
            SCOPED_TRACE(name);
            auto a = open(kind, name);
            ASSERT_TRUE(a->is_valid());
            // Starting at -1 makes the later check meaningful: a positive token can only have been
            // written by the call. It is checked for FreeType alone, as the stb adapter is not
            // required here to find metrics for these fonts.
            std::int32_t token = -1;
            const auto m = a->get_nearest_supported_metrics(0, 20, &token, false);
            if (kind == font_file_adapter_kind::freetype) {
                ASSERT_TRUE(m);
                EXPECT_GT(token, 0);
            }
            std::int32_t w = 0;
            std::int32_t h = 0;
            std::int32_t bytes = 0;
            glyph_metrics gm;
            // Neither the bitmap nor the advance is compared with anything. The test is that these
            // calls come back at all for such fonts, without a crash or an endless loop.
            std::uint8_t *bitmap = a->get_glyph_bitmap(0, 'A', 20, w, h, bytes, nullptr, gm);
            a->free_glyph_bitmap(bitmap);
            a->get_glyph_advance(0, 'A', 20, false);
        }
    }
}

} // namespace
} // namespace ulmaro::epoc::adapter
