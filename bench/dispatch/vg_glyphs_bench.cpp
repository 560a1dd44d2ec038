// OpenVG glyph runs and image read-backs. A vgDrawGlyphs of 20,000 path glyphs beside 20,000
// draws of the same path as vgDrawPath makes them, on a driver that answers creations and drops
// the lists (the emulator's side only). A 240x320 VG_sRGBA_8888 image written and read back with
// vgImageSubData and vgGetImageSubData on llvmpipe, beside glReadPixels of a framebuffer of that
// size (BM_read_pixels_240x320_reference, in egl_pixmap_bench.cpp): run both in one run.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_font.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "support/answering_driver.h"
#include "support/immediate_ogl_driver.h"

namespace {

using namespace ulmaro;

// Each benchmark builds its whole scene before the timed loop, then repeats one pass of work on
// it. The two draw benchmarks share glyph_rig, which joins a context, a surface and one path, so
// they differ in the route that path takes into the context's command builder; both end a pass
// with a flush that sends what was recorded to the driver. The image benchmark cannot use that
// rig, since its pixels must really come back: it sets up a context through the controller over a
// GL host and compares the bytes after the loop.
constexpr int glyph_count = 20000;

struct glyph_rig {
    bench::answering_driver driver;
    gnuVG::ShaderCache cache;
    std::unique_ptr<gnuVG::Context> ctx = std::make_unique<gnuVG::Context>(&cache);
    dispatch::egl_surface surface{nullptr, nullptr, vec2(320, 240), 0x80000001, 6};
    gnuVG::GraphicState env{&driver, &cache};
    std::shared_ptr<gnuVG::Path> path;

    glyph_rig() {
        ctx->draw_surface = &surface;
        ctx->read_surface = &surface;
        ctx->on_surface_changed(&driver, nullptr, nullptr);
        const std::uint32_t h = gnuVG::Object::create<gnuVG::Path>(*ctx, gnuVG::VG_PATH_DATATYPE_F, 0u, 1.0f, 0.0f);
        path = std::static_pointer_cast<gnuVG::Path>(ctx->objects.at(h));
        // A glyph-sized outline: a square with a curved side.
        const std::uint8_t segments[5] = {gnuVG::VG_MOVE_TO, gnuVG::VG_LINE_TO, gnuVG::VG_CUBIC_TO,
            gnuVG::VG_LINE_TO, gnuVG::VG_CLOSE_PATH};
        // The commands take 2, 2, 6, 2 and 0 numbers, which add up to these 12: move to (0,0),
        // line to (6,0), a curve with controls (8,3) and (8,6) to (6,9), line to (0,9), then
        // close.
        const float coordinates[12] = {0, 0, 6, 0, 8, 3, 8, 6, 6, 9, 0, 9};
        path->vgAppendPathData(5, segments, coordinates);
    }
    // The context holds a pointer to surface, and the members' reverse order would destroy surface
    // first; resetting ctx here ends it while the surface still stands.
    ~glyph_rig() {
        path.reset();
        ctx.reset();
    }
};

void BM_vg_draw_glyphs_20000(benchmark::State &state) {
    glyph_rig rig;
    const std::uint32_t h = gnuVG::Object::create<gnuVG::Font>(*rig.ctx);
    auto font = std::static_pointer_cast<gnuVG::Font>(rig.ctx->objects.at(h));
    // Each glyph advances the origin by 0.01, so a run of 20,000 moves it 200 units, less than the
    // surface's width of 320.
    font->vgSetGlyphToPath(0, rig.path, false, {0, 0}, {0.01f, 0});
    // Every index is 0, so the run repeats the one glyph.
    const std::vector<std::uint32_t> indices(glyph_count, 0);
    for (auto _ : state) {
        font->vgDrawGlyphs(rig.env, glyph_count, indices.data(), nullptr, nullptr, gnuVG::VG_FILL_PATH, false);
        rig.ctx->flush(rig.env, true);
    }
    state.SetItemsProcessed(state.iterations() * glyph_count);
}
BENCHMARK(BM_vg_draw_glyphs_20000)->Unit(benchmark::kMillisecond);

void BM_vg_draw_path_20000_reference(benchmark::State &state) {
    glyph_rig rig;
    for (auto _ : state) {
        for (int i = 0; i < glyph_count; i++) {
            // As every vgDrawPath call does: the context lookup's flush check, then the draw.
            if (rig.ctx->builder.size() >= gnuVG::Context::auto_flush_commands) {
                rig.ctx->flush(rig.env, false);
            }
            // These calls stand inside the loop, so their cost is part of each of the 20,000
            // draws.
            rig.ctx->prepare_matrices(0);
            rig.ctx->reset_glyph_adjustment();
            rig.ctx->apply_pending_state(rig.env);
            rig.path->vgDrawPath(rig.env, gnuVG::VG_FILL_PATH);
        }
        rig.ctx->flush(rig.env, true);
    }
    state.SetItemsProcessed(state.iterations() * glyph_count);
}
BENCHMARK(BM_vg_draw_path_20000_reference)->Unit(benchmark::kMillisecond);

void BM_vg_image_round_trip_240x320(benchmark::State &state) {
    constexpr int width = 240, height = 320;
    test::immediate_gl_host host(vec2(64, 64), "vg_image_round_trip");
    {
        egl_controller egl(&host.driver);
        const drivers::handle bitmap = drivers::create_bitmap(&host.driver, vec2(64, 64), 32, 24);
        const std::uint32_t surface =
            egl.add_surface(std::make_unique<dispatch::egl_surface>(nullptr, nullptr, vec2(64, 64), bitmap, 0x6));
        const std::uint32_t context = egl.add_context(std::make_unique<gnuVG::Context>(&egl.vg_shader_cache));
        dispatch::egl_surface *s = egl.get_surface(surface);
        egl.make_current(1, context, s, s);
        egl.attach_surfaces(egl.get_context(context), s, surface, s, surface);
        auto &ctx = *static_cast<gnuVG::Context *>(egl.get_context(context));
        gnuVG::GraphicState env{&host.driver, &egl.vg_shader_cache};
        const std::uint32_t h = gnuVG::Object::create<gnuVG::Image>(ctx, env, gnuVG::VG_sRGBA_8888, width, height,
            static_cast<gnuVG::VGbitfield>(gnuVG::VG_IMAGE_QUALITY_NONANTIALIASED));
        auto image = std::static_pointer_cast<gnuVG::Image>(ctx.objects.at(h));
        // 240 x 320 x 4 makes 307,200 bytes of 0x5A, while back starts as zeros, so the comparison
        // below fails if nothing is read back.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x5A);
        std::vector<std::uint8_t> back(pixels.size());
        for (auto _ : state) {
            image->vgImageSubData(env, gnuVG::PixelData{pixels.data(), 0}, 4 * width, gnuVG::VG_sRGBA_8888, 0, 0,
                width, height);
            image->vgGetImageSubData(env, gnuVG::PixelData{back.data(), 0}, 4 * width, gnuVG::VG_sRGBA_8888, 0, 0,
                width, height);
            benchmark::DoNotOptimize(back.data());
        }
        // back is overwritten in each pass, so this checks the last one, outside the timed loop.
        if (back != pixels) {
            state.SkipWithError("the pixels did not come back");
        }
        // A round trip counts its 307,200 bytes once, though they travel both ways.
        state.SetBytesProcessed(state.iterations() * width * height * 4);
        image.reset();
    }
}
BENCHMARK(BM_vg_image_round_trip_240x320)->Unit(benchmark::kMicrosecond);

}  // namespace
