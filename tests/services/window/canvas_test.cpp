// Client windows: construction, extent changes, visibility and its events, delayed visibility
// reports, redraw priorities, frame preparation, windows cut off from the tree, surface
// drawing and teardown.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/thread.h"
#include "mem/ntimer.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/window_server.h"
#include "support/captured_log.h"
#include "support/test_canvas.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::canvas_world;
using test::test_canvas;
using test::words;
using test::ws_buffer;

namespace {

// Puts the rectangles in exactly as given, in order and unmerged. The report case with a window
// seen in two pieces depends on that.
common::region region_of(std::initializer_list<rect> rects) {
    common::region r;
    for (const rect &each : rects) {
        r.rects.push_back(each);
    }
    return r;
}

// Writes to a log owned by the test, so several observers sharing one log also show the order in
// which they were called. It does not register or remove itself: the log has to outlive the
// observer, and the observer any window that may still call it.
struct recording_observer : canvas_observer {
    recording_observer(std::vector<std::string> &log, std::string name)
        : log(log)
        , name(std::move(name)) {}
    void on_window_size_changed(canvas_base *) override { log.push_back(name + " size"); }
    void on_window_destroyed(canvas_base *) override { log.push_back(name + " destroyed"); }
    std::vector<std::string> &log;
    std::string name;
};

struct recording_dsa : dsa_window_link {
    explicit recording_dsa(std::vector<std::string> &log)
        : log(log) {}
    void on_window_destroyed(canvas_base *canvas) override {
        // Looks at the window's observer list at the moment of the call. A list with entries shows
        // that the link is told before the observers are removed.
        log.push_back(canvas->observers.empty() ? "dsa after observers" : "dsa first");
    }
    void update_region(const common::region &) override {}
    void abort(std::int32_t) override {}
    std::vector<std::string> &log;
};

// The visibility state is in the first four bytes of the event's data. Copying them avoids reading
// a byte array through a pointer of another type.
std::uint32_t visibility_word(const event &evt) {
    std::uint32_t word = 0;
    std::memcpy(&word, evt.data, sizeof(word));
    return word;
}

}  // namespace

TEST(canvas, construction_takes_size_and_position_from_the_parent) {
    canvas_world w;
    test_canvas *outer = w.make(w.top.get(), 0xA);
    // Directly below the top canvas, a new window starts with the full size of the screen at 0, 0.
    EXPECT_EQ(outer->size, w.scr->size());
    EXPECT_EQ(outer->abs_pos, vec2(0, 0));
    EXPECT_EQ(outer->flags & window_flag_display_mode_fixed, 0u);
    // Shown, but neither drawn nor given events before activation.
    EXPECT_NE(outer->flags & window_flag_visible, 0u);
    EXPECT_FALSE(outer->is_visible());
    EXPECT_EQ(outer->window_group_of(), w.group.get());

    outer->set_extent(vec2(10, 20), vec2(50, 60));
    // A new window covers its parent: it takes over the size 50 by 60 and the screen position 10,
    // 20, while its own position, being relative to the parent, is 0, 0.
    test_canvas *inner = w.make(outer, 0xB);
    EXPECT_EQ(inner->size, vec2(50, 60));
    EXPECT_EQ(inner->abs_pos, vec2(10, 20));
    EXPECT_EQ(inner->pos, vec2(0, 0));
    EXPECT_EQ(outer->child, inner);
    EXPECT_EQ(inner->window_group_of(), w.group.get());

    test::captured_log log;
    // A window group is no client window and has no extent to take over. The window is still made,
    // with size 0 by 0, and one message is logged.
    test_canvas *misplaced = w.make(w.group.get(), 0xC);
    EXPECT_EQ(misplaced->size, vec2(0, 0));
    EXPECT_EQ(log.count("Parent is not a window client type!"), 1);

    canvas_world newer(epoc95);
    // The flag goes with the version: from epoc95 on a window gets it at construction, in the
    // first world above it does not.
    EXPECT_NE(newer.make(newer.top.get(), 0xD)->flags & window_flag_display_mode_fixed, 0u);
}

