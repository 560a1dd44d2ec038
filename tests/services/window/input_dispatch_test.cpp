// Key and pointer delivery: shift modifiers and character events, the capture walks, the hit
// search with its edges, pointer grabs, filters, capture windows, drag and drop, and the
// captures of a destroyed group.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "input_scene.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using drivers::pointer_press;
using drivers::pointer_release;
using strings = std::vector<std::string>;

namespace {

// Drives the window server with synthetic key and touch input and compares, as text, what windows,
// groups and the client's queue receive. The scene sets up three overlapping groups, and the table
// test runs every case on a new one, then compares all its recorders with the expected strings.
// The remaining tests cover what a table row cannot: a group destroyed while it holds captures,
// notification controls, a grab driven by direct delivery calls, and two threads delivering at
// once. State such as focus, window flags, captures and pointer grabs lives in the scene and its
// server, so it must be set before the input that depends on it.
constexpr auto host_move = drivers::pointer_move;

// Front to back: group A with a small window, the focus group F with a full-screen window,
// group B with a small window behind them. F asks for every modifier change.
struct scene : test::input_scene {
    scene()
        : a(group(0xA0))
        , f(group(0xF0))
        , b(group(0xB0))
        , a1(client_window(a, 0xA1, rect(0, 0, 50, 50)))
        , f1(client_window(f, 0xF1, rect(0, 0, 176, 208)))
        , b1(client_window(b, 0xB1, rect(100, 100, 50, 50))) {
        focus_on(f);
        // The full mask with control 0 makes F report every modifier change to the client's queue,
        // even while no group has the focus. Cases that press a shift key therefore expect a
        // "queue" entry too.
        client->mod_notifies.insert({&f, 0xFFFFFFFF, 0});
    }
    // Members are initialised in declaration order, whatever the constructor's list says. The
    // groups must stay declared before the windows, which are created under them.
    test::recording_group &a;
    test::recording_group &f;
    test::recording_group &b;
    test::test_canvas &a1;
    test::test_canvas &f1;
    test::test_canvas &b1;
};

// One row of the table. The keys of `expected` must be among a, f, b, a1, f1, b1 and queue: the
// check walks the recorders, so an entry under another name would never be compared. A recorder
// that a row leaves out must have received nothing.
struct delivery_case {
    const char *name;
    std::function<void(scene &)> run;
    std::map<std::string, strings> expected;
};

}  // namespace

