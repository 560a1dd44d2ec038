// Direct screen access through real sessions, command buffers and kernel message queues: the
// object is made by the server-level create command, bound to a real client window and ended
// by the window server's own region and mode-switch walks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/thread.h"
#include "services/framework/chunk_allocator.h"
#include "services/window/client/guest_region.h"
#include "services/window/screen/dsa.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "support/captured_log.h"
#include "support/screen_modes.h"
#include "support/window_server_machine.h"

namespace ulmaro::epoc {
namespace {

using test::ints;
using test::words;
using test::ws_buffer;

// Drives direct screen access the way a guest does: every command goes through a session's command
// buffer, and the tests then read the reply, the access object, the screen's counter and the
// kernel objects. dsa_world sets up one client with two windows, and its helpers send commands to
// the client, to a window or to the latest access. An access goes from idle to requested to
// active, and ends as aborted when it is cancelled or its window changes. Opcode numbers depend on
// the client's build and system version, so the same number means different commands in different
// tests. Messages stay in the abort queue until a test drains it, which makes the order of checks
// matter.
constexpr std::int32_t no_sync_reply = 0x7FFFFFFF;

// A client of the given build with a window group and two redraw-storing windows: the husband at
// (0, 0) and a cover window in front of it, out of its way at (100, 100); both 50 x 50.
struct dsa_world {
    // The order of the body matters: commands are addressed through client, and the windows need
    // the handle that the group command returned.
    explicit dsa_world(epocver version, std::uint32_t build)
        : m(version) {
        // The build goes into the upper 16 bits of the version word; the server reads it from
        // there to choose the opcode numbering.
        client = m.connect(&session, (build << 16) | 0x0102);
        scr = m.server->get_screens();
        group = command(21, words({0x100, 1}));
        husband_handle = command(22, words({static_cast<std::uint32_t>(group), 0x200, 0, 0}));
        cover_handle = command(22, words({static_cast<std::uint32_t>(group), 0x300, 0, 0}));
        // A failed command gives a handle that names no canvas, and the cast then leaves a null
        // pointer behind.
        husband = dynamic_cast<canvas_base *>(client->get_object(static_cast<std::uint32_t>(husband_handle)));
        cover = dynamic_cast<canvas_base *>(client->get_object(static_cast<std::uint32_t>(cover_handle)));
        place(husband_handle, 0, 0);
        place(cover_handle, 100, 100);
        for (const std::int32_t handle : {husband_handle, cover_handle}) {
            on(handle, 9, ints({50, 50}));
            on(handle, 14);
        }
        // While no access runs, placing a window only marks the regions stale. Without this call
        // the tests would start with visible regions that do not match the layout.
        scr->recalculate_visible_regions(false);
    }

    // A server-level command; its completion.
    std::int32_t command(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}) {
        // The record is addressed to the client's own handle, which marks it as a command for the
        // server rather than for one of its objects.
        return m.run(session, ws_buffer().record(opcode, client->self_handle(), payload));
    }
    // A command to one object. reply is the guest address of a descriptor that receives the
    // answer's data; 0 means that none is passed. The returned completion code is separate from
    // that data.
    std::int32_t on(std::int32_t handle, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {},
        std::uint32_t reply = 0) {
        return m.run(session, ws_buffer().record(opcode, static_cast<std::uint32_t>(handle), payload), reply);
    }
    // ASSERT_EQ returns from the function it stands in, so it needs a void function and cannot be
    // used directly in the constructor. A failure ends place, not the calling test.
    void place(std::int32_t handle, std::int32_t x, std::int32_t y) { ASSERT_EQ(on(handle, 8, ints({x, y})), 0); }

    // A new access; its object.
    dsa *make_dsa() {
        // Overwrites the handle of the access made before, so dsa_command from now on talks to the
        // new one. A test with two accesses must save and restore the handles itself.
        dsa_handle = command(81);
        EXPECT_GT(dsa_handle, 0);
        return dynamic_cast<dsa *>(client->get_object(static_cast<std::uint32_t>(dsa_handle)));
    }
    std::int32_t dsa_command(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {},
        std::uint32_t reply = 0) {
        return on(dsa_handle, opcode, payload, reply);
    }