TEST(canvas, extent_moves_descendants_and_resizes_notify_observers) {
    // Observers outlive the windows they watch.
    std::vector<std::string> log;
    recording_observer first(log, "first");
    recording_observer second(log, "second");
    canvas_world w;
    test_canvas *outer = w.make(w.top.get(), 0xA);
    test_canvas *inner = w.make(outer, 0xB);
    test_canvas *deepest = w.make(inner, 0xC);
    ASSERT_EQ(w.run(8, inner, words({5, 6})), 0);
    deepest->flags |= window_flag_shaped;
    // A shape is kept in screen coordinates. This one starts at 5, 6, the position of its window,
    // and has to move along when an ancestor moves.
    deepest->shape_region = region_of({rect(5, 6, 4, 4)});
    outer->add_observer(&first);
    outer->add_observer(&second);
    // Adding an observer a second time does nothing. A double entry would be told twice about
    // every resize.
    outer->add_observer(&first);
    EXPECT_EQ(outer->observers.size(), 2u);

    // Same size, new position: the window and everything below it moves, nobody is told.
    w.clear_screen_flags();
    ASSERT_EQ(w.run(8, outer, words({10, 20})), 0);
    EXPECT_EQ(outer->abs_pos, vec2(10, 20));
    EXPECT_EQ(inner->abs_pos, vec2(15, 26));
    // Moving the parent leaves the relative position alone. Just the screen position is worked out
    // anew: 10 + 5 and 20 + 6 give 15, 26, and the shape shifts by the same 10, 20.
    EXPECT_EQ(inner->pos, vec2(5, 6));
    EXPECT_EQ(deepest->abs_pos, vec2(15, 26));
    EXPECT_EQ(deepest->shape_region.rects[0], rect(15, 26, 4, 4));
    EXPECT_TRUE(log.empty());
    // Not active, so not visible: the visible regions stay as they were.
    EXPECT_EQ(w.scr->flags & screen_flag_visible_regions_stale, 0u);

    // Only the height changes: every observer hears of it, in order.
    ASSERT_EQ(w.run(14, outer), 0);
    // Cleared after the activation, so that the stale flag checked below can come only from the
    // resize.
    w.clear_screen_flags();
    ASSERT_EQ(w.run(10, outer, words({176, 100})), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"first size", "second size"}));
    EXPECT_EQ(outer->size, vec2(176, 100));
    EXPECT_EQ(outer->resizes.back(), vec2(176, 100));
    EXPECT_EQ(inner->abs_pos, vec2(15, 26));
    EXPECT_NE(w.scr->flags & screen_flag_visible_regions_stale, 0u);

    // Position and size at once, then a command that changes nothing.
    ASSERT_EQ(w.run(1, outer, words({0, 0, 30, 40})), 0);
    EXPECT_EQ(inner->abs_pos, vec2(5, 6));
    // One command that changes both position and size still tells each observer once: two entries
    // from before and two new ones.
    EXPECT_EQ(log.size(), 4u);
    w.clear_screen_flags();
    ASSERT_EQ(w.run(1, outer, words({0, 0, 30, 40})), 0);
    EXPECT_EQ(w.scr->flags & screen_flag_visible_regions_stale, 0u);
    outer->remove_observer(&second);
    // Removing an observer that is no longer in the list is harmless and leaves the other one in
    // place.
    outer->remove_observer(&second);
    EXPECT_EQ(outer->observers.size(), 1u);
    // A payload too short for the size.
    EXPECT_EQ(w.run(1, outer, words({1, 2, 3})), ws_error_bad_argument);
}