// In the expected strings "ptr" is followed by the event type (0 down, 1 up, 6 drag, 7 move), the
// position in the window and, after p, the position in its parent. "mod 200->700" gives the bits
// that changed, then the whole resulting state.
TEST(input_dispatch, events_reach_their_windows) {
    const delivery_case cases[] = {
        {"shift sets 0x500 and keeps character codes upper case",
            [](scene &s) {
                // Left shift sets 0x100 for the key itself and 0x400 for shift in general, 0x500
                // together. The character event for key 65 adds bit 1, hence m501, and its code is
                // 65 under shift but 97 once shift is up.
                s.key(18, true);
                s.key(65, true);
                s.key(65, false);
                s.key(18, false);
                s.key(65, true);
            },
            {{"f", {"down 18 m500", "down 65 m500", "key 65 m501 r0", "up 65 m500", "up 18 m0", "down 65 m0",
                       "key 97 m1 r0"}},
                {"queue", {"mod 500->500 hf0", "mod 500->0 hf0"}}}},
        {"both shifts, the left one released, leave 0x600",
            [](scene &s) {
                s.key(18, true);
                s.key(19, true);
                // Releasing the left shift clears only its own 0x100. The general bit 0x400 stays
                // because the right shift (0x200) is still down, so 0x700 becomes 0x600.
                s.key(18, false);
            },
            {{"f", {"down 18 m500", "down 19 m700", "up 18 m600"}}, {"queue", {"mod 500->500 hf0", "mod 200->700 hf0", "mod 100->600 hf0"}}}},
        {"scan code 164 has no auto-repeat bit",
            [](scene &s) { s.key(164, true); },
            {{"f", {"down 164 m0", "key 63554 m0 r0"}}}},
        {"captures after the focus group's entry get copies, those before it nothing",
            [](scene &s) {
                // One list, in heap order [A key, F key, B up-and-down], by scan code 49 whose key code is 49.
                s.m.server->add_key_capture(nullptr, {&s.a, capture_kind_key, 49, 0, 0, 10});
                // F is the focus group, so its own capture marks the place in the list and must
                // not give it a second copy. A, ahead of it, is absent from the expected map and
                // must see nothing; B, after it, gets the down and the up.
                s.m.server->add_key_capture(nullptr, {&s.f, capture_kind_key, 49, 0, 0, 5});
                s.m.server->add_key_capture(nullptr, {&s.b, capture_kind_up_and_down, 49, 0, 0, 3});
                s.key(49, true);
                s.key(49, false);
            },
            {{"f", {"down 49 m0", "key 49 m1 r0", "up 49 m0"}}, {"b", {"down 49 m0", "up 49 m0"}}}},
        {"key captures go by key code, up-and-down captures by scan code",
            [](scene &s) {
                s.m.server->add_key_capture(nullptr, {&s.a, capture_kind_key, 97, 0, 0, 0});
                s.m.server->add_key_capture(nullptr, {&s.b, capture_kind_up_and_down, 65, 0, 0, 0});
                // Must not match: 97 is the key code of this press, while an up-and-down capture
                // is compared with the scan code, 65. A therefore receives the character event
                // alone, and F still gets its normal events.
                s.m.server->add_key_capture(nullptr, {&s.a, capture_kind_up_and_down, 97, 0, 0, 0});
                s.key(65, true);
                s.key(65, false);
            },
            {{"f", {"down 65 m0", "key 97 m1 r0", "up 65 m0"}}, {"a", {"key 97 m1 r0"}},
                {"b", {"down 65 m0", "up 65 m0"}}}},
        {"without a focus group the shift still changes, nothing is queued",
            [](scene &s) {
                // F's notification has control 0 and needs no focus, so the shift change is still
                // reported. B's capture of scan code 18 stays silent, because key events are not
                // passed on without a focus group.
                s.scr->focus = nullptr;
                s.m.server->add_key_capture(nullptr, {&s.b, capture_kind_up_and_down, 18, 0, 0, 0});
                s.key(18, true);
                s.key(30, true);
            },
            {{"queue", {"mod 500->500 hf0"}}}},
        {"the right and bottom edges belong to the window",
            [](scene &s) {
                // a1 starts at 0 and is 50 wide, yet x = 50 still hits it and 51 falls through to
                // f1. Likewise y = 208 hits f1, which is 208 high.
                s.touch(50, 50, pointer_press);
                s.touch(51, 50, pointer_release);
                s.touch(120, 208, pointer_press);
            },
            {{"a1", {"ptr 0 50,50 p50,50"}}, {"f1", {"ptr 1 51,50 p51,50", "ptr 0 120,208 p120,208"}}}},
        {"an invisible window or a point outside its shape is passed over",
            [](scene &s) {
                s.a1.set_visible(false);
                s.touch(10, 10, pointer_press);
                // Shown again before the shape is set, so that the next miss is due to the shape
                // alone: (11, 11) lies in a1's rectangle but outside the region at (20, 20), while
                // (25, 25) lies in both.
                s.a1.set_visible(true);
                s.a1.flags |= window_flag_shaped;
                s.a1.shape_region.add_rect(rect(20, 20, 10, 10));
                s.touch(11, 11, pointer_release);
                s.touch(25, 25, pointer_press);
            },
            {{"a1", {"ptr 0 25,25 p25,25"}}, {"f1", {"ptr 0 10,10 p10,10", "ptr 1 11,11 p11,11"}}}},
        {"positions are relative to the window and its parent",
            [](scene &s) {
                // The rectangle is in screen coordinates although b1 is the parent. A touch at
                // (115, 125) is 5,5 from the inner window's corner at (110, 120) and 15,25 from
                // b1's at (100, 100).
                test::test_canvas &inner = s.client_window(s.b1, 0xB2, rect(110, 120, 20, 20));
                // f1 covers the whole screen in front of group B, so b1 and its child can be hit
                // only while it is hidden.
                s.f1.set_visible(false);
                s.touch(115, 125, pointer_press);
                s.touch(140, 140, pointer_release);
                EXPECT_EQ(test::describe(inner.events), (strings{"ptr 0 5,5 p15,25"}));
            },
            {{"b1", {"ptr 1 40,40 p140,140"}}}},
        {"button 1 down on a grabbing window holds the pointer until it comes up",
            [](scene &s) {
                s.a1.flags |= window_flag_pointer_grab;
                s.touch(10, 10, pointer_press);
                // Far outside a1, but the grab taken by the press keeps the drag and the release
                // there. The release ends the grab, so the press at (131, 131) goes by position
                // again and reaches f1.
                s.touch(120, 120, host_move);
                s.touch(130, 130, pointer_release);
                s.touch(131, 131, pointer_press);
            },
            {{"a1", {"ptr 0 10,10 p10,10", "ptr 6 120,120 p120,120", "ptr 1 130,130 p130,130"}},
                {"f1", {"ptr 0 131,131 p131,131"}}}},
        {"filters drop drags, moves, and with the initial word both",
            [](scene &s) {
                s.f1.pointer_filter = pointer_filter_drag;
                s.touch(100, 10, pointer_press);
                s.touch(101, 10, host_move);
                // With -1 the same host move arrives as a plain move (7) instead of a drag (6).
                // Each filter is thus tried with both kinds: the drag filter lets this one
                // through, the move filter lets only the drag at 103 through, and 7 stops both but
                // not the release.
                s.touch(102, 10, host_move, -1);
                s.f1.pointer_filter = pointer_filter_move;
                s.touch(103, 10, host_move);
                s.touch(104, 10, host_move, -1);
                s.f1.pointer_filter = 7;
                s.touch(105, 10, host_move);
                s.touch(106, 10, host_move, -1);
                s.touch(107, 10, pointer_release);
            },
            {{"f1", {"ptr 0 100,10 p100,10", "ptr 7 102,10 p102,10", "ptr 6 103,10 p103,10", "ptr 1 107,10 p107,10"}}}},
        {"a capture window of another group takes nothing without the all-groups flag",
            [](scene &s) {
                s.a1.flags |= window_flag_pointer_capture;
                // b1 has the all-groups flag but lies behind the window that was hit, so it takes
                // nothing either.
                s.b1.flags |= window_flag_pointer_capture | window_flag_pointer_capture_all_groups;
                s.touch(120, 10, pointer_press);
            },
            {{"f1", {"ptr 0 120,10 p120,10"}}}},
        {"with the all-groups flag a capture window in front takes the event",
            [](scene &s) {
                s.a1.flags |= window_flag_pointer_capture | window_flag_pointer_capture_all_groups;
                s.touch(120, 10, pointer_press);
            },
            {{"a1", {"ptr 0 120,10 p120,10"}}}},
        {"in the hit's own group a capture window needs a priority no lower than the hit's",
            [](scene &s) {
                test::test_canvas &f2 = s.client_window(s.f, 0xF2, rect(0, 150, 10, 10));
                f2.flags |= window_flag_pointer_capture;
                // Raising the hit's priority to 1 puts it above f2, which then captures nothing.
                // Back at 0 the two are equal and f2 wins; its y is negative because the touch at
                // 10 lies above its top at 150.
                s.f1.capture_priority = 1;
                s.touch(120, 10, pointer_press);
                s.f1.capture_priority = 0;
                s.touch(121, 10, pointer_release);
                // Windows a case creates itself are not among the recorders compared after it, so
                // they are checked here.
                EXPECT_EQ(test::describe(f2.events), (strings{"ptr 1 121,-140 p121,10"}));
            },
            {{"f1", {"ptr 0 120,10 p120,10"}}}},
        {"a capturing drag-and-drop window sends a copy to the window under the pointer",
            [](scene &s) {
                s.a1.flags |= window_flag_pointer_capture | window_flag_pointer_capture_all_groups |
                              window_flag_pointer_capture_drag_drop;
                s.touch(120, 10, pointer_press);
            },
            {{"a1", {"ptr 0 120,10 p120,10"}}, {"f1", {"drop 0 120,10 p120,10"}}}},
        {"outside the pointer area of the current mode nothing is delivered",
            [](scene &s) {
                // The area's far edges count as inside, as a window's do: x = 121 is dropped,
                // while (120, 20) is delivered.
                s.scr->pointer_cursor_areas[s.scr->current_mode_index] = rect(100, 0, 20, 20);
                s.touch(121, 10, pointer_press);
                s.touch(120, 20, pointer_release);
            },
            {{"f1", {"ptr 1 120,20 p120,20"}}}},
    };
    for (const delivery_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene per row keeps flags, captures and grabs of one case from reaching the next.
        scene s;
        c.run(s);
        const std::map<std::string, strings> seen = {{"a", s.a.seen()}, {"f", s.f.seen()}, {"b", s.b.seen()},
            {"a1", test::describe(s.a1.events)}, {"f1", test::describe(s.f1.events)}, {"b1", test::describe(s.b1.events)}, {"queue", s.fetched()}};
        // Walking what was seen, not what was expected, also catches events at a recorder the case
        // does not mention.
        for (const auto &[name, events] : seen) {
            const auto found = c.expected.find(name);
            EXPECT_EQ(events, found == c.expected.end() ? strings{} : found->second) << name;
        }
    }
}

