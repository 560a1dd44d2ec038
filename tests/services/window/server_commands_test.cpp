// Server-level commands of a window-server client, through real sessions and messages: opcode
// renumbering, the window group queries and lists, event sends, settings, screens, the
// capability checks and the payloads the guest controls.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/chunk.h"
#include "kernel/guest_utilities.h"
#include "services/window/drawing/graphic_context.h"
#include "services/window/tree/blank_canvas.h"
#include "services/window/tree/bitmap_backed_canvas.h"
#include "services/window/input/key_capture.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/tree/top_canvas.h"
#include "services/window/screen/screen_device.h"
#include "services/window/tree/window_group.h"
#include "services/framework/ipc_context.h"
#include "services/window/display_mode.h"
#include "services/window/client/server_commands.h"
#include "support/captured_log.h"
#include "support/window_server_machine.h"

using namespace ulmaro;
using namespace ulmaro::epoc;
using test::words;
using test::ws_buffer;

namespace {

// Checks policies against a capability set the test chooses; everything else as the kernel's own.
class chosen_capabilities : public kernel::guest_utilities {
public:
    std::string capability_to_string(int cap) override { return kernel::default_guest_utilities().capability_to_string(cap); }
    std::optional<std::string> get_panic_description(const std::string &category, int code) override {
        return kernel::default_guest_utilities().get_panic_description(category, code);
    }
    // The security info passed in is ignored in favour of the set the test holds. The policy
    // arrives as raw bytes, so it is copied into a record instead of being read through a cast
    // pointer, which might be misaligned.
    bool check_policy(const std::uint8_t *policy, const security_info &, security_info *missing) override {
        security_policy record;
        std::memcpy(&record, policy, sizeof(record));
        return record.check(held, missing);
    }
    void dump_active_scheduler(std::uint32_t, kernel::process *) override {}

    // Holds no added capability at first, so guarded commands fail until a test adds the one they
    // need.
    security_info held;
};

std::vector<std::uint8_t> bytes_of(const void *data, std::size_t size) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    return {p, p + size};
}

// The first vector is taken by value, so a caller can extend a shared prefix without changing its
// own copy.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a server with one connected client and its first screen. Commands travel as real
// messages: run() writes a record into a buffer, sends it through the client's session and leaves
// the answer in reply for the readers below.
struct server_commands : ::testing::Test {
    explicit server_commands(epocver version = epoc94) : m(version) {
        // Installed before the first connect, so that policy checks go to the test's capability
        // set from the first message on.
        m.machine.kern->set_guest_utilities(&capabilities);
        client = connect(0x00050102);
        scr = m.server->get_screens();
    }
    ~server_commands() override {
        // The windows point to their client and screen, so they are dropped while both still
        // exist. The kernel is then put back on the default utilities instead of keeping a pointer
        // into this fixture.
        groups.clear();
        m.machine.kern->set_guest_utilities(&kernel::default_guest_utilities());
    }

    // A session whose client announced the version word.
    window_server_client *connect(std::uint32_t version, service::session **out = nullptr) {
        // The client belongs to the thread that is current when the connect message is sent. Tests
        // that need a client on another thread switch threads before this runs.
        service::session *ss = m.machine.kern->create<service::session>(m.server, 0);
        m.send(ss, service::connect_function, kernel::ipc_arg(version, 0));
        sessions.push_back(ss);
        if (out) {
            *out = ss;
        }
        // The server files its clients under the session's unique id, so the lookup works only
        // after the connect message was handled.
        return m.server->get_client(ss->unique_id());
    }
    service::session *session_of(window_server_client *c) { return c->get_session(); }

    // Runs one server-level record of the client; its completion. The reply lands in `reply`.
    std::int32_t run(window_server_client *c, std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {},
        std::uint32_t reply_max = 64) {
        // Each run gets a new, empty descriptor, so a command that writes nothing cannot be
        // mistaken for one that repeated the last reply.
        reply = m.descriptor("", reply_max);
        ws_buffer buffer;
        // The record is addressed to the client's own handle, which is what makes it a
        // server-level command. Records for another object, such as a screen device, carry that
        // object's handle.
        buffer.record(opcode, c->self_handle(), payload);
        return m.run(session_of(c), buffer, reply);
    }
    std::int32_t run(std::uint16_t opcode, const std::vector<std::uint8_t> &payload = {}, std::uint32_t reply_max = 64) {
        return run(client, opcode, payload, reply_max);
    }
    std::string reply_bytes() { return m.descriptor_contents(reply); }
    template <typename T>
    T reply_as(std::size_t offset = 0) {
        const std::string bytes = reply_bytes();
        T value{};
        // A reply too short for the value yields zero instead of reading past its end. A test that
        // expects 0 should therefore check the reply's size as well.
        if (offset + sizeof(T) <= bytes.size()) {
            std::memcpy(&value, bytes.data() + offset, sizeof(T));
        }
        return value;
    }

    // A window of group kind in front of the parent's children, held by the test.
    window *group(window_server_client *owner, std::int32_t priority, std::uint32_t handle, window *parent = nullptr) {
        // These are bare windows of group kind, not registered as objects of the client, so
        // commands reach them by window id. Holding them by pointer keeps the returned addresses
        // valid while the vector grows.
        groups.push_back(std::make_unique<window>(owner, scr, parent ? parent : scr->root.get(), window_kind::group));
        groups.back()->priority = priority;
        groups.back()->client_handle = handle;
        return groups.back().get();
    }

    // Declared before the machine, so it is destroyed after it and the kernel cannot outlive the
    // utilities it was given.
    chosen_capabilities capabilities;
    test::window_server_machine m;
    std::vector<service::session *> sessions;
    window_server_client *client = nullptr;
    screen *scr = nullptr;
    std::uint32_t reply = 0;
    std::vector<std::unique_ptr<window>> groups;
};

TEST(server_opcode_numbering, older_clients_renumber_by_build_and_os_version) {
    struct row {
        // The high half is the build and the low half the version: 0x0064 is build 100, 0x008B is
        // 139 and 0x008C is 140, while 0x0001 is version 1.0, 0x0101 is 1.1 and 0x0002 is 2.0.
        std::uint32_t version;
        epocver os;
        std::uint16_t raw;
        std::uint16_t current;
    };
    // On epoc94 the shift is 2 from opcode 28 on: 27 stays and 28 becomes 30. On epoc70 the same
    // shift grows to 3 at 80: 79 becomes 81, but 80 becomes 83. The rows sit on both sides of each
    // step to pin the boundaries.
    const row rows[] = {
        {0x00640001, epoc94, 28, 30},
        {0x00640001, epoc94, 27, 27},
        {0x00640001, epoc94, 80, 82},
        {0x00640001, epoc70, 80, 83},
        {0x00640001, epoc70, 79, 81},
        {0x00640001, epoc70, 5, 5},
        // Build 140 keeps its numbers, except on epoc70.
        {0x008C0001, epoc94, 28, 28},
        {0x008B0001, epoc94, 28, 30},
        {0x008C0001, epoc70, 80, 83},
        // Only version 1.0 clients numbered differently.
        {0x00640002, epoc70, 80, 80},
        {0x00640101, epoc94, 28, 28},
        {0, epoc94, 28, 28},
    };
    for (const row &r : rows) {
        EXPECT_EQ(renumber_server_opcode(r.raw, r.version, r.os), r.current)
            << std::hex << r.version << " os " << std::dec << r.os << " raw " << r.raw;
    }
}

