// The three kinds of client window: the redraw cycle (begin twice, end redraw dropping covered
// drawing), invalid regions (opcode 51, growing and shrinking), storing outside redraws with
// pruning, merging old drawing into one texture blit and replay into the screen's list; a blank
// window dropping drawing; a bitmap-backed window drawing into its own bitmap once a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/window/bitmap_backed_canvas.h"
#include "services/window/blank_canvas.h"
#include "services/window/redraw_msg_canvas.h"
#include "services/window/screen.h"
#include "services/window/window_server.h"
#include "services/window/window_server_client.h"
#include "support/graphics_command_text.h"
#include "support/recording_graphics_driver.h"
#include "support/test_canvas.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::canvas_world;
using test::words;

namespace {

const gdi_colour blue{{0, 0, 255, 255}};

gdi_store_command fill(rect area) {
    return gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, blue, area);
}

struct redraw_world : canvas_world {
    redraw_world() {
        m.server->set_graphics_driver(&driver);
        auto owned = std::make_unique<redraw_msg_canvas>(client, scr, top.get(), 12, 0xA);
        canvas = owned.get();
        add(std::move(owned));
        canvas->set_extent(vec2(10, 20), vec2(40, 30));
    }
    ~redraw_world() { m.server->set_graphics_driver(nullptr); }

    void activate() {
        ASSERT_EQ(run(14, canvas), 0);
        // Activation asked for the whole window; the guest redraws it.
        ASSERT_EQ(run(17, canvas), 0);
        ASSERT_EQ(run(19, canvas), 0);
        while (!client->redraws.empty()) {
            client->redraws.get_redraw();
        }
    }

    test::recording_graphics_driver driver;
    redraw_msg_canvas *canvas = nullptr;
};

TEST(redraw_canvas, a_second_begin_is_refused_and_end_drops_covered_drawing) {
    redraw_world w;
    w.activate();
    w.clear_screen_flags();
    w.canvas->add_draw_command(fill({0, 0, 5, 5}));
    ASSERT_EQ(w.canvas->segments.segments.size(), 2u);
    EXPECT_NE(w.scr->flags & screen_flag_full_redraw, 0u);

    ASSERT_EQ(w.run(17, w.canvas), 0);
    EXPECT_EQ(w.run(18, w.canvas, words({0, 0, 5, 5})), -14);
    EXPECT_NE(w.canvas->flags & window_flag_redraw_active, 0u);
    w.canvas->add_draw_command(fill({1, 1, 2, 2}));
    ASSERT_EQ(w.canvas->segments.segments.size(), 3u);
    EXPECT_EQ(w.canvas->segments.segments.back()->commands.size(), 1u);
    ASSERT_EQ(w.run(19, w.canvas), 0);
    EXPECT_EQ(w.canvas->flags & window_flag_redraw_active, 0u);
    // The whole-window redraw covered everything drawn before it.
    ASSERT_EQ(w.canvas->segments.segments.size(), 1u);
    EXPECT_EQ(w.canvas->segments.segments[0]->kind, gdi_store_command_segment_kind::redraw_done);
    // Its drawing is stored; the pending segment kept only what came before the redraw.
    ASSERT_TRUE(w.canvas->pending_segment);
    EXPECT_EQ(w.canvas->pending_segment->commands.size(), 1u);
}