TEST(input_dispatch, a_destroyed_capturing_group_receives_nothing) {
    scene s;
    // A plain group of the client: what reaches it would land in the client's queue.
    auto doomed = std::make_unique<window_group>(s.client, s.scr, s.scr->root.get(), 0xD0);
    doomed->set_position(-1);
    s.m.server->add_key_capture(s.client, {doomed.get(), capture_kind_up_and_down, 49, 0, 0, 0});
    s.m.server->add_key_capture(s.client, {doomed.get(), capture_kind_key, 49, 0, 0, 0});
    s.m.server->add_key_capture(s.client, {&s.b, capture_kind_up_and_down, 49, 0, 0, 0});
    // Destroying the group must take both its captures out of the server's list, or the key press
    // below would deliver through a dangling pointer. B's capture must survive, which leaves one
    // entry for 49.
    doomed.reset();
    s.key(49, true);
    EXPECT_EQ(s.f.seen(), (strings{"down 49 m0", "key 49 m1 r0"}));
    EXPECT_EQ(s.b.seen(), (strings{"down 49 m0"}));
    EXPECT_EQ(s.fetched(), strings{});
    ASSERT_NE(s.m.server->key_captures.find(49), nullptr);
    EXPECT_EQ(s.m.server->key_captures.find(49)->size(), 1u);
}