    // Takes messages out until the queue has no more, so a second call sees just what arrived in
    // between. The result keeps the order of sending.
    std::vector<std::int32_t> abort_messages(kernel::msg_queue *queue) {
        std::vector<std::int32_t> out;
        std::int32_t reason = 0;
        while (queue->receive(&reason, sizeof(reason))) {
            out.push_back(reason);
        }
        return out;
    }
    // Counts objects by name over the whole kernel, not just those of this client. It tells
    // whether a queue or thread still exists after the pointer to it can no longer be used.
    std::size_t objects_named(kernel::object_type kind, const std::string &name) {
        std::size_t n = 0;
        for (const auto &object : m.machine.kern->objects_of(kind)) {
            n += object->object_name() == name ? 1 : 0;
        }
        return n;
    }

    // Declared first, so it is built before the pointers below are filled and outlives them on
    // destruction. Those are plain pointers into the server's objects; the world does not delete
    // them.
    test::window_server_machine m;
    service::session *session = nullptr;
    window_server_client *client = nullptr;
    screen *scr = nullptr;
    std::int32_t group = 0;
    std::int32_t husband_handle = 0;
    std::int32_t cover_handle = 0;
    std::int32_t dsa_handle = 0;
    canvas_base *husband = nullptr;
    canvas_base *cover = nullptr;
};

// The guest rectangles written into the descriptor, as positions and sizes.
std::vector<rect> rects_in(dsa_world &w, std::uint32_t descriptor) {
    const std::string bytes = w.m.descriptor_contents(descriptor);
    // A rectangle takes 16 bytes, so 32 bytes give two. The division drops an incomplete rectangle
    // at the end.
    std::vector<guest_rect> written(bytes.size() / sizeof(guest_rect));
    std::memcpy(written.data(), bytes.data(), written.size() * sizeof(guest_rect));
    std::vector<rect> out;
    for (const guest_rect &r : written) {
        out.push_back(r.to_rect());
    }
    return out;
}

// The two numberings overlap: raw 4 asks an older client's access for its region but cancels a
// newer client's. Sending a number from the wrong table may therefore run a valid but different
// command.
TEST(dsa, opcode_numbering_of_older_and_newer_clients) {
    struct numbering_case {
        std::uint16_t raw;
        dsa_opcode older;
        dsa_opcode newer;
    };
    const numbering_case cases[] = {
        {0, dsa_opcode::free, dsa_opcode::free},
        {1, dsa_opcode::sync_thread_info, dsa_opcode::request_access},
        {2, dsa_opcode::request_access, dsa_opcode::unknown},
        {3, dsa_opcode::unknown, dsa_opcode::get_region},
        {4, dsa_opcode::get_region, dsa_opcode::cancel},
        {5, dsa_opcode::cancel, dsa_opcode::abort_queue_handle},
        {6, dsa_opcode::unknown, dsa_opcode::complete_queue_handle},
        {7, dsa_opcode::unknown, dsa_opcode::sync_thread_info},
        {8, dsa_opcode::unknown, dsa_opcode::unknown},
    };
    for (const numbering_case &c : cases) {
        EXPECT_EQ(dsa_opcode_of(c.raw, true), c.older) << c.raw;
        EXPECT_EQ(dsa_opcode_of(c.raw, false), c.newer) << c.raw;
    }
    // Which clients speak which numbering: builds from 140 on, from 8.1a on.
    struct client_case {
        epocver version;
        std::uint32_t build;
        bool older;
    };
    // The first two cases sit on either side of build 140 on a late system. The last shows that a
    // high build is not enough: build 200 on 8.0 still uses the older numbers.
    for (const client_case &c : {client_case{epoc94, 140, false}, client_case{epoc94, 139, true},
             client_case{epoc81a, 200, false}, client_case{epoc80, 200, true}}) {
        dsa_world w(c.version, c.build);
        EXPECT_EQ(w.make_dsa()->older_numbering(), c.older) << c.version << " " << c.build;
    }
}

TEST(dsa, an_unknown_command_is_refused_not_left_pending) {
    struct unknown_case {
        epocver version;
        std::uint32_t build;
        std::uint16_t opcode;
    };
    // 2 and 8 have no meaning in the newer numbering, 3 and 6 none in the older one. Build 100
    // selects the older, build 200 the newer.
    for (const unknown_case &c : {unknown_case{epoc94, 200, 2}, unknown_case{epoc94, 200, 8},
             unknown_case{epoc93fp1, 100, 3}, unknown_case{epoc93fp1, 100, 6}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.build << " " << c.opcode);
        dsa_world w(c.version, c.build);
        dsa *access = w.make_dsa();
        EXPECT_EQ(w.dsa_command(c.opcode), -5);
        // The refusal must not touch the state, or a stray opcode could begin or end an access.
        EXPECT_EQ(access->state, dsa_state::idle);
    }
}

// Follows one access through its states: idle, requested, active, aborted by a move, requested
// again, aborted by cancel, freed. Each step relies on what the one before left behind, so steps
// cannot be reordered or dropped on their own.
TEST(dsa, lifecycle_of_a_newer_client_with_real_message_queues) {
    dsa_world w(epoc94, 200);
    dsa *access = w.make_dsa();
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->sync_thread, nullptr);
    EXPECT_EQ(access->state, dsa_state::idle);
    EXPECT_EQ(access->abort_queue->object_name(), "DsaAbortQueue");
    EXPECT_EQ(access->complete_queue->object_name(), "DsaCompleteQueue");
    for (kernel::msg_queue *queue : {access->abort_queue, access->complete_queue}) {
        // One message is a single 32-bit reason code, which is why abort_messages receives into
        // one std::int32_t.
        EXPECT_EQ(queue->message_size(), 4u);
        EXPECT_EQ(queue->slots(), 10u);
    }

