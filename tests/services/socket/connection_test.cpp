// The connection subsession over a real kernel: a socket server and a central repository server
// whose communications database is a text file (with the default records added when it loads,
// as the bootstrap's hook does), and a client thread whose requests are served inside the send.
// Held requests are seen through their request statuses.

#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cvt.h"
#include "kernel/session.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/comm/commsdat.h"
#include "services/socket/socket_connection_proxy.h"
#include "services/socket/socket_server.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

namespace sock = epoc::socket;

// The value post stores in a request status before it sends, so a status that still reads like
// this has not been completed.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

// Layout 2 numbers (OS version 9).
enum : std::int32_t {
    fn_open = 63,
    fn_open_by_name = 64,
    fn_close = 65,
    fn_name = 66,
    fn_start = 67,
    fn_start_prefs = 68,
    fn_stop = 69,
    fn_progress = 70,
    fn_progress_notification = 71,
    fn_cancel_progress = 72,
    fn_int_setting = 76,
    fn_des_setting = 79,
    fn_enumerate = 81,
    fn_connection_info = 82,
    fn_control = 83,
    fn_attach = 84,
    fn_interface_notification = 85,
    fn_cancel_interface = 86,
};

// Builds the servers, connects one session and wraps its requests. post is the base of the request
// helpers: it marks a status pending, sends, lets the server work on the calling thread and
// returns the status address. send and to read that status at once, so a held request shows there
// as pending; a test that wants to see a later completion keeps the address from post or post_to
// and reads it with status.
struct connection_fixture {
    // With `defaults`, the repository gains the default records when it loads.
    explicit connection_fixture(const std::string &settings, bool defaults = true, epocver version = epoc91)
        : drives("connection")
        , client(version) {
        drives.put("c/private/10202be9/cccccc00.txt", cenrep_text(settings));
        kernel_system &kern = *client.machine.kern;
        service::repository_load_hook hook;
        // An empty hook adds nothing, so with defaults off the database holds just the text given,
        // and an empty text means no IAP at all.
        if (defaults) {
            hook = [version](service::central_repo &repo) { commsdat::write_default_records(repo, version); };
        }
        kern.create<service::central_repo_server>(nullptr, &drives.io, &drives.devices, hook);
        server = kern.create<service::socket_server>(nullptr);
        ss = kern.create<service::session>(server, 16);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00010001u)), 0);
    }

    // Sends without waiting; the request status's address.
    std::uint32_t post(std::int32_t function, kernel::ipc_arg args) {
        const std::uint32_t status = client.alloc(8);
        // The status must read pending before the message goes out, because the server can
        // complete the request inside process_accepted_msg and a later write would wipe out its
        // answer.
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, initial, 8);
        EXPECT_EQ(ss->send_receive(function, args, status), 0);
        // Serves the message on this thread, so when post returns the request is either complete
        // or held by the server.
        server->process_accepted_msg();
        return status;
    }
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.read(post(function, args)); }
    std::int32_t status(std::uint32_t address) { return client.read(address); }

    // A new connection subsession: its handle, 0 when the open failed (status in last_open).
    std::uint32_t open(const std::u16string *name = nullptr) {
        const std::uint32_t handle = client.buffer8(std::string(4, '\0'), 4);
        const std::uint32_t name_des = name ? text16(*name) : 0;
        // Argument 3 is the place for the new handle. The name goes in argument 0 and is flagged
        // only when there is one, as a plain open passes 0 there and no descriptor.
        last_open = send(name ? fn_open_by_name : fn_open,
            ipc_args(name_des, 0, 0, handle, des8_arg(3) | (name ? des16_arg(0) : 0)));
        // A failed open leaves no usable handle, so callers get 0 and find the reason in
        // last_open.
        return last_open == 0 ? word(handle) : 0;
    }
    // A request to a subsession: arguments 0 to 2 and their flags.
    std::uint32_t post_to(std::uint32_t handle, std::int32_t function, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
        std::uint32_t a2 = 0, std::int32_t flags = 0) {
        return post(function, ipc_args(a0, a1, a2, handle, flags));
    }
    std::int32_t to(std::uint32_t handle, std::int32_t function, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
        std::uint32_t a2 = 0, std::int32_t flags = 0) {
        return status(post_to(handle, function, a0, a1, a2, flags));
    }

    std::uint32_t text16(const std::u16string &text) {
        return client.buffer16(text, static_cast<std::uint32_t>(text.size()));
    }
    std::uint32_t out8(std::uint32_t capacity) { return client.buffer8("", capacity); }
    std::uint32_t in8(const std::string &bytes) {
        return client.buffer8(bytes, static_cast<std::uint32_t>(bytes.size()));
    }
    // The first word of a descriptor's data.
    std::uint32_t word(std::uint32_t d, std::size_t at = 0) {
        const std::string bytes = client.contents<char>(d);
        std::uint32_t value = 0;
        // Contents too short for a whole word at the offset read as 0: with at = 4, at least 8
        // bytes must have been written. A 0 can therefore also mean that the server wrote nothing.
        if (bytes.size() >= at + 4) {
            std::memcpy(&value, bytes.data() + at, 4);
        }
        return value;
    }
    sock::progress_record progress_of(std::uint32_t handle) {
        const std::uint32_t out = out8(8);
        EXPECT_EQ(to(handle, fn_progress, out, 0, 0, des8_arg(0)), 0);
        return {static_cast<std::int32_t>(word(out)), static_cast<std::int32_t>(word(out, 4))};
    }
    // Builds the 24-byte preferences: byte 0 is the kind, 1 for a database preference, and the IAP
    // number sits at byte 4. A kind of 2 is refused with -5 and 23 bytes with -6, as
    // start_finds_the_iap_and_its_network shows.
    std::int32_t start_iap(std::uint32_t handle, std::uint32_t iap) {
        std::string prefs(24, '\0');
        prefs[0] = 1;
        std::memcpy(prefs.data() + 4, &iap, 4);
        return to(handle, fn_start_prefs, in8(prefs), 0, 0, desc8_arg(0));
    }

    // Declared before the client so that it is destroyed after it: the repository server in the
    // client's machine was given pointers to the io and devices in here.
    cenrep_drives drives;
    ipc_client client;
    service::socket_server *server = nullptr;
    service::session *ss = nullptr;
    std::int32_t last_open = 0;
};