TEST(canvas, hiding_drops_queued_events_and_showing_posts_redraws) {
    canvas_world w;
    test_canvas *a = w.make(w.top.get(), 0xA1);
    test_canvas *below = w.make(a, 0xA2);
    test_canvas *b = w.make(w.top.get(), 0xB1);
    // Each window has to be activated by itself. The lower one counts as visible only while its
    // parent is visible too.
    for (test_canvas *c : {a, below, b}) {
        ASSERT_EQ(w.run(14, c), 0);
    }
    EXPECT_EQ(a->invalidations, 1);
    EXPECT_TRUE(below->is_visible());
    // All windows of a client share one event queue. The events of the window to be hidden lie on
    // both sides of the other window's, so dropping them has to search the whole queue and keep
    // what lies between.
    a->queue_event(event(0xA1, event_code::key));
    b->queue_event(event(0xB1, event_code::key));
    a->queue_event(event(0xA1, event_code::pointer));
    ASSERT_EQ(w.client->events.size(), 3u);

    w.clear_screen_flags();
    w.set_clock(1234);
    ASSERT_EQ(w.run(32, a, words({0})), 0);
    ASSERT_EQ(w.client->events.size(), 1u);
    EXPECT_EQ(w.client->events.get_event().handle, 0xB1u);
    EXPECT_NE(w.scr->flags & screen_flag_full_redraw, 0u);
    EXPECT_NE(w.scr->flags & screen_flag_visible_regions_stale, 0u);
    ASSERT_FALSE(w.redraws.calls.empty());
    // Hiding asks for a redraw at the current time, 1234, and not at the next frame boundary.
    EXPECT_EQ(w.redraws.calls.back(), std::make_pair(w.scr, std::uint64_t{1234}));
    // Hidden, the window and what hangs below it take no events.
    EXPECT_FALSE(below->is_visible());
    // A return value of 0 means that no event was queued.
    EXPECT_EQ(below->queue_event(event(0xA2, event_code::key)), 0u);
    EXPECT_TRUE(w.client->events.empty());

    // Activation has posted redraws already, so the checks compare with the counts taken here and
    // not with fixed numbers.
    const int a_before = a->pending_redraws;
    const int below_before = below->pending_redraws;
    ASSERT_EQ(w.run(32, a, words({1})), 0);
    EXPECT_EQ(a->pending_redraws, a_before + 1);
    // Showing a window posts a redraw for the windows below it as well, since they come back into
    // view with it. Its sibling is left alone.
    EXPECT_EQ(below->pending_redraws, below_before + 1);
    EXPECT_EQ(b->pending_redraws, 1);  // from its activation only
    // Showing a shown window does nothing.
    ASSERT_EQ(w.run(32, a, words({1})), 0);
    EXPECT_EQ(a->pending_redraws, a_before + 1);

    // On the newer layout without auto clear, hiding asks only for the area the window showed.
    canvas_world newer(epoc95);
    test_canvas *c = newer.make(newer.top.get(), 0xC1);
    c->visible_region = region_of({rect(0, 0, 20, 20)});
    newer.clear_screen_flags();
    newer.scr->flags &= ~screen_flag_auto_clear;
    c->set_visible(false);
    EXPECT_EQ(newer.scr->flags & screen_flag_full_redraw, 0u);
    // Not the whole screen but exactly the 20 by 20 pixels the window had been showing are handed
    // over for redrawing.
    EXPECT_EQ(newer.scr->surface_redraw_region.rects, c->visible_region.rects);
}

