// The three kinds of client window: the redraw cycle (begin twice, end redraw dropping covered
// drawing), invalid regions (opcode 51, growing and shrinking), storing outside redraws with
// pruning, merging old drawing into one texture blit (directly and, without redraw storing,
// through the add path), full and incremental replay into the screen's list, when a full
// replay paints the background, composition
// through the window's own bitmap; a blank
// window dropping drawing; a bitmap-backed window drawing into its own bitmap once a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/bitmap_backed_canvas.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/window_surface.h"
#include "services/window/window_server.h"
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
    explicit redraw_world(epocver version = epoc94)
        : canvas_world(version) {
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

// A full replay paints the window's clear region in its background colour before the stored
// drawing, except where the screen composes from off-screen bitmaps (the older layout with
// BLTOFFSCREENBITMAP on, which every OS above 6 has) or the newer layout without AUTOCLEAR: a
// window that never clears itself there shows what lies under it.
TEST(redraw_canvas, full_replay_paints_the_clear_region_only_where_the_screen_asks_for_it) {
    const std::string painted = "rect 10,20,0,0";
    struct background_case {
        const char *name;
        bool newer_layout;
        bool blt_offscreen;
        bool auto_clear;
        bool clear_background;
        bool clear_region;
        bool paints;
        bool region_kept;
    };
    const background_case cases[] = {
        {"older layout, no off-screen bitmaps", false, false, false, true, true, true, false},
        {"older layout, off-screen bitmaps", false, true, false, true, true, false, false},
        {"newer layout with auto clear", true, true, true, true, true, true, false},
        {"newer layout without auto clear", true, false, false, true, true, false, false},
        {"clear background off", false, false, false, false, true, false, true},
        {"nothing left to clear", false, false, false, true, false, false, false},
    };
    for (const background_case &c : cases) {
        SCOPED_TRACE(c.name);
        redraw_world w;
        w.activate();
        ASSERT_EQ(w.run(17, w.canvas), 0);
        w.canvas->add_draw_command(fill({1, 2, 3, 4}));
        ASSERT_EQ(w.run(19, w.canvas), 0);
        w.canvas->background_colour = 0xFF302010;
        w.canvas->clear_background = c.clear_background;
        w.canvas->clear_region = {};
        if (c.clear_region) {
            w.canvas->clear_region.add_rect(rect(0, 0, 8, 6));
        }
        w.canvas->visible_region.rects = {w.canvas->absolute_rect()};
        w.scr->scr_config.blt_offscreen = c.blt_offscreen;
        w.scr->flags &= ~(screen_flag_newer_layout | screen_flag_auto_clear | screen_flag_canvas_redraw);
        w.scr->flags |= screen_flag_full_redraw | (c.newer_layout ? screen_flag_newer_layout : 0) |
                        (c.auto_clear ? screen_flag_auto_clear : 0);
        drivers::graphics_command_builder builder;
        w.canvas->draw(&w.driver, builder);
        const auto drawn = test::text_of(builder);
        const auto paint = std::find(drawn.begin(), drawn.end(), painted);
        EXPECT_EQ(paint != drawn.end(), c.paints) << testing::PrintToString(drawn);
        if (c.paints && paint != drawn.end()) {
            // Clipped to the clear region on screen, in the background colour, under the drawing.
            EXPECT_NE(std::find(drawn.begin(), paint, "scissor 10,20,8,6"), paint);
            EXPECT_NE(std::find(drawn.begin(), paint, "brush 16,32,48,255"), paint);
            EXPECT_NE(std::find(paint, drawn.end(), "rect 11,22,3,4"), drawn.end());
        }
        // Once painted, or passed over for the off-screen bitmaps, it is done with.
        EXPECT_EQ(!w.canvas->clear_region.empty(), c.region_kept);
    }
}

// The rectangles drawn, in order.
std::vector<std::string> rects_of(const drivers::graphics_command_builder &builder) {
    std::vector<std::string> out;
    for (const std::string &line : test::text_of(builder)) {
        if (line.rfind("rect ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(redraw_canvas, incremental_replay_draws_only_what_is_new) {
    // Stored: A from a redraw, then B drawn outside any redraw, which is also still pending
    // for the screen. At (10, 20) on screen, A is at 11,22 and B at 15,26.
    const std::string a = "rect 11,22,3,4", b = "rect 15,26,2,2";
    struct replay_case {
        const char *name;
        std::uint32_t screen_flags;
        bool redraw_open;
        std::vector<std::string> drawn;
        bool pending_kept;
    };
    const replay_case cases[] = {
        {"incremental only: the pending drawing", screen_flag_canvas_redraw, false, {b}, false},
        {"incremental during a redraw: nothing", screen_flag_canvas_redraw, true, {}, true},
        {"full only: every stored segment", screen_flag_full_redraw, false, {a, b}, true},
        {"full and incremental: stored, then pending", screen_flag_full_redraw | screen_flag_canvas_redraw, false,
            {a, b, b}, false},
        {"neither: nothing", 0, false, {}, true},
    };
    for (const replay_case &c : cases) {
        SCOPED_TRACE(c.name);
        redraw_world w;
        w.activate();
        ASSERT_EQ(w.run(17, w.canvas), 0);
        w.canvas->add_draw_command(fill({1, 2, 3, 4}));
        ASSERT_EQ(w.run(19, w.canvas), 0);
        w.canvas->add_draw_command(fill({5, 6, 2, 2}));
        if (c.redraw_open) {
            ASSERT_EQ(w.run(18, w.canvas, words({30, 20, 40, 30})), 0);
        }
        ASSERT_TRUE(w.canvas->pending_segment);
        w.canvas->visible_region.rects = {w.canvas->absolute_rect()};
        w.scr->flags &= ~(screen_flag_full_redraw | screen_flag_canvas_redraw | screen_flag_newer_layout);
        w.scr->flags |= c.screen_flags;
        drivers::graphics_command_builder builder;
        w.canvas->draw(&w.driver, builder);
        EXPECT_EQ(rects_of(builder), c.drawn);
        EXPECT_EQ(static_cast<bool>(w.canvas->pending_segment), c.pending_kept);
    }
}

TEST(redraw_canvas, composition_through_the_window_bitmap) {
    redraw_world w;
    w.activate();
    ASSERT_EQ(w.run(17, w.canvas), 0);
    w.canvas->add_draw_command(fill({1, 2, 3, 4}));
    ASSERT_EQ(w.run(19, w.canvas), 0);
    w.canvas->visible_region.rects = {w.canvas->absolute_rect()};
    w.canvas->background_colour = 0x00112233;
    // A background surface without a picture yet sends the window through its own bitmap.
    w.canvas->attach_surface(std::make_shared<window_surface>(), surface_placement{}, false);
    w.scr->flags |= screen_flag_newer_layout | screen_flag_full_redraw;
    w.driver.commands.clear();

    drivers::graphics_command_builder first;
    w.canvas->draw(&w.driver, first);
    ASSERT_EQ(w.driver.created.size(), 1u);
    const std::string bitmap = std::to_string(w.driver.created[0]);
    EXPECT_EQ(w.canvas->composition_bitmap, w.driver.created[0]);
    EXPECT_EQ(w.canvas->composition_size, vec2(40, 30));
    // The stored drawing goes into the new bitmap at window coordinates; the bitmap is then
    // laid over the window's background on screen, premultiplied.
    // A one-rectangle clip is a scissor, without stencil.
    const auto clip = [](const std::string &r) {
        return std::vector<std::string>{"feature 2 on", "feature 1 off", "scissor " + r};
    };
    std::vector<std::string> expected = {"opcode 18", "feature 1 off", "feature 2 off", "feature 3 off", "opcode 15",
        "feature 3 off"};
    const auto append = [&](const std::vector<std::string> &more) {
        expected.insert(expected.end(), more.begin(), more.end());
    };
    append(clip("0,0,40,30"));
    // The segment of the redraw, with alpha written into the bitmap.
    append(clip("0,0,40,30"));
    append({"feature 3 on", "blend 0,0,2,1,0,1", "brush 0,0,255,255", "rect 1,2,3,4", "opcode 18", "feature 3 off"});
    append(clip("10,20,40,30"));
    append({"brush 51,34,17,0", "rect 10,20,40,30"});
    append(clip("10,20,40,30"));
    append({"feature 3 on", "blend 0,0,0,3,0,3",
        "bitmap " + bitmap + " mask 0 dest 10,20,40,30 src 0,0,40,30 origin 0,0 angle 0 flags 0", "feature 3 off"});
    EXPECT_EQ(test::text_of(first), expected);
    EXPECT_FALSE(w.canvas->pending_segment);

    // Nothing new: the window is not drawn at all.
    w.scr->flags &= ~screen_flag_full_redraw;
    drivers::graphics_command_builder idle;
    w.canvas->draw(&w.driver, idle);
    EXPECT_EQ(idle.size(), 0u);

    // New drawing reaches the existing bitmap alone, without the stored drawing again.
    w.canvas->add_draw_command(fill({5, 6, 2, 2}));
    drivers::graphics_command_builder next;
    w.canvas->draw(&w.driver, next);
    EXPECT_EQ(w.driver.created.size(), 1u);
    const auto drawn = test::text_of(next);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), "opcode 18");
    EXPECT_EQ(rects_of(next), (std::vector<std::string>{"rect 5,6,2,2", "rect 10,20,40,30"}));
    EXPECT_FALSE(w.canvas->pending_segment);

    // At a new screen scale the bitmap is made again at the scaled size; the old picture
    // carries over, stretched by the ratio of the scales, and goes.
    w.scr->texture_scale = 2.0f;
    w.scr->flags |= screen_flag_full_redraw;
    drivers::graphics_command_builder rescaled;
    w.canvas->draw(&w.driver, rescaled);
    ASSERT_EQ(w.driver.created.size(), 2u);
    EXPECT_EQ(w.canvas->composition_bitmap, w.driver.created[1]);
    EXPECT_EQ(w.canvas->composition_size, vec2(80, 60));
    const auto again = test::text_of(rescaled);
    const auto at = [&](const std::string &line) { return std::find(again.begin(), again.end(), line); };
    const auto carried = at("bitmap " + bitmap + " mask 0 dest 0,0,80,60 src 0,0,40,30 origin 0,0 angle 0 flags 0");
    ASSERT_NE(carried, again.end());
    EXPECT_LT(carried, at("destroy " + bitmap));
    EXPECT_NE(at("destroy " + bitmap), again.end());
    EXPECT_NE(at("bitmap " + std::to_string(w.driver.created[1]) +
                  " mask 0 dest 20,40,80,60 src 0,0,80,60 origin 0,0 angle 0 flags 0"),
        again.end());
}

TEST(redraw_canvas, without_redraw_storing_old_drawing_merges_instead_of_asking) {
    // OS versions before 9.1 run without redraw storing.
    redraw_world w(epoc81b);
    ASSERT_NE(w.m.server->get_config_flags() & config_flag_no_redraw_storing, 0u);
    w.activate();
    for (int i = 0; i < 21; i++) {
        w.canvas->segments.new_segment(rect(i, 0, 1, 1), gdi_store_command_segment_kind::direct)
            ->add_command(fill({i, 0, 1, 1}));
    }
    w.canvas->segments.current = nullptr;
    w.clear_screen_flags();
    w.driver.commands.clear();
    w.canvas->add_draw_command(fill({0, 0, 2, 2}));

    // Everything up to the newest stale segment is one picture at the front, then the new
    // direct segment with the command.
    auto &list = w.canvas->segments.segments;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->kind, gdi_store_command_segment_kind::redraw_done);
    ASSERT_EQ(list[0]->commands.size(), 1u);
    EXPECT_EQ(list[0]->commands[0].kind, gdi_store_command_kind::texture_blit);
    ASSERT_EQ(w.driver.created.size(), 1u);
    EXPECT_EQ(list[0]->commands[0].payload.texture_blit.texture, w.driver.created[0]);
    EXPECT_EQ(list[0]->region.bounding_rect(), rect(0, 0, 40, 30));
    EXPECT_EQ(list[1]->kind, gdi_store_command_segment_kind::direct);
    ASSERT_EQ(list[1]->commands.size(), 1u);
    EXPECT_EQ(list[1]->commands[0].payload.rect_fill.area, rect(0, 0, 2, 2));
    EXPECT_EQ(w.canvas->segments.current, list[1].get());
    // Nothing was lost: no redraw is asked of the guest, and no full screen redraw is needed.
    EXPECT_TRUE(w.canvas->invalid_region.empty());
    EXPECT_EQ(w.client->redraws.size(), 0u);
    EXPECT_EQ(w.scr->flags & screen_flag_full_redraw, 0u);
    ASSERT_TRUE(w.canvas->pending_segment);
    EXPECT_EQ(w.canvas->pending_segment->commands.size(), 1u);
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
