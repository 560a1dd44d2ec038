// Composition beside references: the direct framebuffer's scan-line compare of an unchanged
// 32-bit buffer at 176x208 and 640x360, beside one memcmp of the same bytes; and the visible
// regions of 50 shaped windows, beside pixman computing the same coverage.

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "services/window/screen/direct_framebuffer.h"
#include "services/window/screen/screen.h"
#include "support/screen_modes.h"
#include "support/test_canvas.h"

using namespace ulmaro;

namespace {

// Each benchmark and its reference work on identical input, built outside the timed loop from
// fixed seeds. The compare pair gets the same random pixels from buffer_of(), and the region pair
// builds the same shaped_stack. There the screen recalculates its own regions, while the pixman
// version walks the windows front to back, giving each one the part of its shape that nearer
// opaque windows have left free.
std::vector<std::uint8_t> buffer_of(std::int64_t w, std::int64_t h) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h * 4));
    std::mt19937 rng(7);
    for (auto &b : pixels) {
        b = static_cast<std::uint8_t>(rng());
    }
    return pixels;
}

void observer_line_compare(benchmark::State &state) {
    const std::int64_t w = state.range(0), h = state.range(1);
    const std::vector<std::uint8_t> pixels = buffer_of(w, h);
    epoc::framebuffer_observer observer;
    // The observer is given the pixels before timing starts, so the timed updates meet an
    // unchanged buffer. The line length is in bytes: 704 for a width of 176.
    observer.reset(pixels.data(), pixels.size(), static_cast<std::uint64_t>(w * 4), static_cast<std::uint32_t>(h));
    for (auto _ : state) {
        benchmark::DoNotOptimize(observer.update(pixels.data(), pixels.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(observer_line_compare)->Args({176, 208})->Args({640, 360});

void memcmp_reference(benchmark::State &state) {
    const std::int64_t w = state.range(0), h = state.range(1);
    const std::vector<std::uint8_t> pixels = buffer_of(w, h);
    // A second buffer with equal contents makes memcmp read to the end, 921,600 bytes at 640x360,
    // since no difference stops it early.
    const std::vector<std::uint8_t> copy = pixels;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(pixels.data(), copy.data(), pixels.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}
BENCHMARK(memcmp_reference)->Args({176, 208})->Args({640, 360});

struct shaped_stack {
    shaped_stack()
        : scr(0, test::one_mode_config({640, 360}), false)
        , stack(scr) {
        std::mt19937 rng(50);
        // Positions from -20 up to the screen's own width and height let windows hang over the
        // edges or lie wholly outside, so clipping is part of the work.
        std::uniform_int_distribution<int> x(-20, 640), y(-20, 360), len(10, 200);
        for (int i = 0; i < 50; i++) {
            test::test_canvas &w = stack.add(rect(x(rng), y(rng), len(rng), len(rng)));
            common::region shape;
            for (int s = 0; s < 3; s++) {
                shape.rects.push_back(rect(x(rng), y(rng), len(rng), len(rng)));
            }
            w.set_shape(shape);
            // Windows 0, 5, 10 and so on to 45 are marked alpha: 10 of the 50.
            if (i % 5 == 0) {
                w.flags |= epoc::window_flag_alpha;
            }
        }
    }
    epoc::screen scr;
    test::canvas_stack stack;
};

void visible_regions_50_shaped(benchmark::State &state) {
    shaped_stack stack;
    for (auto _ : state) {
        stack.scr.recalculate_visible_regions(true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(visible_regions_50_shaped);

void pixman_reference_50_shaped(benchmark::State &state) {
    shaped_stack stack;
    // Front first: the list order of the root's children.
    std::vector<test::test_canvas *> order;
    for (epoc::window *c = stack.stack.top.child; c; c = c->sibling) {
        order.push_back(static_cast<test::test_canvas *>(c));
    }
    for (auto _ : state) {
        pixman_region32_t remaining, visible;
        // Starts as the whole screen and shrinks with each opaque window, so it must be set up
        // afresh in every iteration.
        pixman_region32_init_rect(&remaining, 0, 0, 640, 360);
        pixman_region32_init(&visible);
        for (test::test_canvas *w : order) {
            // The region is reused from window to window; without clearing, the previous window's
            // area would be added to this one's.
            pixman_region32_clear(&visible);
            for (const rect &r : w->shape_region.rects) {
                pixman_region32_union_rect(&visible, &visible, r.top.x, r.top.y, static_cast<unsigned>(r.size.x),
                    static_cast<unsigned>(r.size.y));
            }
            pixman_region32_intersect(&visible, &visible, &remaining);
            // An alpha window lets what is behind it show, so it takes nothing away. An opaque one
            // visible over 100x100 pixels removes those 10,000 from every window after it.
            if (!(w->flags & epoc::window_flag_alpha)) {
                pixman_region32_subtract(&remaining, &remaining, &visible);
            }
            benchmark::DoNotOptimize(pixman_region32_n_rects(&visible));
        }
        // Both regions are initialised inside the loop, so their rectangle storage has to be
        // released there too.
        pixman_region32_fini(&visible);
        pixman_region32_fini(&remaining);
    }
}
BENCHMARK(pixman_reference_50_shaped);

}  // namespace