TEST_F(server_commands, an_old_client_runs_its_opcode_under_the_current_number) {
    window_server_client *old = connect(0x00640001);
    // 28 is 30 for it: a bitmap whose handle names nothing mapped.
    EXPECT_EQ(run(old, 28, words({0x10})), -8);
    // The same number from a current client is not implemented and gives -5. The -8 above
    // therefore proves that the old client reached the bitmap command.
    EXPECT_EQ(run(client, 28, words({0x10})), -5);
    // 96 is 98: the number of screens.
    EXPECT_EQ(run(old, 96), 1);
}

TEST_F(server_commands, window_group_queries) {
    // The other client connects from a thread of its own.
    kernel::thread *other_thread = m.machine.make_thread(m.pr, "other");
    // The connect has to run on the other thread for the client to be tied to it. Switching back
    // afterwards lets the commands run on the main thread again.
    ASSERT_TRUE(m.machine.become(other_thread));
    window_server_client *other = connect(0x00050102);
    ASSERT_TRUE(m.machine.become(m.thr));
    ASSERT_EQ(other->get_client_thread(), other_thread);
    // Each new group goes in front, so the root's children read front, middle, back. The fourth
    // group hangs below middle and tells whether a command looks at nested groups.
    window *back = group(client, 0, 0xB);
    window *middle = group(other, 2, 0xD);
    window *chained = group(client, 2, 0xE, middle);
    window *front = group(client, 0, 0xF);

    EXPECT_EQ(run(31, words({0})), 2);
    // Middle and its nested group both have priority 2, so the count by priority includes groups
    // below other groups.
    EXPECT_EQ(run(31, words({2})), 2);
    EXPECT_EQ(run(32), 4);
    // Opcode 36 answers with the handle the client gave the group, and opcode 37 with its
    // priority, as the completion code itself.
    EXPECT_EQ(run(36, words({middle->id})), 0xD);
    EXPECT_EQ(run(37, words({middle->id})), 2);
    // Groups below another group are not found by id.
    EXPECT_EQ(run(36, words({chained->id})), -1);
    EXPECT_EQ(run(37, words({12345})), -1);

    EXPECT_EQ(run(38, words({middle->id})), 0);
    // A thread id is 64 bits wide and does not fit the completion code, so it travels in the
    // reply.
    EXPECT_EQ(reply_bytes().size(), 8u);
    EXPECT_EQ(reply_as<std::uint64_t>(), other->get_client_thread()->unique_id());

    // By thread: the first match from the start, then from after a given group.
    const std::uint64_t thread_id = client->get_client_thread()->unique_id();
    // The payload is the group to start after, a zero word, then the thread id at byte 8. Group 0
    // means from the start.
    const std::vector<std::uint8_t> by_thread = concat(words({0, 0}), bytes_of(&thread_id, 8));
    EXPECT_EQ(run(44, by_thread), static_cast<std::int32_t>(front->id));
    const std::vector<std::uint8_t> after_front = concat(words({front->id, 0}), bytes_of(&thread_id, 8));
    // The walk goes from sibling to sibling. It passes middle, which belongs to the other client,
    // and never sees the nested group, although that one is of the searched thread.
    EXPECT_EQ(run(44, after_front), static_cast<std::int32_t>(back->id));
    const std::vector<std::uint8_t> after_back = concat(words({back->id, 0}), bytes_of(&thread_id, 8));
    EXPECT_EQ(run(44, after_back), -1);
    test::captured_log log;
    const std::vector<std::uint8_t> after_nothing = concat(words({999, 0}), bytes_of(&thread_id, 8));
    // An unknown starting group ends the search with -1 instead of falling back to the start,
    // which would return a group the caller has already seen.
    EXPECT_EQ(run(44, after_nothing), -1);
    EXPECT_EQ(log.count("Previous group sibling not found with id 999"), 1);

    // Position 0 is the front, so the last group of the row becomes the root's first child.
    EXPECT_EQ(run(35, words({back->id, 0})), 0);
    EXPECT_EQ(scr->root->child, back);
    // The nested group is not found by id here either, but this command reports it as -6 where the
    // queries give -1.
    EXPECT_EQ(run(35, words({chained->id, 0})), -6);
}

// A thread of the process connects a session another thread made, and ends while the session
// lives on: the client no longer reaches the thread, and its group still answers by its id.
TEST_F(server_commands, a_group_outlives_the_thread_that_connected) {
    // The session is made on the main thread but connected from another, so that the connecting
    // thread can end without taking the session with it.
    service::session *ss = m.machine.kern->create<service::session>(m.server, 0);
    sessions.push_back(ss);
    kernel::thread *connecting = m.machine.make_thread(m.pr, "connecting");
    ASSERT_TRUE(m.machine.become(connecting));
    m.send(ss, service::connect_function, kernel::ipc_arg(0x00050102, 0));
    ASSERT_TRUE(m.machine.become(m.thr));
    window_server_client *other = m.server->get_client(ss->unique_id());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->get_client_thread(), connecting);
    window *middle = group(other, 2, 0xD);
    // Copied before the kill, because the thread object is gone afterwards and the pointer must
    // not be used again.
    const std::uint64_t connecting_id = connecting->unique_id();
    connecting->kill(kernel::entity_exit_type::kill, u"Kill", 0);
    ASSERT_EQ(m.machine.kern->get_by_uid<kernel::thread>(connecting_id), nullptr);
    EXPECT_EQ(other->get_client_thread(), nullptr);
    EXPECT_EQ(run(38, words({middle->id})), 0);
    // The answer cannot come from the thread any more, so the id has to be kept apart from it. The
    // search by thread below relies on the same kept id.
    EXPECT_EQ(reply_as<std::uint64_t>(), connecting_id);
    const std::vector<std::uint8_t> by_thread = concat(words({0, 0}), bytes_of(&connecting_id, 8));
    EXPECT_EQ(run(44, by_thread), static_cast<std::int32_t>(middle->id));
}