TEST(redraw_canvas, invalid_regions_follow_invalidation_growth_and_shrinking) {
    redraw_world w;
    w.activate();
    EXPECT_EQ(w.run(52, w.canvas), 0);
    // Outside the window or empty: ignored.
    EXPECT_EQ(w.run(15, w.canvas, words({30, 20, 50, 25})), 0);
    EXPECT_EQ(w.run(15, w.canvas, words({3, 3, 3, 3})), 0);
    EXPECT_EQ(w.run(52, w.canvas), 0);
    EXPECT_EQ(w.run(15, w.canvas, words({2, 3, 12, 13})), 0);
    EXPECT_EQ(w.run(52, w.canvas), 1);
    EXPECT_EQ(w.client->redraws.size(), 1u);
    EXPECT_EQ(w.canvas->invalid_region.rects, (std::vector<rect>{rect(2, 3, 10, 10)}));

    // A maximum of 0 writes nothing; a negative one is refused.
    EXPECT_EQ(w.run(51, w.canvas, words({0})), 0);
    EXPECT_EQ(w.run(51, w.canvas, words({static_cast<std::uint32_t>(-1)})), -6);

    // Shrinking clips what is invalid; once nothing is, the queued requests go.
    w.canvas->set_extent(w.canvas->pos, vec2(5, 5));
    EXPECT_EQ(w.canvas->invalid_region.rects, (std::vector<rect>{rect(2, 3, 3, 2)}));
    EXPECT_EQ(w.client->redraws.size(), 1u);
    w.canvas->set_extent(w.canvas->pos, vec2(1, 1));
    EXPECT_TRUE(w.canvas->invalid_region.empty());
    EXPECT_EQ(w.client->redraws.size(), 0u);

    // Growing invalidates the whole new window.
    w.canvas->set_extent(w.canvas->pos, vec2(60, 8));
    EXPECT_EQ(w.canvas->invalid_region.rects, (std::vector<rect>{rect(0, 0, 60, 8)}));
    EXPECT_EQ(w.client->redraws.size(), 1u);
    const redraw_event request = w.client->redraws.get_redraw();
    EXPECT_EQ(request.handle, 0xAu);
    EXPECT_EQ(request.right, 60);
    EXPECT_EQ(request.bottom, 8);
}

TEST(redraw_canvas, pruning_drawing_outside_redraws_asks_for_a_redraw) {
    redraw_world w;
    w.activate();
    // 21 direct segments: the current one closes after a second, so open them by hand.
    for (int i = 0; i < 21; i++) {
        w.canvas->segments.new_segment(w.canvas->local_rect(), gdi_store_command_segment_kind::direct)
            ->add_command(fill({i, 0, 1, 1}));
    }
    w.canvas->segments.current = nullptr;
    w.canvas->add_draw_command(fill({0, 0, 2, 2}));
    // Twelve old ones stay (the redraw segment is not direct), with the new one.
    EXPECT_EQ(w.canvas->segments.segments.size(), 14u);
    EXPECT_EQ(w.canvas->invalid_region.rects, (std::vector<rect>{w.canvas->local_rect()}));
    EXPECT_EQ(w.client->redraws.size(), 1u);
}

TEST(redraw_canvas, merged_drawing_becomes_one_texture_blit) {
    redraw_world w;
    w.activate();
    auto &list = w.canvas->segments;
    list.segments.clear();
    list.current = nullptr;
    w.driver.commands.clear();
    for (int i = 0; i < 21; i++) {
        list.new_segment(rect(i, 0, 2, 2), gdi_store_command_segment_kind::direct)->add_command(fill({i, 0, 2, 2}));
    }
    list.current = nullptr;
    ASSERT_TRUE(list.prune([&](std::unique_ptr<gdi_store_command_segment> *first, std::size_t count) {
        return w.canvas->merge_segments(first, count);
    }));
    // Everything up to the last segment beyond the kept twelve is one picture at the front.
    const auto &merged = *list.segments.front();
    EXPECT_EQ(merged.kind, gdi_store_command_segment_kind::redraw_done);
    ASSERT_EQ(merged.commands.size(), 1u);
    const auto &blit = merged.commands[0];
    ASSERT_EQ(blit.kind, gdi_store_command_kind::texture_blit);
    ASSERT_EQ(w.driver.created.size(), 1u);
    EXPECT_EQ(blit.payload.texture_blit.texture, w.driver.created[0]);
    EXPECT_EQ(blit.payload.texture_blit.dest, rect(0, 0, 40, 30));
    EXPECT_EQ(blit.retained.size(), 1u);
    EXPECT_EQ(merged.region.bounding_rect(), rect(0, 0, 22, 2));
    // The picture was drawn with alpha writes into the new bitmap, then the screen bound again.
    const std::string bitmap = std::to_string(w.driver.created[0]);
    std::vector<std::string> drawn;
    for (const auto &c : w.driver.commands) {
        drawn.push_back(test::text_of(c));
    }
    EXPECT_EQ(drawn.at(0), "opcode 18");
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "blend 0,0,2,1,0,1"), drawn.end());
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "rect 0,0,2,2"), 1);

    // The bitmap goes once the merged segment does.
    list.segments.clear();
    EXPECT_EQ(w.m.server->get_bitmap_cache().retired()->handles, (std::vector<std::uint64_t>{w.driver.created[0]}));
}

