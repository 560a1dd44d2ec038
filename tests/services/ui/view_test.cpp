// The view server over real sessions: the function numbers of every version group, views added
// and removed, activations delivering their events in order, notifications, the source check,
// the priority read from PrioritySet.rsc; and the event queue on its own, with a destination
// that does not resolve.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "kernel/session.h"
#include "services/ui/view/view_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/memory_bound.h"
#include "vfs/io_system.h"
#include "vfs/physical_file_system.h"

using namespace ulmaro;
using service::view_event;
using test::des8_arg;
using test::ipc_args;

namespace {

// Each request status in these tests is preset to this value, so reading it back means that no
// completion has been written yet; a finished request holds 0 or a negative error instead.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);
constexpr std::uint32_t app_a = 0xA0000001;
constexpr std::uint32_t app_b = 0xB0000002;

// The renumbering as the server's reference describes it, step by step; the server keeps a
// table of the numbers each version group sends instead.
std::int32_t renumbered(std::int32_t version, std::int32_t f) {
    // Versions older than epoc81a reach neither branch and keep their numbers. The steps below are
    // applied in sequence, so the per-version changes see the number after the general shift, not
    // the one the guest sent.
    if (version > epoc81a) {
        // Guest numbers 12 to 22 move up by one and the rest stay. On epoc94 guest 12 is operation
        // 13, 19 is 20 and 22 is 23, which is why the helpers below send 12, 19 and 22. No guest
        // number gives 12 any more.
        if (f >= 12 && f <= 22) {
            f++;
        }
        // The swap follows the shift: guest 20 becomes 21 and then 22, while guest 21 becomes 22
        // and then 21.
        if (version == epoc93fp2) {
            f = f == 21 ? 22 : f == 22 ? 21 : f;
        } else if (version == epoc81b || version == epoc91 || version == epoc95) {
            // Again on shifted numbers: guest 17 ends as 19, guest 18 as 20 and guest 19 as 22.
            // Guest 21 is shifted to 22 and left there, so two guest numbers lead to operation 22.
            // It is one expression, so a number moved from 18 to 19 is not moved a second time.
            f = f == 20 ? 22 : (f == 18 || f == 19) ? f + 1 : f;
        }
    } else if (version == epoc81a && f <= 8) {
        // Guest 3 is operation 2 here and guest 8 is operation 7. Guest 0 becomes -1, which is no
        // operation, and 9 and above are unchanged.
        f--;
    }
    return f;
}

// The numbers that count as operations after renumbering. Any other result must make the server's
// lookup return nothing, so an operation added to the server has to be added here too.
const std::set<std::int32_t> operations = {2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14, 16, 17, 18, 20, 21, 22, 23, 105, 112};

struct view_client {
    explicit view_client(epocver version = epoc94, io_system *io = nullptr)
        : client(version, io) {
        // The server needs the kernel of the machine inside `client`, so it is made in the
        // constructor body, when that member is complete.
        server = client.machine.kern->create<service::view_server>(nullptr);
    }