    // Handles to both queues, opened in the client's process.
    const std::int32_t abort_handle = w.dsa_command(5);
    const std::int32_t complete_handle = w.dsa_command(6);
    ASSERT_GT(abort_handle, 0);
    ASSERT_GT(complete_handle, 0);
    kernel_system *kern = w.m.machine.kern.get();
    // Resolving through the client's thread proves that the handle is valid on the guest's side
    // and leads to the same queue object the server writes to.
    EXPECT_EQ(kern->resolve_handle(static_cast<std::uint32_t>(abort_handle), w.m.thr), access->abort_queue);
    EXPECT_EQ(kern->resolve_handle(static_cast<std::uint32_t>(complete_handle), w.m.thr), access->complete_queue);

    // Request: a handle that names no window is refused and changes nothing.
    EXPECT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.group)})), -6);
    EXPECT_EQ(access->state, dsa_state::idle);
    // The reply to a successful request is the number of visible rectangles, here one for the
    // uncovered 50 x 50 window. The guest needs it to size the buffer for the next command.
    EXPECT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), 1);
    EXPECT_EQ(access->state, dsa_state::requested);
    EXPECT_EQ(access->husband, w.husband);
    EXPECT_TRUE(w.husband->is_dsa_active());
    EXPECT_EQ(w.scr->active_dsa_count, 1);
    // The access already holds a husband, so a second request is refused even though the handle is
    // valid.
    EXPECT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), -6);

    // Begin: the region the guest may draw into.
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    // The count matches the region and the buffer has 16 bytes, one rectangle, so this writes the
    // region and begins the access. no_sync_reply tells the guest that there is no sync thread to
    // wait on.
    EXPECT_EQ(w.dsa_command(3, ints({1}), rects), no_sync_reply);
    EXPECT_EQ(access->state, dsa_state::active);
    EXPECT_EQ(rects_in(w, rects), (std::vector<rect>{rect(0, 0, 50, 50)}));

    // Another window moves over the husband: reason 1 once, and the access ends.
    w.place(w.cover_handle, 25, 25);
    // No call to recalculate_visible_regions is needed here: with an access running, the move
    // itself brings the regions up to date and ends the access.
    EXPECT_EQ(access->state, dsa_state::aborted);
    EXPECT_EQ(access->husband, nullptr);
    EXPECT_FALSE(w.husband->is_dsa_active());
    EXPECT_EQ(w.scr->active_dsa_count, 0);
    EXPECT_EQ(access->abort_queue->count(), 1u);
    // The husband's region changes again, but the access has let go of it, so the queue read below
    // still holds a single message.
    w.place(w.cover_handle, 30, 30);
    EXPECT_EQ(w.abort_messages(access->abort_queue), (std::vector<std::int32_t>{1}));

    // A new request after the abort gets the region as it now is.
    EXPECT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})),
        static_cast<std::int32_t>(w.husband->visible_region.rects.size()));
    EXPECT_EQ(access->region.rects, w.husband->visible_region.rects);
    EXPECT_EQ(access->state, dsa_state::requested);

    // Cancel ends it without a message.
    EXPECT_EQ(w.dsa_command(4), 0);
    EXPECT_EQ(access->state, dsa_state::aborted);
    EXPECT_EQ(w.scr->active_dsa_count, 0);
    EXPECT_FALSE(w.husband->is_dsa_active());
    // This means something only because abort_messages emptied the queue above; otherwise the
    // message of the first abort would still be counted.
    EXPECT_EQ(access->abort_queue->count(), 0u);

    // Free: the guest's handles keep the queues until it closes them.
    EXPECT_EQ(w.dsa_command(0), 0);
    EXPECT_EQ(w.client->get_object(static_cast<std::uint32_t>(w.dsa_handle)), nullptr);
    // The access has dropped its own reference, so the queue now lives through the guest's handle
    // alone. Closing that handle below is what removes it.
    EXPECT_EQ(w.objects_named(kernel::object_type::msg_queue, "DsaAbortQueue"), 1u);
    kern->close_handle(static_cast<std::uint32_t>(abort_handle));
    kern->close_handle(static_cast<std::uint32_t>(complete_handle));
    EXPECT_EQ(w.objects_named(kernel::object_type::msg_queue, "DsaAbortQueue"), 0u);
    EXPECT_EQ(w.objects_named(kernel::object_type::msg_queue, "DsaCompleteQueue"), 0u);
}