TEST_F(server_commands, window_group_lists) {
    window_server_client *other = connect(0x00050102);
    window *back = group(client, 0, 0xB);
    window *middle = group(other, 2, 0xD);
    window *chained = group(client, 2, 0xE, middle);
    window *front = group(client, 0, 0xF);
    // The list runs from front to back, with a nested group ahead of the group it hangs from.
    const std::vector<std::uint32_t> order = {front->id, chained->id, middle->id, back->id};
    // Copies at most what the reply holds and leaves the rest zero, so a short reply shows up as
    // zeros in the comparison.
    auto ids = [&](std::size_t count) {
        std::vector<std::uint32_t> out(count);
        const std::string bytes = reply_bytes();
        std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), count * 4));
        return out;
    };

    // Capacity 0 counts and writes nothing.
    EXPECT_EQ(run(33, words({2, 0})), 2);
    EXPECT_EQ(reply_bytes().size(), 0u);
    // The first word is a priority for opcode 33 but has no effect here: no group has priority 7,
    // yet all four are counted.
    EXPECT_EQ(run(34, words({7, 0})), 4);
    // Eight bytes list screen 0; twelve name the screen.
    EXPECT_EQ(run(34, words({0, 8})), 4);
    // The reply fills the asked capacity of 8 * 4 = 32 bytes even though four groups exist. The
    // unused entries are zero.
    EXPECT_EQ(reply_bytes().size(), 32u);
    EXPECT_EQ(ids(8), (std::vector<std::uint32_t>{order[0], order[1], order[2], order[3], 0, 0, 0, 0}));
    EXPECT_EQ(run(34, words({0, 8, 0})), 4);
    test::captured_log log;
    // A screen that does not exist is logged and gives an empty list, not an error code.
    EXPECT_EQ(run(34, words({0, 8, 3})), 0);
    EXPECT_EQ(log.count("Screen number 3 doesnt exist"), 1);
    // Two groups have priority 0, but with a non-zero capacity the result is limited to it, so 1
    // comes back. Capacity 0 is the way to ask for the full count.
    EXPECT_EQ(run(33, words({0, 1})), 1);
    EXPECT_EQ(ids(1), (std::vector<std::uint32_t>{front->id}));

    // Pairs with the parent group's id.
    EXPECT_EQ(run(89, words({2, 4})), 2);
    // Each entry is a group id followed by its parent group's id, with 0 for a group directly
    // under the root. Two pairs are used and the other two stay zero.
    EXPECT_EQ(ids(8), (std::vector<std::uint32_t>{chained->id, middle->id, middle->id, 0, 0, 0, 0, 0}));
    EXPECT_EQ(run(90, words({0, 4})), 4);
    EXPECT_EQ(ids(2), (std::vector<std::uint32_t>{front->id, 0}));
}

TEST_F(server_commands, events_sent_to_groups) {
    window_server_client *other = connect(0x00050102);
    // The client gets two groups and the other client one, so that sending per group and sending
    // per client give different event counts below.
    window *mine = group(client, 0, 0xB);
    group(client, 0, 0xC);
    group(other, 0, 0xD);
    event evt(0, event_code::message_ready);
    evt.time = 77;
    const std::vector<std::uint8_t> record = bytes_of(&evt, sizeof(evt));

    EXPECT_EQ(run(42, concat(words({mine->id, 0}), record)), 0);
    ASSERT_EQ(client->events.size(), 1u);
    const event got = client->events.get_event();
    // The event left with handle 0. The server fills in the receiving group's client handle, so
    // the receiver can tell which of its groups was meant.
    EXPECT_EQ(got.handle, 0xBu);
    EXPECT_EQ(got.time, 77u);
    EXPECT_EQ(run(42, concat(words({4242, 0}), record)), -1);
    // The event must be whole.
    EXPECT_EQ(run(42, concat(words({mine->id, 0}), words({16}))), -6);
    // Neither the unknown group nor the short event may leave anything in the queue.
    EXPECT_EQ(client->events.size(), 0u);

    EXPECT_EQ(run(66, concat(words({0, 0}), record)), 0);
    // Opcode 66 queues one event per group: two for the client with two groups, one for the other.
    EXPECT_EQ(client->events.size(), 2u);
    EXPECT_EQ(other->events.size(), 1u);
    EXPECT_EQ(run(85, concat(words({0, 0}), record)), 0);
    // Opcode 85 adds one event to each client here, whatever its number of groups: 2 becomes 3 and
    // 1 becomes 2.
    EXPECT_EQ(client->events.size(), 3u);
    EXPECT_EQ(other->events.size(), 2u);
}

TEST_F(server_commands, settings_and_replies) {
    EXPECT_EQ(run(17, words({300000, 100000})), 0);
    EXPECT_EQ(m.server->key_repeat_delay, 300000u);
    EXPECT_EQ(m.server->key_repeat_interval, 100000u);
    // Reads back what opcode 17 stored, the delay first and the interval in the second word.
    EXPECT_EQ(run(18), 0);
    EXPECT_EQ(reply_bytes(), std::string(reinterpret_cast<const char *>(words({300000, 100000}).data()), 8));
    EXPECT_EQ(run(20), 0);
    EXPECT_EQ(reply_as<std::int32_t>(0), 500000);
    EXPECT_EQ(reply_as<std::int32_t>(4), 20);

    // Only the event reply is cut to the descriptor.
    client->events.queue_event(event(0x55, event_code::key));
    EXPECT_EQ(run(7, {}, 16), 0);
    // The event is longer than 16 bytes, and its start is delivered all the same. The handle at
    // byte 4 lies inside the part that fits.
    EXPECT_EQ(reply_bytes().size(), 16u);
    EXPECT_EQ(reply_as<std::uint32_t>(4), 0x55u);
    // This reply needs 8 bytes. With room for 4 it fails with -9 and writes nothing, so a client
    // never sees half of a settings pair.
    EXPECT_EQ(run(20, {}, 4), -9);
    EXPECT_EQ(reply_bytes().size(), 0u);

    // These complete with 0 even without a payload, so clients that send them carry on.
    for (const std::uint16_t op : {1, 4, 8, 19, 45, 52, 76}) {
        EXPECT_EQ(run(op), 0) << op;
    }
    // These answer -5. The list includes 28, which has a meaning for old clients alone, and 300,
    // far above the other numbers used here.
    for (const std::uint16_t op : {0, 2, 3, 13, 16, 28, 29, 46, 50, 53, 62, 67, 83, 91, 94, 97, 99, 300}) {
        EXPECT_EQ(run(op), -5) << op;
    }
    EXPECT_EQ(run(71), 1);
}

