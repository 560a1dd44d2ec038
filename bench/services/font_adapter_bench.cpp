// Glyphs per second through the FreeType adapter, monochrome (encoded) and anti-aliased, beside
// bare FreeType loading and rendering the same glyphs of the same font at the same size (what
// `ftbench -b a` measures).

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "services/fbs/adapter/font_adapter.h"

namespace {

using namespace ulmaro::epoc::adapter;

// Both paths render the 94 character codes from 0x21 to 0x7E in each iteration, from a font held
// in memory, and report glyphs per second. The four benchmarks at the end differ only in the path
// they take and in the bitmap type or load target they pass to it.
const char *const font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A font that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> font_file() {
    std::ifstream in(font_path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void adapter_glyphs(benchmark::State &state, std::uint16_t type) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    auto adapter = make_font_file_adapter(font_file_adapter_kind::freetype, font_file());
    std::int32_t token = 0;
    // Has to come before the loop: the token it fills in stands for the chosen size in each glyph
    // request.
    adapter->get_nearest_supported_metrics(0, static_cast<std::uint16_t>(size), &token, true);
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        for (std::uint32_t code = 0x21; code < 0x7F; code++) {
            std::int32_t w = 0;
            std::int32_t h = 0;
            std::int32_t bytes = 0;
            // The call takes the type by pointer, so a fresh copy keeps every request the same
            // whatever is written back.
            std::uint16_t t = type;
            glyph_metrics m;
            std::uint8_t *bitmap = adapter->get_glyph_bitmap(0, code, static_cast<std::uint32_t>(token), w, h, bytes,
                &t, m);
            benchmark::DoNotOptimize(bitmap);
            adapter->free_glyph_bitmap(bitmap);
            glyphs++;
        }
    }
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}

void freetype_glyphs(benchmark::State &state, FT_Int32 target) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // FreeType does not copy a memory font, so these bytes must outlive the face.
    const std::vector<std::uint8_t> data = font_file();
    FT_Init_FreeType(&lib);
    FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face);
    // Integer division rounds down: 13 becomes 11, 18 becomes 16 and 27 becomes 24.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size * 9 / 10));
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        for (std::uint32_t code = 0x21; code < 0x7F; code++) {
            // Renders into the face's own glyph slot, which the next load reuses, so there is no
            // bitmap to free here.
            FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_RENDER | target);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            glyphs++;
        }
    }
    state.counters["glyphs/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
    // The face goes before the library, which would otherwise destroy it first and leave this
    // pointer dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void BM_font_adapter_mono(benchmark::State &state) {
    adapter_glyphs(state, monochrome_glyph_bitmap);
}
void BM_font_adapter_antialiased(benchmark::State &state) {
    adapter_glyphs(state, antialiased_glyph_bitmap);
}
void BM_freetype_mono_reference(benchmark::State &state) {
    freetype_glyphs(state, FT_LOAD_TARGET_MONO);
}
void BM_freetype_antialiased_reference(benchmark::State &state) {
    // Zero is FreeType's normal target, which renders 8-bit grey coverage.
    freetype_glyphs(state, 0);
}

// Sizes are requested design heights: the adapter and the reference render at 90 % of them.
BENCHMARK(BM_font_adapter_mono)->Arg(13)->Arg(18)->Arg(27);
BENCHMARK(BM_freetype_mono_reference)->Arg(13)->Arg(18)->Arg(27);
BENCHMARK(BM_font_adapter_antialiased)->Arg(13)->Arg(18)->Arg(27);
BENCHMARK(BM_freetype_antialiased_reference)->Arg(13)->Arg(18)->Arg(27);

} // namespace