TEST(dsa, mode_switches_abort_with_their_reasons) {
    struct mode_case {
        const char *what;
        vec2 size_change;
        std::int32_t display_mode_change;
        std::int32_t reason;
    };
    // The last case changes size and display mode at once: the display mode wins, and the guest
    // gets one reason, not two.
    for (const mode_case &c : {mode_case{"another display mode", {0, 0}, 1, dsa_abort_screen_mode},
             mode_case{"another size", {0, 10}, 0, dsa_abort_rotation},
             mode_case{"both", {0, 10}, 1, dsa_abort_screen_mode}}) {
        SCOPED_TRACE(c.what);
        dsa_world w(epoc94, 200);
        dsa *access = w.make_dsa();
        // A copy, taken before the list of modes grows: push_back may move the elements, and a
        // reference into the list would then dangle.
        const screen_mode now = w.scr->current_mode();
        w.scr->scr_config.modes.push_back(
            test::make_screen_mode(now.size + c.size_change, now.display_mode + c.display_mode_change));
        ASSERT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), 1);
        const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
        ASSERT_EQ(w.dsa_command(3, ints({1}), rects), no_sync_reply);
        // The added mode was pushed last, so its index is the count less one. The switch ends the
        // access within this call.
        w.scr->set_screen_mode(w.scr->mode_count() - 1);
        EXPECT_EQ(w.abort_messages(access->abort_queue), (std::vector<std::int32_t>{c.reason}));
        EXPECT_EQ(access->state, dsa_state::aborted);
        EXPECT_EQ(w.scr->active_dsa_count, 0);
    }
}

