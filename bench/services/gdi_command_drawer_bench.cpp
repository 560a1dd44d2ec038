// The drawer's throughput on a 100-command segment (rectangles of the three blendings, straight
// and slanted lines, polygons and clipping) beside a hand-written loop that emits the same
// builder commands for the same segment, mapping included. Both report commands per
// microsecond; the builder's list is dropped between runs, as a canvas submits it.

#include "drivers/graphics/command_builder.h"
#include "services/window/drawing/gdi_command_drawer.h"
#include "services/window/drawing/gdi_store.h"
#include "support/graphics_command_text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ulmaro::epoc {
namespace {

// Both loops use this offset and scale, the drawer through its constructor and the hand-written
// one through map(), so a change here reaches both.
constexpr vec2 position{7, 11};
constexpr float scale = 1.5f;
// The first point is repeated at the end to close the outline, which makes four points.
const vec2 triangle[] = {{1, 1}, {30, 4}, {12, 25}, {1, 1}};

// The last digit of i picks the kind, so each run of ten holds four fills, one blend, one xor, two
// lines, a polygon and a clip. The count of 100 is repeated in both rate counters and must change
// with it.
std::unique_ptr<gdi_store_command_segment> make_segment() {
    auto owned = std::make_unique<gdi_store_command_segment>();
    gdi_store_command_segment &segment = *owned;
    for (int i = 0; i < 100; i++) {
        const gdi_colour colour{{static_cast<std::uint32_t>(i), 40, 200, 255}};
        // The differing moduli vary place and size without randomness, and no side is ever zero: i
        // = 23 gives {6, 10, 7, 6}.
        const rect area{i % 17, i % 13, 5 + i % 7, 3 + i % 5};
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
            segment.add_command(gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, colour, area));
            break;
        case 4:
            segment.add_command(gdi_store_command::rect_fill(gdi_store_command_kind::blend_rect, colour, area));
            break;
        case 5:
            segment.add_command(gdi_store_command::rect_fill(gdi_store_command_kind::xor_rect, colour, area));
            break;
        case 6:
        case 7: {
            gdi_store_command c;
            c.kind = gdi_store_command_kind::line;
            // Remainder 6 keeps y equal and 7 drops by 4, so both line branches of hand_written()
            // are exercised.
            const vec2 end = i % 10 == 6 ? vec2(area.top.x + 20, area.top.y) : vec2(area.top.x + 9, area.top.y + 4);
            c.payload.line = {colour, 1, area.top, end, {1, 1}};
            segment.add_command(c);
            break;
        }
        case 8:
            segment.add_command(gdi_store_command::polygon(colour, 1, triangle, 4));
            break;
        default: {
            gdi_store_command c;
            c.kind = gdi_store_command_kind::clip_to_rect;
            c.payload.clip_rect = {area};
            segment.add_command(c);
            break;
        }
        }
    }
    return owned;
}

// Large enough to leave each clip of the segment whole: the furthest edges, offset included, stay
// within x = 34 and y = 30.
const common::region drawing_clip{{rect(0, 0, 200, 150)}};

