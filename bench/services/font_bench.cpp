// The server's font paths: drawing 100 characters through a glyph atlas when every glyph is new
// (into a new atlas, and into one that already holds 100 others) and when all are known, beside
// bare FreeType rendering the same glyphs plus stb_rect_pack placing them (no upload); and the
// nearest-font choice over 5, 50 and 200 faces beside the same scoring loop over per-face
// heights computed beforehand.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_rect_pack.h>
#pragma GCC diagnostic pop

#include "drivers/graphics/command_builder.h"
#include "services/fbs/requests/font_atlas.h"
#include "services/fbs/requests/font_match.h"
#include "support/recording_graphics_driver.h"

namespace {

using namespace ulmaro;

const char *const font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::uint32_t first_char = 0x21;
constexpr std::uint32_t char_count = 100;

std::vector<std::uint8_t> font_file() {
    std::ifstream in(font_path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Answers bitmap creation and drops every list.
struct null_driver : test::recording_graphics_driver {
    void submit_command_list(drivers::graphics_command_list &list) override {
        recording_graphics_driver::submit_command_list(list);
        commands.clear();
        bitmap_requests.clear();
        created.clear();
    }
};

std::u16string hundred() {
    std::u16string text;
    for (std::uint32_t i = 0; i < char_count; i++) {
        text.push_back(static_cast<char16_t>(first_char + i));
    }
    return text;
}

void atlas_new_glyphs(benchmark::State &state) {
    auto adapter = epoc::adapter::make_font_file_adapter(epoc::adapter::font_file_adapter_kind::freetype, font_file());
    null_driver driver;
    const std::u16string text = hundred();
    for (auto _ : state) {
        // An empty initial range: the text's 100 characters are all missing.
        epoc::font_atlas atlas;
        atlas.init(adapter.get(), 0, static_cast<char16_t>(first_char), 0, 16, 16);
        drivers::graphics_command_builder builder;
        benchmark::DoNotOptimize(atlas.draw(text, rect(0, 20, 1000, 20), 0, &driver, &builder, 1.0f, {{1, 1}}, false, 0));
        atlas.free(&driver);
    }
    state.SetItemsProcessed(state.iterations() * char_count);
}

// 100 characters of Latin Extended-A, none of them in the atlas yet.
std::u16string hundred_more() {
    std::u16string text;
    for (std::uint32_t i = 0; i < char_count; i++) {
        text.push_back(static_cast<char16_t>(0x100 + i));
    }
    return text;
}

// An atlas that holds the first hundred characters draws a hundred new ones: the cost of what a
// draw adds to a font in use (rendering, packing, uploading what changed).
void atlas_added_glyphs(benchmark::State &state) {
    auto adapter = epoc::adapter::make_font_file_adapter(epoc::adapter::font_file_adapter_kind::freetype, font_file());
    null_driver driver;
    const std::u16string first = hundred();
    const std::u16string more = hundred_more();
    for (auto _ : state) {
        state.PauseTiming();
        epoc::font_atlas atlas;
        atlas.init(adapter.get(), 0, static_cast<char16_t>(first_char), 0, 16, 16);
        drivers::graphics_command_builder warm;
        atlas.draw(first, rect(0, 20, 1000, 20), 0, &driver, &warm, 1.0f, {{1, 1}}, false, 0);
        drivers::graphics_command_builder builder;
        state.ResumeTiming();
        benchmark::DoNotOptimize(atlas.draw(more, rect(0, 20, 1000, 20), 0, &driver, &builder, 1.0f, {{1, 1}}, false, 0));
        state.PauseTiming();
        atlas.free(&driver);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * char_count);
}

void atlas_cached_glyphs(benchmark::State &state) {
    auto adapter = epoc::adapter::make_font_file_adapter(epoc::adapter::font_file_adapter_kind::freetype, font_file());
    null_driver driver;
    const std::u16string text = hundred();
    epoc::font_atlas atlas;
    atlas.init(adapter.get(), 0, static_cast<char16_t>(first_char), 0, 16, 16);
    drivers::graphics_command_builder warm;
    atlas.draw(text, rect(0, 20, 1000, 20), 0, &driver, &warm, 1.0f, {{1, 1}}, false, 16);
    for (auto _ : state) {
        drivers::graphics_command_builder builder;
        benchmark::DoNotOptimize(atlas.draw(text, rect(0, 20, 1000, 20), 0, &driver, &builder, 1.0f, {{1, 1}}, false, 16));
    }
    state.SetItemsProcessed(state.iterations() * char_count);
    atlas.free(&driver);
}

// Bare FreeType: load and render each glyph as the atlas does (LCD), and pack the rectangles;
// the hundred characters from the argument (0x21: those of atlas_new_glyphs, 0x100: those
// atlas_added_glyphs adds).
void freetype_render_and_pack(benchmark::State &state) {
    const auto first = static_cast<std::uint32_t>(state.range(0));
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Library_SetLcdFilter(library, FT_LCD_FILTER_DEFAULT);
    FT_Face face = nullptr;
    FT_New_Face(library, font_path, 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 16);
    std::vector<stbrp_node> nodes(1024);
    std::vector<stbrp_rect> rects(char_count);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < char_count; i++) {
            FT_Load_Char(face, first + i, 0);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LCD);
            rects[i] = {};
            rects[i].w = static_cast<stbrp_coord>(face->glyph->bitmap.width / 3 + 10);
            rects[i].h = static_cast<stbrp_coord>(face->glyph->bitmap.rows + 10);
        }
        stbrp_context context;
        stbrp_init_target(&context, 1024, 1024, nodes.data(), 1024);
        benchmark::DoNotOptimize(stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size())));
    }
    state.SetItemsProcessed(state.iterations() * char_count);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// A store of n faces: the DejaVu faces over and over, each under a name of its own.