TEST(dsa, get_region_answers_counts_refuses_bad_buffers_and_begins) {
    dsa_world w(epoc94, 200);
    dsa *access = w.make_dsa();
    // On an idle access it only begins, writing nothing.
    const std::uint32_t untouched = w.m.descriptor("unchanged", 16);
    // The buffer's size does not matter here, because an access that was never requested has no
    // region to write. It becomes active without a husband.
    EXPECT_EQ(w.dsa_command(3, ints({1}), untouched), no_sync_reply);
    EXPECT_EQ(access->state, dsa_state::active);
    EXPECT_EQ(w.m.descriptor_contents(untouched), "unchanged");

    // A second machine, because the first access is already active and the cases below need one
    // that is still waiting to begin.
    dsa_world v(epoc94, 200);
    access = v.make_dsa();
    // The husband is cut in two by the cover window.
    v.place(v.cover_handle, 20, 0);
    // A strip 10 wide at x = 20 over the full height leaves the husband two pieces: x from 0 to 20
    // and x from 30 to 50. Hence the 2 in the cases that follow.
    ASSERT_EQ(v.on(v.cover_handle, 9, ints({10, 50})), 0);
    v.scr->recalculate_visible_regions(false);
    ASSERT_EQ(v.dsa_command(1, words({static_cast<std::uint32_t>(v.husband_handle)})), 2);
    struct region_case {
        std::int32_t count;
        std::uint32_t length;
        std::int32_t reply;
    };
    // A wrong count is answered with the right one, 2, so that the guest can try again with a
    // larger or smaller buffer. With the right count the buffer must be exactly 2 * 16 = 32 bytes:
    // 16 and 48 are both refused.
    for (const region_case &c : {region_case{1, 16, 2}, region_case{3, 48, 2}, region_case{2, 16, -6},
             region_case{2, 48, -6}}) {
        const std::uint32_t d = v.m.descriptor(std::string(c.length, '\0'), c.length);
        EXPECT_EQ(v.dsa_command(3, ints({c.count}), d), c.reply) << c.count << " " << c.length;
        // None of these answers begins the access or drops the request, so all four cases can run
        // on the same access.
        EXPECT_EQ(access->state, dsa_state::requested);
    }
    const std::uint32_t rects = v.m.descriptor(std::string(32, '\0'), 32);
    EXPECT_EQ(v.dsa_command(3, ints({2}), rects), no_sync_reply);
    EXPECT_EQ(access->state, dsa_state::active);
    EXPECT_EQ(rects_in(v, rects), v.husband->visible_region.rects);

    // A husband covered whole: no rectangles, an empty buffer, and the access begins.
    dsa_world u(epoc94, 200);
    access = u.make_dsa();
    u.place(u.cover_handle, 0, 0);
    u.scr->recalculate_visible_regions(false);
    // Zero rectangles is a successful reply, not an error; errors are negative. The request still
    // binds the window.
    ASSERT_EQ(u.dsa_command(1, words({static_cast<std::uint32_t>(u.husband_handle)})), 0);
    const std::uint32_t empty = u.m.descriptor("", 0);
    EXPECT_EQ(u.dsa_command(3, ints({0}), empty), no_sync_reply);
    EXPECT_EQ(access->state, dsa_state::active);
    EXPECT_EQ(u.m.descriptor_contents(empty), "");
}

// Guards against handing the guest a region from before the last move, which would let it draw
// over a window that now lies in front.
TEST(dsa, a_request_while_the_regions_are_stale_gets_the_region_as_it_now_is) {
    dsa_world w(epoc94, 200);
    dsa *access = w.make_dsa();
    // No access runs yet: the move only marks the regions stale.
    w.place(w.cover_handle, 25, 25);
    ASSERT_EQ(w.husband->visible_region.rects, (std::vector<rect>{rect(0, 0, 50, 50)}));
    // The request itself recalculates. The cover hides the quarter from (25, 25) on, and the
    // L-shaped rest takes two rectangles.
    EXPECT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), 2);
    EXPECT_EQ(access->region.rects.size(), 2u);
    EXPECT_EQ(access->region.rects, w.husband->visible_region.rects);
}

