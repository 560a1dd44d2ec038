// The client queues: purging, coalescing, the hard cap, redraw order, and the notification
// each queue completes, with a real guest thread as the requester.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/window/client/fifo.h"
#include "services/window/input/pointer_grabs.h"
#include "support/captured_log.h"
#include "support/kernel_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;

namespace {

// Exercises the queues between the window server and its clients, and the table of pointer grabs
// beside them. The small builders make events with chosen codes or pointer data, and drain turns a
// queue back into a list of codes to compare. An event queue is kept short in three ways: it
// purges when an arrival finds it at the purge length, merges pointer moves, and refuses events at
// a hard cap. Redraw requests have a queue of their own, ordered by priority and then by arrival.
// Window and canvas pointers here are invented addresses that serve only as identities, so the
// code under test must not follow them.
event coded(std::uint32_t code, std::uint32_t handle = 7) {
    event evt(handle, event_code::none);
    // Set as a raw number after construction, so that a test can queue any code without an
    // enumerator for it.
    evt.type = code;
    return evt;
}

// The default window handle is shared by the calls, so two events differ only in what a test
// passes; merging depends on that.
event pointer_at(std::uint32_t type, std::uint8_t number, std::int32_t x, std::uint32_t handle = 7) {
    event evt(handle, event_code::pointer);
    evt.pointer_evt.evtype = type;
    evt.pointer_evt.pointer_number = number;
    evt.pointer_evt.pos_x = x;
    return evt;
}

// Empties the queue as it reads, so size checks have to come first.
std::vector<std::uint32_t> drain(event_fifo &fifo) {
    std::vector<std::uint32_t> codes;
    while (!fifo.empty()) {
        codes.push_back(fifo.get_event().type);
    }
    return codes;
}

std::vector<std::uint32_t> repeated(std::size_t count, std::uint32_t code) {
    return std::vector<std::uint32_t>(count, code);
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A queue that holds the given codes, then takes one more event of code `next`.
TEST(event_fifo, purge_of_a_full_queue) {
    struct row {
        const char *name;
        std::vector<std::uint32_t> before;
        std::uint32_t next;
        std::vector<std::uint32_t> after;
        // The code logged as unhandled, once, or 0.
        std::uint32_t logged;
    };
    // The new event is added after the purge and so ends each result. Three 12s and 29 13s make
    // 32: two 12s go, 30 events stay, and the arrival makes 31. A focus pair goes only when 10 and
    // 11 stand together.
    const row rows[] = {
        {"keys all go", repeated(32, 1), 1, {1}, 0},
        {"pointers and enter/exit go", join({repeated(8, 5), repeated(8, 6), repeated(8, 7), repeated(8, 0)}), 3, {3},
            0},
        {"code 13 stays", repeated(32, 13), 13, repeated(33, 13), 0},
        {"focus pair goes", join({{10, 11}, repeated(30, 13)}), 13, repeated(31, 13), 0},
        {"focus lost before key up stays", join({{10, 2}, repeated(30, 13)}), 13, join({{10, 2}, repeated(31, 13)}),
            2},
        {"repeats of 12 collapse to the last", join({{12, 12, 12}, repeated(29, 13)}), 13,
            join({{12}, repeated(30, 13)}), 12},
        {"a single 12 stays", join({{12}, repeated(31, 13)}), 13, join({{12}, repeated(32, 13)}), 12},
        {"a focus change at the end stays", join({repeated(31, 13), {11}}), 13, join({repeated(31, 13), {11, 13}}),
            0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A purge happens only when the arrival finds this many events; a row of another length
        // would test nothing.
        ASSERT_EQ(r.before.size(), event_queue_purge_length);
        event_fifo fifo;
        for (const std::uint32_t code : r.before) {
            fifo.queue_event(coded(code));
        }
        test::captured_log log;
        EXPECT_EQ(fifo.queue_event(coded(r.next)), r.after.size());
        // Counting the bare prefix first shows that no other code was logged; the check with the
        // number then names the one that was.
        EXPECT_EQ(log.count("Unhandled purge of event type: "), r.logged ? 1 : 0);
        if (r.logged) {
            EXPECT_EQ(log.count("Unhandled purge of event type: " + std::to_string(r.logged)), 1);
        }
        EXPECT_EQ(drain(fifo), r.after);
    }
}

TEST(event_fifo, purges_only_at_exactly_the_purge_length) {
    event_fifo fifo;
    // The 33rd arrival finds 32 events and purges, but code 13 survives, so the queue grows past
    // the purge length to 34.
    for (int i = 0; i < 34; i++) {
        fifo.queue_event(coded(13));
    }
    EXPECT_EQ(fifo.size(), 34u);
    fifo.get_event();
    fifo.get_event();
    // Back at 32: the next arrival purges, and code 13 stays.
    fifo.queue_event(coded(1));
    EXPECT_EQ(fifo.size(), 33u);
}

TEST(event_fifo, pointer_moves_coalesce) {
    event_fifo fifo;
    // Each move replaces the one before, so the size stays 1 and the last position, 32, is the one
    // kept.
    for (int i = 0; i < 33; i++) {
        EXPECT_EQ(fifo.queue_event(pointer_at(pointer_move, 0, i)), 1u);
    }
    const event newest = fifo.get_event();
    EXPECT_EQ(newest.pointer_evt.pos_x, 32);
    EXPECT_TRUE(fifo.empty());

    // Another pointer, another window, another type, or not a move: appended.
    fifo.queue_event(pointer_at(pointer_move, 0, 1));
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_move, 1, 2)), 2u);
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_move, 1, 3, 8)), 3u);
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_drag, 1, 4, 8)), 4u);
    // A second drag of the same pointer in the same window replaces the first, so the size stays
    // 4.
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_drag, 1, 5, 8)), 4u);
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_button1_up, 1, 6, 8)), 5u);
    // Button releases are not merged, since each one is an action of its own and not just a newer
    // position.
    EXPECT_EQ(fifo.queue_event(pointer_at(pointer_button1_up, 1, 7, 8)), 6u);
}

