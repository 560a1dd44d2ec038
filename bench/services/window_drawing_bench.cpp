// The window server's drawing primitives beside references in the same run: filled ellipses and
// thick polylines beside cairo filling and stroking the same paths (aliased, into an 8-bit mask),
// and a frame of bitmap cache lookups beside XXH3 over the same bytes.

#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/shapes.h"
#include "services/window/fbs_bitmap_port.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"

#include <benchmark/benchmark.h>
#include <cairo/cairo.h>
#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <random>

namespace ulmaro::epoc {
namespace {

// Counts the rows a shape becomes, as the canvas would receive them.
struct counting_context : shape_context {
    // Adds up over the context's whole life and is not reset, so the benchmarks divide it by the
    // iteration count to get commands per shape.
    std::uint64_t rows = 0;
    std::uint32_t brush = 1;
    // A pen 1 wide makes prepare_pen return false; bm_thick_polyline sets 6 x 6, which makes it
    // return true.
    vec2 pen = {1, 1};
    vec2 origin() const override { return {0, 0}; }
    vec2 pen_size() const override { return pen; }
    std::uint32_t pen_style() const override { return 1; }
    vec2 target_size() const override { return {256, 256}; }
    rect raster_area() const override { return {0, 0, 256, 256}; }
    gdi_colour pen_colour() const override { return {{0, 0, 0, 255}}; }
    gdi_colour brush_colour() const override { return {{255, 0, 0, 255}}; }
    bool screen_has_alpha() const override { return false; }
    std::uint32_t screen_flags() const override { return 0; }
    bool prepare_pen(gdi_colour &colour, std::uint8_t &style) override {
        colour = pen_colour();
        style = 1;
        return pen.x > 1;
    }
    bool prepare_brush(gdi_colour &colour) override {
        colour = brush_colour();
        return brush != 0;
    }
    bool apply_draw_mode(gdi_colour &) override { return false; }
    bool prepare_fill(const rect &, gdi_store_command &) override { return false; }
    // The command goes no further than this count. Handing its area to DoNotOptimize keeps the
    // compiler from dropping the work that computed it.
    void submit_command(gdi_store_command &command) override {
        rows++;
        benchmark::DoNotOptimize(command.payload.rect_fill.area);
    }
};

// Packs the box as four 32-bit integers, 16 bytes in all. The second pair is the far corner and
// not a size, so the ellipse is 220 - 20 = 200 wide and high.
std::vector<std::uint8_t> ellipse_payload() {
    std::vector<std::uint8_t> payload(16);
    const std::int32_t r[4] = {20, 20, 220, 220};
    std::memcpy(payload.data(), r, sizeof(r));
    return payload;
}

// Twelve points make eleven steep segments: x runs from 20 to 20 + 11 * 18 = 218, while y starts
// at 210 and alternates with 40.
std::vector<vec2> zigzag() {
    std::vector<vec2> points;
    for (int i = 0; i < 12; i++) {
        points.push_back({20 + i * 18, (i % 2) ? 40 : 210});
    }
    return points;
}

void bm_ellipse_fill(benchmark::State &state) {
    counting_context ctx;
    const auto payload = ellipse_payload();
    for (auto _ : state) {
        shapes::draw_ellipse(ctx, payload);
    }
    state.counters["shapes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["spans/shape"] = static_cast<double>(ctx.rows) / static_cast<double>(state.iterations());
}
BENCHMARK(bm_ellipse_fill);

// Runs draw on one surface and context made outside the timed loop. Neither is reset between
// iterations, so draw must end in a call that clears the current path, as cairo_fill and
// cairo_stroke do; otherwise the path would grow with each iteration.
template <typename Draw> void with_cairo(benchmark::State &state, Draw draw) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 256, 256);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (auto _ : state) {
        draw(cr);
    }
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.counters["shapes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_ellipse_fill_cairo(benchmark::State &state) {
    // The outline is computed once, before timing, so the cairo figure covers only building the
    // path and filling it. This rect takes a size, hence 200 where ellipse_payload has the corner
    // 220.
    const auto points = shapes::ellipse_points({20, 20, 200, 200});
    with_cairo(state, [&](cairo_t *cr) {
        cairo_move_to(cr, points[0].x, points[0].y);
        for (const auto &p : points) {
            cairo_line_to(cr, p.x, p.y);
        }
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}
BENCHMARK(bm_ellipse_fill_cairo);

void bm_thick_polyline(benchmark::State &state) {
    counting_context ctx;
    ctx.pen = {6, 6};
    const auto points = zigzag();
    for (auto _ : state) {
        stroke_points(ctx, points.data(), points.size());
    }
    state.counters["shapes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["spans/shape"] = static_cast<double>(ctx.rows) / static_cast<double>(state.iterations());
}
BENCHMARK(bm_thick_polyline);

void bm_thick_polyline_cairo(benchmark::State &state) {
    const auto points = zigzag();
    with_cairo(state, [&](cairo_t *cr) {
        // The width equals the pen of bm_thick_polyline. The square cap carries each end of the
        // line half a width, 3 pixels, past its point.
        cairo_set_line_width(cr, 6);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        cairo_move_to(cr, points[0].x, points[0].y);
        for (const auto &p : points) {
            cairo_line_to(cr, p.x, p.y);
        }
        cairo_stroke(cr);
    });
}
BENCHMARK(bm_thick_polyline_cairo);

// 500 bitmaps of 64 KiB (128 x 128 at 32 bits) in one chunk, each looked up once a frame.
struct bitmap_frame {
    static constexpr std::size_t count = 500;
    static constexpr std::size_t data_size = 64 * 1024;
    // A record is a 76-byte header with its pixels right behind it: 76 + 65,536 = 65,612 bytes, so
    // record 2 starts at byte 131,224 of the chunk.
    static constexpr std::size_t stride = 76 + data_size;

    struct port : fbs_bitmap_port {
        std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(count * stride);
        std::array<std::uint32_t, 256> palette{};
        // Gives the bytes from host to the end of the chunk, 65,612 for the start of the last
        // record, and 0 for an address outside it.
        std::uint64_t chunk_bytes_after(const void *host) const override {
            const auto *p = static_cast<const std::uint8_t *>(host);
            return p >= chunk.data() && p < chunk.data() + chunk.size() ? chunk.data() + chunk.size() - p : 0;
        }
        const std::uint8_t *bitmap_data_pointer(const std::uint8_t *record) const override { return record + 76; }
        std::span<const std::uint32_t, 256> default_palette() const override { return palette; }
    } fbs;

    bitmap_frame() {
        // The fixed seed gives the same pixels in each run and in each benchmark that builds a
        // frame. One generator runs on through the bitmaps, so their contents differ from one
        // another.
        std::mt19937 rng(3);
        for (std::size_t i = 0; i < count; i++) {
            std::uint8_t *r = fbs.chunk.data() + i * stride;
            // Twelve words fill the first 48 bytes of the header; bytes 48 to 75 keep the zeros
            // the vector started with. 128 * 4 = 512 is the length of a pixel row in bytes.
            const std::uint32_t words[] = {bitmap_record::uid_bitmap, 12 | (12 << 8), 0, 0, 128 * 4,
                static_cast<std::uint32_t>(40 + data_size), 40, 128, 128, 0, 0, 32};
            std::memcpy(r, words, sizeof(words));
            for (std::size_t k = 76; k < stride; k++) {
                r[k] = static_cast<std::uint8_t>(rng());
            }
        }
    }
    const std::uint8_t *record(std::size_t i) const { return fbs.chunk.data() + i * stride; }
};

void bm_bitmap_cache_frame(benchmark::State &state) {
    bitmap_frame frame;
    test::recording_graphics_driver driver;
    bitmap_cache cache(&frame.fbs, epoc94);
    // Each bitmap goes through the cache once with a builder before timing starts, so the timed
    // loop asks for bitmaps the cache has met before. Nothing here submits the builders' commands.
    for (std::size_t i = 0; i < bitmap_frame::count; i++) {
        drivers::graphics_command_builder builder;
        cache.get_texture(&driver, bitmap_source::of_server(frame.record(i)), &builder, nullptr, nullptr);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < bitmap_frame::count; i++) {
            benchmark::DoNotOptimize(
                cache.get_texture(&driver, bitmap_source::of_server(frame.record(i)), nullptr, nullptr, nullptr));
        }
    }
    // Counts pixels without headers, 500 * 65,536 = 32,768,000 bytes per iteration. The three
    // frame benchmarks use the same figure, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap_frame::count * bitmap_frame::data_size));
}
BENCHMARK(bm_bitmap_cache_frame)->Unit(benchmark::kMillisecond);

// The same 500 bitmaps as guest records without a server: each lookup reads the record and
// resolves its 64 KiB of pixels through guest memory before hashing them.
void bm_bitmap_cache_frame_guest_records(benchmark::State &state) {
    bitmap_frame frame;
    test::bitmap_record_store store(static_cast<std::uint32_t>(bitmap_frame::count * bitmap_frame::stride + 0x1000));
    std::vector<std::uint32_t> addresses;
    for (std::size_t i = 0; i < bitmap_frame::count; i++) {
        const std::uint32_t at = store.base() + static_cast<std::uint32_t>(i * bitmap_frame::stride);
        std::memcpy(store.host(at), frame.record(i), bitmap_frame::stride);
        // This cache is given no port to supply the pixel address, so the record itself must say
        // where the pixels are: 76 bytes in, right behind the copied header.
        test::put_field(store.host(at), bitmap_record::data_offset_offset, std::int32_t{76});
        addresses.push_back(at);
    }
    test::recording_graphics_driver driver;
    bitmap_cache cache(nullptr, epoc94, &store.memory);
    for (const std::uint32_t at : addresses) {
        drivers::graphics_command_builder builder;
        cache.get_texture(&driver, bitmap_source::at_guest(at), &builder, nullptr, nullptr);
    }
    for (auto _ : state) {
        for (const std::uint32_t at : addresses) {
            benchmark::DoNotOptimize(cache.get_texture(&driver, bitmap_source::at_guest(at), nullptr, nullptr, nullptr));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap_frame::count * bitmap_frame::data_size));
}
BENCHMARK(bm_bitmap_cache_frame_guest_records)->Unit(benchmark::kMillisecond);

void bm_xxh3_frame(benchmark::State &state) {
    bitmap_frame frame;
    for (auto _ : state) {
        for (std::size_t i = 0; i < bitmap_frame::count; i++) {
            // Hashes the same pixels with no cache, driver or record parsing around it. Nothing
            // else uses the hash, so without DoNotOptimize the compiler could drop the call.
            benchmark::DoNotOptimize(XXH3_64bits_withSeed(frame.record(i) + 76, bitmap_frame::data_size, 1));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap_frame::count * bitmap_frame::data_size));
}
BENCHMARK(bm_xxh3_frame)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ulmaro::epoc