// Older clients wait on a request status and on a helper thread in their own process. The test
// checks that both follow the access: the status stays pending and the thread runs while the
// access lasts, and its end completes the one and suspends the other.
TEST(dsa, older_client_runs_a_sync_thread_with_its_pending_request) {
    dsa_world w(epoc93fp1, 100);
    dsa *access = w.make_dsa();
    ASSERT_NE(access->sync_thread, nullptr);
    kernel::thread *sync = access->sync_thread;
    // The access's id is part of the name, which keeps the threads of several accesses apart.
    EXPECT_EQ(sync->object_name(), "DSA sync thread " + std::to_string(access->id));
    EXPECT_EQ(sync->owning_process(), w.m.pr);
    EXPECT_FALSE(sync->is_suspended());
    // The sync block is two words, the status and then its flags; on this system the flags word is
    // 2 while the status is pending.
    EXPECT_EQ(w.m.read(access->sync_status_address), status_pending);
    EXPECT_EQ(w.m.read(access->sync_status_address + 4), 2);

    // Older opcode 1: the thread's id and the status address.
    const std::uint32_t info = w.m.descriptor("", 8);
    EXPECT_EQ(w.dsa_command(1, {}, info), 0);
    const std::string bytes = w.m.descriptor_contents(info);
    ASSERT_EQ(bytes.size(), 8u);
    dsa_sync_thread_info got{};
    std::memcpy(&got, bytes.data(), sizeof(got));
    EXPECT_EQ(got.thread_id, static_cast<std::uint32_t>(sync->unique_id()));
    EXPECT_EQ(got.status_address, access->sync_status_address);
    // Four bytes cannot hold the 8-byte answer. The command fails as a whole and does not write a
    // partial one.
    const std::uint32_t short_info = w.m.descriptor("", 4);
    EXPECT_EQ(w.dsa_command(1, {}, short_info), -9);
    EXPECT_EQ(w.m.descriptor_contents(short_info), "");

    // A request on a bad window handle is refused and leaves no status to complete later.
    const std::uint32_t refused = w.m.status();
    // With a sync thread the request carries two words, first the address of the status and then
    // the window handle. 0x7777 names no window.
    EXPECT_EQ(w.dsa_command(2, words({refused, 0x7777u})), -6);
    EXPECT_TRUE(access->pending.empty());

    // Request (older 2) with a request status: recorded, and completed -3 by the abort.
    const std::uint32_t status = w.m.status();
    EXPECT_EQ(w.dsa_command(2, words({status, static_cast<std::uint32_t>(w.husband_handle)})), 1);
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    // Older numbering puts this command at 4. The reply is 0, not no_sync_reply, because this
    // client has a sync thread to wait on.
    EXPECT_EQ(w.dsa_command(4, ints({1}), rects), 0);
    EXPECT_EQ(w.m.read(status), status_pending);
    w.place(w.cover_handle, 25, 25);
    // The move does three things in one go: it completes the recorded status, suspends the thread
    // and posts the reason. Reading the queue here also leaves it empty for the last check of the
    // test.
    EXPECT_EQ(w.m.read(status), -3);
    EXPECT_TRUE(sync->is_suspended());
    EXPECT_EQ(w.abort_messages(access->abort_queue), (std::vector<std::int32_t>{1}));

    // Requesting again resumes the thread; cancel (older 5) completes the new status with -3.
    const std::uint32_t second = w.m.status();
    // At least 1, since the cover now hides part of the husband and the reply is however many
    // rectangles are left.
    EXPECT_GE(w.dsa_command(2, words({second, static_cast<std::uint32_t>(w.husband_handle)})), 1);
    EXPECT_FALSE(sync->is_suspended());
    EXPECT_EQ(w.dsa_command(5), 0);
    EXPECT_EQ(w.m.read(second), -3);
    EXPECT_TRUE(sync->is_suspended());
    // Cancel completes the status but posts no reason: the guest asked for the end itself and
    // needs no notice.
    EXPECT_TRUE(w.abort_messages(access->abort_queue).empty());
}

// Having a sync thread and having a request status recorded are separate matters. This client has
// the thread, and its request carries both words, yet the status address is not kept.
TEST(dsa, newer_client_with_a_sync_thread_records_no_request) {
    dsa_world w(epoc93fp1, 140);
    dsa *access = w.make_dsa();
    ASSERT_NE(access->sync_thread, nullptr);
    const std::uint32_t status = w.m.status();
    // The reply of 1 shows that the second word was read as the window handle and the first one
    // skipped.
    EXPECT_EQ(w.dsa_command(1, words({status, static_cast<std::uint32_t>(w.husband_handle)})), 1);
    EXPECT_TRUE(access->pending.empty());
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    EXPECT_EQ(w.dsa_command(3, ints({1}), rects), no_sync_reply);
    EXPECT_EQ(w.dsa_command(4), 0);
    // Nobody completes this status, not even cancel. A newer client learns of an abort from the
    // queue instead.
    EXPECT_EQ(w.m.read(status), status_pending);

    // A newer system gives newer clients of the same build no thread.
    dsa_world v(epoc93fp2, 140);
    // Without a thread there is nothing to describe, so opcode 7 answers -1 and leaves the
    // descriptor empty.
    EXPECT_EQ(v.make_dsa()->sync_thread, nullptr);
    const std::uint32_t info = v.m.descriptor("", 8);
    EXPECT_EQ(v.dsa_command(7, {}, info), -1);
    EXPECT_EQ(v.m.descriptor_contents(info), "");
}