// IAP records 1 to 5, each on network 2 given as an element id.
std::string five_iaps() {
    std::string settings;
    for (int record = 1; record <= 5; record++) {
        // A record gets two lines, its name under 0x020000 and its network under 0x070000. In
        // 0x01800200 the network number is in the second byte, so it reads as 2, just as 0x0203
        // does in the test with hand-written keys. The network entry is needed, because a start on
        // an IAP without one fails with -1.
        const std::uint32_t base = commsdat::make_key(commsdat::table_iap, 0, record);
        settings += fmt::format("0x{:08X} string \"iap {}\"\n0x{:08X} int 0x{:X}\n", base | 0x020000, record,
            base | 0x070000, 0x01800200);
    }
    return settings;
}

} // namespace

// Follows one connection seen from two subsessions: both starts end up on the same default IAP, so
// a stop by either closes it for both, while progress reaches each through its own requests.
TEST(connection, two_starts_of_one_iap_share_a_connection) {
    connection_fixture f("");
    const std::uint32_t a = f.open();
    const std::uint32_t b = f.open();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_EQ(f.to(a, fn_start), 0);
    EXPECT_EQ(f.progress_of(a).stage, sock::stage_link_layer_open);

    // A's first notification takes the current stage; the next one waits.
    const std::uint32_t a_first = f.out8(8);
    // The 0 in the second argument asks for whatever stage comes next; the open stage has not been
    // reported to A yet, so the request completes at once.
    EXPECT_EQ(f.to(a, fn_progress_notification, a_first, 0, 0, des8_arg(0)), 0);
    const std::uint32_t a_waits = f.out8(8);
    const std::uint32_t a_held = f.post_to(a, fn_progress_notification, a_waits, 0, 0, des8_arg(0));
    EXPECT_EQ(f.status(a_held), pending);

    // B's start finds the open connection: A hears nothing, B gets 7000 at once.
    ASSERT_EQ(f.to(b, fn_start), 0);
    EXPECT_EQ(f.status(a_held), pending);
    EXPECT_EQ(f.progress_of(b).stage, sock::stage_link_layer_open);
    const std::uint32_t count = f.out8(4);
    EXPECT_EQ(f.to(a, fn_enumerate, count, 0, 0, des8_arg(0)), 0);
    EXPECT_EQ(f.word(count), 1u);
    const std::uint32_t info = f.out8(12);
    // Connections are numbered from 1, so with one open the index 2 is refused with -6. The words
    // at 4 and 8 of the 12-byte record are the IAP and its network, both 1 in the default records.
    EXPECT_EQ(f.to(a, fn_connection_info, 1, info, 0, des8_arg(1)), 0);
    EXPECT_EQ(f.word(info, 4), 1u);
    EXPECT_EQ(f.word(info, 8), 1u);
    EXPECT_EQ(f.to(a, fn_connection_info, 2, info, 0, des8_arg(1)), -6);

    // B wants 4500 and waits past 8000; stopping B closes the connection for both.
    const std::uint32_t b_out = f.out8(8);
    // The second argument names the one stage B waits for. The close reports 8000 and then 4500:
    // A, waiting for anything, takes the first, and B lets it pass and takes the second.
    const std::uint32_t b_held = f.post_to(b, fn_progress_notification, b_out, 4500, 0, des8_arg(0));
    EXPECT_EQ(f.status(b_held), pending);
    ASSERT_EQ(f.to(b, fn_stop), 0);
    EXPECT_EQ(f.status(a_held), 0);
    EXPECT_EQ(f.word(a_waits), 8000u);
    EXPECT_EQ(f.status(b_held), 0);
    EXPECT_EQ(f.word(b_out), 4500u);
    EXPECT_EQ(f.progress_of(a).stage, sock::stage_connection_closed);
    EXPECT_EQ(f.progress_of(b).stage, sock::stage_connection_closed);
    EXPECT_EQ(f.to(a, fn_stop), -18);
    EXPECT_EQ(f.to(a, fn_enumerate, count, 0, 0, des8_arg(0)), 0);
    EXPECT_EQ(f.word(count), 0u);
}