TEST_F(server_commands, screens) {
    EXPECT_EQ(run(98), 1);
    EXPECT_EQ(run(88), 0);
    EXPECT_EQ(run(63, words({0})), 0);
    EXPECT_EQ(reply_as<std::int32_t>(0), 16777216);
    EXPECT_EQ(reply_as<std::int32_t>(4), 0);
    // The third word is the screen's current display mode, after the colour and grey counts.
    EXPECT_EQ(reply_as<std::int32_t>(8), 12);
    EXPECT_EQ(run(64, words({0})), 2048);
    // The mode is set on the screen directly, without a switch, because the commands read it from
    // there on each call.
    scr->display_mode = color16mu;
    EXPECT_EQ(run(64, words({0})), 1024);
    scr->display_mode = gray16;
    EXPECT_EQ(run(63, words({5})), 0);
    EXPECT_EQ(reply_as<std::int32_t>(0), 0);
    EXPECT_EQ(reply_as<std::int32_t>(4), 16);
    test::captured_log log;
    EXPECT_EQ(run(64, words({9})), 4);
    // A screen number that names nothing is not an error here: the answer of 4 comes from the
    // focus screen, and the log notes the fallback.
    EXPECT_EQ(log.count("Can't find requested screen 9, use focus one"), 1);

    // The screen has one mode, 0.
    ASSERT_EQ(scr->mode_count(), 1);
    // The payload is the mode and two corners, while the area is stored as position and size: 110
    // - 10 = 100 wide and 70 - 20 = 50 high.
    EXPECT_EQ(run(68, words({0, 10, 20, 110, 70})), 0);
    // The presence check has to come before the subscripts below, since subscripting a map would
    // create the missing entry.
    ASSERT_EQ(scr->pointer_cursor_areas.count(0), 1u);
    EXPECT_EQ(scr->pointer_cursor_areas[0].top, vec2(10, 20));
    EXPECT_EQ(scr->pointer_cursor_areas[0].size, vec2(100, 50));
    // Corners as far apart as 32 bits allow: the size wraps instead of overflowing.
    EXPECT_EQ(run(68, words({0, 0x80000000u, 0, 0x7FFFFFFFu, 1})), 0);
    // 0x7FFFFFFF - 0x80000000 is 0xFFFFFFFF in 32 bits, which reads as -1.
    EXPECT_EQ(scr->pointer_cursor_areas[0].size, vec2(-1, 1));
    // A mode the screen does not have gets no area.
    for (const std::uint32_t missing : {1u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(run(68, words({missing, 1, 2, 3, 4})), -6);
    }
    EXPECT_EQ(log.count("which the screen does not have"), 3);
    // The refused modes must not leave entries behind, or a client could grow the map without
    // limit.
    EXPECT_EQ(scr->pointer_cursor_areas.size(), 1u);
    EXPECT_EQ(run(74, words({5, 6})), 0);
    EXPECT_EQ(scr->pointer_cursor_position, vec2(5, 6));
}

TEST_F(server_commands, clearing_redraw_stores_wakes_groups_with_queued_redraws) {
    window_server_client *other = connect(0x00050102);
    group(client, 0, 0xB);
    group(other, 0, 0xC);
    const std::uint32_t waiting = m.status();
    const std::uint32_t idle = m.status();
    // Both clients have a request waiting, but a redraw is queued for the first alone. The command
    // has to tell them apart by the queue and not by the waiting request.
    client->redraws.request_notification(notify_info(waiting, m.thr));
    other->redraws.request_notification(notify_info(idle, m.thr));
    client->redraws.queue_event(nullptr, redraw_event{0xB, 0, 0, 4, 4}, 0);
    EXPECT_EQ(run(92), 0);
    EXPECT_EQ(m.read(waiting), 0);
    // 0x80000001 is the value of a request that is still pending, so this client was not woken.
    EXPECT_EQ(m.read(idle), static_cast<std::int32_t>(0x80000001));
    // The request is still open and is withdrawn before the fixture is torn down.
    other->redraws.release_notification();
}

// Payloads the guest controls: what reaches past the payload, the reply or mapped memory is
// refused before anything is read or allocated.
TEST_F(server_commands, guest_controlled_sizes_are_refused) {
    // One handle names a real window and the other an object of another kind. Both are valid
    // handles, so a command that merely looks up the handle would accept the wrong type.
    const std::uint32_t win = client->add_object(std::make_unique<window>(client, scr, scr->root.get(), window_kind::client));
    const std::uint32_t stand_in = client->add_object(std::make_unique<test::ws_stand_in>(client));
    // Bitmap records live in the font and bitmap server's global chunks.
    auto *shared = m.machine.kern->create<kernel::chunk>(m.machine.kern->get_memory_system(), nullptr, "bitmaps", 0,
        0x1000, 0x1000, 3, kernel::chunk_type::normal, kernel::chunk_access::global, kernel::chunk_named);
    // A global chunk has one address for all processes, so no process is needed to ask for its
    // base.
    const std::uint32_t mapped = shared->base(nullptr);
    // Well-formed creations make an object: any handle will do.
    constexpr std::int32_t any_handle = 0x7FFFFFFF;
    struct row {
        const char *what;
        std::uint16_t opcode;
        std::vector<std::uint8_t> payload;
        std::int32_t expected;
    };
    // Negative sizes arrive as large unsigned words. A DLL name's length counts UTF-16 units: 3
    // units need 6 bytes, but one word holds 4. The bitmap 40 bytes before the chunk's end starts
    // in mapped memory and runs out of it, so checking the start address alone is not enough.
    // Malformed payloads give -6 and unreadable bitmap addresses -8.
    const std::vector<row> rows = {
        {"list with a negative capacity", 33, words({0, 0xFFFFFFFF}), -6},
        {"list of all with a negative capacity", 34, words({0, 0x80000000}), -6},
        {"pairs with a negative capacity", 89, words({0, 0xFFFFFFFF}), -6},
        {"pairs of all with a negative capacity", 90, words({0, 0xFFFFFFFE, 0}), -6},
        {"list without a capacity", 33, words({0}), -6},
        {"list naming a screen in half a word", 33, concat(words({0, 4}), {0, 0}), -6},
        {"animation DLL name of negative length", 24, words({0xFFFFFFFF, 0x410041}), -6},
        {"animation DLL name past the payload", 24, words({3, 0x410041}), -6},
        {"animation DLL name of a huge length", 24, words({0x7FFFFFFF}), -6},
        {"animation DLL without a length", 24, {}, -6},
        {"animation DLL, well formed", 24, words({2, 0x410041}), any_handle},
        {"bitmap at an unmapped address", 30, words({0x10}), -8},
        {"bitmap record reaching past the end of memory", 30, words({0xFFFFFFF0}), -8},
        {"bitmap record at a mapped address", 30, words({mapped}), any_handle},
        {"bitmap record running off its chunk", 30, words({mapped + 0x1000 - 40}), -8},
        {"sprite of an object that is no window", 26, words({stand_in, 0, 0}), -6},
        {"sprite of no object", 26, words({0x7777, 0, 0}), -6},
        {"sprite of a window", 26, words({win, 3, 4}), any_handle},
        {"sprite without a position", 26, words({stand_in}), -6},
        {"screen device on no screen", 25, words({4}), -1},
        {"event to a group, cut short", 42, words({1, 0, 0}), -6},
        {"repeat rate without an interval", 17, words({1}), -6},
        {"thread search without a thread id", 44, words({0, 0, 1}), -6},
    };
    for (const row &r : rows) {
        const std::int32_t got = run(r.opcode, r.payload);
        if (r.expected == any_handle) {
            // The handle's value depends on the objects made so far, so a positive completion is
            // as much as can be checked.
            EXPECT_GT(got, 0) << r.what;
        } else {
            EXPECT_EQ(got, r.expected) << r.what;
        }
    }

    // A huge capacity lists only what the reply holds and still counts what it lets through.
    group(client, 0, 0xB);
    group(client, 0, 0xC);
    group(client, 0, 0xD);
    // Eight bytes hold two ids of 4 bytes, but the result still counts all three groups. A client
    // must therefore not read as many entries as the completion says.
    EXPECT_EQ(run(34, words({0, 0x7FFFFFFF}), 8), 3);
    EXPECT_EQ(reply_bytes().size(), 8u);
    EXPECT_EQ(run(90, words({0, 0x7FFFFFFF}), 12), 3);
    // A pair takes 8 bytes, so 12 bytes hold one whole pair and the remaining 4 are left alone.
    EXPECT_EQ(reply_bytes().size(), 8u);
    // Here the capacity is the tighter limit: two ids make 8 bytes, although the reply has room
    // for 64.
    EXPECT_EQ(run(33, words({0, 2}), 64), 2);
    EXPECT_EQ(reply_bytes().size(), 8u);
}

TEST_F(server_commands, injected_events_need_the_software_event_capability) {
    const std::vector<std::uint8_t> key = words({'a', 30, 0, 0});
    // Permission is checked before the size.
    EXPECT_EQ(run(65, words({'a', 30, 0})), -46);
    // This payload is complete, so the -46 comes from the missing capability alone.
    EXPECT_EQ(run(57, words({3, 0, 30})), -46);
    capabilities.held.add_capability(12);
    // The same short payload as before now gets past the permission check and fails for its size,
    // three words where four are needed.
    EXPECT_EQ(run(65, words({'a', 30, 0})), -6);
}

}  // namespace

