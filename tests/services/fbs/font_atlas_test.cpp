// The glyph atlas on a recording driver: its side, the first drawing's texture and upload,
// drawing known text without rendering, the rebuild from recent characters when full, the
// quads' placement by alignment, and the texture the uploads of many drawings make together.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "drivers/graphics/command_builder.h"
#include "font_fixtures.h"
#include "services/fbs/requests/font_atlas.h"
#include "support/recording_graphics_driver.h"

namespace ulmaro::test {
namespace {

using epoc::font_atlas;

struct small_driver : recording_graphics_driver {
    std::int32_t limit = 2048;
    std::int32_t get_max_texture_size() const override { return limit; }
};

// Keeps the atlas texture as a driver does: each upload written into a copy of its texels, rows
// of whole words apart.
struct texture_driver : small_driver {
    std::int32_t side = 0;
    std::int32_t pixel = 0;
    std::vector<std::uint8_t> texels;
    // The uploads of each list, in the order the lists came.
    std::vector<std::size_t> uploads_per_list;

    void submit_command_list(drivers::graphics_command_list &list) override {
        std::size_t uploads = 0;
        for (std::uint64_t i = 0; i < list.size; i++) {
            const drivers::graphics_command &c = list.commands[i];
            if (c.opcode == drivers::opcode_create_bitmap) {
                const auto p = drivers::read_payload<drivers::payload::create_bitmap>(c);
                side = p.size.x;
                pixel = static_cast<std::int32_t>(p.bits_per_pixel / 8);
                texels.assign(static_cast<std::size_t>(side) * side * pixel, 0);
            }
            if (c.opcode == drivers::opcode_update_bitmap) {
                uploads++;
                const auto p = drivers::read_payload<drivers::payload::update_bitmap>(c);
                const std::int64_t line = p.pixels_per_line ? static_cast<std::int64_t>(p.pixels_per_line) : p.dimensions.x;
                const std::int64_t pitch = (line * pixel + 3) / 4 * 4;
                const std::int64_t row = std::int64_t{p.dimensions.x} * pixel;
                EXPECT_GE(line, p.dimensions.x);
                EXPECT_GE(static_cast<std::int64_t>(p.size), (p.dimensions.y - 1) * pitch + row);
                EXPECT_LE(p.offset.x + p.dimensions.x, side);
                EXPECT_LE(p.offset.y + p.dimensions.y, side);
                for (std::int32_t y = 0; y < p.dimensions.y; y++) {
                    std::memcpy(&texels[(static_cast<std::size_t>(p.offset.y + y) * side + p.offset.x) * pixel],
                        p.data + y * pitch, static_cast<std::size_t>(row));
                }
            }
        }
        uploads_per_list.push_back(uploads);
        small_driver::submit_command_list(list);
    }
};

std::unique_ptr<epoc::adapter::font_file_adapter_base> sans(
    epoc::adapter::font_file_adapter_kind kind = epoc::adapter::font_file_adapter_kind::freetype) {
    return epoc::adapter::make_font_file_adapter(kind, font_bytes("subset.ttf"));
}

// Every glyph's rectangle in the texture holds what the adapter renders for that glyph alone,
// and every texel outside the rectangles is 0.
void expect_texture_holds_glyphs(const texture_driver &driver, const font_atlas &atlas,
    epoc::adapter::font_file_adapter_base &adapter, std::uint32_t size) {
    ASSERT_GT(driver.side, 0);
    const std::int32_t pixel = driver.pixel;
    std::vector<bool> inside(static_cast<std::size_t>(driver.side) * driver.side, false);
    for (const auto &[code, record] : atlas.glyphs()) {
        const std::int32_t w = record.x1 - record.x0;
        const std::int32_t h = record.y1 - record.y0;
        if (w <= 0 || h <= 0) {
            continue;
        }
        std::vector<std::uint8_t> alone(static_cast<std::size_t>(w) * h * pixel, 0);
        const std::uint32_t c = code;
        const epoc::adapter::atlas_position at{0, 0};
        epoc::adapter::stbtt_packedchar placed{};
        ASSERT_TRUE(adapter.get_glyph_atlas(0, &c, 1, size, alone.data(),
            epoc::adapter::make_atlas_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)), &at, &placed));
        std::size_t differ = 0;
        for (std::int32_t y = 0; y < h; y++) {
            for (std::int32_t x = 0; x < w; x++) {
                const std::size_t t = static_cast<std::size_t>(record.y0 + y) * driver.side + record.x0 + x;
                inside[t] = true;
                differ += std::memcmp(&driver.texels[t * pixel], &alone[(static_cast<std::size_t>(y) * w + x) * pixel],
                              static_cast<std::size_t>(pixel)) != 0;
            }
        }
        EXPECT_EQ(differ, 0u) << "glyph " << code << " at " << record.x0 << "," << record.y0;
    }
    std::size_t stray = 0;
    for (std::size_t t = 0; t < inside.size(); t++) {
        if (!inside[t]) {
            for (std::int32_t b = 0; b < pixel; b++) {
                stray += driver.texels[t * pixel + b] != 0;
            }
        }
    }
    EXPECT_EQ(stray, 0u);
}