struct face_store {
    explicit face_store(std::int64_t n) {
        const char *files[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"};
        for (const char *file : files) {
            std::ifstream in(std::string("/usr/share/fonts/truetype/dejavu/") + file, std::ios::binary);
            store.add_font_file(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}),
                epoc::adapter::font_file_adapter_kind::freetype, false);
        }
        const std::vector<font_store_entry> base = store.entries;
        store.entries.clear();
        for (std::int64_t i = 0; i < n; i++) {
            font_store_entry e = base[static_cast<std::size_t>(i) % base.size()];
            e.face_attrib.family_name.set(u"Face " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
            store.entries.push_back(e);
        }
    }
    font_store store;
};

font_spec request() {
    font_spec spec;
    spec.height = 17;
    spec.flags = typeface_proportional;
    return spec;
}

void nearest_font(benchmark::State &state) {
    face_store faces(state.range(0));
    const font_spec spec = request();
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_nearest_font(faces.store, spec));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void nearest_font_cached_loop(benchmark::State &state) {
    face_store faces(state.range(0));
    const font_spec spec = request();
    std::vector<std::int32_t> heights;
    for (const font_store_entry &e : faces.store.entries) {
        heights.push_back(e.font_adapter->get_nearest_supported_metrics(e.face_index, 17, nullptr, true)->design_height);
    }
    for (auto _ : state) {
        const font_store_entry *best = nullptr;
        std::int32_t best_score = 0;
        for (std::size_t i = 0; i < faces.store.entries.size(); i++) {
            const font_store_entry &e = faces.store.entries[i];
            const std::int32_t score = font_match_score(e.face_attrib, e.face_attrib.family_name.text(), spec, heights[i]);
            if (!best || score > best_score) {
                best = &e;
                best_score = score;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(atlas_new_glyphs);
BENCHMARK(atlas_added_glyphs);
BENCHMARK(freetype_render_and_pack)->Arg(first_char)->Arg(0x100);
BENCHMARK(atlas_cached_glyphs);
BENCHMARK(nearest_font)->Arg(5)->Arg(50)->Arg(200);
BENCHMARK(nearest_font_cached_loop)->Arg(5)->Arg(50)->Arg(200);
