// The Bluetooth device selection notifier through the notifier server, over a real kernel with
// the Bluetooth manager server and its middle man. The record is checked byte by byte against
// its offset table; the networked cases run in a private network namespace with a second middle
// man as the configured friend.

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "common/event.h"
#include "config/state.h"
#include "kernel/session.h"
#include "looper/looper.h"
#include "private_network.h"
#include "services/bluetooth/bluetooth_device_selection_plugin.h"
#include "services/bluetooth/bt_server.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/notifier/notifier_server.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::des8_arg;
using test::ipc_args;
using ulmaro::test::in_private_network;

namespace {

constexpr std::uint32_t selection_uid = 0x100069D1;
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

void put32(std::string &out, std::size_t at, std::uint32_t value) {
    std::memcpy(out.data() + at, &value, 4);
}

// The record from its offset table.
std::string expected_record(epocver version, const epoc::bt::device_address &address) {
    std::string out(544, '\0');
    std::memcpy(out.data(), address.data(), 6);
    put32(out, 8, 0x3000000B);
    put32(out, 12, version == epoc6 ? 256 : 248);
    const std::u16string name = u"Ulmaro peer";
    std::memcpy(out.data() + 16, name.data(), name.size() * 2);
    const std::size_t class_at = version == epoc6 ? 528 : 512;
    const std::size_t flags_at = version == epoc6 ? 532 : version < 7 ? 516 : 524;
    put32(out, class_at, 0x200);
    for (int i = 0; i < 3; i++) {
        put32(out, flags_at + 4 * i, 1);
    }
    return out;
}

void drain_loop() {
    common::event done;
    libuv::default_looper->post([&done] { done.set(); });
    done.wait();
}

struct selection_client {
    selection_client(epocver version, std::uint32_t mode, std::vector<config::friend_entry> friends = {},
        bool with_btman = true)
        : client(version) {
        config::state &conf = client.machine.conf;
        conf.btnet_discovery_mode = mode;
        conf.internet_bluetooth_port = 35689;
        conf.btnet_port_offset = 15000;
        conf.enable_upnp = false;
        conf.friends = std::move(friends);
        kernel_system &kern = *client.machine.kern;
        if (with_btman) {
            btman = kern.create<service::btman_server>(nullptr);
        }
        server = kern.create<service::notifier_server>(nullptr);
        ss = kern.create<service::session>(server, 8);
        const std::uint32_t v = client.buffer8(std::string("\x01\0\0\0", 4), 4);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1, v)), 0);
    }

    // Starts a selection into a response of that maximum length, as the emulator thread does:
    // under the kernel lock. Gives the status word's address.
    std::uint32_t start(std::uint32_t room) {
        const std::uint32_t in = client.buffer8(std::string(8, '\0'), 8);
        response = client.buffer8(std::string(room, '\xCC'), room);
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t words[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, words, 8);
        const std::lock_guard held(client.machine.kern->lock());
        EXPECT_EQ(ss->send_receive_sync(2, ipc_args(selection_uid, in, response, 0, des8_arg(1) | des8_arg(2)), status),
            0);
        server->process_accepted_msg();
        return status;
    }

    std::int32_t status_of(std::uint32_t status) {
        const std::lock_guard held(client.machine.kern->lock());
        return client.read(status);
    }

    void cancel() {
        const std::lock_guard held(client.machine.kern->lock());
        EXPECT_EQ(client.send(ss, 3, ipc_args(selection_uid)), 0);
    }

    std::string answer() { return client.contents<char>(response); }

    epoc::bt::midman_inet *midman() { return static_cast<epoc::bt::midman_inet *>(btman->get_midman()); }

    test::ipc_client client;
    service::btman_server *btman = nullptr;
    service::notifier_server *server = nullptr;
    service::session *ss = nullptr;
    std::uint32_t response = 0;
};

}  // namespace

TEST(bt_device_selection, records_follow_the_os_version) {
    const epoc::bt::device_address address{1, 2, 3, 4, 5, 6};
    for (const epocver version : {epoc6, epoc80, epoc81a, epoc91, epoc94}) {
        const auto record = epoc::notifier::make_device_response(version, address);
        EXPECT_EQ(std::string(record.begin(), record.end()), expected_record(version, address)) << version;
    }
}

TEST(bt_device_selection, without_netplay_or_manager_nothing_is_chosen) {
    // No manager server: -5. Netplay off: -1 at once.
    selection_client none(epoc94, 0, {}, false);
    EXPECT_EQ(none.status_of(none.start(544)), -5);
    selection_client off(epoc94, 0);
    EXPECT_EQ(off.status_of(off.start(544)), -1);
    EXPECT_EQ(off.answer(), std::string(544, '\xCC'));
}

TEST(bt_device_selection, a_configured_friend_is_chosen_at_once) {
    in_private_network([] {
        for (const epocver version : {epoc6, epoc94}) {
            config::state friend_conf;
            friend_conf.btnet_discovery_mode = 1;
            friend_conf.internet_bluetooth_port = 35690;
            friend_conf.enable_upnp = false;
            friend_conf.friends = {{"127.0.0.1", 35689}};
            epoc::bt::midman_inet peer(friend_conf);
            drain_loop();

            selection_client c(version, 1, {{"127.0.0.1", 35690}});
            drain_loop();
            EXPECT_EQ(c.status_of(c.start(544)), 0);
            EXPECT_EQ(c.answer(), expected_record(version, peer.own_device_address));
            // A response one byte short is refused and left alone.
            EXPECT_EQ(c.status_of(c.start(543)), -9);
            EXPECT_EQ(c.answer(), std::string(543, '\xCC'));
        }
    });
}

TEST(bt_device_selection, one_pending_selection_cancelled_or_ended_by_the_call) {
    in_private_network([] {
        selection_client c(epoc94, 2);
        drain_loop();
        auto *plugin = static_cast<epoc::notifier::bluetooth_device_selection_plugin *>(c.server->find_plugin(selection_uid));
        ASSERT_NE(plugin, nullptr);

        const std::uint32_t first = c.start(544);
        EXPECT_EQ(c.status_of(first), pending);
        const std::uint32_t second = c.start(544);
        EXPECT_EQ(c.status_of(second), -14);
        EXPECT_EQ(c.status_of(first), pending);

        // The end of the call is seen, then the selection is cancelled before the loop gets to
        // finish it; a new selection starts meanwhile. The stale task completes nothing.
        common::event release;
        std::atomic<bool> loop_held{false};
        libuv::default_looper->post([&] {
            loop_held = true;
            release.wait();
        });
        while (!loop_held) {
            std::this_thread::yield();
        }
        plugin->on_no_more_strangers();
        c.cancel();
        EXPECT_EQ(c.status_of(first), -3);
        const std::uint32_t third = c.start(544);
        release.set();
        drain_loop();
        drain_loop();
        EXPECT_EQ(c.status_of(first), -3);
        EXPECT_EQ(c.status_of(third), pending);

        // The real call for strangers ends with nobody found on the LAN: -1.
        EXPECT_TRUE(c.client.machine.wait_until([&] { return c.client.read(third) != pending; }));
        EXPECT_EQ(c.status_of(third), -1);
    });
}