TEST(canvas, delayed_visibility_reports) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    ASSERT_EQ(w.run(14, c), 0);
    w.set_clock(5000);
    ASSERT_EQ(w.run(117, c), 0);
    // Asking again while a report is pending schedules nothing more, so one event is due after two
    // commands.
    ASSERT_EQ(w.run(117, c), 0);
    const std::int32_t type = w.m.machine.timing.find_event_type("WsDeliverReportVisiblityEvent");
    ASSERT_GE(type, 0);
    const std::vector<mem::ntimer::event> due = w.m.machine.timing.scheduled_events();
    ASSERT_EQ(due.size(), 1u);
    // The last field is the id of the report, which the time base hands back on delivery. Ids
    // count up from 0 in the order of scheduling, so the two windows further down get 1 and 2.
    EXPECT_EQ(due[0], (mem::ntimer::event{type, 5000 + visibility_report_delay, 0}));
    EXPECT_TRUE(c->visibility_report_pending);
    EXPECT_TRUE(w.client->events.empty());

    // The time base delivers the report: a fully visible window without a shape reports 5.
    c->visible_region = region_of({c->absolute_rect()});
    // Called directly instead of letting the clock run. The scheduled event therefore stays in the
    // timing queue, which matters for the counts at the end of this test.
    w.m.server->deliver_visibility_report(0);
    EXPECT_FALSE(c->visibility_report_pending);
    ASSERT_EQ(w.client->events.size(), 1u);
    const event first = w.client->events.get_event();
    EXPECT_EQ(first.code(), event_code::window_visibility_changed);
    EXPECT_EQ(first.handle, 0xAu);
    EXPECT_EQ(visibility_word(first), visibility_fully_visible);
    // A second delivery of the same id does nothing.
    w.m.server->deliver_visibility_report(0);
    EXPECT_TRUE(w.client->events.empty());

    struct report_case {
        const char *name;
        bool shaped;
        common::region visible;
        std::uint32_t expected;
    };
    const rect whole = c->absolute_rect();
    // Without a shape, a window counts as fully visible when its region is that one whole
    // rectangle. The two pieces cover 176 by 100 + 108 = 208, the full area, and are still
    // reported as partly visible. With a shape, the region is compared with the shape instead: 8
    // by 8 seen is full, 8 by 2 is partial.
    const report_case cases[] = {
        {"covered", false, {}, visibility_not_visible},
        {"partly", false, region_of({rect(0, 0, 10, 10)}), visibility_partly_visible},
        {"whole in two pieces", false, region_of({rect(0, 0, 176, 100), rect(0, 100, 176, 108)}),
            visibility_partly_visible},
        {"whole", false, region_of({whole}), visibility_fully_visible},
        {"shape all seen", true, region_of({rect(4, 4, 8, 8)}), visibility_fully_visible},
        {"shape partly seen", true, region_of({rect(4, 4, 8, 2)}), visibility_partly_visible},
    };
    for (const report_case &rc : cases) {
        SCOPED_TRACE(rc.name);
        c->flags = rc.shaped ? (c->flags | window_flag_shaped) : (c->flags & ~window_flag_shaped);
        // The shape is there in every row, so it is the flag that decides whether it counts.
        c->shape_region = region_of({rect(4, 4, 8, 8)});
        c->visible_region = rc.visible;
        c->report_visibility_change(true);
        // Reading the event further down empties the queue again, so each row has to find exactly
        // one.
        ASSERT_EQ(w.client->events.size(), 1u);
        EXPECT_EQ(visibility_word(w.client->events.get_event()), rc.expected);
    }

    // Not active when the report comes: nothing.
    test_canvas *idle = w.make(w.top.get(), 0xB);
    ASSERT_EQ(w.run(117, idle), 0);
    w.m.server->deliver_visibility_report(1);
    EXPECT_TRUE(w.client->events.empty());

    // Destroyed with a report pending: the report is cancelled.
    test_canvas *doomed = w.make(w.top.get(), 0xC);
    ASSERT_EQ(w.run(14, doomed), 0);
    ASSERT_EQ(w.run(117, doomed), 0);
    // Three are scheduled although two reports were already delivered by hand: those of the first
    // window, the idle one and this one.
    ASSERT_EQ(w.m.machine.timing.scheduled_events().size(), 3u);
    ASSERT_TRUE(w.client->delete_object(w.handle_of(doomed)));
    const std::vector<mem::ntimer::event> left = w.m.machine.timing.scheduled_events();
    EXPECT_EQ(left.size(), 2u);
    for (const mem::ntimer::event &e : left) {
        // Id 2 belongs to the destroyed window. Its event has to go, as it would otherwise come
        // due for a window that no longer exists.
        EXPECT_NE(e.userdata, 2u);
    }
    w.m.server->deliver_visibility_report(2);
    EXPECT_TRUE(w.client->events.empty());
}

TEST(canvas, redraw_priority_adds_clamped_ordinals_up_to_the_top_canvas) {
    canvas_world w;
    std::vector<test_canvas *> row;
    // Seventeen windows give the oldest the ordinal 16, one more than the limit of 15. A new
    // window goes in front, so the ordinals run against the order of creation.
    for (std::uint32_t i = 0; i < 17; i++) {
        row.push_back(w.make(w.top.get(), 0x100 + i));
    }
    test_canvas *child = w.make(row[1], 0x200);
    w.make(row[1], 0x201);
    std::int32_t level = -1;
    EXPECT_EQ(w.top->redraw_priority(&level), 0u);
    EXPECT_EQ(level, 0);
    struct priority_case {
        test_canvas *canvas;
        std::uint32_t expected;
    };
    // The limit applies to each ordinal and not to the sum. The child has ordinal 1 behind its
    // sibling and its parent 15, together 16. The window with index 2 has 16 - 2 = 14 newer ones
    // in front of it.
    const priority_case cases[] = {
        {row[16], 0},       // the newest stands in front
        {row[2], 14},
        {row[1], 15},
        {row[0], 15},       // ordinal 16, limited to 15
        {child, 15 + 1},    // behind its newer sibling
    };
    for (const priority_case &pc : cases) {
        // Reset before each call, so that the 0 checked below must have been written by the call.
        level = -1;
        EXPECT_EQ(pc.canvas->redraw_priority(&level), pc.expected) << std::hex << pc.canvas->client_handle;
        EXPECT_EQ(level, 0);
    }
    // The top canvas's own rank comes first: a second group child in front of it.
    auto in_front = std::make_unique<window>(w.client, w.scr, w.group.get(), window_kind::normal);
    // The new window pushes the top canvas to ordinal 1 in the group. The front window's own 0
    // plus that 1 makes 1. The level pointer may be null.
    EXPECT_EQ(row[16]->redraw_priority(nullptr), 1u);
}