std::vector<drivers::payload::draw_bitmap> quads(drivers::graphics_command_builder &builder) {
    std::vector<drivers::payload::draw_bitmap> out;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        if (builder.commands()[i].opcode == drivers::opcode_draw_bitmap) {
            out.push_back(drivers::read_payload<drivers::payload::draw_bitmap>(builder.commands()[i]));
        }
    }
    return out;
}

std::size_t count_of(const recording_graphics_driver &driver, std::uint32_t opcode) {
    return static_cast<std::size_t>(std::count_if(driver.commands.begin(), driver.commands.end(),
        [&](const drivers::graphics_command &c) { return c.opcode == opcode; }));
}

TEST(font_atlas, side_first_drawing_and_cached_text) {
    auto adapter = sans();
    small_driver driver;
    // 16 → 800 → 1024; 24 → 1200 → 2048; 48 → 2400 → 3072, held to the driver's 2048.
    for (const auto &[size, side] : {std::pair{16, 1024}, std::pair{24, 2048}, std::pair{48, 2048}}) {
        font_atlas atlas;
        atlas.init(adapter.get(), 0, 32, 223, size, size);
        EXPECT_EQ(atlas.side(&driver), side) << size;
    }
    font_atlas atlas;
    atlas.init(adapter.get(), 0, 32, 223, 16, 16);
    drivers::graphics_command_builder builder;
    ASSERT_TRUE(atlas.draw(u"Hello", rect(10, 50, 200, 20), 0, &driver, &builder, 1.0f, {{1.0f, 1.0f}}, false, 0));
    // The whole initial range is rendered: 32 to 254, even though the text holds five of them.
    EXPECT_EQ(atlas.glyphs().size(), 223u);
    EXPECT_EQ(atlas.recent_chars().size(), 223u);
    EXPECT_EQ(atlas.recent_chars()[0], u'o'); // the last character moved comes first
    ASSERT_EQ(driver.bitmap_requests.size(), 1u);
    EXPECT_EQ(driver.bitmap_requests[0].size, vec2(1024, 1024));
    EXPECT_EQ(driver.bitmap_requests[0].bits_per_pixel, 32u);
    EXPECT_EQ(driver.bitmap_requests[0].depth_stencil_bits, 24u);
    EXPECT_EQ(count_of(driver, drivers::opcode_update_bitmap), 1u);
    EXPECT_EQ(count_of(driver, drivers::opcode_set_texture_filter), 1u);
    EXPECT_EQ(quads(builder).size(), 5u);
    EXPECT_EQ(builder.commands()[0].opcode, drivers::opcode_set_feature);
    EXPECT_EQ(builder.commands()[1].opcode, drivers::opcode_blend_formula);
    EXPECT_EQ(builder.commands()[builder.size() - 1].opcode, drivers::opcode_set_feature);

    // Known text again: nothing rendered, nothing uploaded, the same quads.
    const std::size_t before = driver.commands.size();
    drivers::graphics_command_builder again;
    ASSERT_TRUE(atlas.draw(u"Hello", rect(10, 50, 200, 20), 0, &driver, &again, 1.0f, {{1.0f, 1.0f}}, false, 0));
    EXPECT_EQ(driver.commands.size(), before);
    const auto a = quads(builder);
    const auto b = quads(again);
    for (std::size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].dest_rect.top, b[i].dest_rect.top);
        EXPECT_EQ(a[i].source_rect.size, b[i].source_rect.size);
    }
    // Each glyph's rectangle is exactly what the adapter measured for it.
    const std::uint32_t code = 'A';
    epoc::adapter::atlas_glyph_size measured;
    ASSERT_TRUE(adapter->measure_glyph_atlas(0, &code, 1, 16, &measured));
    const auto &record = atlas.glyphs().at('A');
    EXPECT_EQ(record.x1 - record.x0, measured.width);
    EXPECT_EQ(record.y1 - record.y0, measured.height);

    // A size of 0 has no side: nothing is drawn.
    font_atlas empty;
    empty.init(adapter.get(), 0, 32, 223, 0, 0);
    drivers::graphics_command_builder none;
    EXPECT_FALSE(empty.draw(u"A", rect(0, 0, 10, 10), 0, &driver, &none, 1.0f, {{1.0f, 1.0f}}, false, 0));
    EXPECT_EQ(none.size(), 0u);
    // Freeing destroys the texture through the driver.
    atlas.free(&driver);
    EXPECT_EQ(count_of(driver, drivers::opcode_destroy_bitmap), 1u);
    EXPECT_EQ(atlas.texture(), 0u);
    EXPECT_TRUE(atlas.glyphs().empty());
}