TEST(connection, start_finds_the_iap_and_its_network) {
    // Without the defaults: an empty database has no IAP.
    {
        connection_fixture f("", false);
        const std::uint32_t a = f.open();
        EXPECT_EQ(f.to(a, fn_start), -1);
    }
    // Record 3 is the first with a name; its network link 0x0203 reads as network 2.
    connection_fixture f("0x02820300 int 0\n0x02870300 int 0x0203\n0x02820400 string \"four\"\n"
                         "0x02870400 int 7\n0x02820500 string \"five\"\n",
        false);
    // An integer entry under the name key counts as a name too: record 3 has an int 0 there and no
    // string, and the start still picks it over record 4.
    const std::uint32_t a = f.open();
    ASSERT_EQ(f.to(a, fn_start), 0);
    const std::uint32_t value = f.out8(4);
    EXPECT_EQ(f.to(a, fn_int_setting, f.text16(u"IAP\\Id"), value, 0, des16_arg(0) | des8_arg(1)), 0);
    EXPECT_EQ(f.word(value), 3u);
    EXPECT_EQ(f.to(a, fn_int_setting, f.text16(u"IAP\\IAPNetwork"), value, 0, des16_arg(0) | des8_arg(1)), 0);
    EXPECT_EQ(f.word(value), 2u);

    const std::uint32_t b = f.open();
    // Asking for record 4 skips the search. Its network value 7 has nothing above the low byte and
    // reads as 7 itself, where 0x0203 is taken as a link and gives 2.
    ASSERT_EQ(f.start_iap(b, 4), 0);
    EXPECT_EQ(f.to(b, fn_int_setting, f.text16(u"IAP\\IAPNetwork"), value, 0, des16_arg(0) | des8_arg(1)), 0);
    EXPECT_EQ(f.word(value), 7u);

    struct start_case {
        const char *what;
        std::string prefs;
        std::int32_t status;
    };
    std::string wrong_kind(24, '\0');
    wrong_kind[0] = 2;
    std::string iap_five(24, '\0');
    iap_five[0] = 1;
    iap_five[4] = 5;
    std::string iap_255 = iap_five;
    iap_255[4] = static_cast<char>(255);
    const start_case cases[] = {
        {"short preferences", std::string(23, '\1'), -6},
        {"not a database preference", wrong_kind, -5},
        {"IAP without a network entry", iap_five, -1},
        {"IAP beyond 254", iap_255, -1},
    };
    for (const auto &c : cases) {
        const std::uint32_t s = f.open();
        EXPECT_EQ(f.to(s, fn_start_prefs, f.in8(c.prefs), 0, 0, desc8_arg(0)), c.status) << c.what;
    }
}