TEST(canvas, a_window_whose_parent_was_destroyed_is_out_of_the_tree) {
    canvas_world w;
    test_canvas *parent = w.make(w.top.get(), 0xA);
    test_canvas *orphan = w.make(parent, 0xB);
    test_canvas *grandchild = w.make(orphan, 0xC);
    for (test_canvas *c : {parent, orphan, grandchild}) {
        ASSERT_EQ(w.run(14, c), 0);
    }
    grandchild->visible_region = region_of({rect(0, 0, 5, 5)});
    ASSERT_TRUE(grandchild->is_visible());
    // Only the parent is deleted. The two windows below it are objects of the client in their own
    // right and live on, so their way up the tree must end cleanly.
    ASSERT_TRUE(w.client->delete_object(w.handle_of(parent)));
    EXPECT_EQ(orphan->parent, nullptr);
    // The grandchild still has a parent, the orphan, and is just as cut off: visibility and the
    // group depend on reaching the top canvas, not on the next window up.
    for (test_canvas *c : {orphan, grandchild}) {
        EXPECT_FALSE(c->is_visible());
        EXPECT_EQ(c->window_group_of(), nullptr);
        EXPECT_EQ(c->queue_event(event(c->client_handle, event_code::key)), 0u);
    }
    EXPECT_TRUE(w.client->events.empty());
    EXPECT_EQ(orphan->redraw_priority(nullptr), 0u);
    EXPECT_EQ(grandchild->redraw_priority(nullptr), 0u);
    // Emptied first, so that any entry found afterwards would come from the frame preparation
    // being tested.
    w.redraws.calls.clear();
    EXPECT_EQ(grandchild->prepare_redraw_on_screen(nullptr), 0u);
    EXPECT_TRUE(w.redraws.calls.empty());
    EXPECT_EQ(w.run(120, grandchild), -1);
    // Showing a cut-off window again still posts its redraws and touches no parent.
    ASSERT_EQ(w.run(32, orphan, words({0})), 0);
    ASSERT_EQ(w.run(32, orphan, words({1})), 0);
    // The orphan's own visible flag is set again, but that is not enough without a way up to a top
    // canvas.
    EXPECT_FALSE(orphan->is_visible());

    // The group's top canvas going cuts its windows off as well.
    test_canvas *under_top = w.make(w.top.get(), 0xD);
    ASSERT_EQ(w.run(14, under_top), 0);
    EXPECT_TRUE(under_top->is_visible());
    // Destroyed ahead of the world while the window below it still exists, which must be left with
    // no dangling parent.
    w.top.reset();
    EXPECT_FALSE(under_top->is_visible());
    EXPECT_EQ(under_top->redraw_priority(nullptr), 0u);
}