    // Each call makes a new session on the same server, which lets a test play several clients
    // against each other. A failed connect is reported, but the session is still returned.
    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // The guest's number for an operation on this device's epoc94.
    std::int32_t send(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        return client.send(ss, function, args);
    }
    // A request that may stay pending; its request status address.
    std::uint32_t post(service::session *ss, std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        EXPECT_EQ(ss->send_receive_sync(function, args, status), 0);
        server->process_accepted_msg();
        return status;
    }
    // The id travels as the eight raw bytes of the structure, application UID first, inside a
    // descriptor whose address is returned. Each call allocates guest memory again, so loops
    // should reuse one address.
    std::uint32_t id(std::uint32_t app, std::uint32_t view) {
        const service::view_id value{app, view};
        return client.buffer8(std::string(reinterpret_cast<const char *>(&value), 8), 8);
    }
    // Functions 2 and 3 lie below the shifted range, so on epoc94 the guest number and the
    // operation number are the same. Slot 0 has to be marked as an 8-bit descriptor; without that
    // mark the server answers -6.
    std::int32_t add(service::session *ss, std::uint32_t app, std::uint32_t view) {
        return send(ss, 2, ipc_args(id(app, view), 0, 0, 0, des8_arg(0)));
    }
    std::int32_t remove(service::session *ss, std::uint32_t app, std::uint32_t view) {
        return send(ss, 3, ipc_args(id(app, view), 0, 0, 0, des8_arg(0)));
    }
    // Activation completing at once (guest 12 on epoc94) with a custom message.
    std::int32_t activate(service::session *ss, std::uint32_t app, std::uint32_t view, const std::string &message = "",
        std::uint32_t message_uid = 0) {
        const std::uint32_t data = client.buffer8(message, static_cast<std::uint32_t>(message.size()));
        return send(ss, 12, ipc_args(id(app, view), message_uid, data, 0, des8_arg(0) | des8_arg(2)));
    }
    // An event request; the buffer's guest address goes to `buffer`.
    std::uint32_t request_event(service::session *ss, std::uint32_t &buffer, std::uint32_t length = 28) {
        buffer = client.buffer8(std::string(length, '\xEE'), length);
        return post(ss, 4, ipc_args(buffer, 0, 0, 0, des8_arg(0)));
    }
    // The copy takes a whole event from the buffer, so call this for a buffer of at least 28 bytes
    // whose request has completed with 0.
    view_event event_in(std::uint32_t buffer) {
        const std::string bytes = client.contents<char>(buffer);
        view_event event;
        std::memcpy(&event, bytes.data(), sizeof(event));
        return event;
    }
    // The buffer starts with length 0 and room for 8 bytes, so the copy relies on the server
    // having filled it. An all-zero id is the answer when no view is active.
    service::view_id active_view(service::session *ss) {
        const std::uint32_t out = client.buffer8("", 8);
        EXPECT_EQ(send(ss, 22, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        service::view_id value;
        std::memcpy(&value, client.contents<char>(out).data(), 8);
        return value;
    }

    test::ipc_client client;
    service::view_server *server = nullptr;
};

// Compares the type and both view ids; the message fields are left to the caller. `other` is the
// view on the far side of a switch, and it is empty when there is none, as in a first activation
// or a plain deactivation.
void expect_event(const view_event &event, std::int32_t type, service::view_id view, service::view_id other) {
    EXPECT_EQ(event.type, type);
    EXPECT_EQ(event.view_app_uid, view.app_uid);
    EXPECT_EQ(event.view_uid, view.view_uid);
    EXPECT_EQ(event.other_app_uid, other.app_uid);
    EXPECT_EQ(event.other_view_uid, other.view_uid);
}

} // namespace

TEST(view_server, function_numbers_of_every_version_group) {
    for (const epocver version : {epoc6, epoc81a, epoc94, epoc91, epoc93fp2}) {
        // The range runs past 112, the largest operation, and includes 0, so that numbers on both
        // sides of the valid ones are tried as well.
        for (std::int32_t f = 0; f <= 120; f++) {
            const std::int32_t expected = renumbered(version, f);
            const std::optional<std::int32_t> got = service::view_operation_number(version, f);
            if (operations.contains(expected)) {
                EXPECT_EQ(got, expected) << "version " << version << " function " << f;
            } else {
                EXPECT_EQ(got, std::nullopt) << "version " << version << " function " << f;
            }
        }
    }
    // The versions of one group number alike.
    for (std::int32_t f = 0; f <= 120; f++) {
        EXPECT_EQ(service::view_operation_number(epoc95, f), service::view_operation_number(epoc81b, f));
        EXPECT_EQ(service::view_operation_number(epoc100, f), service::view_operation_number(epoc93fp1, f));
        EXPECT_EQ(service::view_operation_number(epocu6, f), service::view_operation_number(epoc80, f));
    }
    EXPECT_STREQ(service::get_view_server_name(epoc80), "ViewServer");
    EXPECT_STREQ(service::get_view_server_name(epoc81a), "!ViewServer");
}

TEST(view_server, views_of_one_application) {
    test::captured_log log;
    view_client c;
    service::session *ss = c.connect();
    // The first view added ties the session to its application UID, which is what makes the later
    // add for another application fail.
    EXPECT_EQ(c.add(ss, app_a, 1), 0);
    EXPECT_EQ(c.add(ss, app_a, 2), 0);
    EXPECT_EQ(c.add(ss, app_b, 1), -6) << "one application UID per session";
    EXPECT_EQ(c.send(ss, 2, ipc_args(0, 0, 0, 0, 0)), -6) << "no view id";
    EXPECT_EQ(c.remove(ss, app_a, 9), -1);
    EXPECT_EQ(log.count("View ID can not be found!"), 1);
    EXPECT_EQ(c.activate(ss, app_b, 1), -1) << "only the session's own views";

    // The removals that follow depend on view 2 being active, so a failure here ends the test.
    ASSERT_EQ(c.activate(ss, app_a, 2), 0);
    EXPECT_EQ(c.remove(ss, app_a, 2), -14);
    EXPECT_EQ(log.count("Can't remove active view!"), 1);
    // View 1 was added before view 2, so removing it moves the positions of the remaining views.
    // The next check shows that the server still reports the right view as active.
    EXPECT_EQ(c.remove(ss, app_a, 1), 0) << "a view before the active one";
    EXPECT_EQ(c.active_view(ss), (service::view_id{app_a, 2}));
    // Guest 19 becomes operation 20. Once no view is active, view 2 can be removed, which was
    // refused with -14 before.
    EXPECT_EQ(c.send(ss, 19), 0) << "deactivation on epoc94";
    EXPECT_EQ(c.active_view(ss), (service::view_id{}));
    EXPECT_EQ(c.remove(ss, app_a, 2), 0);

    EXPECT_EQ(c.send(ss, 21), 0) << "the stubbed background colour";
    EXPECT_EQ(log.count("SetBackgroundColor stubbed"), 1);
    EXPECT_EQ(c.send(ss, 77), -5) << "an unknown function is not left pending";
    EXPECT_EQ(log.count("Unimplemented view session opcode 77"), 1);
}

TEST(view_server, activations_deliver_their_events_in_order) {
    view_client c;
    service::session *ss = c.connect();
    ASSERT_EQ(c.add(ss, app_a, 1), 0);
    ASSERT_EQ(c.add(ss, app_a, 2), 0);

    std::uint32_t buffer = 0;
    // Nothing is queued yet, so this request waits and the activation further down completes it
    // directly.
    const std::uint32_t waiting = c.request_event(ss, buffer);
    EXPECT_EQ(c.client.read(waiting), pending);
    std::uint32_t second_buffer = 0;
    // The refusal goes to the second request's own status. The first request is not disturbed: it
    // completes below with the activation's event.
    EXPECT_EQ(c.client.read(c.request_event(ss, second_buffer)), -11) << "one request at a time";

    EXPECT_EQ(c.activate(ss, app_a, 1, "hello", 0x77), 0);
    EXPECT_EQ(c.client.read(waiting), 0);
    view_event event = c.event_in(buffer);
    expect_event(event, 0, {app_a, 1}, {});
    EXPECT_EQ(event.message_uid, 0x77u);
    // The event carries only the length of the message; the five bytes themselves are fetched
    // separately with function 7 and belong to the event taken last.
    EXPECT_EQ(event.message_length, 5);
    const std::uint32_t message = c.client.buffer8("", 16);
    EXPECT_EQ(c.send(ss, 7, ipc_args(message, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(c.client.contents<char>(message), "hello");

    // View 2 of the same session: a deactivation of view 1, then the activation.
    EXPECT_EQ(c.activate(ss, app_a, 2), 0);
    // Both events were queued by the switch while no request was open, so each request completes
    // at once. In each event the other id names the opposite side of the switch.
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    expect_event(c.event_in(buffer), 1, {app_a, 1}, {app_a, 2});
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    expect_event(c.event_in(buffer), 0, {app_a, 2}, {app_a, 1});

    // A buffer one byte short is refused; 28 bytes are enough.
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer, 27)), -6);
    const std::uint32_t accepted = c.request_event(ss, buffer, 28);
    EXPECT_EQ(c.client.read(accepted), pending);
    // Function 5 cancels the outstanding request. The cancel itself answers 0, and the cancelled
    // request ends with -3.
    EXPECT_EQ(c.send(ss, 5), 0);
    EXPECT_EQ(c.client.read(accepted), -3) << "cancelled";
}

TEST(view_server, activation_completing_when_taken_and_the_source_check) {
    view_client c;
    service::session *ss = c.connect();
    ASSERT_EQ(c.add(ss, app_a, 1), 0);
    const std::uint32_t policy_pass = c.client.buffer8(std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 8);
    const std::uint32_t answer = c.client.buffer8("", 4);
    // Guest 15 becomes operation 16. There are two results: the reply says whether the check could
    // be made at all, and the four bytes in `answer` say whether the source passed. A source that
    // fails the policy therefore still gives the reply 0.
    const auto check = [&](std::uint32_t policy) {
        return c.send(ss, 15, ipc_args(policy, 0, answer, 0, des8_arg(0) | des8_arg(2)));
    };
    EXPECT_EQ(check(policy_pass), -19) << "no event taken yet";

    // Unlike guest 12, function 6 does not complete when the view is switched. Its status stays
    // pending until the session has taken the event and then asks for the next one, so it must be
    // sent with `post`; a plain send has no status to look at later.
    const std::uint32_t activation =
        c.post(ss, 6, ipc_args(c.id(app_a, 1), 0, c.client.buffer8("", 0), 0, des8_arg(0) | des8_arg(2)));
    EXPECT_EQ(c.client.read(activation), pending);
    std::uint32_t buffer = 0;
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    expect_event(c.event_in(buffer), 0, {app_a, 1}, {});
    EXPECT_EQ(c.client.read(activation), pending) << "taken, not yet dealt with";

    // The source of the activation can be checked only between taking its event and making the
    // next request, so all the policy checks have to stand here.
    EXPECT_EQ(check(policy_pass), 0);
    EXPECT_EQ(c.client.contents<char>(answer), std::string("\x01\0\0\0", 4));
    const std::uint32_t policy_fail = c.client.buffer8(std::string(8, '\0'), 8);
    EXPECT_EQ(check(policy_fail), 0);
    EXPECT_EQ(c.client.contents<char>(answer), std::string(4, '\0'));
    const std::uint32_t needs_cap = c.client.buffer8(std::string("\x02\x03\xFF\xFF\0\0\0\0", 8), 8);
    EXPECT_EQ(check(needs_cap), 0);
    EXPECT_EQ(c.client.contents<char>(answer), std::string(4, '\0')) << "the client holds no capability";
    const std::uint32_t bad_cap = c.client.buffer8(std::string("\x02\x14\xFF\xFF\0\0\0\0", 8), 8);
    EXPECT_EQ(check(bad_cap), -6);
    const std::uint32_t bad_type = c.client.buffer8(std::string("\x06\xFF\xFF\xFF\0\0\0\0", 8), 8);
    EXPECT_EQ(check(bad_type), -6);
    // A policy of seven bytes is refused for its length with -38, which differs from the -6 given
    // for a full-length policy with bad contents.
    const std::uint32_t short_policy = c.client.buffer8(std::string("\x01\xFF\xFF\xFF\0\0\0", 7), 7);
    EXPECT_EQ(check(short_policy), -38);

    // The next request: the activation completes, and the source is gone.
    const std::uint32_t next = c.request_event(ss, buffer);
    EXPECT_EQ(c.client.read(activation), 0);
    EXPECT_EQ(check(policy_pass), -19);
    // The open request takes the deactivation event immediately. It replaces the current event,
    // but there is still no source to check.
    EXPECT_EQ(c.send(ss, 19), 0);
    EXPECT_EQ(c.client.read(next), 0);
    expect_event(c.event_in(buffer), 1, {app_a, 1}, {});
    EXPECT_EQ(check(policy_pass), -19) << "a deactivation carries no source";
}

TEST(view_server, notifications_reach_other_sessions_once) {
    view_client c;
    service::session *owner = c.connect();
    service::session *watcher = c.connect();
    ASSERT_EQ(c.add(owner, app_a, 1), 0);
    ASSERT_EQ(c.add(owner, app_a, 2), 0);
    // The zero id stands for any view. Function 11 asks for an activation and function 10 for a
    // deactivation, and both notices are queued to the session that asked.
    EXPECT_EQ(c.send(watcher, 11, ipc_args(c.id(0, 0), 0, 0, 0, des8_arg(0))), 0) << "any activation";
    EXPECT_EQ(c.send(watcher, 10, ipc_args(c.id(app_a, 2), 0, 0, 0, des8_arg(0))), 0) << "view 2 deactivated";

    // The first activation uses up the watcher's one activation notice, so the second adds nothing
    // for it. The switch also deactivates view 1, but the other notice names view 2 and does not
    // match.
    EXPECT_EQ(c.activate(owner, app_a, 1), 0);
    EXPECT_EQ(c.activate(owner, app_a, 2), 0);
    std::uint32_t buffer = 0;
    EXPECT_EQ(c.client.read(c.request_event(watcher, buffer)), 0);
    expect_event(c.event_in(buffer), 4, {app_a, 1}, {});
    // Deactivating view 2 matches the remaining notice. The owner never asks for its own events,
    // which does not hold up the watcher's.
    EXPECT_EQ(c.send(owner, 19), 0);
    EXPECT_EQ(c.client.read(c.request_event(watcher, buffer)), 0);
    expect_event(c.event_in(buffer), 3, {app_a, 2}, {});
    EXPECT_EQ(c.client.read(c.request_event(watcher, buffer)), pending) << "one-shot";
    EXPECT_EQ(c.active_view(watcher), (service::view_id{}));
}

// A session that activates its own view again and again without asking for events: each switch
// queues a deactivation and an activation until the queue is full, then the activation is refused
// with -4 and changes nothing; taking the events makes room again. Views and custom messages are
// bounded too, and a flood of large messages keeps the host within a few megabytes.
TEST(view_server, a_session_that_never_takes_its_events_is_bounded) {
    view_client c;
    service::session *ss = c.connect();
    ASSERT_EQ(c.add(ss, app_a, 1), 0);
    const std::uint32_t view = c.id(app_a, 1);
    const std::uint32_t empty = c.client.buffer8("", 0);
    // Uses one id and one empty descriptor throughout, because the shared helper would allocate
    // guest memory on every pass of the loop below.
    const auto activate = [&] { return c.send(ss, 12, ipc_args(view, 0, empty, 0, des8_arg(0) | des8_arg(2))); };
    std::size_t accepted = 0;
    std::int32_t answer = 0;
    // The second condition ends the loop even if the server never refuses, so a missing limit
    // fails the test instead of hanging it.
    while ((answer = activate()) == 0 && accepted <= service::view_max_waiting_events) {
        accepted++;
    }
    EXPECT_EQ(answer, -4);
    // With a limit of 8 the count would go 1, 3, 5, 7: four switches accepted. The fifth needs
    // room for two events and finds one, so it is refused whole and its deactivation is not queued
    // alone.
    EXPECT_EQ(accepted, service::view_max_waiting_events / 2) << "the first switch queues one event, then two each";
    EXPECT_EQ(c.active_view(ss), (service::view_id{app_a, 1})) << "the refused switch changed nothing";
    std::uint32_t buffer = 0;
    // Call the limit N. N-1 events were waiting; taking one leaves N-2, the deactivation makes N-1
    // and the activation with no active view makes N. The next switch needs two places and is
    // refused. Two more requests free two places, and the last switch fills them.
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    expect_event(c.event_in(buffer), 0, {app_a, 1}, {});
    EXPECT_EQ(c.send(ss, 19), 0) << "a deactivation has room for its event now";
    EXPECT_EQ(activate(), 0) << "no view is active: one event";
    EXPECT_EQ(activate(), -4) << "the queue is full again";
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    EXPECT_EQ(c.client.read(c.request_event(ss, buffer)), 0);
    EXPECT_EQ(activate(), 0);

    // Views past the limit.
    service::session *other = c.connect();
    // The same id is added every time, so duplicates are accepted and each one counts. The 257th
    // add is refused with -4.
    for (std::uint32_t v = 0; v < 256; v++) {
        ASSERT_EQ(c.send(other, 2, ipc_args(view, 0, 0, 0, des8_arg(0))), 0) << v;
    }
    EXPECT_EQ(c.send(other, 2, ipc_args(view, 0, 0, 0, des8_arg(0))), -4);

    // Custom messages: one past 1 MiB is refused; two of 1 MiB fill a session's message bytes.
    view_client m;
    // The block is 0x1000 bytes longer than 1 MiB, so a message of 0x100001 bytes still lies
    // inside mapped memory and is refused for its size alone.
    const std::uint32_t big = m.client.machine.make_data(m.client.pr, 0x101000);
    const std::uint32_t des = m.client.alloc(12);
    const auto message_of = [&](std::uint32_t length) {
        // A descriptor written by hand: the length with 2 in the bits from 28 up, then the
        // capacity, then the data address. Only the length changes between calls, and the same 12
        // bytes are rewritten, so repeated activations use no new guest memory.
        const std::uint32_t header[3] = {length | (2u << 28), 0x101000, big};
        m.client.pr->get_memory().write(des, header, 12);
        return des;
    };
    service::session *third = m.connect();
    ASSERT_EQ(m.add(third, app_b, 1), 0);
    const std::uint32_t third_view = m.id(app_b, 1);
    const auto activate_third = [&](std::uint32_t length) {
        return m.send(third, 12, ipc_args(third_view, 0, message_of(length), 0, des8_arg(0) | des8_arg(2)));
    };
    // The two refusals differ: -6 for a single message that is too long, -4 when the messages
    // already waiting leave no room for one of a permitted size.
    EXPECT_EQ(activate_third(0x100001), -6);
    EXPECT_EQ(activate_third(0x100000), 0);
    EXPECT_EQ(activate_third(0x100000), 0);
    EXPECT_EQ(activate_third(0x100000), -4);
    EXPECT_EQ(activate_third(0), 0) << "an empty message still fits";

    // The 300 attempts carry 300 MiB between them. If refused messages were kept, growth would
    // pass the 8 MiB allowed by far. The loop stops at the first answer other than -4.
    const test::bounded_run run = test::run_bounded(256u << 20, [&] {
        for (int i = 0; i < 300; i++) {
            if (activate_third(0x100000) != -4) {
                return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(run.completed);
    EXPECT_LT(run.peak_growth, 8u << 20);
}

TEST(view_server, priority_from_the_resource_file) {
    // Guest 20 becomes operation 21 on epoc94. The result starts at -1 so that it cannot be
    // mistaken for the standard priority of 0.
    const auto priority = [](view_client &c, service::session *ss) {
        const std::uint32_t out = c.client.buffer8("", 4);
        EXPECT_EQ(c.send(ss, 20, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        std::int32_t value = -1;
        std::memcpy(&value, c.client.contents<char>(out).data(), 4);
        return value;
    };
    {
        test::captured_log log;
        io_system io;
        io.init();
        io.add_file_system(create_physical_file_system(epoc94, ""));
        ASSERT_TRUE(io.mount_host_dir(drive_z, drive_media::physical, internal | write_protected,
            (std::filesystem::path(ULMARO_TEST_UI_DIR) / "z").string() + "/"));
        view_client c(epoc94, &io);
        service::session *ss = c.connect();
        EXPECT_EQ(priority(c, ss), 0x12345678);
        c.connect();
        EXPECT_EQ(log.count("Can't find priority set resource file"), 0);
        io.shutdown();
    }
    test::captured_log log;
    // No file system is passed in, so the resource file cannot be found and the priority stays at
    // its standard value.
    view_client c;
    service::session *ss = c.connect();
    EXPECT_EQ(priority(c, ss), 0);
    c.connect();
    EXPECT_EQ(log.count("Can't find priority set resource file for view server! Priority set to standard 0."), 2)
        << "looked for again at every connect";
}

// The queue on its own, over the client thread's memory.
struct queue_client {
    std::uint32_t status() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(at, waiting, 8);
        return at;
    }
    std::uint32_t destination() { return client.alloc(28); }
    view_event at(std::uint32_t address) {
        view_event event;
        client.pr->get_memory().read(address, &event, sizeof(event));
        return event;
    }
    epoc::notify_info record(std::uint32_t sts) { return epoc::notify_info(sts, client.thr); }
    // The view UID is derived from the type, 103 for type 3, so a delivered event can be
    // recognised by a field other than its type.
    static view_event event(std::int32_t type) {
        view_event e;
        e.type = type;
        e.view_uid = static_cast<std::uint32_t>(100 + type);
        return e;
    }

    test::ipc_client client;
    // Declared after the client, so it is destroyed first, while the thread named in its request
    // records still exists.
    service::view_event_queue queue;
};

TEST(view_event_queue, events_wait_for_requests_in_order) {
    queue_client q;
    // All three events are queued before any request, so they must wait and come out first in,
    // first out.
    for (const std::int32_t type : {0, 1, 4}) {
        q.queue.queue_event(queue_client::event(type), {});
    }
    for (const std::int32_t type : {0, 1, 4}) {
        const std::uint32_t sts = q.status();
        const std::uint32_t dest = q.destination();
        ASSERT_TRUE(q.queue.request(dest, q.record(sts)));
        EXPECT_EQ(q.client.read(sts), 0);
        EXPECT_EQ(q.at(dest).type, type);
    }
    // A request before its event completes when the event comes.
    const std::uint32_t sts = q.status();
    const std::uint32_t dest = q.destination();
    ASSERT_TRUE(q.queue.request(dest, q.record(sts)));
    EXPECT_EQ(q.client.read(sts), pending);
    // The queue reports a second request by returning false; the first one stays open and takes
    // the next event.
    EXPECT_FALSE(q.queue.request(q.destination(), q.record(q.status()))) << "one outstanding request";
    q.queue.queue_event(queue_client::event(3), {});
    EXPECT_EQ(q.client.read(sts), 0);
    EXPECT_EQ(q.at(dest).view_uid, 103u);

    // A cancel ends the request with -3; the next is accepted.
    const std::uint32_t cancelled = q.status();
    ASSERT_TRUE(q.queue.request(q.destination(), q.record(cancelled)));
    q.queue.cancel();
    EXPECT_EQ(q.client.read(cancelled), -3);
    EXPECT_TRUE(q.queue.request(q.destination(), q.record(q.status())));
}

TEST(view_event_queue, waiter_and_source_last_until_the_next_request) {
    queue_client q;
    const std::uint32_t waiter = q.status();
    service::view_event_extras extras;
    extras.waiter = q.record(waiter);
    extras.source.secure_id = 0x1234;
    extras.source_valid = true;
    extras.message = {1, 2, 3};
    q.queue.queue_event(queue_client::event(0), std::move(extras));
    q.queue.queue_event(queue_client::event(1), {});
    // Starts as true to show that the call itself clears it while no event has been taken, even
    // though two are waiting.
    bool valid = true;
    q.queue.current_source_info(valid);
    EXPECT_FALSE(valid);

    // Takes the first event. Its source and message become the current ones, and its waiter is
    // held back.
    ASSERT_TRUE(q.queue.request(q.destination(), q.record(q.status())));
    EXPECT_EQ(q.client.read(waiter), pending) << "the event was taken, not dealt with";
    EXPECT_EQ(q.queue.current_source_info(valid).secure_id, 0x1234u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(q.queue.current_message(), (std::vector<std::uint8_t>{1, 2, 3}));

    // The second request ends the first event: its waiter completes with 0. The event now taken
    // was queued with empty extras, so the source is no longer valid.
    ASSERT_TRUE(q.queue.request(q.destination(), q.record(q.status())));
    EXPECT_EQ(q.client.read(waiter), 0);
    q.queue.current_source_info(valid);
    EXPECT_FALSE(valid);
}

TEST(view_event_queue, a_destination_that_does_not_resolve_keeps_the_event) {
    queue_client q;
    constexpr std::uint32_t unmapped = 0x10;
    q.queue.queue_event(queue_client::event(4), {});
    const std::uint32_t refused = q.status();
    // The request counts as accepted and returns true; the bad address is reported only through
    // the status, with -38. The event stays queued.
    ASSERT_TRUE(q.queue.request(unmapped, q.record(refused)));
    EXPECT_EQ(q.client.read(refused), -38);
    EXPECT_EQ(q.queue.waiting_count(), 1u);

    // The same when the event arrives while the request waits.
    const std::uint32_t waiting = q.status();
    const std::uint32_t dest = q.destination();
    // The next request with a good address receives the very event that could not be written
    // before.
    ASSERT_TRUE(q.queue.request(dest, q.record(waiting)));
    EXPECT_EQ(q.client.read(waiting), 0);
    EXPECT_EQ(q.at(dest).type, 4);
    const std::uint32_t second = q.status();
    // The queue is empty now, so the address is not used until the event arrives. The failed
    // delivery ends this request but not the event, which the third request then receives.
    ASSERT_TRUE(q.queue.request(unmapped, q.record(second)));
    q.queue.queue_event(queue_client::event(1), {});
    EXPECT_EQ(q.client.read(second), -38);
    EXPECT_FALSE(q.queue.has_outstanding_request());
    const std::uint32_t third = q.status();
    const std::uint32_t dest3 = q.destination();
    ASSERT_TRUE(q.queue.request(dest3, q.record(third)));
    EXPECT_EQ(q.client.read(third), 0);
    EXPECT_EQ(q.at(dest3).type, 1);
}