namespace {

TEST_F(server_commands, registered_notifications_reach_the_windows_of_that_screen) {
    // One window is on the screen and the other on none, and both are registered for both kinds of
    // event. Whatever arrives must have been filtered by screen.
    window *here = group(client, 0, 0x21);
    window elsewhere(client, nullptr, nullptr, window_kind::group);
    elsewhere.client_handle = 0x22;
    client->screen_changes.insert({here});
    client->screen_changes.insert({&elsewhere});
    client->focus_group_changes.insert({here});
    client->focus_group_changes.insert({&elsewhere});

    client->send_screen_change_events(scr);
    ASSERT_EQ(client->events.size(), 1u);
    event evt = client->events.get_event();
    EXPECT_EQ(evt.code(), event_code::screen_change);
    EXPECT_EQ(evt.handle, 0x21u);
    client->send_focus_group_change_events(scr);
    ASSERT_EQ(client->events.size(), 1u);
    evt = client->events.get_event();
    // The two registrations are separate sets, so each send yields an event of its own kind, again
    // for the window on this screen.
    EXPECT_EQ(evt.code(), event_code::focus_group_changed);
    EXPECT_EQ(evt.handle, 0x21u);
}

}  // namespace

namespace {

// Gives the bare UTF-16 units without a terminator. The command has to carry the length
// separately.
std::vector<std::uint8_t> utf16_payload(const std::u16string &text) {
    return bytes_of(text.data(), text.size() * sizeof(char16_t));
}

struct server_commands_with_groups : server_commands {
    // A real window group of the owner, in front of the screen's others, with that name.
    window_group *named_group(window_server_client *owner, std::uint32_t handle, const std::u16string &name) {
        named.push_back(std::make_unique<window_group>(owner, scr, scr->root.get(), handle));
        named.back()->name = name;
        return named.back().get();
    }
    // The named groups point to the client and screen of the base fixture, so they are dropped
    // before its teardown starts.
    ~server_commands_with_groups() override { named.clear(); }

    std::vector<std::unique_ptr<window_group>> named;
};

TEST_F(server_commands_with_groups, creating_groups_windows_and_contexts) {
    test::captured_log log;
    // The payload is the client's own handle for the group and whether it may take the focus. Two
    // optional words follow in later calls: the parent and the screen device.
    const std::int32_t first = run(21, words({0xAB, 1}));
    ASSERT_GT(first, 0);
    auto *group = dynamic_cast<window_group *>(client->get_object(static_cast<std::uint32_t>(first)));
    ASSERT_NE(group, nullptr);
    // A group starts with a default name built from its client handle in hexadecimal, so 0xAB
    // gives WindowGroupAB.
    EXPECT_EQ(group->name, u"WindowGroupAB");
    EXPECT_EQ(group->client_handle, 0xABu);
    EXPECT_EQ(group->parent, scr->root.get());
    EXPECT_TRUE(group->flags & window_flag_focusable);
    // The command updates the focus itself: a focusable group has it at once, without a further
    // call.
    EXPECT_EQ(scr->focus, group);
    EXPECT_EQ(run(40), static_cast<std::int32_t>(group->id));
    // 0xFFFFFFFF stands for no particular screen and gives the same answer as an empty payload.
    EXPECT_EQ(run(40, words({0xFFFFFFFF})), static_cast<std::int32_t>(group->id));
    EXPECT_EQ(run(40, words({3})), -6);
    EXPECT_EQ(log.count("Invalid screen number 3"), 1);

    // A group without the focus flag never takes the focus.
    const std::int32_t unfocused = run(21, words({0xAC, 0}));
    auto *second = dynamic_cast<window_group *>(client->get_object(static_cast<std::uint32_t>(unfocused)));
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->flags & window_flag_focusable);
    EXPECT_EQ(scr->focus, group);

