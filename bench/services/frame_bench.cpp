// One composed frame of a real window server: 20 or 50 overlapping redraw-storing windows of a
// client, each holding 100 stored commands (solid and blended rectangles) from its last redraw,
// composed into the screen texture and run by the OpenGL driver on llvmpipe. A full frame
// redraws every window's stored drawing (as after a move); an incremental one draws only the
// rectangle each window got since the last frame. Beside each, a hand-written loop that emits
// the same list straight into the driver's builder from the windows' positions, visible
// regions and commands, checked equal to the composition's list before it is timed.
//
// The time of a benchmark is the list build alone; the counters give the commands per frame and
// the driver's time for the list on llvmpipe (submitted and finished) in milliseconds.

#include "drivers/graphics/command_builder.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/window_server.h"
#include "support/graphics_command_text.h"
#include "support/immediate_ogl_driver.h"
#include "support/test_canvas.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ulmaro::epoc {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr int commands_per_window = 100;
constexpr std::uint32_t white[4] = {255, 255, 255, 255};

gdi_store_command stored_command(int window, int i, vec2 size) {
    const gdi_colour colour{{static_cast<std::uint32_t>(window * 5 % 256), static_cast<std::uint32_t>(i * 2), 90,
        i % 4 == 3 ? 128u : 255u}};
    const rect area{i * 7 % (size.x - 8), i * 5 % (size.y - 6), 4 + i % 5, 3 + i % 4};
    return gdi_store_command::rect_fill(
        i % 4 == 3 ? gdi_store_command_kind::blend_rect : gdi_store_command_kind::fill_rect, colour, area);
}

struct frame_world {
    explicit frame_world(int count) {
        world.m.server->set_graphics_driver(&host.driver);
        scr = world.scr;
        for (int i = 0; i < count; i++) {
            auto owned = std::make_unique<redraw_msg_canvas>(world.client, scr, world.top.get(), 12, 0x100 + i);
            redraw_msg_canvas *w = owned.get();
            world.add(std::move(owned));
            w->set_extent(vec2(i * 23 % 120, i * 31 % 150), vec2(56, 48));
            world.run(14, w);
            world.run(17, w);
            for (int c = 0; c < commands_per_window; c++) {
                w->add_draw_command(stored_command(i, c, w->size));
            }
            world.run(19, w);
            windows.push_back(w);
        }
        // The first frame makes the screen texture and clears what the windows asked cleared.
        const std::lock_guard screen_guard(scr->screen_mutex);
        scr->redraw_and_notify(&host.driver);
    }
    ~frame_world() { world.m.server->set_graphics_driver(nullptr); }

    // A frame with something to draw: every window's stored drawing, or one new rectangle in
    // each window drawn on its own.
    void prepare(bool full, int round) {
        if (full) {
            scr->flags |= screen_flag_full_redraw;
            return;
        }
        for (std::size_t i = 0; i < windows.size(); i++) {
            windows[i]->add_draw_command(stored_command(static_cast<int>(i), round, windows[i]->size));
        }
        scr->flags = (scr->flags & ~screen_flag_full_redraw) | screen_flag_canvas_redraw;
    }

    std::uint64_t run_list(drivers::graphics_command_builder &b) {
        const std::uint64_t count = b.size();
        drivers::graphics_command_list list = b.retrieve_command_list();
        host.driver.submit_command_list(list);
        finish();
        return count;
    }
    void finish() { test::headless_gl::call<void (*)()>("glFinish")(); }

    test::immediate_gl_host host{vec2(64, 64), "frame_bench"};
    test::canvas_world world;
    screen *scr = nullptr;
    std::vector<redraw_msg_canvas *> windows;
};

// Window coordinates to screen pixels at scale 1.
rect on_screen(const rect &area, vec2 at) { return rect(area.top + at, area.size); }

void emit_rect(drivers::graphics_command_builder &b, const gdi_store_command &c, vec2 at) {
    const gdi_rect_command &f = c.payload.rect_fill;
    b.set_brush_colour(f.colour.c);
    if (c.kind == gdi_store_command_kind::blend_rect) {
        b.set_feature(3, true);
        b.blend_formula(0, 0, 2, 3, 0, 3);
        b.draw_rectangle(on_screen(f.area, at));
        b.set_feature(3, false);
    } else {
        b.draw_rectangle(on_screen(f.area, at));
    }
}