TEST(input_dispatch, modifier_changes_reach_the_windows_that_asked_as_their_control_allows) {
    scene s;
    // Drops F's catch-all request from the scene, which would add entries of its own.
    s.client->mod_notifies.clear();
    // Control 1: only while the window's group has the focus; 2: only while it is shown.
    s.client->mod_notifies.insert({&s.f1, modifier_shift, 1});
    s.client->mod_notifies.insert({&s.a1, modifier_shift, 1});
    s.client->mod_notifies.insert({&s.b1, modifier_shift | modifier_right_shift, 2});
    s.client->mod_notifies.insert({&s.a, modifier_right_shift, 0});
    // b1 is inactive for the first shift press and active for the second, so of the two changes it
    // reports only 200->700. f1 masks for 0x400, which changes on the first press only, and a1
    // reports nothing because its group lacks the focus.
    s.b1.flags &= ~window_flag_active;
    s.key(18, true);
    s.b1.flags |= window_flag_active;
    s.key(19, true);
    strings queued = s.fetched();
    // Sorted so that the check does not depend on the order in which the requests are visited.
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (strings{"mod 200->700 ha0", "mod 200->700 hb1", "mod 400->500 hf1"}));
}

TEST(input_dispatch, a_grab_outlives_nothing_and_works_without_window_groups) {
    scene s;
    s.a1.flags |= window_flag_pointer_grab;
    epoc::event press;
    press.type = static_cast<std::uint32_t>(event_code::pointer);
    press.pointer_evt.evtype = pointer_button1_down;
    press.pointer_evt.pos_x = 10;
    press.pointer_evt.pos_y = 10;
    s.m.server->deliver_pointer_event(s.scr->root->child, &s.f, press);
    // No group is handed over: only the grab can route.
    epoc::event drag = press;
    drag.pointer_evt.evtype = pointer_drag;
    s.m.server->deliver_pointer_event(nullptr, nullptr, drag);
    EXPECT_EQ(test::describe(s.a1.events), (strings{"ptr 0 10,10 p10,10", "ptr 6 10,10 p10,10"}));
    // The window's teardown drops its grab; the next drag finds no one.
    s.m.server->release_pointer_grabs_of(&s.a1);
    s.m.server->deliver_pointer_event(nullptr, nullptr, drag);
    EXPECT_EQ(s.a1.events.size(), 2u);
}

TEST(input_dispatch, the_input_thread_and_the_emulator_thread_deliver_side_by_side) {
    scene s;
    constexpr int rounds = 300;
    std::thread input_thread([&s] {
        for (int i = 0; i < rounds; i++) {
            // The point (120, 60) lies in f1 but outside a1 and b1, so all touches are counted at
            // one window.
            s.m.server->queue_input_from_driver(drivers::make_touch_event(120, 60, pointer_press, 0));
            // Even rounds press the shift and odd ones release it. The number of rounds must stay
            // even, or the shift would still be down at the final modifier check.
            s.m.server->queue_input_from_driver(drivers::make_key_event(18, i % 2 == 0));
            s.m.server->queue_input_from_driver(drivers::make_touch_event(120, 60, pointer_release, 0));
        }
    });
    // Injected keys, as the raw-key command sends them under the kernel lock.
    for (int i = 0; i < rounds; i++) {
        // The lock is taken anew each round, which lets the input thread's deliveries fall between
        // the injected keys.
        std::lock_guard guard(s.m.machine.kern->lock());
        epoc::event key;
        key.type = static_cast<std::uint32_t>(i % 2 ? event_code::key_up : event_code::key_down);
        key.key_evt.scancode = 30;
        s.m.server->key_dispatcher.dispatch(key);
    }
    // The counts are final only once the input thread has finished.
    input_thread.join();
    std::lock_guard guard(s.m.machine.kern->lock());
    EXPECT_EQ(s.f1.events.size(), 2u * rounds);
    // Shift events, key-downs with their character events, key-ups.
    EXPECT_EQ(s.f.events.size(), rounds + rounds / 2 * 3);
    EXPECT_EQ(s.m.server->key_dispatcher.modifiers(), 0u);
}