void bm_drawer_segment(benchmark::State &state) {
    const auto owned = make_segment();
    const gdi_store_command_segment &segment = *owned;
    drivers::graphics_command_builder builder;
    for (auto _ : state) {
        // Built inside the loop, so the drawer's construction is part of the measured time.
        gdi_command_drawer drawer(nullptr, &builder, nullptr, 0, position, scale, drawing_clip, false);
        drawer.draw_segment(segment);
        benchmark::DoNotOptimize(builder.size());
        builder.retrieve_command_list();
    }
    // The rate flag divides by seconds, so the 1e6 turns it into microseconds: 50,000 runs in 0.1
    // s are 5 million commands, shown as 50.
    state.counters["commands/us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bm_drawer_segment);

// The same list written out by hand for this segment's kinds.
std::int32_t to_int(float v) { return static_cast<std::int32_t>(v); }
rect map(const rect &r) {
    const float x = static_cast<float>(r.top.x + position.x);
    const float y = static_cast<float>(r.top.y + position.y);
    const std::int32_t left = to_int(x * scale);
    const std::int32_t top = to_int(y * scale);
    return {left, top, to_int((x + static_cast<float>(r.size.x)) * scale) - left,
        to_int((y + static_cast<float>(r.size.y)) * scale) - top};
}
// Adds the offset before scaling and cuts towards zero: (30, 4) becomes (55.5, 22.5) and then (55,
// 22).
vec2 map(const vec2 &p) {
    return {to_int(static_cast<float>(p.x + position.x) * scale), to_int(static_cast<float>(p.y + position.y) * scale)};
}

// Handles just the kinds make_segment() produces and emits nothing for others. The calls must keep
// the drawer's order and values, because the benchmark compares the two lists as text before
// timing.
void hand_written(const gdi_store_command_segment &segment, drivers::graphics_command_builder &b) {
    for (const auto &c : segment.commands) {
        const auto &p = c.payload;
        switch (c.kind) {
        case gdi_store_command_kind::fill_rect:
        case gdi_store_command_kind::blend_rect:
        case gdi_store_command_kind::xor_rect: {
            const bool blend = c.kind != gdi_store_command_kind::fill_rect;
            b.set_brush_colour(p.rect_fill.colour.c);
            if (blend) {
                b.set_feature(3, true);
                if (c.kind == gdi_store_command_kind::xor_rect) {
                    b.blend_formula(0, 0, 9, 7, 1, 0);
                } else {
                    b.blend_formula(0, 0, 2, 3, 0, 3);
                }
            }
            b.draw_rectangle(map(p.rect_fill.area));
            if (blend) {
                // Turned off again after each blended rectangle, so that a plain fill that follows
                // is not blended.
                b.set_feature(3, false);
            }
            break;
        }
        case gdi_store_command_kind::line: {
            const auto &l = p.line;
            const vec2 a = map(l.start);
            const vec2 e = map(l.end);
            b.set_brush_colour(l.colour.c);
            if (l.start.y == l.end.y) {
                // At scale 1.5 half is 0, the extra length 1 and the thickness 2. The line from
                // (6, 6) to (26, 6) maps to (19, 25) and (49, 25), and is drawn as the rectangle
                // {19, 25, 31, 2}.
                const auto half = to_int(0.5f * scale);
                b.draw_rectangle(rect(a.x - half, a.y - half, e.x - a.x + to_int(std::round(0.5f * scale)),
                    to_int(std::round(scale))));
            } else {
                b.set_pen_style(l.pen_style);
                b.draw_line(a, e);
            }
            break;
        }
        case gdi_store_command_kind::polygon: {
            // Sized for the triangle's four points; a longer polygon in the segment needs a larger
            // array.
            vec2 points[4];
            for (std::uint32_t i = 0; i < p.polygon.count; i++) {
                points[i] = map(p.polygon.points[i]);
            }
            b.set_brush_colour(p.polygon.colour.c);
            b.set_pen_style(p.polygon.pen_style);
            b.draw_polygon(points, p.polygon.count);
            break;
        }
        case gdi_store_command_kind::clip_to_rect: {
            common::region r;
            // Only the offset is added here, as clip_region() receives the scale itself; going
            // through map() would scale the area twice.
            r.add_rect(rect(p.clip_rect.area.top + position, p.clip_rect.area.size));
            b.clip_region(common::region::intersect(r, drawing_clip), scale);
            break;
        }
        default:
            break;
        }
    }
}

void bm_hand_written_segment(benchmark::State &state) {
    const auto owned = make_segment();
    const gdi_store_command_segment &segment = *owned;
    drivers::graphics_command_builder builder;
    // The two loops must emit the same list, or the comparison means nothing.
    {
        gdi_command_drawer drawer(nullptr, &builder, nullptr, 0, position, scale, drawing_clip, false);
        drawer.draw_segment(segment);
        const auto ours = test::text_of(builder);
        // Empties the builder so that the next text holds the hand-written commands alone.
        builder.retrieve_command_list();
        hand_written(segment, builder);
        if (test::text_of(builder) != ours) {
            state.SkipWithError("the hand-written loop emits another list");
            return;
        }
        // The timed loop has to start from an empty list too.
        builder.retrieve_command_list();
    }
    for (auto _ : state) {
        hand_written(segment, builder);
        benchmark::DoNotOptimize(builder.size());
        builder.retrieve_command_list();
    }
    state.counters["commands/us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(bm_hand_written_segment);

} // namespace
} // namespace ulmaro::epoc