// A sync thread alone does not settle the reply: builds 145 on 7.0 and on 8.0 both have one, but
// only the former gets 0. An older client without a thread, as on 9.4, gets no_sync_reply too.
TEST(dsa, get_region_reply_says_whether_to_wait_on_the_sync_thread) {
    struct reply_case {
        epocver version;
        std::uint32_t build;
        bool sync_thread;
        // The raw opcode under which this client asks for its region: 3 in the newer numbering, 4
        // in the older. Build 145 on 8.0 still uses 4, as the system comes before 8.1a.
        std::uint16_t get_region;
        std::int32_t reply;
    };
    for (const reply_case &c : {reply_case{epoc93fp1, 100, true, 4, 0},
             reply_case{epoc93fp1, 140, true, 3, no_sync_reply}, reply_case{epoc70, 145, true, 4, 0},
             reply_case{epoc80, 145, true, 4, no_sync_reply}, reply_case{epoc94, 100, false, 4, no_sync_reply}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.build);
        dsa_world w(c.version, c.build);
        dsa *access = w.make_dsa();
        EXPECT_EQ(access->sync_thread != nullptr, c.sync_thread);
        if (access->sync_thread) {
            // The flags word after the status marks it pending from 8.1b on.
            EXPECT_EQ(w.m.read(access->sync_status_address + 4), c.version > epoc81a ? 2 : 0);
        }
        // The access is still idle, so the command begins it at once; the test needs neither a
        // window nor a buffer to see the reply.
        EXPECT_EQ(w.dsa_command(c.get_region, ints({0})), c.reply);
        EXPECT_EQ(access->state, dsa_state::active);
    }
}

// The window can go before the access bound to it. Its destruction must end the access and clear
// the husband pointer, which would otherwise point at a deleted window.
TEST(dsa, destroying_the_husband_window_first_ends_the_access) {
    dsa_world w(epoc93fp1, 100);
    dsa *access = w.make_dsa();
    const std::uint32_t status = w.m.status();
    ASSERT_EQ(w.dsa_command(2, words({status, static_cast<std::uint32_t>(w.husband_handle)})), 1);
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    ASSERT_EQ(w.dsa_command(4, ints({1}), rects), 0);

    // Opcode 0 sent to the window, not to the access, destroys the window.
    ASSERT_EQ(w.on(w.husband_handle, 0), 0);
    EXPECT_EQ(access->husband, nullptr);
    EXPECT_EQ(access->state, dsa_state::aborted);
    EXPECT_EQ(w.scr->active_dsa_count, 0);
    EXPECT_EQ(w.m.read(status), -3);
    EXPECT_TRUE(access->sync_thread->is_suspended());
    // The access lives on and is used and freed without the window.
    EXPECT_EQ(w.dsa_command(5), 0);
    // The old handle no longer names a window, so the request fails like one on any bad handle.
    EXPECT_EQ(w.dsa_command(2, words({status, static_cast<std::uint32_t>(w.husband_handle)})), -6);
    EXPECT_EQ(w.dsa_command(0), 0);
    // Cancel and free come after the access has already ended; the counter must not be lowered
    // again for them.
    EXPECT_EQ(w.scr->active_dsa_count, 0);
}

TEST(dsa, destruction_leaves_no_queue_thread_or_sync_block_behind) {
    dsa_world w(epoc93fp1, 100);
    kernel_system *kern = w.m.machine.kern.get();
    // Taken before the access exists, so the comparisons do not depend on how many queues and
    // threads the machine starts with.
    const std::size_t queues = kern->objects_of(kernel::object_type::msg_queue).size();
    const std::size_t threads = kern->objects_of(kernel::object_type::thread).size();
    dsa *access = w.make_dsa();
    // Name and address are copied out because the access is gone after the free, and its fields
    // must not be read then.
    const std::string thread_name = access->sync_thread->object_name();
    const std::uint32_t block = access->sync_status_address;
    // Freed while requested, not after a cancel, so the free also has to release the husband and
    // lower the counter.
    ASSERT_EQ(w.dsa_command(2, words({w.m.status(), static_cast<std::uint32_t>(w.husband_handle)})), 1);
    EXPECT_EQ(kern->objects_of(kernel::object_type::msg_queue).size(), queues + 2);
    EXPECT_EQ(kern->objects_of(kernel::object_type::thread).size(), threads + 1);

    EXPECT_EQ(w.dsa_command(0), 0);
    // The queues go at once here because the guest never opened handles to them; an open handle
    // would have kept them.
    EXPECT_EQ(kern->objects_of(kernel::object_type::msg_queue).size(), queues);
    EXPECT_EQ(kern->objects_of(kernel::object_type::thread).size(), threads);
    EXPECT_EQ(w.objects_named(kernel::object_type::thread, thread_name), 0u);
    EXPECT_EQ(w.scr->active_dsa_count, 0);
    EXPECT_FALSE(w.husband->is_dsa_active());
    // The sync status block went back: the next access gets it again.
    EXPECT_EQ(w.make_dsa()->sync_status_address, block);
}