TEST(canvas, frame_preparation_follows_the_refresh_rate) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    // Not visible yet: no frame.
    EXPECT_EQ(c->prepare_redraw_on_screen(nullptr), 0u);
    EXPECT_TRUE(w.redraws.calls.empty());
    ASSERT_EQ(w.run(14, c), 0);
    c->visible_region = region_of({c->absolute_rect()});
    // Set by hand, because preparing a frame has to clear it.
    c->flags |= window_flag_new_content;

    w.set_clock(1000);
    w.clear_screen_flags();
    // At 60 frames a second a frame lasts 1000000 / 60 = 16666 microseconds. From 1000 the next
    // boundary is 16666, so the call returns a wait of 15666 and the redraw is scheduled for the
    // boundary itself.
    EXPECT_EQ(c->prepare_redraw_on_screen(nullptr), 16666u - 1000u);
    EXPECT_EQ(c->next_redraw_time, 16666u);
    ASSERT_EQ(w.redraws.calls.size(), 1u);
    EXPECT_EQ(w.redraws.calls[0].second, 16666u);
    EXPECT_NE(w.scr->flags & screen_flag_canvas_redraw, 0u);
    EXPECT_EQ(w.scr->flags & screen_flag_full_redraw, 0u);
    EXPECT_EQ(c->flags & window_flag_new_content, 0u);
    EXPECT_EQ(c->frame_count, 1u);

    // Exactly on a boundary, the next one is a whole frame away.
    w.set_clock(16666);
    EXPECT_EQ(c->prepare_redraw_on_screen(nullptr), 16666u);
    EXPECT_EQ(c->frame_count, 2u);

    // A second later the count starts over and the screen keeps the last one.
    w.set_clock(1100000);
    c->prepare_redraw_on_screen(nullptr);
    EXPECT_EQ(w.scr->last_fps, 2u);
    EXPECT_EQ(c->frame_count, 1u);
    EXPECT_EQ(c->frame_count_start, 1100000u);

    // A visible region that does not cover the window asks for a full redraw.
    c->visible_region = region_of({rect(0, 0, 176, 100)});
    w.clear_screen_flags();
    c->prepare_redraw_on_screen(nullptr);
    // The region holds the upper 100 rows of a window 208 high, so drawing this window alone could
    // not fill its area.
    EXPECT_NE(w.scr->flags & screen_flag_full_redraw, 0u);
    w.clear_screen_flags();
    // With false as the second argument the full redraw is not asked for, although the region
    // still falls short.
    c->prepare_redraw_on_screen(nullptr, false);
    EXPECT_EQ(w.scr->flags & screen_flag_full_redraw, 0u);

    // A refresh rate of 0 schedules at the current time and never sleeps the thread.
    w.scr->refresh_rate = 0;
    w.set_clock(777);
    // This call passes a real thread, which the preparation could put to sleep for the wait. With
    // a wait of 0 its state has to stay as it is here.
    const kernel::thread_state before = w.m.thr->current_state();
    EXPECT_EQ(c->prepare_redraw_on_screen(w.m.thr), 0u);
    EXPECT_EQ(w.redraws.calls.back().second, 777u);
    EXPECT_EQ(c->next_redraw_time, 777u);
    EXPECT_EQ(w.m.thr->current_state(), before);
}

TEST(canvas, teardown_tells_dsas_then_observers_and_leaves_nothing_behind) {
    canvas_world w;
    std::uint32_t handle = 0;
    test_canvas *c = w.make(w.top.get(), 0xA, &handle);
    test_canvas *other = w.make(w.top.get(), 0xB);
    ASSERT_EQ(w.run(14, c), 0);
    ASSERT_EQ(w.run(14, other), 0);
    // The log, the link and the observers may be declared after the world here, because the window
    // is destroyed within the test while they still exist.
    std::vector<std::string> log;
    recording_dsa dsa(log);
    c->add_dsa_active(&dsa);
    // Added twice but told once: the expected log has a single entry for it.
    c->add_dsa_active(&dsa);
    EXPECT_TRUE(c->is_dsa_active());
    recording_observer first(log, "first");
    recording_observer second(log, "second");
    c->add_observer(&first);
    c->add_observer(&second);
    w.client->redraws.queue_event(c, redraw_event{0xA, 0, 0, 5, 5}, 0);
    w.client->redraws.queue_event(other, redraw_event{0xB, 0, 0, 5, 5}, 0);
    c->queue_event(event(0xA, event_code::key));
    // Built here for the end of the test, where it is turned into a drag to ask who holds each
    // pointer.
    event press(0xA, event_code::pointer);
    // Each pointer number has its own grab. Destroying the first window has to release pointer 0
    // and leave pointer 1 with the other window.
    w.m.server->pointer_grabs.grab(0, c);
    w.m.server->pointer_grabs.grab(1, other);

    w.clear_screen_flags();
    ASSERT_EQ(w.run(0, c), 0);
    EXPECT_EQ(w.client->get_object(handle), nullptr);
    // Observers are told of destruction in the reverse order of their adding, last one first,
    // unlike a resize, which goes in the order of adding.
    EXPECT_EQ(log, (std::vector<std::string>{"dsa first", "second destroyed", "first destroyed"}));
    EXPECT_EQ(w.top->child, other);
    // The redraw and event queues belong to the client, so just the entries of the destroyed
    // window are taken out. The other window's redraw is still waiting.
    EXPECT_EQ(w.client->redraws.size(), 1u);
    EXPECT_EQ(w.client->redraws.get_redraw().handle, 0xBu);
    EXPECT_TRUE(w.client->events.empty());
    EXPECT_NE(w.scr->flags & screen_flag_visible_regions_stale, 0u);
    press.pointer_evt.evtype = pointer_drag;
    press.pointer_evt.pointer_number = 0;
    EXPECT_EQ(w.m.server->pointer_grabs.take(press), nullptr);
    press.pointer_evt.pointer_number = 1;
    EXPECT_EQ(w.m.server->pointer_grabs.take(press), other);
}