TEST(connection, settings_of_the_default_iap) {
    connection_fixture f("");
    const std::uint32_t a = f.open();
    const std::uint32_t value = f.out8(4);
    const std::uint32_t text = f.client.buffer16(u"", 32);
    // Settings belong to the started connection: before the start both kinds of request answer
    // -18.
    EXPECT_EQ(f.to(a, fn_int_setting, f.text16(u"IAP\\Id"), value, 0, des16_arg(0) | des8_arg(1)), -18);
    EXPECT_EQ(f.to(a, fn_des_setting, f.text16(u"IAP\\Name"), text, 0, des16_arg(0) | des16_arg(1)), -18);
    ASSERT_EQ(f.to(a, fn_start), 0);

    struct int_case {
        std::u16string name;
        std::int32_t status;
        std::uint32_t value;
    };
    // The lookup is exact and typed: a name in lower case is not found, and a text field asked for
    // as an integer gives -1 too.
    const int_case ints[] = {
        {u"IAP\\Id", 0, 1},
        {u"IAP\\IAPNetwork", 0, 1},
        {u"IAP\\IAPService", 0, 1},
        {u"iap\\id", -1, 0},
        {u"IAP\\Name", -1, 0},
    };
    for (const auto &c : ints) {
        EXPECT_EQ(f.to(a, fn_int_setting, f.text16(c.name), value, 0, des16_arg(0) | des8_arg(1)), c.status)
            << common::utf16_to_utf8(c.name);
        // value is shared by the cases, so after a failed one it may still hold the number of an
        // earlier success.
        if (c.status == 0) {
            EXPECT_EQ(f.word(value), c.value) << common::utf16_to_utf8(c.name);
        }
    }

    struct des_case {
        std::u16string name;
        std::u16string text;
    };
    const des_case texts[] = {
        {u"IAP\\Name", u"Host network"},
        {u"IAP\\IAPServiceType", u"LANService"},
        {u"IAP\\IAPBearerType", u"LANBearer"},
    };
    for (const auto &c : texts) {
        EXPECT_EQ(f.to(a, fn_des_setting, f.text16(c.name), text, 0, des16_arg(0) | des16_arg(1)), 0);
        EXPECT_EQ(f.client.contents<char16_t>(text), c.text);
    }
    // "Host network" has 12 units, so room for 11 is one short and gives -9.
    const std::uint32_t small = f.client.buffer16(u"", 11);
    EXPECT_EQ(f.to(a, fn_des_setting, f.text16(u"IAP\\Name"), small, 0, des16_arg(0) | des16_arg(1)), -9);
    EXPECT_EQ(f.to(a, fn_des_setting, f.text16(u"IAP\\Nope"), text, 0, des16_arg(0) | des16_arg(1)), -1);

    // The name the subsession can be cloned under.
    const std::uint32_t name = f.client.buffer16(u"", 32);
    EXPECT_EQ(f.to(a, fn_name, name, 0, 0, des16_arg(0)), 0);
    EXPECT_EQ(f.client.contents<char16_t>(name), u"Connection_1");
}