TEST(font_atlas, alignment_and_invisible_characters) {
    auto adapter = sans();
    small_driver driver;
    font_atlas atlas;
    atlas.init(adapter.get(), 0, 32, 95, 16, 16);
    const std::u16string text = u"ab\u200Dc";
    // Advances from the adapter (advance size 16): the width counts every unit, U+200D's too.
    float width = 0;
    for (const char16_t c : text) {
        width += static_cast<float>(adapter->get_glyph_advance(0, c, 16, false));
    }
    auto first_x = [&](std::int32_t align) {
        drivers::graphics_command_builder builder;
        EXPECT_TRUE(atlas.draw(text, rect(10, 40, 100, 20), align, &driver, &builder, 1.0f, {{1.0f, 1.0f}}, true, 16));
        const auto q = quads(builder);
        EXPECT_EQ(q.size(), 3u); // the joiner draws nothing
        return q.empty() ? 0 : q[0].dest_rect.top.x;
    };
    const std::int32_t left = first_x(0);
    EXPECT_EQ(first_x(2) - left, 100 - static_cast<std::int32_t>(width));
    EXPECT_EQ(first_x(1) - left, static_cast<std::int32_t>((100 - width) * 0.5f));
    // The joiner moves no pen: 'c' follows 'b' by b's advance.
    drivers::graphics_command_builder builder;
    ASSERT_TRUE(atlas.draw(text, rect(10, 40, 100, 20), 0, &driver, &builder, 1.0f, {{1.0f, 1.0f}}, true, 16));
    const auto q = quads(builder);
    const auto &rb = atlas.glyphs().at('b');
    const auto &rc = atlas.glyphs().at('c');
    EXPECT_EQ(q[2].dest_rect.top.x - static_cast<int>(rc.xoff),
        q[1].dest_rect.top.x - static_cast<int>(rb.xoff) + adapter->get_glyph_advance(0, 'b', 16, false));
}

TEST(font_atlas, full_atlas_is_rebuilt_from_recent_characters) {
    auto adapter = sans();
    texture_driver driver;
    driver.limit = 128; // a side of 128 holds a few dozen 16-pixel glyphs
    font_atlas atlas;
    atlas.init(adapter.get(), 0, 'A', 8, 16, 16);
    bool rebuilt = false;
    for (char16_t c = 'a'; c <= 'z' && !rebuilt; c++) {
        const std::vector<std::uint32_t> recent = atlas.recent_chars();
        const std::size_t held = atlas.glyphs().size();
        drivers::graphics_command_builder builder;
        ASSERT_TRUE(atlas.draw(std::u16string(1, c), rect(0, 20, 50, 20), 0, &driver, &builder, 1.0f, {{1.0f, 1.0f}},
            false, 0));
        if (held && atlas.glyphs().size() <= held) {
            rebuilt = true;
            // The recent list already has the new character first: of its eight, the seven held
            // glyphs less the five least recent, then the new one.
            std::set<std::uint16_t> expected(recent.begin(), recent.begin() + 2);
            expected.insert(c);
            std::set<std::uint16_t> now;
            for (const auto &[code, record] : atlas.glyphs()) {
                now.insert(code);
            }
            EXPECT_EQ(now, expected);
            EXPECT_EQ(quads(builder).size(), 1u);
            // The texture went up whole: the old glyphs are gone from it.
            expect_texture_holds_glyphs(driver, atlas, *adapter, 16);
        }
    }
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(atlas.recent_chars().size(), 8u);
}

// Glyphs added a few at a time, of mixed heights, leave an uneven skyline that the uploads of a
// drawing must fit into without touching the glyphs already there or each other's.
TEST(font_atlas, uploads_of_many_drawings_make_the_texture_of_the_records) {
    const char16_t *const batches[] = {u"Hello", u"World!", u"gjpqy", u"0123456789", u"{[(|)]}", u".,:;-_",
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"abcdefghijklmnopqrstuvwxyz", u"@#$%^&*+=<>?/~"};
    // stb_truetype's glyphs are rendered at twice the size and filtered down: they take more room.
    for (const auto &[kind, limit] : {std::pair{epoc::adapter::font_file_adapter_kind::freetype, 256},
             std::pair{epoc::adapter::font_file_adapter_kind::stb, 512}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto adapter = sans(kind);
        texture_driver driver;
        driver.limit = limit;
        font_atlas atlas;
        atlas.init(adapter.get(), 0, 'H', 1, 16, 16);
        std::size_t most = 0;
        for (const char16_t *text : batches) {
            SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
            const std::size_t held = atlas.glyphs().size();
            drivers::graphics_command_builder builder;
            ASSERT_TRUE(atlas.draw(text, rect(0, 20, 200, 20), 0, &driver, &builder, 1.0f, {{1.0f, 1.0f}}, false, 0));
            ASSERT_GT(atlas.glyphs().size(), held); // no rebuild: every drawing added to what was there
            most = std::max(most, driver.uploads_per_list.back());
            expect_texture_holds_glyphs(driver, atlas, *adapter, 16);
        }
        // Some drawing needed more than one upload around the glyphs already placed.
        EXPECT_GT(most, 1u);
        atlas.free(&driver);
    }
}

} // namespace
} // namespace ulmaro::test