TEST(canvas, surface_slots_draw_with_the_placement_geometry) {
    canvas_world w;
    test_canvas *c = w.make(w.top.get(), 0xA);
    ASSERT_EQ(w.run(14, c), 0);
    ASSERT_EQ(w.run(1, c, words({20, 30, 200, 200})), 0);
    // A region of one rectangle makes the clip a single scissor command. More pieces would change
    // the command list expected below.
    c->visible_region = region_of({c->absolute_rect()});
    auto surface = std::make_shared<window_surface>();
    surface_placement placement;
    // Relative to the window. With the window at 20, 30, both the clip and the blit end up at 30,
    // 40.
    placement.extent = rect(10, 10, 100, 50);
    c->attach_surface(surface, placement, false);
    EXPECT_NE(w.scr->flags & screen_flag_full_redraw, 0u);

    // No texture yet: nothing drawn.
    drivers::graphics_command_builder builder;
    EXPECT_FALSE(c->draw_surface(nullptr, builder, c->background_surface, true));
    EXPECT_EQ(builder.size(), 0u);

    surface->texture = 0x55;
    surface->texture_size = vec2(320, 240);
    surface->texture_version = 3;
    surface->content_version = 3;
    // The slot remembers which content it drew last. The surface is ahead of it until draw has
    // run, after which the slot reports no change.
    EXPECT_TRUE(c->background_surface.content_changed());
    c->draw(nullptr, builder);
    EXPECT_FALSE(c->background_surface.content_changed());
    // Blending and depth off, the clip (one rectangle: a scissor), linear filtering both ways,
    // the blit, blending off.
    const std::vector<std::uint16_t> expected = {drivers::opcode_set_feature, drivers::opcode_set_feature,
        drivers::opcode_set_feature, drivers::opcode_set_feature, drivers::opcode_clip_bitmap_rect,
        drivers::opcode_set_texture_filter, drivers::opcode_set_texture_filter, drivers::opcode_draw_bitmap,
        drivers::opcode_set_feature};
    // This has to be an ASSERT: the loop and the reads at positions 4 and 7 would run past the end
    // of a shorter list.
    ASSERT_EQ(builder.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(builder.commands()[i].opcode, expected[i]) << i;
    }
    EXPECT_EQ(drivers::read_payload<drivers::payload::rect_arg>(builder.commands()[4]).rect, rect(30, 40, 100, 50));
    const auto blit = drivers::read_payload<drivers::payload::draw_bitmap>(builder.commands()[7]);
    EXPECT_EQ(blit.source, 0x55u);
    EXPECT_EQ(blit.dest_rect, rect(30, 40, 100, 50));
    // With no viewport in the placement, the source is the whole texture.
    EXPECT_EQ(blit.source_rect, rect(0, 0, 320, 240));
    EXPECT_EQ(blit.rotation, 0.0f);

    // Blended when the surface is transparent; a hidden window draws nothing.
    c->surface_alpha = true;
    drivers::graphics_command_builder blended;
    ASSERT_TRUE(c->draw_surface(nullptr, blended, c->background_surface, true));
    EXPECT_EQ(blended.commands()[1].opcode, drivers::opcode_blend_formula);
    // The texture is still attached, so it is the hidden window that stops the drawing, before any
    // command is written.
    ASSERT_EQ(w.run(32, c, words({0})), 0);
    drivers::graphics_command_builder hidden;
    EXPECT_FALSE(c->draw_surface(nullptr, hidden, c->background_surface, true));
    EXPECT_EQ(hidden.size(), 0u);

    c->detach_surface(surface.get());
    EXPECT_TRUE(c->background_surface.empty());
}

