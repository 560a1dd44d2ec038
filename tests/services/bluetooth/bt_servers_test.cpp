// The Bluetooth and Bluetooth manager servers over a real kernel: their names, requests that all
// succeed with a log line, and the Bluetooth protocols that the manager server adds to the
// socket server.

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/session.h"
#include "services/bluetooth/bt_server.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/midman.h"
#include "services/socket/socket_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using namespace ulmaro::test;

// The two manager calls sit on either side of the step where the name gains its leading
// exclamation mark. The Bluetooth server's name is read from a created server instead, and must be
// the same for an old, a middle and a late version.
TEST(bt_servers, names_follow_the_os_version) {
    EXPECT_EQ(epoc::get_btman_server_name_by_epocver(epoc80), "BTManServer");
    EXPECT_EQ(epoc::get_btman_server_name_by_epocver(epoc81a), "!BTManServer");
    for (const epocver version : {epoc6, epoc81a, epoc94}) {
        ipc_client client(version);
        auto *bt = client.machine.kern->create<service::bt_server>(nullptr);
        EXPECT_EQ(bt->full_name(), "BTServer");
    }
}

TEST(bt_servers, every_request_succeeds_and_is_logged) {
    captured_log log;
    ipc_client client;
    kernel_system &kern = *client.machine.kern;
    auto *bt = kern.create<service::bt_server>(nullptr);
    auto *btman = kern.create<service::btman_server>(nullptr);
    for (service::typical_server *server : {static_cast<service::typical_server *>(bt),
             static_cast<service::typical_server *>(btman)}) {
        // The session is made directly on the server, so the connect requests below are sent by
        // the test itself and their results can be checked.
        auto *ss = kern.create<service::session>(server, 0);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00010001u)), 0);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(0x00020002u)), 0);
        EXPECT_EQ(server->session_count(), 1u) << "a second connect keeps the first session";
        // Both numbers are expected in the log as upper-case hexadecimal without padding, so 7
        // appears as 0x7.
        EXPECT_EQ(client.send(ss, 0x2A), 0);
        EXPECT_EQ(client.send(ss, 7), 0);
    }
    EXPECT_TRUE(log.has("Unimplemented opcode for Bluetooth server 0x2A")) << log.text();
    EXPECT_TRUE(log.has("Unimplemented opcode for Bluetooth server 0x7"));
    EXPECT_TRUE(log.has("Unimplemented opcode for Btman server 0x2A"));
    EXPECT_TRUE(log.has("Unimplemented opcode for Btman server 0x7"));
}

TEST(bt_servers, the_manager_adds_the_bluetooth_protocols_after_the_socket_servers_own) {
    struct version_case {
        epocver version;
        bool oldarch;
    };
    // One version for each value of the flag that the added protocols must carry.
    for (const version_case c : {version_case{epoc81a, true}, version_case{epoc91, false}}) {
        ipc_client client(c.version);
        kernel_system &kern = *client.machine.kern;
        auto *sockets = kern.create<service::socket_server>(nullptr);
        // Counted before the manager server exists, so this is also the index of the first
        // protocol it adds. The socket server has to be created first, since the manager adds to
        // its list.
        const std::size_t own = sockets->protocols().size();
        auto *btman = kern.create<service::btman_server>(nullptr);
        ASSERT_NE(btman->get_midman(), nullptr);
        EXPECT_EQ(btman->get_midman()->type(), 1u);
        const auto &listed = sockets->protocols();
        ASSERT_EQ(listed.size(), own + 4);
        const std::u16string names[] = {u"BTLinkManager", u"L2CAP", u"RFCOMM", u"SDP"};
        for (std::size_t i = 0; i < 4; i++) {
            EXPECT_EQ(listed[own + i]->name(), names[i]);
            EXPECT_EQ(listed[own + i]->family_ids(), std::vector<std::uint32_t>{0x101});
            EXPECT_EQ(listed[own + i]->oldarch, c.oldarch) << i;
        }
        epoc::socket::protocol *sdp = sockets->find_protocol_by_name(u"SDP");
        ASSERT_NE(sdp, nullptr);
        // Looking up by family and id must lead to the same object as looking up by name.
        EXPECT_EQ(sockets->find_protocol(0x101, 1), sdp);
        EXPECT_EQ(sdp->version(), 0x10000u);
        // SDP offers net databases only; a socket or a host resolver asked of it comes back null.
        EXPECT_EQ(sdp->make_socket(0x101, 1, epoc::socket::socket_type{}), nullptr);
        EXPECT_EQ(sdp->make_host_resolver(0x101, 1), nullptr);
        // Each call must make a database of its own, whatever ids it is given. Both are kept alive
        // until they are compared, so one cannot reuse the other's address.
        const auto first = sdp->make_net_database(0, 0);
        const auto second = sdp->make_net_database(0x101, 1);
        EXPECT_NE(first, nullptr);
        EXPECT_NE(second, nullptr);
        EXPECT_NE(first.get(), second.get());
    }
}
