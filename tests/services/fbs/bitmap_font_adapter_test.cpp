// The GDR adapter on a generated store, and linked typefaces over GDR and FreeType faces.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "font_fixtures.h"
#include "services/fbs/adapter/gdr_font_adapter.h"
#include "services/fbs/adapter/linked_font_adapter.h"
#include "support/captured_log.h"

namespace ulmaro::epoc::adapter {
namespace {

std::vector<std::string> split_rows(const std::string &rows) {
    std::vector<std::string> out;
    std::istringstream in(rows);
    for (std::string row; std::getline(in, row, '/');) {
        out.push_back(row);
    }
    return out;
}

std::vector<std::uint32_t> pack(const std::vector<std::string> &rows) {
    const std::size_t width = rows.empty() ? 0 : rows[0].size();
    std::vector<std::uint32_t> out((rows.size() * width + 31) / 32 + 1, 0);
    for (std::size_t y = 0; y < rows.size(); y++) {
        for (std::size_t x = 0; x < width; x++) {
            if (rows[y][x] == '1') {
                out[(y * width + x) / 32] |= 1u << ((y * width + x) % 32);
            }
        }
    }
    return out;
}

TEST(gdr_font_file_adapter, nearest_size_by_cell_height) {
    auto a = make_font_file_adapter(font_file_adapter_kind::gdr, test::font_bytes("sizes.gdr"));
    ASSERT_TRUE(a->is_valid());
    ASSERT_EQ(a->face_count(), 1u);
    EXPECT_FALSE(a->vectorizable());
    const std::pair<std::uint16_t, std::int32_t> cases[] = {{13, 1}, {10, 0}, {40, 2}, {1, 0}, {12, 1}};
    for (const auto &[request, want] : cases) {
        std::int32_t token = -1;
        const auto m = a->get_nearest_supported_metrics(0, request, &token, true);
        ASSERT_TRUE(m);
        EXPECT_EQ(token, want) << request;
        EXPECT_EQ(m->max_height, 8 + 4 * want);
        EXPECT_EQ(m->ascent, 8 + 4 * want - 2);
        EXPECT_EQ(m->descent, 2);
    }
    test::captured_log log;
    EXPECT_FALSE(a->get_nearest_supported_metrics(1, 12, nullptr, false));
    EXPECT_TRUE(log.has("The font is not ready or the face index is out of bounds!"));

    std::int32_t index = 77;
    EXPECT_TRUE(a->get_metrics_by_uid(0, 0x3001, &index));
    EXPECT_EQ(index, 1);
    index = 77;
    EXPECT_FALSE(a->get_metrics_by_uid(0, 0x3999, &index));
    EXPECT_EQ(index, 77);
}

TEST(gdr_font_file_adapter, glyphs_decode_to_the_store_bits) {
    auto a = make_font_file_adapter(font_file_adapter_kind::gdr, test::font_bytes("sizes.gdr"));
    for (const auto &f : test::font_facts("gdr_glyph", "sizes.gdr")) {
        const std::uint32_t size = static_cast<std::uint32_t>(std::stoi(f[0]));
        const std::uint32_t code = static_cast<std::uint32_t>(std::stoi(f[1], nullptr, 16));
        const std::int32_t width = std::stoi(f[2]);
        const std::int32_t height = std::stoi(f[3]);
        const auto rows = split_rows(f[4]);
        SCOPED_TRACE(size);

        std::int32_t w = 0;
        std::int32_t h = 0;
        std::int32_t bytes = 0;
        std::uint16_t type = antialiased_glyph_bitmap;
        glyph_metrics m;
        std::uint8_t *bitmap = a->get_glyph_bitmap(0, code, size, w, h, bytes, &type, m);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(width, height));
        EXPECT_EQ(type, monochrome_glyph_bitmap);
        EXPECT_EQ(m.horiz_advance, width + 1);
        EXPECT_EQ(m.horiz_bearing_y, height);
        const auto packed = pack(rows);
        std::vector<std::uint32_t> want(encoded_glyph_buffer_words(width, height) + 1, 0);
        EXPECT_EQ(bytes, encoded_glyph_bytes(encode_glyph_bitmap(packed.data(), width, height, want.data())));
        EXPECT_EQ(0, std::memcmp(bitmap, want.data(), static_cast<std::size_t>(bytes)));
        a->free_glyph_bitmap(bitmap);
        a->free_glyph_bitmap(bitmap);

        // The atlas holds one byte per pixel, 0xFF for ink.
        const std::uint32_t atlas_w = 20;
        std::vector<std::uint8_t> atlas(atlas_w * 20, 0x11);
        const atlas_position at{3, 2};
        stbtt_packedchar rec;
        ASSERT_TRUE(a->get_glyph_atlas(0, &code, 1, size, atlas.data(), make_atlas_size(atlas_w, 20), &at, &rec));
        for (std::int32_t y = 0; y < height; y++) {
            for (std::int32_t x = 0; x < width; x++) {
                EXPECT_EQ(atlas[(2 + y) * atlas_w + 3 + x], rows[y][x] == '1' ? 0xFF : 0) << x << "," << y;
            }
        }
        EXPECT_EQ(atlas[0], 0x11);
        EXPECT_EQ(rec.x1 - rec.x0, width);
        EXPECT_EQ(rec.xadvance, width + 1);
    }
    // 'B' is a missing entry of the section: it takes the font bitmap's default metric.
    EXPECT_TRUE(a->has_character(0, 'B', 0));
    EXPECT_FALSE(a->has_character(0, 'C', 0));
    EXPECT_EQ(a->get_glyph_advance(0, 'C', 0, false), -1);
}

TEST(linked_font_file_adapter, takes_each_character_from_the_first_face_that_has_it) {
    auto gdr = make_font_file_adapter(font_file_adapter_kind::gdr, test::font_bytes("sizes.gdr"));
    auto ft = make_font_file_adapter(font_file_adapter_kind::freetype, test::font_bytes("subset.ttf"));
    face_attrib_record attrib;
    attrib.full_name.set(u"Linked");
    linked_font_file_adapter linked({{gdr.get(), 0}, {ft.get(), 0}}, 0, attrib);
    ASSERT_TRUE(linked.is_valid());
    EXPECT_EQ(linked.get_output_bitmap_type(), monochrome_glyph_bitmap);
    face_attrib_record got;
    EXPECT_FALSE(linked.get_face_attrib(1, got));
    ASSERT_TRUE(linked.get_face_attrib(0, got));
    EXPECT_EQ(0, std::memcmp(&got, &attrib, sizeof(attrib)));

    std::int32_t token = -1;
    const auto m = linked.get_nearest_supported_metrics(0, 12, &token, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(token, 1);
    EXPECT_EQ(m->max_height, 12);

    // 'A' from the GDR store; 'C' only FreeType has, thresholded into the monochrome encoding.
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t bytes = 0;
    std::uint16_t type = antialiased_glyph_bitmap;
    glyph_metrics gm;
    std::uint8_t *a = linked.get_glyph_bitmap(0, 'A', token, w, h, bytes, &type, gm);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(6, 10));
    linked.free_glyph_bitmap(a);
    std::uint8_t *c = linked.get_glyph_bitmap(0, 'C', token, w, h, bytes, &type, gm);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(type, monochrome_glyph_bitmap);
    EXPECT_EQ(gm.bitmap_type, monochrome_glyph_bitmap);
    EXPECT_EQ(bytes % 4, 0);
    EXPECT_LE(h, 12);
    linked.free_glyph_bitmap(c);

    EXPECT_EQ(linked.get_glyph_advance(0, 'A', token, false), 7);
    EXPECT_GT(linked.get_glyph_advance(0, 'C', token, false), 0);
    EXPECT_TRUE(linked.has_character(0, 'C', token));
    EXPECT_FALSE(linked.has_character(0, 0x4E00, token));
    // A glyph index goes to the primary.
    EXPECT_FALSE(linked.does_glyph_exist(0, glyph_index_flag | 5, token));

    // Characters of a component of another atlas depth are drawn by the primary.
    const std::uint32_t codes[] = {'C', 'A'};
    atlas_glyph_size sizes[2];
    ASSERT_TRUE(linked.measure_glyph_atlas(0, codes, 2, token, sizes));
    EXPECT_EQ(sizes[0].width, 0);
    EXPECT_EQ(sizes[1].width, 6);
}

} // namespace
} // namespace ulmaro::epoc::adapter
