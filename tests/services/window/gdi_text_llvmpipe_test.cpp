// The drawer's text command with a real server font on llvmpipe: "Hello" drawn through the
// font's glyph atlas matches PIL's rendering of the same face and size (FreeType underneath)
// at the same whole-pixel pen positions, pixel by pixel within a tolerance for the atlas's
// subpixel rendering.

#include "../fbs/font_fixtures.h"
#include "services/fbs/requests/font.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/gdi_store.h"
#include "support/guest_bitmap_record.h"
#include "support/immediate_ogl_driver.h"
#include "../../common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace ulmaro::epoc {
namespace {

constexpr int W = 96;
constexpr int H = 40;
constexpr int pen_x = 6;
constexpr int baseline = 26;

std::vector<std::uint8_t> pil_render(const std::string &text, int size, const std::string &advances) {
    const test::scratch_dir dir("pil-text");
    const std::string out = dir / "text.raw";
    const std::string command = std::string(ULMARO_SYSTEM_PYTHON) + " " + ULMARO_SOURCE_DIR +
        "/tests/services/window/render_text.py --font " + test::font_fixture("subset.ttf") + " --size " +
        std::to_string(size) + " --text " + text + " --advances " + advances + " --x " + std::to_string(pen_x) + " --y " +
        std::to_string(baseline) + " --width " + std::to_string(W) + " --height " + std::to_string(H) +
        " --out " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The screen (GL rows) against PIL's rendering of the text at the pen with an em of `size`, each
// glyph moved by the face's whole-pixel advance at that size, as on the device.
void expect_matches_pil(const std::vector<std::uint8_t> &gl_rows, const std::string &text,
    adapter::font_file_adapter_base &adapter, int size) {
    std::string advances;
    for (const char c : text) {
        advances += (advances.empty() ? "" : ",") + std::to_string(adapter.get_glyph_advance(0, c, size, false));
    }
    const std::vector<std::uint8_t> want = pil_render(text, size, advances);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(W * H));
    // The atlas renders subpixels: a pixel's coverage is its brightest channel. Stems may sit a
    // third of a pixel apart from the greyscale rendering, so each pixel is compared with the
    // reference pixels beside it too.
    auto ours = [&](int x, int y) {
        const std::uint8_t *p = &gl_rows[((H - 1 - y) * W + x) * 4];
        return static_cast<int>(std::max({p[0], p[1], p[2]}));
    };
    long ours_ink = 0;
    long pil_ink = 0;
    int off = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const int got = ours(x, y);
            ours_ink += got;
            pil_ink += want[y * W + x];
            int nearest = 255;
            for (int dx = -1; dx <= 1; dx++) {
                if (x + dx >= 0 && x + dx < W) {
                    nearest = std::min(nearest, std::abs(got - want[y * W + x + dx]));
                }
            }
            if (nearest > 96) {
                off++;
            }
        }
    }
    EXPECT_GT(pil_ink, 0);
    // The same amount of ink, in the same places.
    EXPECT_NEAR(static_cast<double>(ours_ink), static_cast<double>(pil_ink), 0.25 * pil_ink);
    EXPECT_LE(off, W * H / 100) << off << " pixels differ";
    if (::testing::Test::HasFailure()) {
        // Both pictures side by side, for a look at what differs.
        for (int y = 8; y < 30; y++) {
            std::string line;
            for (int x = 0; x < W / 2; x++) {
                line += " .:-=+*#%@"[ours(x, y) * 9 / 255];
            }
            line += " | ";
            for (int x = 0; x < W / 2; x++) {
                line += " .:-=+*#%@"[want[y * W + x] * 9 / 255];
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

TEST(gdi_text_llvmpipe, hello_matches_pil) {
    test::immediate_gl_host host{vec2(W, H), "gdi_text"};
    test::bitmap_record_store records;
    bitmap_cache cache{nullptr, epoc94, &records.memory};
    auto adapter = adapter::make_font_file_adapter(adapter::font_file_adapter_kind::freetype,
        test::font_bytes("subset.ttf"));
    ASSERT_TRUE(adapter && adapter->is_valid());
    std::int32_t token = 0;
    const auto metrics = adapter->get_nearest_supported_metrics(0, 16, &token, true);
    ASSERT_TRUE(metrics);
    fbsfont font;
    font.font_adapter = adapter.get();
    font.size_metrics = *metrics;
    font.size_token = static_cast<std::uint32_t>(token);

    drivers::graphics_command_builder b;
    b.set_swapchain_size(vec2(W, H));
    b.bind_bitmap(0);
    b.set_viewport(rect(0, 0, W, H));
    b.clear({0, 0, 0, 1, 1, 0}, 7);
    b.set_feature(3, false);
    const common::region whole{{rect(0, 0, W, H)}};
    {
        gdi_command_drawer drawer(&host.driver, &b, &cache, 1, vec2(0, 0), 1.0f, whole, false);
        const std::u16string text = u"Hello";
        drawer.draw_command(gdi_store_command::text({{255, 255, 255, 255}}, text.data(), text.size(),
            rect(pen_x, baseline, W - pen_x, 20), 0, &font));
    }
    drivers::graphics_command_list list = b.retrieve_command_list();
    host.driver.submit_command_list(list);
    const auto gl_rows = host.gl.read_screen();
    font.font_atlas.free(&host.driver);

    // The glyphs are the face's at the size the font was matched at (an em of 14 for a design
    // height of 16).
    ASSERT_EQ(token, 14);
    expect_matches_pil(gl_rows, "Hello", *adapter, token);
}

// Glyphs the atlas renders for a later draw go up on their own, into the texture the earlier
// draw filled: the two draws together match PIL's rendering of the whole text.
TEST(gdi_text_llvmpipe, glyphs_added_by_a_later_draw_match_pil) {
    test::immediate_gl_host host{vec2(W, H), "gdi_text_later"};
    auto adapter = adapter::make_font_file_adapter(adapter::font_file_adapter_kind::freetype,
        test::font_bytes("subset.ttf"));
    ASSERT_TRUE(adapter && adapter->is_valid());
    std::int32_t token = 0;
    ASSERT_TRUE(adapter->get_nearest_supported_metrics(0, 16, &token, true));
    // The atlas starts with 'H' alone: "He" adds 'e', then "llo" adds 'l' and 'o'.
    font_atlas atlas;
    atlas.init(adapter.get(), 0, u'H', 1, 16, 16);
    const std::uint32_t white[4] = {255, 255, 255, 255};
    drivers::graphics_command_builder b;
    b.set_swapchain_size(vec2(W, H));
    b.bind_bitmap(0);
    b.set_viewport(rect(0, 0, W, H));
    b.clear({0, 0, 0, 1, 1, 0}, 7);
    b.set_feature(3, false);
    b.set_brush_colour(white);
    const auto advance = [&](char16_t c) { return adapter->get_glyph_advance(0, c, 16, false); };
    const auto advance_size = static_cast<std::uint32_t>(token);
    ASSERT_TRUE(atlas.draw(u"He", rect(pen_x, baseline, W - pen_x, 20), 0, &host.driver, &b, 1.0f, {{1.0f, 1.0f}},
        false, advance_size));
    drivers::graphics_command_list first = b.retrieve_command_list();
    host.driver.submit_command_list(first);
    const std::int32_t later_x = pen_x + advance(u'H') + advance(u'e');
    ASSERT_TRUE(atlas.draw(u"llo", rect(later_x, baseline, W - later_x, 20), 0, &host.driver, &b, 1.0f,
        {{1.0f, 1.0f}}, false, advance_size));
    EXPECT_EQ(atlas.glyphs().size(), 4u);
    drivers::graphics_command_list second = b.retrieve_command_list();
    host.driver.submit_command_list(second);
    const auto gl_rows = host.gl.read_screen();
    atlas.free(&host.driver);
    expect_matches_pil(gl_rows, "Hello", *adapter, 16);
}

} // namespace
} // namespace ulmaro::epoc
