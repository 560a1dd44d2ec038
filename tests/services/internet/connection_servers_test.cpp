// The network interface manager, the connection monitor, the browser-for-app server and the
// serial comms server over a real kernel, with requests from a client thread served inside the
// send; held requests are seen through their request statuses.

#include <cstring>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kernel/property.h"
#include "kernel/property_registry.h"
#include "kernel/session.h"
#include "drivers/ui/ui_hooks.h"
#include "services/centralrepo/central_repo_server.h"
#include "services/comm/comm_server.h"
#include "services/comm/commsdat.h"
#include "services/internet/browser_for_app_server.h"
#include "services/internet/connmonitor_server.h"
#include "services/internet/nifman_server.h"
#include "services/socket/socket_server.h"
#include "services/centralrepo/cenrep_fixture.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::test;

namespace {

// Exercises four servers through one pattern: server_client opens a session, post sends a request
// whose status is preset to this pending value and has the server handle it before returning, and
// the test reads the status. A status still pending after post means the server kept the request,
// and a later stop or cancel is what ends it. The fixtures for the network interface manager and
// the connection monitor add the socket or repository server those use. Server state carries over
// between requests, so the order of sends within a test is part of what is checked.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);

struct server_client {
    explicit server_client(epocver version = epoc94)
        : client(version) {}

    // ss is null until this has run, and post uses it unchecked, so connect comes before any
    // request. Connecting again replaces the session the helpers use.
    service::session *connect(service::server *server) {
        ss = client.machine.kern->create<service::session>(server, 16);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00010001u)), 0);
        return ss;
    }
    // Each call allocates a new status, so a held request keeps its own address while later ones
    // are sent. The caller reads the returned address to see whether, and how, the request ended.
    std::uint32_t post(std::int32_t function, kernel::ipc_arg args = {}) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, initial, 8);
        EXPECT_EQ(ss->send_receive(function, args, status), 0);
        ss->get_server()->process_accepted_msg();
        return status;
    }
    // Fits requests that end at once. For a held one it returns the pending value and loses the
    // address, so those tests use post instead.
    std::int32_t send(std::int32_t function, kernel::ipc_arg args = {}) { return client.read(post(function, args)); }
    std::int32_t status(std::uint32_t address) { return client.read(address); }
    // Puts the stage in bytes 0 to 3 and the error in bytes 4 to 7, the pair a notification
    // request says it already knows. The same buffer receives the news, so a test reads it again
    // with word.
    std::uint32_t record(std::int32_t stage, std::int32_t error, std::uint32_t capacity = 8) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &stage, 4);
        std::memcpy(bytes.data() + 4, &error, 4);
        return client.buffer8(bytes, capacity);
    }
    // Reads within the descriptor's length and gives 0 when fewer than 4 bytes remain at the
    // offset. A 0 can therefore mean a missing value as well as a real one.
    std::uint32_t word(std::uint32_t d, std::size_t at = 0) {
        const std::string bytes = client.contents<char>(d);
        std::uint32_t value = 0;
        if (bytes.size() >= at + 4) {
            std::memcpy(&value, bytes.data() + at, 4);
        }
        return value;
    }
    // The first word of a descriptor's data, whatever its length.
    std::uint32_t raw_word(std::uint32_t d) {
        std::uint32_t header[3] = {};
        client.pr->get_memory().read(d, header, 12);
        // The third header word is used as the data's address, so the length is not looked at. The
        // monitor writes values and leaves the length at 0, where word would report 0 and hide
        // them.
        return static_cast<std::uint32_t>(client.read(header[2]));
    }

    ipc_client client;
    service::session *ss = nullptr;
};

enum : std::int32_t {
    nif_start = 0,
    nif_select = 1,
    nif_stop = 2,
    nif_progress = 3,
    nif_notification = 4,
    nif_cancel = 5,
    nif_is_started = 8,
    nif_check_agent = 101,
    nif_setting = 109,
};

struct nifman_fixture : server_client {
    explicit nifman_fixture(bool with_sockets = true) {
        kernel_system &kern = *client.machine.kern;
        if (with_sockets) {
            kern.create<service::socket_server>(nullptr);
        }
        connect(kern.create<service::nifman_server>(nullptr));
    }
    std::int32_t select(const std::u16string &name) {
        return send(nif_select, ipc_args(client.buffer16(name, static_cast<std::uint32_t>(name.size())), 0, 0, 0,
                                    des16_arg(0)));
    }
    // Asking changes the state: the first answer after a start is 14 and the next is 1000, so an
    // extra call between two checks alters the result.
    std::pair<std::uint32_t, std::uint32_t> progress() {
        const std::uint32_t out = client.buffer8("", 8);
        EXPECT_EQ(send(nif_progress, ipc_args(out, 0, 0, 0, des8_arg(0))), 0);
        return {word(out), word(out, 4)};
    }
};

} // namespace