TEST(dsa, no_room_for_the_sync_block_means_no_sync_thread) {
    dsa_world w(epoc93fp1, 100);
    chunk_allocator *allocator = w.m.server->get_global_allocator();
    ASSERT_NE(allocator, nullptr);
    // Takes blocks of the sync block's size until none is left, so the access made below cannot
    // get one.
    while (allocator->allocate(8)) {
    }
    kernel_system *kern = w.m.machine.kern.get();
    const std::size_t threads = kern->objects_of(kernel::object_type::thread).size();
    test::captured_log log;
    dsa *access = w.make_dsa();
    // Running out of room costs the access its thread, not its existence; the client goes on
    // without one.
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->sync_thread, nullptr);
    EXPECT_EQ(access->sync_status_address, 0u);
    EXPECT_EQ(kern->objects_of(kernel::object_type::thread).size(), threads);
    EXPECT_EQ(log.count("no sync thread"), 1);
    // Without a thread an 8-byte request payload is a window handle and whatever follows.
    EXPECT_EQ(w.dsa_command(2, words({static_cast<std::uint32_t>(w.husband_handle), 0})), 1);
    EXPECT_TRUE(access->pending.empty());
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    // The same kind of client got 0 here when it had a thread. Now nothing is there to wait on,
    // and the reply says so.
    EXPECT_EQ(w.dsa_command(4, ints({1}), rects), no_sync_reply);
    EXPECT_EQ(w.dsa_command(0), 0);
}

TEST(dsa, two_accesses_on_one_window_both_end_when_its_region_changes) {
    dsa_world w(epoc94, 200);
    dsa *first = w.make_dsa();
    // Saved because the next make_dsa overwrites w.dsa_handle.
    const std::int32_t first_handle = w.dsa_handle;
    dsa *second = w.make_dsa();
    const std::int32_t second_handle = w.dsa_handle;
    test::captured_log log;
    for (const std::int32_t handle : {first_handle, second_handle}) {
        // Points dsa_command at the access whose turn it is.
        w.dsa_handle = handle;
        ASSERT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), 1);
        const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
        ASSERT_EQ(w.dsa_command(3, ints({1}), rects), no_sync_reply);
    }
    // Written by the second request only, as the first finds the window free. The second is still
    // accepted, since one window may carry several accesses.
    EXPECT_EQ(log.count("Husband window is currently active in a DSA, adding reference"), 1);
    EXPECT_EQ(w.husband->active_dsas.size(), 2u);
    EXPECT_EQ(w.scr->active_dsa_count, 2);
    w.place(w.cover_handle, 25, 25);
    // Each access has its own queue, so both guests are told, and the walk must reach the second
    // access after ending the first.
    for (dsa *access : {first, second}) {
        EXPECT_EQ(w.abort_messages(access->abort_queue), (std::vector<std::int32_t>{1}));
        EXPECT_EQ(access->state, dsa_state::aborted);
    }
    EXPECT_FALSE(w.husband->is_dsa_active());
    EXPECT_EQ(w.scr->active_dsa_count, 0);
}

TEST(dsa, a_full_abort_queue_loses_the_message_but_still_ends_the_access) {
    dsa_world w(epoc94, 200);
    dsa *access = w.make_dsa();
    ASSERT_EQ(w.dsa_command(1, words({static_cast<std::uint32_t>(w.husband_handle)})), 1);
    const std::uint32_t rects = w.m.descriptor(std::string(16, '\0'), 16);
    ASSERT_EQ(w.dsa_command(3, ints({1}), rects), no_sync_reply);
    // Unlike the reason 1 that the move would send, so the last check can tell the filler from a
    // real message.
    const std::int32_t unread = 9;
    // Ten messages fill all slots of the queue, leaving no room for the abort.
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(access->abort_queue->send(&unread, sizeof(unread)));
    }
    test::captured_log log;
    w.place(w.cover_handle, 25, 25);
    EXPECT_EQ(log.count("Unable to send abort message code 1 to client"), 1);
    EXPECT_EQ(access->state, dsa_state::aborted);
    EXPECT_EQ(w.scr->active_dsa_count, 0);
    // The ten fillers are intact and in place: the reason was dropped and did not push out an
    // older message.
    EXPECT_EQ(w.abort_messages(access->abort_queue), std::vector<std::int32_t>(10, unread));
}

}  // namespace
}  // namespace ulmaro::epoc