    // The parent must be a window of the client: another object leaves the group under the root.
    const std::uint32_t stand_in = client->add_object(std::make_unique<test::ws_stand_in>(client));
    const std::int32_t orphan = run(21, words({0xAD, 0, stand_in, 0}));
    ASSERT_GT(orphan, 0);
    // New windows go in front, so the root's first child must be this group if the fallback to the
    // root took effect.
    EXPECT_EQ(client->get_object(static_cast<std::uint32_t>(orphan))->id, scr->root->child->id);
    EXPECT_EQ(log.count("Unable to find parent for new group with ID = 0x" + fmt::format("{:x}", stand_in) +
                        ". Use root"), 1);
    const std::int32_t nested = run(21, words({0xAE, 0, static_cast<std::uint32_t>(first), 0}));
    EXPECT_EQ(dynamic_cast<window *>(client->get_object(static_cast<std::uint32_t>(nested)))->parent, group);

    // Windows: the parent must be a group or a client window; three kinds of canvas.
    EXPECT_EQ(run(22, words({0x7777, 1, 0, 0})), -6);
    EXPECT_EQ(log.count("Unable to find parent for new window with ID = 0x7777. Use root"), 1);
    EXPECT_EQ(run(22, words({stand_in, 1, 0, 0})), -6);
    EXPECT_EQ(log.count("Unable to find parent for new window with ID = 0x" + fmt::format("{:x}", stand_in) +
                        ". Use root"), 1);
    // This one is a window of the client but neither a group nor a client window, so it passes the
    // lookup and fails the check of its kind.
    const std::uint32_t plain_window =
        client->add_object(std::make_unique<window>(client, scr, scr->root.get(), window_kind::normal));
    EXPECT_EQ(run(22, words({plain_window, 1, 0, 0})), -6);
    EXPECT_EQ(log.count("The parent of window user must be a group or another user!"), 1);
    // The payload is parent, client handle, window type and display mode. Types 0, 1 and 2 make
    // the three canvases below, and 3 gives -5.
    EXPECT_EQ(run(22, words({static_cast<std::uint32_t>(first), 1, 3, 0})), -5);
    EXPECT_EQ(log.count("Unimplemented window type 3!"), 1);
    // The display mode word is missing, so the record is refused although the parent is valid.
    EXPECT_EQ(run(22, words({static_cast<std::uint32_t>(first), 0x61, 0})), -6);
    // Under a group the window hangs from its top canvas; the screen's display mode is used.
    const std::int32_t stored = run(22, words({static_cast<std::uint32_t>(first), 0x61, 0, 0}));
    auto *storing = dynamic_cast<redraw_msg_canvas *>(client->get_object(static_cast<std::uint32_t>(stored)));
    ASSERT_NE(storing, nullptr);
    // A group's windows sit one level deeper than the command says: the group's top canvas is
    // their parent, not the group itself.
    EXPECT_EQ(storing->parent, group->top.get());
    EXPECT_EQ(storing->client_handle, 0x61u);
    EXPECT_EQ(storing->display_mode, static_cast<std::uint32_t>(scr->display_mode));
    const std::int32_t backed = run(22, words({static_cast<std::uint32_t>(stored), 0x62, 1, 7}));
    auto *backed_canvas = dynamic_cast<bitmap_backed_canvas *>(client->get_object(static_cast<std::uint32_t>(backed)));
    ASSERT_NE(backed_canvas, nullptr);
    EXPECT_EQ(backed_canvas->parent, storing);
    // The client asked for mode 7 here and 0 before. Both windows end up with the screen's own
    // display mode.
    EXPECT_EQ(backed_canvas->display_mode, static_cast<std::uint32_t>(scr->display_mode));
    const std::int32_t blank = run(22, words({static_cast<std::uint32_t>(first), 0x63, 2, 0}));
    EXPECT_NE(dynamic_cast<blank_canvas *>(client->get_object(static_cast<std::uint32_t>(blank))), nullptr);

    const std::int32_t gc = run(23);
    ASSERT_GT(gc, 0);
    EXPECT_NE(dynamic_cast<graphic_context *>(client->get_object(static_cast<std::uint32_t>(gc))), nullptr);
}

TEST_F(server_commands_with_groups, screen_devices_and_the_groups_made_on_them) {
    test::captured_log log;
    // The payload is the screen number and the client's handle. A missing screen gives -1, with no
    // fallback to another one.
    EXPECT_EQ(run(25, words({1, 0x51})), -1);
    EXPECT_EQ(log.count("Can't find screen object with number 1"), 1);
    const std::int32_t first = run(25, words({0xFFFFFFFF, 0x51}));
    ASSERT_GT(first, 0);
    auto *device = dynamic_cast<screen_device *>(client->get_object(static_cast<std::uint32_t>(first)));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->scr, scr);
    EXPECT_EQ(device->client_handle, 0x51u);
    // The first device a client makes becomes its primary one, and the second below does not
    // replace it.
    EXPECT_EQ(client->primary_device, device);
    const std::int32_t second = run(25, words({0, 0x52}));
    auto *other_device = dynamic_cast<screen_device *>(client->get_object(static_cast<std::uint32_t>(second)));
    ASSERT_NE(other_device, nullptr);
    EXPECT_EQ(client->primary_device, device);
    // An empty payload is screen 0 with no client-side value.
    const std::int32_t bare = run(25);
    EXPECT_EQ(dynamic_cast<screen_device *>(client->get_object(static_cast<std::uint32_t>(bare)))->client_handle, 0u);

    // Looks up the object behind a completion code. A failed creation has a negative code, which
    // becomes a handle that names nothing.
    auto group_of = [&](std::int32_t handle) {
        return dynamic_cast<window_group *>(client->get_object(static_cast<std::uint32_t>(handle)));
    };
    // Named by the command, else the primary device.
    EXPECT_EQ(group_of(run(21, words({1, 0, 0, static_cast<std::uint32_t>(second)})))->screen_device_handle, 0x52u);
    // A device word of 0 counts as none given, the same as leaving the word out in the next call.
    EXPECT_EQ(group_of(run(21, words({2, 0, 0, 0})))->screen_device_handle, 0x51u);
    EXPECT_EQ(group_of(run(21, words({3, 0})))->screen_device_handle, 0x51u);
    // Until the screen has a default owning group the answer is 0, which is no error.
    EXPECT_EQ(run(41), 0);
    scr->default_owning_group = group_of(run(21, words({4, 0})));
    EXPECT_EQ(run(41), static_cast<std::int32_t>(scr->default_owning_group->id));
    EXPECT_EQ(run(41, words({0xFFFFFFFF})), static_cast<std::int32_t>(scr->default_owning_group->id));
    EXPECT_EQ(run(41, words({2})), -6);
    EXPECT_EQ(log.count("Invalid screen number 2"), 1);

    // Once the primary device is freed, groups keep no device instead of a freed one.
    ws_buffer free_device;
    // The record carries the device's handle, so opcode 4 goes to the device and frees it. At
    // server level the same number is a different command.
    free_device.record(4, static_cast<std::uint32_t>(first));
    EXPECT_EQ(m.run(session_of(client), free_device), 0);
    EXPECT_EQ(client->primary_device, nullptr);
    EXPECT_EQ(group_of(run(21, words({5, 0})))->screen_device_handle, 0u);
}