// The frame's list written out by hand: the composition's set-up, then each window from the
// back, its stored segments (full) or its new rectangle (incremental) within its visible region.
void hand_written_frame(const frame_world &f, drivers::graphics_command_builder &b, bool full, int round) {
    b.bind_bitmap(f.scr->screen_texture);
    for (const std::uint32_t feature : {4u, 0u, 3u, 2u, 1u}) {
        b.set_feature(feature, false);
    }
    b.clear({0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}, full ? 7 : 6);
    b.blend_formula(0, 0, 2, 3, 0, 0);
    for (std::size_t i = 0; i < f.windows.size(); i++) {
        const redraw_msg_canvas &w = *f.windows[i];
        // A window that cannot be seen draws nothing.
        if (w.visible_region.empty()) {
            continue;
        }
        b.set_feature(3, false);
        if (full) {
            b.set_brush_colour(white);
            b.set_feature(2, false);
            for (const auto &segment : w.segments.segments) {
                common::region area = segment->region;
                area.advance(w.abs_pos);
                area = common::region::intersect(area, w.visible_region);
                if (area.empty()) {
                    continue;
                }
                b.clip_region(area, 1.0f);
                for (const gdi_store_command &c : segment->commands) {
                    emit_rect(b, c, w.abs_pos);
                }
            }
        } else {
            b.clip_region(w.visible_region, 1.0f);
            emit_rect(b, stored_command(static_cast<int>(i), round, w.size), w.abs_pos);
        }
    }
    b.bind_bitmap(0);
}

// Both loops must give the same list, or the comparison means nothing; the first line that
// differs when they do not.
std::string first_difference(frame_world &f, bool full) {
    f.prepare(full, 1);
    drivers::graphics_command_builder ours;
    f.scr->redraw(&f.host.driver, ours, true);
    drivers::graphics_command_builder hand;
    hand_written_frame(f, hand, full, 1);
    const std::vector<std::string> a = test::text_of(ours);
    const std::vector<std::string> b = test::text_of(hand);
    f.run_list(ours);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); i++) {
        const std::string x = i < a.size() ? a[i] : "(end)";
        const std::string y = i < b.size() ? b[i] : "(end)";
        if (x != y) {
            return "line " + std::to_string(i) + ": composition \"" + x + "\", hand-written \"" + y + "\"";
        }
    }
    return {};
}

void frame(benchmark::State &state, bool full, bool composed) {
    frame_world f(static_cast<int>(state.range(0)));
    if (const std::string diff = first_difference(f, full); !diff.empty()) {
        state.SkipWithError(diff.c_str());
        return;
    }
    double build_s = 0;
    double driver_s = 0;
    std::uint64_t commands = 0;
    int round = 2;
    for (auto _ : state) {
        f.prepare(full, round);
        drivers::graphics_command_builder b;
        const auto begin = clock_type::now();
        if (composed) {
            f.scr->redraw(&f.host.driver, b, true);
        } else {
            hand_written_frame(f, b, full, round);
        }
        const auto built = clock_type::now();
        if (!composed && !full) {
            // The windows' new drawing is only drawn by the composition; drop it unused.
            for (redraw_msg_canvas *w : f.windows) {
                w->pending_segment.reset();
                w->command_list.retrieve_command_list();
            }
            f.scr->flags &= ~screen_flag_canvas_redraw;
        }
        commands = f.run_list(b);
        const auto done = clock_type::now();
        const double s = std::chrono::duration<double>(built - begin).count();
        state.SetIterationTime(s);
        build_s += s;
        driver_s += std::chrono::duration<double>(done - built).count();
        round++;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["build_us"] = build_s / n * 1e6;
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["llvmpipe_ms"] = driver_s / n * 1e3;
}

void full_frame(benchmark::State &state) { frame(state, true, true); }
void full_frame_hand_written(benchmark::State &state) { frame(state, true, false); }
void incremental_frame(benchmark::State &state) { frame(state, false, true); }
void incremental_frame_hand_written(benchmark::State &state) { frame(state, false, false); }

BENCHMARK(full_frame)->Arg(20)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(full_frame_hand_written)->Arg(20)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Each frame adds a rectangle to every window's stored drawing: bounded, so the windows stay
// near their 100 commands.
BENCHMARK(incremental_frame)->Arg(20)->Arg(50)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(incremental_frame_hand_written)
    ->Arg(20)
    ->Arg(50)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ulmaro::epoc