TEST(event_fifo, hard_cap_drops_new_events_and_warns_once) {
    test::captured_log log;
    event_fifo fifo;
    // Code 13 survives purges; codes that a purge removes would not let the queue reach the cap.
    for (std::size_t i = 0; i < event_queue_hard_cap; i++) {
        fifo.queue_event(coded(13));
    }
    // The event is dropped and the reply is the unchanged size, so the caller cannot tell from it
    // that the event was lost.
    EXPECT_EQ(fifo.queue_event(coded(25)), event_queue_hard_cap);
    EXPECT_EQ(fifo.queue_event(coded(25)), event_queue_hard_cap);
    EXPECT_EQ(log.count("dropping new ones"), 1);
    fifo.get_event();
    // One event was taken out, so this one fits and brings the size back to the cap.
    EXPECT_EQ(fifo.queue_event(coded(25)), event_queue_hard_cap);
}

TEST(event_fifo, empty_queue_gives_a_none_event) {
    event_fifo fifo;
    const event evt = fifo.get_event();
    EXPECT_EQ(evt.type, 0u);
    EXPECT_EQ(evt.handle, 0u);
    // Even the placeholder event carries a time; the type is what marks it as empty.
    EXPECT_NE(evt.time, 0u);
}

TEST(event_fifo, notification_completes_when_something_is_queued) {
    test::kernel_machine machine;
    kernel::process *pr = machine.make_process();
    kernel::thread *thr = machine.make_thread(pr);
    test::status_page statuses(machine, pr);

    event_fifo fifo;
    // Stored while empty; the first queued event completes it, coalescing never does.
    fifo.request_notification(statuses.request(thr, 0));
    EXPECT_EQ(statuses.status(0), epoc::status_pending);
    fifo.queue_event(pointer_at(pointer_move, 0, 1));
    EXPECT_EQ(statuses.status(0), 0);
    // A notification serves once. The client must ask again to hear of the next event.
    EXPECT_FALSE(fifo.has_notification());
    // The move is still in the queue, so this request completes at once and does not wait for
    // another event.
    fifo.request_notification(statuses.request(thr, 8));
    EXPECT_EQ(statuses.status(8), 0);
    // Cancelled with -3.
    fifo.get_event();
    fifo.request_notification(statuses.request(thr, 16));
    fifo.cancel_notification();
    EXPECT_EQ(statuses.status(16), -3);
    // The cancelled request is forgotten: a later event must not overwrite its -3.
    fifo.queue_event(coded(1));
    EXPECT_EQ(statuses.status(16), -3);
}

