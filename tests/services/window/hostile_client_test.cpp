// A client that asks for more than any window needs, through real command buffers: windows of
// huge extents, shapes over tall windows and floods of polygons. What the server keeps and what
// a frame composes stay bounded by the screen and by the caps, and the guest hears why.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/graphics/command_builder.h"
#include "kernel/chunk.h"
#include "services/window/bitmap/bitmap_cache.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/window_group.h"
#include "support/captured_log.h"
#include "support/graphics_command_text.h"
#include "support/guest_bitmap_record.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using ulmaro::test::ints;
using ulmaro::test::words;
using ulmaro::test::ws_buffer;

namespace {

// A 1.0 client of a build served by the newest graphics context numbering.
constexpr std::uint32_t client_version = 0x00980001;

enum window_op : std::uint16_t { win_set_size = 9, win_activate = 14, win_begin_redraw = 17, win_end_redraw = 19 };
enum gc_op : std::uint16_t {
    gc_activate = 1,
    gc_deactivate = 2,
    gc_set_clipping_rect = 4,
    gc_set_pen_style = 10,
    gc_set_brush_color = 12,
    gc_set_brush_style = 13,
    gc_draw_polygon = 26,
    gc_ws_bitblt = 64,
};
// The server-level command that makes a window server bitmap.
constexpr std::uint16_t create_bitmap_command = 30;

// A window group with one redraw-storing window of the screen's size and a graphics context.
struct hostile_rig {
    hostile_rig() {
        client = m.connect(&session, client_version);
        scr = m.server->get_screens();
        m.server->redraw_scheduler = &redraws;
        group = std::make_unique<window_group>(client, scr, scr->root.get(), 0x6000);
        auto made = std::make_unique<redraw_msg_canvas>(client, scr, group->top.get(), 12, 0x7000);
        canvas = made.get();
        window = client->add_object(std::move(made));
        gc = client->add_object(std::make_unique<graphic_context>(client, nullptr));
    }
    ~hostile_rig() { m.server->redraw_scheduler = nullptr; }

    std::int32_t run(const ws_buffer &buffer) {
        const std::lock_guard guard(m.machine.kern->lock());
        // Each buffer is served before the next is written: the scratch memory starts over.
        m.used = 0;
        return m.run(session, buffer);
    }
    std::int32_t run(std::uint32_t handle, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        return run(ws_buffer().record(opcode, handle, payload));
    }
    std::int32_t create_bitmap(std::uint32_t address) {
        return run(client->self_handle(), create_bitmap_command, words({address}));
    }
    // Activates the window and opens a redraw in which the context fills with a solid brush and
    // no pen.
    void start_filling() {
        ASSERT_EQ(run(window, win_activate), 0);
        ASSERT_EQ(run(window, win_begin_redraw), 0);
        run(gc, gc_activate, words({window}));
        ASSERT_EQ(run(gc, gc_set_pen_style, words({0})), 0);
        ASSERT_EQ(run(gc, gc_set_brush_style, words({1})), 0);
        ASSERT_EQ(run(gc, gc_set_brush_color, words({0xFF2080C0})), 0);
    }
    std::size_t stored_commands() const {
        std::size_t n = 0;
        for (const auto &segment : canvas->segments.segments) {
            n += segment->commands.size();
        }
        return n;
    }
    // One composition of the whole screen; the commands it gave.
    std::uint64_t compose(std::vector<std::string> *lines = nullptr) {
        const std::lock_guard guard(m.machine.kern->lock());
        scr->flags |= screen_flag_full_redraw;
        drivers::graphics_command_builder builder;
        scr->redraw(m.server->get_graphics_driver(), builder, true);
        if (lines) {
            *lines = ulmaro::test::text_of(builder);
        }
        return builder.size();
    }