// The owner sets a policy through fn_control, and an open by name is tested against it. The
// refusals can be told apart: -46 for no permission, -18 when the source connection is closed and
// -1 for a name nobody has.
TEST(connection, clone_open_needs_the_owners_permission_and_an_open_connection) {
    connection_fixture f("");
    const std::uint32_t owner = f.open();
    ASSERT_EQ(f.to(owner, fn_start), 0);
    const std::u16string name = u"Connection_1";

    // Not enabled yet, and a policy that the opener fails.
    EXPECT_EQ(f.open(&name), 0u);
    EXPECT_EQ(f.last_open, -46);
    const std::string option(12, '\0');
    std::string option_enable = option;
    const std::uint32_t enable = sock::option_enable_clone_open;
    std::memcpy(option_enable.data(), &enable, 4);
    const std::string needs_caps = {2, 13, static_cast<char>(0xFF), static_cast<char>(0xFF), 0, 0, 0, 0};
    const std::string passes = {1, 0, 0, 0, 0, 0, 0, 0};
    const std::string invalid = {2, 25, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(f.to(owner, fn_control, f.in8(option_enable), 1, f.in8(invalid), desc8_arg(0) | desc8_arg(2)), -6);
    EXPECT_EQ(f.to(owner, fn_control, f.in8(option_enable), 2, f.in8(passes), desc8_arg(0) | desc8_arg(2)), -5);
    // This policy is accepted from the owner; it is the opener that fails it, so the refusal comes
    // later, from open, as -46.
    EXPECT_EQ(f.to(owner, fn_control, f.in8(option_enable), 1, f.in8(needs_caps), desc8_arg(0) | desc8_arg(2)), 0);
    EXPECT_EQ(f.open(&name), 0u);
    EXPECT_EQ(f.last_open, -46);

    EXPECT_EQ(f.to(owner, fn_control, f.in8(option_enable), 1, f.in8(passes), desc8_arg(0) | desc8_arg(2)), 0);
    // The clone is on the owner's connection from the moment it opens and needs no fn_start: its
    // stage is already the open one.
    const std::uint32_t clone = f.open(&name);
    ASSERT_NE(clone, 0u);
    EXPECT_EQ(f.progress_of(clone).stage, sock::stage_link_layer_open);
    // Each failed open used up a number: the clone is the fourth subsession made.
    const std::uint32_t clone_name = f.client.buffer16(u"", 32);
    EXPECT_EQ(f.to(clone, fn_name, clone_name, 0, 0, des16_arg(0)), 0);
    EXPECT_EQ(f.client.contents<char16_t>(clone_name), u"Connection_4");

    // Closed, the owner's connection cannot be cloned; unknown names are not found.
    ASSERT_EQ(f.to(owner, fn_stop), 0);
    EXPECT_EQ(f.open(&name), 0u);
    EXPECT_EQ(f.last_open, -18);
    const std::u16string unknown = u"Connection_99";
    EXPECT_EQ(f.open(&unknown), 0u);
    EXPECT_EQ(f.last_open, -1);
}

// The starter makes interface events by starting and stopping IAPs, and the watcher, which is
// never started itself, collects them.
TEST(connection, interface_notifications_queue_eight_and_drop_the_oldest) {
    connection_fixture f(five_iaps(), false);
    const std::uint32_t watcher = f.open();
    const std::uint32_t starter = f.open();
    const std::uint32_t out = f.out8(16);
    const std::uint32_t first = f.post_to(watcher, fn_interface_notification, out, 0, 0, des8_arg(0));
    EXPECT_EQ(f.status(first), pending);
    EXPECT_EQ(f.to(watcher, fn_interface_notification, out, 0, 0, des8_arg(0)), -14);

    // up 1 reaches the held request; then down 1, up 2, down 2 ... down 5 wait in the queue.
    ASSERT_EQ(f.start_iap(starter, 1), 0);
    EXPECT_EQ(f.status(first), 0);
    // In the 16-byte record the word at 4 is the IAP and the word at 12 tells the direction, 0 for
    // up and 1 for down.
    EXPECT_EQ(f.word(out, 4), 1u);
    EXPECT_EQ(f.word(out, 12), 0u);
    ASSERT_EQ(f.to(starter, fn_stop), 0);
    // Two events for each of the four IAPs make eight, and down 1 from the stop above makes nine,
    // one more than the queue keeps.
    for (std::uint32_t iap = 2; iap <= 5; iap++) {
        ASSERT_EQ(f.start_iap(starter, iap), 0);
        ASSERT_EQ(f.to(starter, fn_stop), 0);
    }
    // Nine queued, the first (down 1) dropped: the next requests get up 2, then down 2.
    const std::uint32_t next = f.out8(16);
    EXPECT_EQ(f.to(watcher, fn_interface_notification, next, 0, 0, des8_arg(0)), 0);
    EXPECT_EQ(f.word(next, 4), 2u);
    EXPECT_EQ(f.word(next, 12), 0u);
    EXPECT_EQ(f.to(watcher, fn_interface_notification, next, 0, 0, des8_arg(0)), 0);
    EXPECT_EQ(f.word(next, 4), 2u);
    EXPECT_EQ(f.word(next, 12), 1u);

    // A bound subsession may not ask; a short or constant descriptor is refused.
    EXPECT_EQ(f.to(starter, fn_interface_notification, next, 0, 0, des8_arg(0)), -14);
    // Six events still wait for the watcher, so a good descriptor would be filled at once. These
    // refusals are about the descriptor, 15 bytes being one short of the record.
    EXPECT_EQ(f.to(watcher, fn_interface_notification, f.out8(15), 0, 0, des8_arg(0)), -6);
    EXPECT_EQ(f.to(watcher, fn_interface_notification, f.in8(std::string(16, '\0')), 0, 0, desc8_arg(0)), -6);

    // A cancel empties the queue: the next request waits, and its cancel gives -3.
    EXPECT_EQ(f.to(watcher, fn_cancel_interface), 0);
    // With events left in the queue this would complete at once, so pending shows that the cancel
    // dropped the remaining six.
    const std::uint32_t held = f.post_to(watcher, fn_interface_notification, next, 0, 0, des8_arg(0));
    EXPECT_EQ(f.status(held), pending);
    EXPECT_EQ(f.to(watcher, fn_cancel_interface), 0);
    EXPECT_EQ(f.status(held), -3);
}

TEST(connection, held_requests_end_with_the_subsession_and_odd_numbers) {
    connection_fixture f("");
    const std::uint32_t a = f.open();
    const std::uint32_t out = f.out8(8);
    // Posted on a subsession that was never started: there is no stage to report, so it waits.
    const std::uint32_t held = f.post_to(a, fn_progress_notification, out, 0, 0, des8_arg(0));
    EXPECT_EQ(f.status(held), pending);
    EXPECT_EQ(f.to(a, fn_progress_notification, out, 0, 0, des8_arg(0)), -14);
    EXPECT_EQ(f.to(a, fn_cancel_progress), 0);
    EXPECT_EQ(f.status(held), -3);

    // 1008 is taken and left pending; an unknown number is logged and completes 0.
    EXPECT_EQ(f.to(a, 1008), pending);
    {
        test::captured_log log;
        EXPECT_EQ(f.to(a, 77), 0);
        EXPECT_EQ(log.count("Unimplemented socket connection opcode: 77"), 1);
    }

    const std::uint32_t interface_out = f.out8(16);
    const std::uint32_t interface_held = f.post_to(a, fn_interface_notification, interface_out, 0, 0, des8_arg(0));
    const std::uint32_t progress_held = f.post_to(a, fn_progress_notification, out, 0, 0, des8_arg(0));
    EXPECT_EQ(f.to(a, fn_close), 0);
    // The statuses are in guest memory, not in the subsession, so they can be read after it is
    // gone.
    EXPECT_EQ(f.status(interface_held), -3);
    EXPECT_EQ(f.status(progress_held), -3);
}

// An attached subsession follows the connection's progress but has no share in keeping it open:
// closing the owner ends the connection even while the monitor is attached.
TEST(connection, a_monitor_attach_does_not_keep_the_connection) {
    connection_fixture f("");
    const std::uint32_t owner = f.open();
    const std::uint32_t monitor = f.open();
    ASSERT_EQ(f.to(owner, fn_start), 0);
    std::string record(12, '\0');
    record[0] = 1;
    record[4] = 1;
    record[8] = 1;
    std::string old_version = record;
    old_version[0] = 2;
    std::string other_iap = record;
    other_iap[4] = 9;
    // Four attaches that are each wrong in one way: the first argument is 2 and not 1, the record
    // is one byte short, its version is 2, or it names IAP 9, on which no connection is open. They
    // run before the good one, while the monitor is still unattached.
    EXPECT_EQ(f.to(monitor, fn_attach, 2, f.in8(record), 0, desc8_arg(1)), -6);
    EXPECT_EQ(f.to(monitor, fn_attach, 1, f.in8(record.substr(0, 11)), 0, desc8_arg(1)), -6);
    EXPECT_EQ(f.to(monitor, fn_attach, 1, f.in8(old_version), 0, desc8_arg(1)), -5);
    EXPECT_EQ(f.to(monitor, fn_attach, 1, f.in8(other_iap), 0, desc8_arg(1)), -1);
    ASSERT_EQ(f.to(monitor, fn_attach, 1, f.in8(record), 0, desc8_arg(1)), 0);
    EXPECT_EQ(f.progress_of(monitor).stage, sock::stage_link_layer_open);

    // The owner goes: the connection ends, and the monitor hears it close.
    const std::uint32_t out = f.out8(8);
    // Waiting for 4500 lets the request pass over the stages before it, so it ends with the last
    // report of the close.
    const std::uint32_t held = f.post_to(monitor, fn_progress_notification, out, 4500, 0, des8_arg(0));
    EXPECT_EQ(f.status(held), pending);
    EXPECT_EQ(f.to(owner, fn_close), 0);
    EXPECT_EQ(f.status(held), 0);
    EXPECT_EQ(f.word(out), 4500u);
}