TEST(redraw_fifo, covered_requests_go_and_priorities_order) {
    redraw_fifo fifo;
    auto *canvas_a = reinterpret_cast<canvas_base *>(0x10);
    auto *canvas_b = reinterpret_cast<canvas_base *>(0x20);
    fifo.queue_event(canvas_a, {1, 10, 10, 20, 20}, 0);
    // Covers the first request of the same window, which therefore goes; redrawing the larger
    // rectangle includes the smaller.
    fifo.queue_event(canvas_a, {1, 0, 0, 100, 100}, 0);
    // Another window's request inside the rectangle stays.
    fifo.queue_event(canvas_b, {2, 10, 10, 20, 20}, 0);
    // An equal rectangle counts as covered too, so the older copy goes and the size is one request
    // for each window.
    EXPECT_EQ(fifo.queue_event(canvas_a, {1, 0, 0, 100, 100}, 0), 2u);
    // A smaller request after a covering one is queued too.
    EXPECT_EQ(fifo.queue_event(canvas_a, {1, 10, 10, 20, 20}, 0), 3u);
    fifo.cancel_events_of(canvas_a);
    EXPECT_EQ(fifo.size(), 1u);
    EXPECT_EQ(fifo.get_redraw().handle, 2u);
    const redraw_event none = fifo.get_redraw();
    EXPECT_EQ(none.handle, 0u);
    EXPECT_EQ(none.right, 0);

    // All four share a canvas and a rectangle, yet none is dropped, because the handles differ.
    // Lower priorities come out first and equal ones in order of arrival: 2 and 4 with priority 1,
    // then 1 and 3.
    for (const auto &[handle, priority] : {std::pair{1u, 3}, {2u, 1}, {3u, 3}, {4u, 1}}) {
        fifo.queue_event(canvas_a, {handle, 0, 0, 1, 1}, static_cast<std::uint16_t>(priority));
    }
    std::vector<std::uint32_t> order;
    while (!fifo.empty()) {
        order.push_back(fifo.get_redraw().handle);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 4, 1, 3}));
}

// A hundred thousand windows each asking for a redraw, as two clients setting up that many
// windows do, then taken out: the queue gives them in the order a stable sort by priority
// gives, and costs little per request (each used to re-sort the whole queue).
TEST(redraw_fifo, a_hundred_thousand_windows_queue_in_priority_order) {
    redraw_fifo fifo;
    constexpr std::uint32_t windows = 100000;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> expected;
    for (std::uint32_t i = 0; i < windows; i++) {
        // Most windows get 13 to 15, every seventh one a value from 0 to 15: window 1 gets 14,
        // window 7 gets 7. Low values thus keep arriving behind many higher ones.
        const auto priority = static_cast<std::uint16_t>(i % 7 == 0 ? i % 16 : 15 - i % 3);
        auto *canvas = reinterpret_cast<canvas_base *>(static_cast<std::uintptr_t>(0x1000 + i * 16));
        fifo.queue_event(canvas, {i + 1, 0, 0, 10, 10}, priority);
        expected.emplace_back(priority, i + 1);
    }
    // Each window starts its redraw: its request is gone already or goes now.
    auto *first = reinterpret_cast<canvas_base *>(std::uintptr_t{0x1000});
    fifo.cancel_events_of(first);
    // Valid only before the sort, while the list is in order of arrival and its first entry
    // belongs to the cancelled window.
    expected.erase(expected.begin());
    // Compares the priority alone; stability keeps equal ones in order of arrival, the rule the
    // queue must follow.
    std::stable_sort(expected.begin(), expected.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    ASSERT_EQ(fifo.size(), expected.size());
    for (const auto &[priority, handle] : expected) {
        // ASSERT stops at the first wrong handle; otherwise one slip could report nearly every
        // later entry.
        ASSERT_EQ(fifo.get_redraw().handle, handle) << "priority " << priority;
    }
    EXPECT_TRUE(fifo.empty());
}

TEST(pointer_grab_table, grab_lifetime) {
    pointer_grab_table grabs;
    auto *a = reinterpret_cast<window *>(0x10);
    auto *b = reinterpret_cast<window *>(0x20);
    grabs.grab(2, a);
    // A drag leaves the grab in place, while the release below is answered once more and then ends
    // it.
    EXPECT_EQ(grabs.take(pointer_at(pointer_drag, 2, 0)), a);
    EXPECT_EQ(grabs.take(pointer_at(pointer_drag, 3, 0)), nullptr);
    EXPECT_EQ(grabs.take(pointer_at(pointer_button1_up, 2, 0)), a);
    EXPECT_EQ(grabs.take(pointer_at(pointer_drag, 2, 0)), nullptr);
    // A new press drops the grab and answers nothing.
    grabs.grab(1, a);
    EXPECT_EQ(grabs.take(pointer_at(pointer_button1_down, 1, 0)), nullptr);
    EXPECT_EQ(grabs.take(pointer_at(pointer_drag, 1, 0)), nullptr);
    grabs.grab(0, a);
    grabs.grab(4, b);
    grabs.grab(5, a);
    // Drops the grabs of pointers 0 and 5 together and leaves pointer 4, held by another window,
    // alone.
    grabs.release_all_of(a);
    EXPECT_EQ(grabs.take(pointer_at(pointer_move, 0, 0)), nullptr);
    EXPECT_EQ(grabs.take(pointer_at(pointer_move, 4, 0)), b);
}

}  // namespace