    ulmaro::test::window_server_machine m;
    ulmaro::test::recording_redraw_scheduler redraws;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    screen *scr = nullptr;
    std::unique_ptr<window_group> group;
    redraw_msg_canvas *canvas = nullptr;
    std::uint32_t window = 0;
    std::uint32_t gc = 0;
};

std::vector<std::uint8_t> polygon_payload(const std::vector<vec2> &points) {
    std::vector<std::int32_t> values = {static_cast<std::int32_t>(points.size()), 0};
    for (const vec2 &p : points) {
        values.push_back(p.x);
        values.push_back(p.y);
    }
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace

TEST(hostile_client, window_sides_past_the_cap_are_refused) {
    hostile_rig rig;
    const vec2 before = rig.canvas->size;
    for (const vec2 size : {vec2(176, 4000000), vec2(176, 0x7FFFFFFF), vec2(canvas_base::max_side + 1, 10)}) {
        EXPECT_EQ(rig.run(rig.window, win_set_size, ints({size.x, size.y})), -6) << size.x << "x" << size.y;
        EXPECT_EQ(rig.canvas->size, before);
    }
    EXPECT_EQ(rig.run(rig.window, win_set_size, ints({176, canvas_base::max_side})), 0);
    EXPECT_EQ(rig.canvas->size, vec2(176, canvas_base::max_side));
}

// A triangle over a window as tall as a window may be: the rows the screen can show are filled,
// the others not, and a frame of it is a screenful of rows.
TEST(hostile_client, a_triangle_over_the_tallest_window_fills_what_the_screen_shows) {
    hostile_rig rig;
    ASSERT_EQ(rig.run(rig.window, win_set_size, ints({176, canvas_base::max_side})), 0);
    rig.start_filling();
    EXPECT_EQ(rig.run(rig.gc, gc_draw_polygon, polygon_payload({{0, 0}, {176, 0}, {176, canvas_base::max_side}})), 0);
    ASSERT_EQ(rig.run(rig.window, win_end_redraw), 0);
    const vec2 screen = rig.scr->current_mode().size;
    EXPECT_LE(rig.stored_commands(), static_cast<std::size_t>(screen.y) + 4);
    EXPECT_GE(rig.stored_commands(), static_cast<std::size_t>(screen.y));
    EXPECT_LT(rig.compose(), 4u * static_cast<std::uint64_t>(screen.y));
}

// A million points in polygons of 8,190 each: combs of one-pixel teeth over the screen, with the
// rest of their points far below it. The window keeps no more than its cap of drawing, drops the
// rest with one warning, and shows what it kept.
TEST(hostile_client, a_million_polygon_points_stop_at_the_stored_drawing_cap) {
    hostile_rig rig;
    ulmaro::test::captured_log log;
    ASSERT_EQ(rig.run(rig.window, win_set_size, ints({176, canvas_base::max_side})), 0);
    rig.start_filling();
    std::vector<vec2> comb;
    for (std::int32_t t = 0; t < 88; t++) {
        comb.insert(comb.end(), {{2 * t, 0}, {2 * t, 207}, {2 * t + 1, 207}, {2 * t + 1, 0}});
    }
    for (std::int32_t i = 0; comb.size() < 8190; i++) {
        comb.push_back({175 - i % 176, 15000 + i % 7});
    }
    constexpr int records = 123;
    for (int i = 0; i < records; i++) {
        ASSERT_EQ(rig.run(rig.gc, gc_draw_polygon, polygon_payload(comb)), 0) << i;
    }
    EXPECT_LE(rig.canvas->stored_drawing_bytes(), canvas_base::max_stored_drawing_bytes);
    EXPECT_GT(rig.canvas->stored_drawing_bytes(), canvas_base::max_stored_drawing_bytes / 2);
    EXPECT_EQ(log.count("dropping new drawing"), 1);
    ASSERT_EQ(rig.run(rig.window, win_end_redraw), 0);
    const std::uint64_t commands = rig.compose();
    EXPECT_GT(commands, rig.stored_commands());
    EXPECT_LT(commands, 3 * rig.stored_commands());
}

// Drawing outside a redraw stays pending under the clipping in force; redraws that draw nothing
// after it must not add that clipping again each time (it used to grow by one command a redraw,
// past any cap, for a window whose context had gone).
TEST(hostile_client, empty_redraws_keep_the_pending_drawing_as_it_was) {
    hostile_rig rig;
    ASSERT_EQ(rig.run(rig.window, win_activate), 0);
    ASSERT_EQ(rig.run(rig.gc, gc_activate, words({rig.window})), 0);
    ASSERT_EQ(rig.run(rig.gc, gc_set_clipping_rect, ints({0, 0, 100, 100})), 0);
    ASSERT_EQ(rig.run(rig.gc, gc_set_brush_style, words({1})), 0);
    ASSERT_EQ(rig.run(rig.gc, gc_draw_polygon, polygon_payload({{0, 0}, {50, 0}, {50, 50}})), 0);
    ASSERT_EQ(rig.run(rig.gc, gc_deactivate), 0);
    const std::uint64_t before = rig.canvas->stored_drawing_bytes();
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(rig.run(rig.window, win_begin_redraw), 0);
        ASSERT_EQ(rig.run(rig.window, win_end_redraw), 0);
    }
    EXPECT_LE(rig.canvas->stored_drawing_bytes(), before + 4096);
}

// Without a font and bitmap server a window server bitmap is a guest record the guest keeps in
// its own memory. Records whose pixels lie anywhere but in readable memory are refused with -8;
// a record whose chunk the guest closes is drawn no more, from the stored drawing or from new
// blits (each of these used to read host memory through the record's pointer).
TEST(hostile_client, bitmap_records_the_guest_spoils_or_frees_never_reach_the_host) {
    ulmaro::test::recording_graphics_driver driver;
    hostile_rig rig;
    rig.m.server->set_graphics_driver(&driver);
    kernel_system &kern = *rig.m.machine.kern;
    auto *chunk = kern.create<kernel::chunk>(kern.get_memory_system(), nullptr, "bitmaps", 0, 0x10000, 0x10000, 3,
        kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    const std::uint32_t base = chunk->base(nullptr);
    const auto put = [&](std::uint32_t offset, std::int32_t data_offset, std::uint32_t bitmap_size) {
        std::uint8_t *record = chunk->host_base() + offset;
        ulmaro::test::write_bitmap_record(record, {8, 8, 12, 32}, std::vector<std::uint8_t>(8 * 8 * 4, 0x5A));
        ulmaro::test::put_field(record, bitmap_record::data_offset_offset, data_offset);
        ulmaro::test::put_field(record, bitmap_record::bitmap_size_offset, bitmap_size);
        return base + offset;
    };
    const std::uint32_t whole = 40 + 8 * 8 * 4;
    EXPECT_EQ(rig.create_bitmap(put(0x1000, 0x40000000, whole)), -8) << "pixels a gigabyte past the record";
    EXPECT_EQ(rig.create_bitmap(put(0x2000, 76, 0xFFFFFFF0u)), -8) << "a bitmap of four gigabytes";
    EXPECT_EQ(rig.create_bitmap(base + 0x10000 - 40), -8) << "a record running off the chunk";
    const std::int32_t bitmap = rig.create_bitmap(put(0x3000, 76, whole));
    ASSERT_GT(bitmap, 0);

    const auto blits_composed = [&rig] {
        std::vector<std::string> lines;
        rig.compose(&lines);
        std::vector<std::string> blits;
        for (const std::string &line : lines) {
            if (line.rfind("bitmap ", 0) == 0) {
                blits.push_back(line);
            }
        }
        return blits;
    };
    const auto draw_at = [&rig, bitmap](std::int32_t x) {
        ASSERT_EQ(rig.run(rig.window, win_begin_redraw), 0);
        rig.run(rig.gc, gc_activate, words({rig.window}));
        ASSERT_EQ(rig.run(rig.gc, gc_ws_bitblt, ints({bitmap, x, 0})), 0);
        ASSERT_EQ(rig.run(rig.window, win_end_redraw), 0);
    };
    ASSERT_EQ(rig.run(rig.window, win_activate), 0);
    draw_at(0);
    const auto drawn = blits_composed();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_NE(drawn[0].find(" dest 0,0,8,8 "), std::string::npos) << drawn[0];

    // The guest closes the chunk: the stored blit draws nothing, and neither does a new one.
    {
        const std::lock_guard guard(kern.lock());
        kern.destroy(chunk);
    }
    EXPECT_TRUE(blits_composed().empty());
    draw_at(20);
    EXPECT_TRUE(blits_composed().empty());
    rig.m.server->set_graphics_driver(nullptr);
}

// Two clients set up fifty thousand windows each under their groups and activate them, each
// asking for a redraw; then the sessions' objects go. Every request is queued in priority
// order and none is lost, and neither setting up nor tearing down walks the whole queue or the
// whole list of siblings for each window (that took minutes).
TEST(hostile_client, a_hundred_thousand_windows_of_two_clients_set_up_and_go_in_seconds) {
    ulmaro::test::window_server_machine m;
    screen *scr = m.server->get_screens();
    std::vector<window_server_client *> clients;
    for (int c = 0; c < 2; c++) {
        service::session *session = nullptr;
        window_server_client *client = m.connect(&session);
        clients.push_back(client);
        auto group = std::make_unique<window_group>(client, scr, scr->root.get(), 0x6000 + c);
        window *top = group->top.get();
        client->add_object(std::move(group));
        ws_buffer buffer;
        for (int i = 0; i < 50000; i++) {
            const std::uint32_t handle =
                client->add_object(std::make_unique<redraw_msg_canvas>(client, scr, top, 12, 0x100 + i));
            buffer.record(win_activate, handle);
            if (buffer.bytes.size() > 60000 || i == 49999) {
                const std::lock_guard guard(m.machine.kern->lock());
                m.used = 0;
                ASSERT_EQ(m.run(session, buffer), 0);
                buffer.bytes.clear();
            }
        }
    }
    for (window_server_client *client : clients) {
        ASSERT_EQ(client->redraws.size(), 50000u);
        std::vector<std::uint32_t> handles;
        while (!client->redraws.empty()) {
            handles.push_back(client->redraws.get_redraw().handle);
        }
        std::sort(handles.begin(), handles.end());
        EXPECT_EQ(handles.front(), 0x100u);
        EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end()) << "one request per window";
    }
}