TEST_F(server_commands_with_groups, group_names_and_the_search_by_name) {
    // Each group is created in front of the last, so a search meets them in the reverse of this
    // order.
    window_group *plain = named_group(client, 1, u"Other");
    window_group *upper = named_group(client, 2, u"WINDOWxyz");
    window_group *prefixed = named_group(client, 3, u"xxWindowGroup");
    window_group *unnamed = named_group(client, 4, u"");

    // The name goes out as UTF-16 units.
    auto units = [&] {
        // The low 24 bits of the reply's first word are the length in units, and the word at byte
        // 8 is the address of the text. Reading the memory takes twice the length in bytes.
        std::u16string text(static_cast<std::size_t>(m.read(reply)) & 0xFFFFFF, u'\0');
        m.pr->get_memory().read(static_cast<std::uint32_t>(m.read(reply + 8)), text.data(),
            static_cast<std::uint32_t>(text.size() * 2));
        return text;
    };
    EXPECT_EQ(run(39, words({upper->id, 5})), 0);
    // The second word is the most units the client can take, so the nine-letter name is cut to
    // five.
    EXPECT_EQ(units(), u"WINDO");
    EXPECT_EQ(run(39, words({plain->id, 64})), 0);
    EXPECT_EQ(units(), u"Other");
    // A group without a name gives -18, to be told apart from the -6 for a group that does not
    // exist.
    EXPECT_EQ(run(39, words({unnamed->id, 5})), -18);
    EXPECT_EQ(run(39, words({4242, 5})), -6);

    // The length in the third word counts UTF-16 units and not bytes, and the pattern follows
    // directly after it.
    auto find = [&](std::uint32_t previous, std::uint32_t offset, const std::u16string &pattern) {
        return run(43, concat(words({previous, offset, static_cast<std::uint32_t>(pattern.size())}),
                           utf16_payload(pattern)));
    };
    // Front first: the unnamed group, then the prefixed one, the upper-case one, the plain one.
    EXPECT_EQ(find(0, 0, u"Window*"), static_cast<std::int32_t>(upper->id));
    // The offset drops the first two units of each name. "xxWindowGroup" becomes "WindowGroup" and
    // matches, while "WINDOWxyz" becomes "NDOWxyz" and no longer does.
    EXPECT_EQ(find(0, 2, u"Window*"), static_cast<std::int32_t>(prefixed->id));
    EXPECT_EQ(find(prefixed->id, 2, u"Window*"), -1);
    // The pattern has to cover the whole name, so of the four names "Other" alone matches, being
    // the one that ends in r.
    EXPECT_EQ(find(0, 0, u"*r"), static_cast<std::int32_t>(plain->id));
    // An offset past a name matches nothing there.
    EXPECT_EQ(find(0, 9, u""), static_cast<std::int32_t>(upper->id));
    // An offset equal to the length leaves an empty text, which is why 9 matched the nine-letter
    // name above. 14 is past the longest name, which has 13 letters, and then even a lone star
    // fails.
    EXPECT_EQ(find(0, 14, u"*"), -1);
    EXPECT_EQ(find(0, 0, u"nothing"), -1);
    EXPECT_EQ(find(999, 0, u"*"), -1);
}

TEST_F(server_commands_with_groups, messages_to_groups) {
    window_server_client *other = connect(0x00050102);
    window_group *target = named_group(other, 0x31, u"Target");
    const std::uint32_t text = m.descriptor("hello", 5);
    // The payload is the group, a word of the sender's choice, the length and the descriptor's
    // address. The text goes into the group's queue, and its client is told by an event.
    EXPECT_EQ(run(61, words({target->id, 0x1234, 5, text})), 0);
    ASSERT_EQ(other->events.size(), 1u);
    const event ready = other->events.get_event();
    EXPECT_EQ(ready.code(), event_code::message_ready);
    EXPECT_EQ(ready.handle, 0x31u);
    std::int32_t details[3] = {};
    // The event carries the group id, the sender's word and the length but not the text, so the
    // receiver can size its buffer before it fetches.
    std::memcpy(details, ready.data, sizeof(details));
    EXPECT_EQ(details[0], static_cast<std::int32_t>(target->id));
    EXPECT_EQ(details[1], 0x1234);
    EXPECT_EQ(details[2], 5);
    // A length below the descriptor's sends its first letters, so "he" is queued behind "hello".
    EXPECT_EQ(run(61, words({target->id, 0x1234, 2, text})), 0);

    // The room is the descriptor's current length: a message longer than it is cut.
    const std::uint32_t room = m.descriptor("abc", 16);
    EXPECT_EQ(m.run(session_of(client), [&] {
        ws_buffer buffer;
        buffer.record(79, client->self_handle(), words({target->id}));
        return buffer;
    }(), room), 0);
    // The descriptor has a maximum of 16 but a current length of 3, so "hello" is cut to three
    // letters.
    EXPECT_EQ(m.descriptor_contents(room), "hel");
    EXPECT_EQ(m.run(session_of(client), [&] {
        ws_buffer buffer;
        buffer.record(79, client->self_handle(), words({target->id}));
        return buffer;
    }(), room), 0);
    // The cut message was taken off the queue whole: the next fetch gives the second message, not
    // the rest of "hello".
    EXPECT_EQ(m.descriptor_contents(room), "he");
    // With the queue empty a fetch still completes with 0, and the client sees that from the empty
    // text.
    EXPECT_EQ(run(79, words({target->id})), 0);
    EXPECT_EQ(reply_bytes(), "");
    EXPECT_EQ(run(79, words({4242})), -1);
    EXPECT_EQ(target->messages.size(), 0u);

    struct row {
        const char *what;
        std::vector<std::uint8_t> payload;
        std::int32_t expected;
    };
    // The length is compared with the descriptor it names, so 6 is too long for "hello". The
    // addresses cover unmapped memory, a misaligned word and a header that starts 4 bytes before
    // the end of the address space.
    const std::vector<row> rows = {
        {"longer than the descriptor", words({target->id, 1, 6, text}), -6},
        {"negative length", words({target->id, 1, 0xFFFFFFFF, text}), -6},
        {"huge length", words({target->id, 1, 0x7FFFFFFF, text}), -6},
        {"descriptor at an unmapped address", words({target->id, 1, 1, 0x10}), -6},
        {"descriptor at an address that is not word-aligned", words({target->id, 1, 1, text + 1}), -6},
        {"descriptor running off mapped memory", words({target->id, 1, 1, 0xFFFFFFFC}), -6},
        {"no such group", words({4242, 1, 1, text}), -1},
        {"no descriptor address", words({target->id, 1, 1}), -6},
    };
    for (const row &r : rows) {
        EXPECT_EQ(run(61, r.payload), r.expected) << r.what;
    }
    EXPECT_EQ(target->messages.size(), 0u);
    // The one event is left from the two-letter message above. No refused send may add another.
    EXPECT_EQ(other->events.size(), 1u);
}