TEST(redraw_canvas, replay_draws_stored_segments_at_the_window_position) {
    redraw_world w;
    w.activate();
    ASSERT_EQ(w.run(17, w.canvas), 0);
    w.canvas->add_draw_command(fill({1, 2, 3, 4}));
    ASSERT_EQ(w.run(19, w.canvas), 0);
    // Composition gives the window the part of the screen it can be seen in.
    w.canvas->visible_region.rects = {w.canvas->absolute_rect()};
    w.scr->flags |= screen_flag_full_redraw;
    drivers::graphics_command_builder builder;
    w.canvas->draw(&w.driver, builder);
    const auto drawn = test::text_of(builder);
    // Clipped to the window's part of the screen, then the rectangle moved by the position.
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), "scissor 10,20,40,30"), drawn.end());
    EXPECT_EQ(drawn.back(), "rect 11,22,3,4");
}

TEST(blank_canvas, drops_drawing_and_shows_its_background) {
    canvas_world w;
    auto owned = std::make_unique<blank_canvas>(w.client, w.scr, w.top.get(), 12, 0xB);
    blank_canvas *canvas = owned.get();
    w.add(std::move(owned));
    canvas->set_extent(vec2(4, 6), vec2(10, 10));
    ASSERT_EQ(w.run(14, canvas), 0);
    canvas->add_draw_command(fill({0, 0, 2, 2}));
    EXPECT_FALSE(canvas->pending_segment);
    canvas->background_colour = 0x00112233;
    canvas->visible_region.rects = {canvas->absolute_rect()};
    w.scr->flags |= screen_flag_full_redraw;
    drivers::graphics_command_builder builder;
    // While the screen blits an off-screen bitmap of the older layout, the window draws nothing.
    w.scr->scr_config.blt_offscreen = true;
    w.scr->flags &= ~screen_flag_newer_layout;
    canvas->draw(nullptr, builder);
    EXPECT_EQ(builder.size(), 0u);
    w.scr->flags |= screen_flag_newer_layout;
    canvas->draw(nullptr, builder);
    const auto drawn = test::text_of(builder);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), "rect 4,6,10,10");
    // A screen of display mode 12 has alpha: the colour's own alpha stays.
    EXPECT_EQ(drawn.at(drawn.size() - 2), "brush 51,34,17,0");
}

} // namespace

TEST(bitmap_backed_canvas, draws_into_its_own_bitmap_once_a_frame) {
    canvas_world w;
    test::recording_graphics_driver driver;
    w.m.server->set_graphics_driver(&driver);
    auto owned = std::make_unique<bitmap_backed_canvas>(w.client, w.scr, w.top.get(), 12, 0xC);
    bitmap_backed_canvas *canvas = owned.get();
    w.add(std::move(owned));
    canvas->set_extent(vec2(2, 3), vec2(20, 10));
    ASSERT_EQ(w.run(14, canvas), 0);

    // A new driver bitmap of the window's size starts opaque white.
    canvas->prepare_driver_bitmap();
    ASSERT_EQ(driver.created.size(), 1u);
    const std::string bitmap = std::to_string(driver.created[0]);
    std::vector<std::string> sent;
    for (const auto &c : driver.commands) {
        sent.push_back(test::text_of(c));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"opcode 18", "feature 2 off", "feature 1 off", "opcode 15"}));
    EXPECT_EQ(drivers::read_payload<drivers::payload::clear>(driver.commands[3]).r, 1.0f);

    // Drawing waits for the frame, then goes into the bitmap at window coordinates.
    driver.commands.clear();
    canvas->add_draw_command(fill({1, 1, 4, 4}));
    EXPECT_TRUE(driver.commands.empty());
    canvas->prepare_redraw_on_screen(nullptr);
    sent.clear();
    for (const auto &c : driver.commands) {
        sent.push_back(test::text_of(c));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"opcode 18", "brush 0,0,255,255", "rect 1,1,4,4"}));
    EXPECT_FALSE(canvas->pending_segment);

    // Without a font and bitmap server no backing bitmap can be made; a scroll by nothing
    // does nothing.
    EXPECT_EQ(w.run(56, canvas), -4);
    driver.commands.clear();
    EXPECT_FALSE(canvas->scroll(canvas->local_rect(), vec2(0, 0), canvas->local_rect()));
    EXPECT_TRUE(driver.commands.empty());
    w.m.server->set_graphics_driver(nullptr);
}