TEST(window_surface, draw_geometry) {
    struct geometry_case {
        const char *name;
        std::optional<rect> extent;
        std::optional<rect> clip;
        std::int32_t rotation;
        float scale;
        rect draw;
        rect clip_out;
    };
    const rect window(20, 30, 200, 200);
    // Scaling multiplies the screen position and the size: (20 + 10) * 2 = 60 and (30 + 10) * 2 =
    // 80, while the clip stays unscaled. Rotation moves the origin and swaps the sides at 90 and
    // 270: by the width at 90, 30 + 100 = 130, by the height at 270, (40 + 50) * 2 = 180, and by
    // both at 180. "clipped" cuts 10 to 60 by 180 to 280 against the window, leaving 20 to 60 by
    // 180 to 230.
    const geometry_case cases[] = {
        {"plain", rect(10, 10, 100, 50), std::nullopt, 0, 1.0f, rect(30, 40, 100, 50), rect(30, 40, 100, 50)},
        {"scaled", rect(10, 10, 100, 50), std::nullopt, 0, 2.0f, rect(60, 80, 200, 100), rect(30, 40, 100, 50)},
        {"rotated", rect(10, 10, 100, 50), std::nullopt, 90, 1.0f, rect(130, 40, 50, 100), rect(30, 40, 100, 50)},
        {"rotated 180", rect(10, 10, 100, 50), std::nullopt, 180, 1.0f, rect(130, 90, 100, 50), rect(30, 40, 100, 50)},
        {"rotated 270, scaled", rect(10, 10, 100, 50), std::nullopt, 270, 2.0f, rect(60, 180, 100, 200),
            rect(30, 40, 100, 50)},
        {"outside", rect(300, 10, 100, 50), std::nullopt, 0, 1.0f, rect(320, 40, 100, 50), rect(20, 30, 0, 0)},
        {"clipped", std::nullopt, rect(-10, 150, 50, 100), 0, 1.0f, rect(20, 30, 200, 200), rect(20, 180, 40, 50)},
    };
    for (const geometry_case &gc : cases) {
        SCOPED_TRACE(gc.name);
        surface_placement p;
        p.extent = gc.extent;
        p.clip = gc.clip;
        p.rotation = gc.rotation;
        // The 180 is the caller's rotation. These placements do not ask for it, so the result has
        // to carry the rotation from the table.
        const surface_draw_geometry g = window_surface::compute_draw_rect(p, window, vec2(320, 240), 180, gc.scale);
        EXPECT_EQ(g.draw, gc.draw);
        EXPECT_EQ(g.clip, gc.clip_out);
        EXPECT_EQ(g.source, rect(0, 0, 320, 240));
        EXPECT_EQ(g.rotation, gc.rotation);
    }
    // Here the caller's 270 wins over the placement's own rotation. The viewport is cut to the 320
    // by 240 texture, 300 to 320 and 0 to 90, leaving 20 by 90. With no extent the surface fills
    // the window, and 270 moves the origin down by its height: 30 + 200 = 230.
    surface_placement by_caller;
    by_caller.caller_rotation = true;
    by_caller.viewport = rect(300, -10, 100, 100);
    const surface_draw_geometry g = window_surface::compute_draw_rect(by_caller, window, vec2(320, 240), 270, 1.0f);
    EXPECT_EQ(g.rotation, 270);
    EXPECT_EQ(g.source, rect(300, 0, 20, 90));
    EXPECT_EQ(g.draw, rect(20, 230, 200, 200));
}

TEST(window_surface, registry_ids) {
    surface_registry registry;
    auto first = std::make_shared<window_surface>();
    auto second = std::make_shared<window_surface>();
    EXPECT_EQ(registry.register_surface(nullptr), (surface_id{0, 0, 0, 0}));
    EXPECT_EQ(registry.register_surface(first), (surface_id{1, 0, 0, 0x21000000}));
    // Registering a surface again gives back the id it already has and uses up no number, so the
    // next surface gets 2.
    EXPECT_EQ(registry.register_surface(first), (surface_id{1, 0, 0, 0x21000000}));
    EXPECT_EQ(registry.register_surface(second), (surface_id{2, 0, 0, 0x21000000}));
    EXPECT_EQ(registry.find_surface({2, 0, 0, 0x21000000}), second);
    // All four words have to match. The right number without the last word finds nothing.
    EXPECT_EQ(registry.find_surface({2, 0, 0, 0}), nullptr);
    // Drops the last reference. The registry does not own its surfaces, so the entry stops
    // resolving at once, and the number 2 is not given out again: the next surface becomes 3.
    second.reset();
    EXPECT_EQ(registry.find_surface({2, 0, 0, 0x21000000}), nullptr);
    auto third = std::make_shared<window_surface>();
    EXPECT_EQ(registry.register_surface(third), (surface_id{3, 0, 0, 0x21000000}));
}