// Any client may send to any group: a flood of messages stops at the group's caps with -4 and no
// event, and the group takes messages again once its client fetched some.
TEST_F(server_commands_with_groups, a_message_flood_stops_at_the_groups_caps) {
    window_server_client *other = connect(0x00050102);
    window_group *target = named_group(other, 0x31, u"Target");
    // Large enough to reach the byte cap in a few sends, well before the cap on the number of
    // messages.
    constexpr std::uint32_t big = 60000;
    const std::uint32_t large = m.descriptor(std::string(big, 'x'), big);
    std::size_t accepted = 0;
    while (run(61, words({target->id, 1, big, large})) == 0) {
        // Bounds the loop, so a group that accepts everything fails the test instead of running
        // forever.
        ASSERT_LT(++accepted, 64u) << "the group never refuses";
    }
    // A message that would cross the cap is refused whole, so the accepted number is the cap
    // divided by the size, rounded down.
    EXPECT_EQ(accepted, window_group::max_queued_message_bytes / big);
    EXPECT_EQ(run(61, words({target->id, 1, big, large})), -4);
    EXPECT_LE(target->queued_message_bytes, window_group::max_queued_message_bytes);
    EXPECT_EQ(other->events.size(), accepted);

    // Its client fetches one: one more of that size fits again.
    EXPECT_EQ(m.run(session_of(other), [&] {
        ws_buffer buffer;
        buffer.record(79, other->self_handle(), words({target->id}));
        return buffer;
    }(), m.descriptor(std::string(16, ' '), 16)), 0);
    // The fetch had room for 16 bytes but releases all 60,000 from the count. If it gave back the
    // copied bytes alone, this send would fail.
    EXPECT_EQ(run(61, words({target->id, 1, big, large})), 0);
    EXPECT_EQ(run(61, words({target->id, 1, big, large})), -4);

    // Small messages stop at the count.
    window_group *second = named_group(other, 0x32, u"Second");
    // The caps apply to each group on its own: the first group is full at this point, and the
    // second still starts from zero.
    const std::uint32_t text = m.descriptor("hi", 2);
    for (std::size_t i = 0; i < window_group::max_queued_messages; i++) {
        ASSERT_EQ(run(61, words({second->id, 1, 2, text})), 0) << i;
    }
    EXPECT_EQ(run(61, words({second->id, 1, 2, text})), -4);
    EXPECT_EQ(second->messages.size(), window_group::max_queued_messages);
}

TEST_F(server_commands_with_groups, focus_owned_settings_and_simulated_keys) {
    window_server_client *other = connect(0x00050102);
    window_group *theirs = named_group(other, 0x41, u"Theirs");
    theirs->set_focusable(true);
    scr->update_focus(m.server, nullptr);
    ASSERT_EQ(scr->focus, theirs);
    // Gaining the focus may have queued events. They are drained so that the counts below cover
    // the keys alone.
    while (!other->events.empty()) {
        other->events.get_event();
    }

    // The mode belongs to the client whose group has the focus. Another client gets -46 and the
    // mode stays at 1, while the focus owner may set it to 3.
    EXPECT_EQ(run(70, words({0})), -46);
    EXPECT_EQ(m.server->pointer_cursor_mode, 1);
    EXPECT_EQ(run(other, 70, words({3})), 0);
    EXPECT_EQ(run(71), 3);

    capabilities.held.add_capability(12);
    // The payload is the key code, scan code, modifiers and repeat count. With no capture in place
    // the key goes to the focus group.
    EXPECT_EQ(run(65, words({'a', 30, 0x10, 9})), 0);
    ASSERT_EQ(other->events.size(), 1u);
    event key = other->events.get_event();
    EXPECT_EQ(key.code(), event_code::key);
    EXPECT_EQ(key.handle, 0x41u);
    EXPECT_EQ(key.key_evt.code, static_cast<std::uint32_t>('a'));
    EXPECT_EQ(key.key_evt.scancode, 30u);
    EXPECT_EQ(key.key_evt.modifier, 0x10u);
    // The sender's repeat count of 9 is not passed on.
    EXPECT_EQ(key.key_evt.repeats, 0);

    // A capture of the key whose modifiers match takes it from the focus group.
    window_group *mine = named_group(client, 0x42, u"Mine");
    // Two key captures match the modifiers, and the one with priority 5 wins over 2. The third has
    // priority 9 but is of the up-and-down kind, so it takes no part in a plain key.
    m.server->key_captures.add({mine, capture_kind_key, 'a', 0x10, 0x10, 5, 0});
    m.server->key_captures.add({theirs, capture_kind_key, 'a', 0x10, 0x10, 2, 0});
    m.server->key_captures.add({theirs, capture_kind_up_and_down, 'a', 0, 0, 9, 0});
    EXPECT_EQ(run(65, words({'a', 30, 0x10, 0})), 0);
    EXPECT_EQ(client->events.size(), 1u);
    // A captured key is moved, not copied: the focus group gets nothing.
    EXPECT_EQ(other->events.size(), 0u);
    EXPECT_EQ(client->events.get_event().handle, 0x42u);

    // Raw shift presses reach key delivery, which keeps the modifier state.
    EXPECT_EQ(run(57, words({3, 0, 18})), 0);
    // Event code 3 presses scan code 18 and sets the modifiers to 0x500. Code 4 releases the key
    // and clears them, so a release that gets lost would leave shift held for later keys.
    EXPECT_EQ(run(51), 0x500);
    EXPECT_EQ(run(57, words({4, 0, 18})), 0);
    EXPECT_EQ(run(51), 0);
    EXPECT_EQ(run(57, words({9, 0, 18})), 0);
}

}  // namespace