TEST(nifman, start_reports_fourteen_once_then_a_thousand) {
    nifman_fixture f;
    EXPECT_EQ(f.send(nif_start), -18);
    EXPECT_EQ(f.send(nif_check_agent), -18);
    ASSERT_EQ(f.select(u"GenConn"), 0);
    EXPECT_EQ(f.send(nif_check_agent), 0);
    EXPECT_EQ(f.send(nif_is_started), 0);
    ASSERT_EQ(f.send(nif_start), 0);
    EXPECT_EQ(f.send(nif_is_started), 1);
    EXPECT_EQ(f.progress(), std::make_pair(14u, 0u));
    EXPECT_EQ(f.progress(), std::make_pair(1000u, 0u));
    EXPECT_EQ(f.send(nif_is_started), 1);
    EXPECT_EQ(f.send(nif_start), -11);
    EXPECT_EQ(f.send(nif_stop), 0);
    EXPECT_EQ(f.send(nif_is_started), 0);
    // The selected agent outlives the stop, so a second start needs no new select; what the stop
    // clears is the started state that made the previous start fail with -11.
    EXPECT_EQ(f.send(nif_start), 0);
    EXPECT_EQ(f.send(nif_setting), -18);
}

TEST(nifman, notifications_report_changes_and_wait_otherwise) {
    nifman_fixture f;
    ASSERT_EQ(f.select(u"GenConn"), 0);
    ASSERT_EQ(f.send(nif_start), 0);
    // Known (0, 0): the start is news, and reporting it moves the stage on.
    const std::uint32_t first = f.record(0, 0);
    EXPECT_EQ(f.send(nif_notification, ipc_args(first, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(f.word(first), 14u);
    EXPECT_EQ(f.progress(), std::make_pair(1000u, 0u));

    // After the progress call the stage is 1000 with error 0, the same as this record, so there is
    // no news and the request is held. The stop below changes the stage to 0, which ends the
    // request and overwrites the record.
    const std::uint32_t known = f.record(1000, 0);
    const std::uint32_t held = f.post(nif_notification, ipc_args(known, 0, 0, 0, des8_arg(0)));
    EXPECT_EQ(f.status(held), pending);
    EXPECT_EQ(f.send(nif_notification, ipc_args(f.record(1000, 0), 0, 0, 0, des8_arg(0))), -14);
    EXPECT_EQ(f.send(nif_stop), 0);
    EXPECT_EQ(f.status(held), 0);
    EXPECT_EQ(f.word(known), 0u);

    // A descriptor holding 4 bytes is refused; a cancel ends a held request with -3.
    EXPECT_EQ(f.send(nif_notification, ipc_args(f.client.buffer8("abcd", 8), 0, 0, 0, des8_arg(0))), -6);
    // The stop left stage 0 and error 0, so the same (0, 0) that was out of date after the start
    // now matches and waits.
    const std::uint32_t waiting = f.post(nif_notification, ipc_args(f.record(0, 0), 0, 0, 0, des8_arg(0)));
    EXPECT_EQ(f.status(waiting), pending);
    EXPECT_EQ(f.send(nif_cancel), 0);
    EXPECT_EQ(f.status(waiting), -3);
}

TEST(nifman, agents_and_unknown_numbers) {
    test::captured_log log;
    {
        nifman_fixture f;
        ASSERT_EQ(f.select(u"GenConn"), 0);
        // Names match by exact case. The failed select also drops the earlier GenConn, so the
        // agent check goes back to -18.
        EXPECT_EQ(f.select(u"genconn"), -1);
        EXPECT_EQ(log.count("Agent with name genconn not found!"), 1);
        EXPECT_EQ(f.send(nif_check_agent), -18);
        EXPECT_EQ(f.send(6), 0);
        EXPECT_EQ(log.count("Unimplemented opcode for NifMan 0x6, complete all"), 1);
    }
    nifman_fixture alone(false);
    EXPECT_EQ(alone.select(u"GenConn"), -5);
    EXPECT_EQ(log.count("Nifman requires HLE Socket server to be present!"), 1);
}

namespace {

enum : std::int32_t {
    mon_count = 0,
    mon_info = 1,
    mon_int = 3,
    mon_uint = 4,
    mon_pckg = 7,
    mon_receive_event = 14,
    mon_cancel_event = 15,
};

struct connmonitor_fixture : server_client {
    // With the settings, a communications database on C: gaining the defaults when it loads.
    explicit connmonitor_fixture(const std::string *settings)
        : drives("connmonitor") {
        kernel_system &kern = *client.machine.kern;
        // Passing null leaves the kernel without a repository server, which is a different case
        // from passing settings with no entries: there the load hook still adds the default
        // records.
        if (settings) {
            drives.put("c/private/10202be9/cccccc00.txt", cenrep_text(*settings));
            kern.create<service::central_repo_server>(nullptr, &drives.io, &drives.devices,
                [](service::central_repo &repo) { commsdat::write_default_records(repo, epoc94); });
        }
        connect(kern.create<service::connmonitor_server>(nullptr));
    }
    // The IAP list of attribute 403 on the connection; the status in `result`.
    commsdat::iap_list iaps(std::uint32_t connection, std::int32_t &result) {
        // Room for a 4-byte count and 25 ids of 4 bytes, 4 + 25 * 4 = 104.
        const std::uint32_t out = client.buffer8("", 104);
        result = send(mon_pckg, ipc_args(connection, 0, service::connmonitor_iap_availability, out, des8_arg(3)));
        commsdat::iap_list list;
        const std::string bytes = client.contents<char>(out);
        std::memcpy(&list, bytes.data(), std::min(bytes.size(), sizeof(list)));
        return list;
    }

    cenrep_drives drives;
};

} // namespace

TEST(connmonitor, one_fixed_connection) {
    const std::string empty;
    connmonitor_fixture f(&empty);
    const std::uint32_t count = f.client.buffer8("", 4);
    EXPECT_EQ(f.send(mon_count, ipc_args(count, 0, 0, 0, des8_arg(0))), 0);
    EXPECT_EQ(f.word(count), 1u);

    // Values go to the start of the data, leaving the lengths.
    const std::uint32_t id = f.client.buffer8("", 4);
    const std::uint32_t subs = f.client.buffer8("", 4);
    EXPECT_EQ(f.send(mon_info, ipc_args(1, id, subs, 0, des8_arg(1) | des8_arg(2))), 0);
    EXPECT_EQ(f.raw_word(id), 2000000u);
    EXPECT_EQ(f.raw_word(subs), 1u);
    EXPECT_EQ(f.client.contents<char>(id).size(), 0u);
    const std::uint32_t value = f.client.buffer8(std::string(4, '\x55'), 4);
    EXPECT_EQ(f.send(mon_int, ipc_args(2000000, 0, 1, value, des8_arg(3))), 0);
    EXPECT_EQ(f.raw_word(value), 0u);

    // An argument that is no writable descriptor of 4 bytes is left alone: one too short fails
    // the request, one of another type is not written.
    const std::uint32_t small = f.client.buffer8(std::string(2, '\x55'), 2);
    EXPECT_EQ(f.send(mon_uint, ipc_args(2000000, 0, 1, small, des8_arg(3))), -9);
    EXPECT_EQ(f.client.contents<char>(small), std::string(2, '\x55'));
    // Same size as a buffer that works, but passed with desc8_arg instead of des8_arg: the request
    // succeeds and the 0x55 bytes stay.
    const std::uint32_t constant = f.client.buffer8(std::string(4, '\x55'), 4);
    EXPECT_EQ(f.send(mon_uint, ipc_args(2000000, 0, 1, constant, desc8_arg(3))), 0);
    EXPECT_EQ(f.raw_word(constant), 0x55555555u);
    EXPECT_EQ(f.send(mon_info, ipc_args(1, 0x1234, 0x5678)), 0);

    // Events never come; a second wait while one waits is refused, and the cancel ends the
    // first with -3.
    const std::uint32_t event = f.post(mon_receive_event, ipc_args(f.client.buffer8("", 16), 0, 0, 0, des8_arg(0)));
    EXPECT_EQ(f.status(event), pending);
    const std::uint32_t second = f.post(mon_receive_event, ipc_args(f.client.buffer8("", 16), 0, 0, 0, des8_arg(0)));
    EXPECT_EQ(f.status(second), -14);
    EXPECT_EQ(f.send(mon_cancel_event), 0);
    EXPECT_EQ(f.status(event), -3);

    test::captured_log log;
    EXPECT_EQ(f.send(2), -5);
    EXPECT_EQ(log.count("Unimplemented opcode for ConnectionMonitorServer 0x2"), 1);
}

TEST(connmonitor, available_iaps_come_from_the_database) {
    std::int32_t result = 0;
    {
        const std::string empty;
        connmonitor_fixture f(&empty);
        const commsdat::iap_list defaults = f.iaps(0, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(defaults.count, 1u);
        EXPECT_EQ(defaults.ids[0], 1u);
        f.iaps(2000000, result);
        EXPECT_EQ(result, -5);
    }
    {
        std::string settings;
        for (int record = 1; record <= 30; record++) {
            // Each line sets one IAP record, numbered 1 to 30. The reply stops at 25 and keeps ids
            // 1 to 25, instead of failing because there are too many.
            settings += fmt::format("0x{:08X} string \"iap\"\n", commsdat::make_key(commsdat::table_iap, 2, record));
        }
        connmonitor_fixture f(&settings);
        const commsdat::iap_list many = f.iaps(0, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(many.count, 25u);
        EXPECT_EQ(many.ids[0], 1u);
        EXPECT_EQ(many.ids[24], 25u);
    }
    connmonitor_fixture none(nullptr);
    none.iaps(0, result);
    EXPECT_EQ(result, -1);
}

TEST(browser_for_app, urls_reach_the_frontend_in_utf8) {
    std::vector<std::string> opened;
    bool accept = true;
    drivers::ui::hook_table hooks;
    // The lambda refers to opened and accept on this stack frame, so the hook is cleared at the
    // end of the test before they go away.
    hooks.open_browser = [&](const std::string &url) {
        opened.push_back(url);
        return accept;
    };
    drivers::ui::set_hooks(hooks);

    server_client c;
    auto *server = c.client.machine.kern->create<service::browser_for_app_server>(nullptr, 0x77);
    EXPECT_EQ(server->name(), "77_10008d39_AppServer");
    c.connect(server);

    const std::u16string url = u"https://example.org/p\u00e4th?q=\u20ac";
    // Sixteen bytes come before the address and are skipped; their value 1 would show up in the
    // opened address if they were not. The address follows as UTF-16, low byte first, so U+20AC
    // goes in as AC 20 and comes out as the UTF-8 bytes E2 82 AC.
    std::string request(16, '\x01');
    for (const char16_t unit : url) {
        request.push_back(static_cast<char>(unit & 0xFF));
        request.push_back(static_cast<char>(unit >> 8));
    }
    // A last odd byte is ignored.
    request.push_back('x');
    const auto send_url = [&](const std::string &bytes) {
        return c.send(service::browser_open_url_function,
            ipc_args(c.client.buffer8(bytes, static_cast<std::uint32_t>(bytes.size())), 0, 0, 0, desc8_arg(0)));
    };
    EXPECT_EQ(send_url(request), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://example.org/p\xC3\xA4th?q=\xE2\x82\xAC");

    test::captured_log log;
    accept = false;
    // The hook is called and refuses, which gives -2 and adds to opened. The next two fail earlier
    // with -6, for 15 bytes do not fill the leading 16 and a plain 5 is no descriptor, so the
    // total stays at 2.
    EXPECT_EQ(send_url(request), -2);
    EXPECT_EQ(log.count("Unable to open the browser for the URL: https://example.org/p\xC3\xA4th?q=\xE2\x82\xAC"), 1);
    EXPECT_EQ(send_url(std::string(15, '\0')), -6);
    EXPECT_EQ(c.send(service::browser_open_url_function, ipc_args(5)), -6);
    EXPECT_EQ(opened.size(), 2u);
    drivers::ui::set_hooks({});
}

TEST(comm_server, names_and_properties_by_version) {
    struct version_case {
        epocver version;
        const char *name;
        bool second_property;
    };
    // epoc81a and epoc81b sit on either side of the change: from the second on, the name gains an
    // exclamation mark and the second property appears.
    const version_case cases[] = {
        {epoc6, "CommServer", false},
        {epoc81a, "CommServer", false},
        {epoc81b, "!CommServer", true},
        {epoc94, "!CommServer", true},
    };
    for (const auto &c : cases) {
        kernel_machine machine(c.version);
        kernel_system &kern = *machine.kern;
        auto *server = kern.create<service::comm_server>(nullptr);
        EXPECT_EQ(server->name(), c.name) << c.version;
        service::property *first = kern.properties().find(0x101F7988, 1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->get_int(), 10);
        service::property *second = kern.properties().find(0x101F75B6, 0x102045DD);
        EXPECT_EQ(second != nullptr, c.second_property) << c.version;
        if (second) {
            EXPECT_EQ(second->get_int(), 32);
        }
    }
}

TEST(comm_server, every_request_succeeds_with_a_log_line) {
    server_client c;
    c.connect(c.client.machine.kern->create<service::comm_server>(nullptr));
    // Captured after the connect, so the counts concern just the two requests. The number is
    // logged in upper-case hex without padding, 0x0 and 0x4D.
    test::captured_log log;
    EXPECT_EQ(c.send(0), 0);
    EXPECT_EQ(c.send(0x4D), 0);
    EXPECT_EQ(log.count("Unimplemented opcode for Comm server 0x0"), 1);
    EXPECT_EQ(log.count("Unimplemented opcode for Comm server 0x4D"), 1);
}
