// The Bluetooth middle man over the host network. Each networked case runs in a private network
// namespace (private_network.h), so the fixed ports of the protocol are free and nothing leaves
// the machine; the peers are a Python client written from the query protocol's byte tables,
// plain sockets on a test thread and second middle men in the same process.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <sstream>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/event.h"
#include "common/upnp.h"
#include "config/state.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "private_network.h"
#include "support/captured_log.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::epoc::socket::saddress;
using ulmaro::test::captured_log;
using ulmaro::test::in_private_network;

namespace {

// The defaults are the queries port 35689 and the offset 15000, from which the Bluetooth ports are
// counted. Cases that run two middle men give each its own queries port, as both live in one
// namespace. UPnP stays off unless a case turns it on.
config::state netplay(std::uint32_t mode, std::int32_t port = 35689, std::uint32_t offset = 15000) {
    config::state conf;
    conf.btnet_discovery_mode = mode;
    conf.internet_bluetooth_port = port;
    conf.btnet_port_offset = offset;
    conf.bt_central_server_url = "127.0.0.1";
    conf.enable_upnp = false;
    return conf;
}

// Returns once every task posted to the event loop before the call has run.
void drain_loop() {
    // The event lives on this stack and is captured by reference, which holds because wait() does
    // not return before the task has set it. Calling this on the loop's own thread would block the
    // loop that has to run the task.
    common::event done;
    libuv::default_looper->post([&done] { done.set(); });
    done.wait();
}

// The guest form of an IPv4 peer as its mapped IPv6 address.
saddress mapped(const char *ipv4, std::uint32_t port) {
    saddress a{epoc::socket::family_inet6, port, {}};
    a.user_data[10] = 0xFF;
    a.user_data[11] = 0xFF;
    inet_pton(AF_INET, ipv4, a.user_data + 12);
    return a;
}

// A comparison of raw bytes: family, port and all of user_data, including what follows the
// address, must match.
bool same(const saddress &a, const saddress &b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string hex(const device_address &a) {
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (const std::uint8_t b : a) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        out += digits;
    }
    return out;
}

// Records the strangers and ends one observer is told, under a lock, since the calls may come on
// another thread than the test's. Ends are counted and not just flagged, so a test can show that a
// call ended exactly once.
struct recording_observer final : inet_stranger_call_observer {
    void on_stranger_call(const saddress &address, std::uint32_t index) override {
        const std::lock_guard guard(m);
        strangers.emplace_back(address, index);
        order.push_back('s');
        changed.notify_all();
    }
    void on_no_more_strangers() override {
        const std::lock_guard guard(m);
        ends++;
        order.push_back('e');
        changed.notify_all();
    }
    // Waits for a total and not for the next end: one that came before the wait counts as well.
    // Returns false after 30 seconds.
    bool wait_for_end(int count = 1) {
        std::unique_lock guard(m);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return ends >= count; });
    }
    int end_count() {
        const std::lock_guard guard(m);
        return ends;
    }

    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<saddress, std::uint32_t>> strangers;
    std::string order;
    int ends = 0;
};

}  // namespace

// Twelve configured friends fill ten slots in the order of the configuration, and the two left
// over are not taken.
TEST(bt_midman, configured_friends_are_read_in_mode_1_only) {
    in_private_network([] {
        captured_log log;
        config::state conf = netplay(1);
        for (int i = 1; i <= 12; i++) {
            conf.friends.push_back({"10.0.0." + std::to_string(i), 35689});
        }
        {
            midman_inet mm(conf);
            const auto friends = mm.friends_snapshot();
            ASSERT_EQ(friends.size(), 10u);
            EXPECT_TRUE(same(friends[0].address, mapped("10.0.0.1", 35689)));
            EXPECT_TRUE(same(friends[9].address, mapped("10.0.0.10", 35689)));
        }
        // One good entry, a port above 65535, a text that is no address, and a link-local address
        // with an interface name. The rejected ones take no slot, so the fourth entry becomes
        // friend 1.
        conf.friends = {{"192.168.1.2", 35689}, {"192.168.1.3", 70000}, {"not an address", 1}, {"fe80::1%lo", 5}};
        {
            midman_inet mm(conf);
            const auto friends = mm.friends_snapshot();
            ASSERT_EQ(friends.size(), 2u);
            EXPECT_EQ(friends[0].address.family, 0x806u);
            EXPECT_TRUE(same(friends[0].address, mapped("192.168.1.2", 35689)));
            EXPECT_EQ(friends[0].virtual_address, device_address{});
            EXPECT_EQ(friends[1].address.port, 5u);
            std::uint32_t scope = 0;
            // The scope id lies at byte 20 of user_data, past the 16 address bytes, as a
            // host-order number: here the index of the interface named after the % sign.
            std::memcpy(&scope, friends[1].address.user_data + 20, 4);
            EXPECT_EQ(scope, if_nametoindex("lo"));
        }
        // The log numbers entries by their place in the configuration, counted from 1, and not by
        // the slot they would have taken.
        EXPECT_TRUE(log.has("Bluetooth netplay friend address number 2 has invalid port number (70000)")) << log.text();
        EXPECT_TRUE(log.has("Bluetooth netplay friend address number 3 has invalid address (not an address)"));
        // The friends are still in the configuration, so an empty list shows that the mode decides
        // whether they are read.
        for (const std::uint32_t mode : {2u, 3u}) {
            conf.btnet_discovery_mode = mode;
            midman_inet mm(conf);
            EXPECT_TRUE(mm.friends_snapshot().empty()) << "mode " << mode;
        }
        // Netplay off reads nothing and answers nothing.
        conf.btnet_discovery_mode = 0;
        midman_inet off(conf);
        saddress out{};
        EXPECT_TRUE(off.friends_snapshot().empty());
        EXPECT_FALSE(off.get_friend_address(0, out));
        EXPECT_EQ(off.get_real_port(1), 0u);
        bool answered = false;
        // With netplay off the callback runs before the call returns, with a null address. The
        // flag is a plain bool read right after it, with no wait in between.
        off.get_friend_address_async(device_address{1, 2, 3, 4, 5, 6}, [&](const saddress *found) {
            answered = found == nullptr;
        });
        EXPECT_TRUE(answered);
    });
}

TEST(bt_midman, answers_queries_by_the_byte_tables) {
    in_private_network([] {
        captured_log log;
        struct query_case {
            std::int32_t port;
            std::uint32_t offset;
            std::string name;
        };
        std::string long_name;
        for (int i = 0; i < 150; i++) {
            long_name += "\xC3\xA9";  // two UTF-8 bytes each: 300 in all, cut to 254
        }
        // The second case changes port, offset and name together, so an answer that ignored the
        // configuration would not match what the client expects.
        for (const query_case &c : {query_case{35689, 15000, "Ulmaro"}, query_case{35690, 40000, long_name}}) {
            config::state conf = netplay(1, c.port, c.offset);
            conf.device_display_name = c.name;
            midman_inet mm(conf);
            // Lets the loop finish what the constructor posted before the client sends its first
            // query.
            drain_loop();
            // The client compares the answers with the values on its command line and reports
            // through its exit status. The name stands in single quotes for the shell, so it must
            // not contain one.
            const std::string command = std::string(ULMARO_PYTHON) + " " ULMARO_SOURCE_DIR
                "/tests/services/bluetooth/query_peer.py --port " + std::to_string(c.port) + " --offset " +
                std::to_string(c.offset) + " --name '" + c.name + "' --address " + hex(mm.own_device_address);
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        EXPECT_TRUE(log.has("Query request with opcode 2 is truncated (got 5 bytes)")) << log.text();
        EXPECT_TRUE(log.has("Unhandeled query opcode: 7"));
        // The 4-byte datagram is dropped without a word.
        EXPECT_EQ(log.count("truncated"), 2) << log.text();
    });
}

TEST(bt_midman, ports_map_bluetooth_ports_onto_the_offset) {
    in_private_network([] {
        captured_log log;
        midman_inet mm(netplay(1, 35689, 20000));
        struct real_port_case {
            std::uint16_t port;
            std::uint32_t real;
        };
        // Port p maps to offset + p - 1, so 1 gives 20000 and 60 gives 20059. Anything outside 1
        // to 60 gives 0, which stands for no port.
        for (const auto &c : {real_port_case{1, 20000}, real_port_case{60, 20059}, real_port_case{0, 0},
                 real_port_case{61, 0}}) {
            EXPECT_EQ(mm.get_real_port(c.port), c.real) << c.port;
        }
        // Allocation starts at 21 and takes the port it returns: the loop below claims 22 to 60
        // only, and yet nothing is left to allocate afterwards.
        EXPECT_EQ(mm.allocate_port(), 21);
        for (std::uint16_t p = 22; p <= 60; p++) {
            mm.claim_port(p);
        }
        EXPECT_EQ(mm.allocate_port(), 0) << "ports 1-20 are for explicit binds";

        // The count goes 1 with the claim, 2 with the added reference, 1 and then 0 with the
        // releases. A release too many leaves it at 0 and does not go below.
        mm.claim_port(5);
        mm.add_port_reference(5);
        mm.release_port(5);
        EXPECT_TRUE(mm.port_in_use(5));
        mm.release_port(5);
        EXPECT_FALSE(mm.port_in_use(5));
        mm.release_port(5);
        EXPECT_EQ(mm.port_reference_count(5), 0);
        EXPECT_FALSE(mm.port_mapped(5)) << "no mapping outside mode 3";

        log.clear();
        mm.claim_port(61);
        mm.add_port_reference(0);
        mm.release_port(61);
        // Port 61 is complained of twice, by the claim and by the release, and port 0 once.
        EXPECT_EQ(log.count("Port 61 is out of allowed range!"), 2);
        EXPECT_EQ(log.count("Port 0 is out of allowed range!"), 1);
        EXPECT_FALSE(mm.should_map_ports());
    });
}

// Decodes single entries, without a network or a loop. Each case gives the position at which the
// next entry must start, since a wrong step would misread the rest of the list.
TEST(bt_midman, player_entries_decode_by_their_type) {
    captured_log log;
    struct entry_case {
        const char *label;
        std::vector<std::uint8_t> message;  // the entry at offset 2, after the type and count bytes
        std::uint32_t family;               // 0: nothing decoded
        std::uint32_t port;
        // Where position must stand afterwards, counted from the start of the message.
        std::size_t next;
        const char *error;
    };
    std::vector<std::uint8_t> v6(16);
    v6[15] = 1;
    // Takes the head by value, so it can append to its own copy and return it.
    auto with = [](std::vector<std::uint8_t> head, const std::vector<std::uint8_t> &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The position starts at 2 and moves past the type byte, the address and the port if there is
    // one: 2 + 1 + 16 = 19 for IPv6, 2 + 1 + 4 = 7 for IPv4, and two more for a port. The EE
    // behind the third entry must stay unread. After an error the position is the end of the
    // message, as nothing behind a bad entry can be located.
    const entry_case cases[] = {
        {"IPv6", with({5, 1, 0}, v6), 0x806, 35689, 19, nullptr},
        {"IPv4", {5, 1, 1, 10, 0, 0, 2}, 0x800, 35689, 7, nullptr},
        {"IPv4 with port", {5, 1, 2, 10, 0, 0, 2, 0x8B, 0x69, 0xEE}, 0x800, 35689, 9, nullptr},
        {"IPv6 with port", with(with({5, 1, 3}, v6), {0x12, 0x34}), 0x806, 0x1234, 21, nullptr},
        {"invalid type", {5, 2, 9, 1, 2, 3, 4}, 0, 0, 7, "Player list from the matching server has invalid address type 9"},
        {"IPv6 with port, 17 bytes", with({5, 1, 3}, v6), 0, 0, 19,
            "Player list from the matching server is truncated (got 19 bytes)"},
        {"no entry left", {5, 1}, 0, 0, 2, "Player list from the matching server is truncated (got 2 bytes)"},
    };
    for (const entry_case &c : cases) {
        log.clear();
        std::size_t position = 2;
        const auto decoded = decode_player_entry(c.message.data(), c.message.size(), position);
        EXPECT_EQ(position, c.next) << c.label;
        if (!c.family) {
            EXPECT_FALSE(decoded) << c.label;
            EXPECT_TRUE(log.has(c.error)) << c.label << ": " << log.text();
            continue;
        }
        ASSERT_TRUE(decoded) << c.label;
        EXPECT_EQ(decoded->family, c.family) << c.label;
        EXPECT_EQ(decoded->port, c.port) << c.label;
        if (c.family == 0x800) {
            std::uint32_t value = 0;
            std::memcpy(&value, decoded->user_data, 4);
            EXPECT_EQ(value, 0x0A000002u) << c.label;
        } else {
            EXPECT_EQ(std::vector<std::uint8_t>(decoded->user_data, decoded->user_data + 16), v6) << c.label;
        }
        // A good entry must not log anything.
        EXPECT_TRUE(log.text().empty()) << c.label;
    }
}

// With nobody answering, a call runs its full length and then ends by itself: six periods in mode
// 2, one in modes 1 and 3.
TEST(bt_midman, calls_for_strangers_last_their_periods) {
    in_private_network([] {
        struct call_case {
            std::uint32_t mode;
            std::uint32_t periods;
        };
        for (const call_case c : {call_case{2, 6}, call_case{1, 1}, call_case{3, 1}}) {
            midman_inet mm(netplay(c.mode));
            recording_observer seeker;
            mm.add_stranger_call_observer(&seeker);
            ASSERT_TRUE(seeker.wait_for_end()) << "mode " << c.mode;
            EXPECT_EQ(mm.call_attempts(), c.periods) << "mode " << c.mode;
            EXPECT_TRUE(seeker.strangers.empty());
        }
        // Netplay off starts no call at all.
        midman_inet off(netplay(0));
        recording_observer ignored;
        // Adding and withdrawing an observer must both do no harm with netplay off, and no period
        // is counted.
        off.add_stranger_call_observer(&ignored);
        off.remove_stranger_call_observer(&ignored);
        EXPECT_EQ(off.call_attempts(), 0u);
    });
}

TEST(bt_midman, queued_observers_get_calls_of_their_own) {
    in_private_network([] {
        config::state conf = netplay(1);
        conf.friends = {{"1.2.3.4", 35689}};
        midman_inet mm(conf);
        recording_observer first;
        recording_observer second;
        recording_observer withdrawn;
        mm.add_stranger_call_observer(&first);
        // Strangers of the running call are reported once each, to its observer alone.
        saddress plain{epoc::socket::family_inet, 35689, {}};
        const std::uint32_t ip = 0x01020304;
        std::memcpy(plain.user_data, &ip, 4);
        mm.add_friend_address(plain);
        // Repeated on purpose: the running call may tell a stranger once only.
        mm.add_friend_address(plain);
        mm.add_friend_address(mapped("5.6.7.8", 35689));
        // Queued behind the running call, so it hears nothing of the strangers added above and
        // gets an end of its own.
        mm.add_stranger_call_observer(&second);
        mm.add_stranger_call_observer(&withdrawn);
        // Withdrawn while still in the queue. It must never be called, which the count of 0 ends
        // confirms once the other two calls are over.
        mm.remove_stranger_call_observer(&withdrawn);
        ASSERT_TRUE(first.wait_for_end());
        ASSERT_TRUE(second.wait_for_end());
        ASSERT_EQ(first.strangers.size(), 2u);
        EXPECT_TRUE(same(first.strangers[0].first, mapped("1.2.3.4", 35689)));
        EXPECT_EQ(first.strangers[0].second, 0u);
        EXPECT_TRUE(same(first.strangers[1].first, mapped("5.6.7.8", 35689)));
        EXPECT_EQ(first.strangers[1].second, 1u);
        EXPECT_EQ(first.end_count(), 1);
        EXPECT_TRUE(second.strangers.empty());
        EXPECT_EQ(second.end_count(), 1);
        EXPECT_EQ(mm.call_attempts(), 1u) << "the second call counted its own period";
        EXPECT_EQ(withdrawn.end_count(), 0);
        EXPECT_EQ(mm.friends_snapshot().size(), 2u);
    });
}

namespace {

// A matching server on the test thread: takes one client, reads its login, answers its request
// for the player list with one IPv4 entry and reads the logout.
struct fake_matching_server {
    // Listens before the thread starts, so a middle man made right after this constructor can
    // connect at once, whether or not the thread has reached accept.
    fake_matching_server() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(matching_server_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        ::listen(listener, 1);
        worker = std::thread([this] { serve(); });
    }
    // Joins before closing, because a std::thread destroyed while joinable ends the program and
    // the thread still uses the listener. The join waits for the client to log out or close, so
    // the middle man has to be destroyed first.
    ~fake_matching_server() {
        finish();
        ::close(listener);
    }
    // Waits for the client's logout.
    void finish() {
        if (worker.joinable()) {
            worker.join();
        }
    }

    // Reads one byte at a time, so nothing beyond n is taken from the next message. Returns fewer
    // bytes if the client closes early, which the comparisons in the test then show.
    std::string read_bytes(int fd, std::size_t n) {
        std::string out;
        char c;
        while (out.size() < n && ::recv(fd, &c, 1, 0) == 1) {
            out.push_back(c);
        }
        return out;
    }

    void serve() {
        const int client = ::accept(listener, nullptr, nullptr);
        const std::string head = read_bytes(client, 2);
        // The second byte is the room's length. The cast to unsigned keeps a length above 127 from
        // turning negative and then into a huge count.
        login = head + (head.size() == 2 ? read_bytes(client, static_cast<std::uint8_t>(head[1])) : "");
        logged_in.set();
        // Blocks until the client asks for players, so the list below is always an answer to a
        // request.
        request = read_bytes(client, 1);
        const std::uint8_t players[] = {5, 1, 2, 10, 0, 0, 2, 0x8B, 0x69};
        ::send(client, players, sizeof(players), MSG_NOSIGNAL);
        logout = read_bytes(client, 1);
        ::close(client);
    }

    int listener = -1;
    std::thread worker;
    common::event logged_in;
    std::string login;
    std::string request;
    std::string logout;
};

}  // namespace

TEST(bt_midman, the_matching_servers_player_list_ends_the_call_with_its_stranger) {
    in_private_network([] {
        fake_matching_server server;
        {
            config::state conf = netplay(3);
            conf.btnet_password = "room";
            midman_inet mm(conf);
            // The call starts after the login has arrived, so the request goes out on a connection
            // that is logged in.
            server.logged_in.wait();
            recording_observer seeker;
            mm.add_stranger_call_observer(&seeker);
            ASSERT_TRUE(seeker.wait_for_end());
            ASSERT_EQ(seeker.strangers.size(), 1u);
            EXPECT_TRUE(same(seeker.strangers[0].first, mapped("10.0.0.2", 35689)));
            EXPECT_EQ(seeker.strangers[0].second, 0u);
            EXPECT_EQ(seeker.order, "se");
        }
        // The strings are written by the server's thread, so they are read after the join, which
        // follows the logout sent when the middle man is destroyed.
        server.finish();
        // 09, the length 4 and the room; the request is the single byte 04 and the logout 0A.
        EXPECT_EQ(server.login, std::string("\x09\x04room"));
        EXPECT_EQ(server.request, "\x04");
        EXPECT_EQ(server.logout, "\x0A");
    });
}

// Each middle man names the other's queries port as a friend. The second friend of A is a port on
// which nobody listens, to show what a friend who does not answer leaves behind.
TEST(bt_midman, two_instances_learn_each_others_address_while_a_task_waits_for_the_kernel_lock) {
    in_private_network([] {
        captured_log log;
        config::state conf_a = netplay(1, 35689);
        conf_a.friends = {{"127.0.0.1", 35690}, {"127.0.0.1", 35999}};
        config::state conf_b = netplay(1, 35690);
        conf_b.friends = {{"127.0.0.1", 35689}};
        std::mutex kernel_lock;
        midman_inet a(conf_a, &kernel_lock);
        midman_inet b(conf_b, &kernel_lock);
        drain_loop();

        // The emulator thread holds the kernel lock; a socket task on the loop waits for it.
        std::unique_lock held(kernel_lock);
        std::atomic<bool> task_ran{false};
        // This task stops the loop until it gets the kernel lock, which the test thread holds. The
        // answers to A's queries come in on the same loop, so the call below must let go of the
        // lock while it waits; if it kept it, neither side could go on. That task_ran is true
        // afterwards proves that it did.
        libuv::default_looper->post([&] {
            const std::lock_guard wait_for_it(kernel_lock);
            task_ran = true;
        });
        device_address learnt{};
        ASSERT_TRUE(a.get_friend_device_address(0, learnt));
        EXPECT_EQ(learnt, b.own_device_address);
        EXPECT_TRUE(task_ran);
        EXPECT_TRUE(a.refreshed());
        // The friend on a port nobody answers keeps a zero address.
        ASSERT_TRUE(a.get_friend_device_address(1, learnt));
        EXPECT_EQ(learnt, device_address{});
        EXPECT_TRUE(log.has("Unable to get friend number 1 virtual bluetooth MAC address")) << log.text();
        held.unlock();

        saddress found{};
        // Needs the device address learnt in the refresh above: the list itself began with IP
        // addresses and ports only.
        EXPECT_TRUE(a.get_friend_address_by_device_address(b.own_device_address, found));
        EXPECT_TRUE(same(found, mapped("127.0.0.1", 35690)));

        // Without blocking: B refreshes on the loop and answers there.
        common::event answered;
        std::optional<saddress> by_b;
        // The address is copied inside the callback, and the event is set last, so by_b is
        // complete when the wait returns. B has not refreshed yet, which is why the answer needs
        // waiting for, unlike the one below.
        b.get_friend_address_async(a.own_device_address, [&](const saddress *address) {
            if (address) {
                by_b = *address;
            }
            answered.set();
        });
        answered.wait();
        ASSERT_TRUE(by_b);
        EXPECT_TRUE(same(*by_b, mapped("127.0.0.1", 35689)));
        // Refreshed: an unknown address is answered at once, with nothing.
        bool none = false;
        b.get_friend_address_async(device_address{9, 9, 9, 9, 9, 9}, [&](const saddress *address) { none = !address; });
        EXPECT_TRUE(none);
    });
}

// A peer outside the friend list gets a bounded rate of replies, each many times its query, and
// malformed queries a bounded rate of log lines; a friend's own socket is answered every time,
// another port of its host like a stranger, and strangers that connect in join the friend list
// only up to their limit.
TEST(bt_midman, strangers_get_bounded_replies_log_lines_and_places) {
    in_private_network([] {
        captured_log log;
        // Sockets asking A: on another loopback address, on the friend's socket, and on
        // another port of the friend's address.
        auto asker_on = [](const char *address, std::uint16_t port = 0) {
            // Port 0 lets the system pick a free one, which makes the socket a stranger even on
            // the friend's address.
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in own{};
            own.sin_family = AF_INET;
            own.sin_port = htons(port);
            inet_pton(AF_INET, address, &own.sin_addr);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof(own)), 0);
            // One quiet second ends a receive; that is how flood learns that no more replies are
            // coming.
            const timeval quiet{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof(quiet));
            return fd;
        };
        // Bound to exactly the address and port configured as A's friend, so its queries count as
        // the friend's.
        const int known = asker_on("127.0.0.1", 35690);
        config::state conf_a = netplay(1, 35689);
        conf_a.friends = {{"127.0.0.1", 35690}};
        midman_inet a(conf_a);
        drain_loop();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(35689);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // Sends the datagram `count` times, one every 100 us, and counts the replies that come
        // back until `expected` came or a second passes without one; the seconds it all took.
        auto flood = [&](int fd, const std::vector<std::uint8_t> &datagram, int count, int &replies,
                         int expected = -1) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; i++) {
                ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            char reply[512];
            replies = 0;
            while (replies != expected && ::recv(fd, reply, sizeof(reply), 0) > 0) {
                replies++;
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // Four bytes of header and then the opcode.
        const std::vector<std::uint8_t> name_query = {1, 2, 3, 4, query_device_name};
        const int stranger = asker_on("127.0.0.2");
        int replies = 0;
        double seconds = flood(stranger, name_query, 1000, replies);
        EXPECT_GE(replies, 64);
        // Allows 64 replies at once and 64 more for each second, with one to spare for rounding: a
        // flood of 1.25 seconds may bring 64 + 80 + 1 = 145 of the 1000.
        EXPECT_LE(replies, 64 + 64 * seconds + 1) << seconds << " s";
        // 200 queries are more than a stranger's 64 at once, so full replies show that the friend
        // is not held to that limit. Stopping at 200 saves the quiet second.
        flood(known, name_query, 200, replies, 200);
        EXPECT_EQ(replies, 200);
        // Same address as the friend, another port: the limit must go by the pair and not by the
        // host alone.
        const int beside = asker_on("127.0.0.1");
        seconds = flood(beside, name_query, 1000, replies);
        EXPECT_LE(replies, 64 + 64 * seconds + 1) << "another port of the friend's address is a stranger";
        ::close(beside);

        // 300 queries of an unknown opcode: 8 lines, the last of which says the rest are counted.
        flood(stranger, {1, 2, 3, 4, 9}, 300, replies);
        EXPECT_EQ(replies, 0);
        // Queries are taken in the order they arrive, so once the friend has its reply the 300
        // before it have been handled and the log can be counted.
        flood(known, name_query, 1, replies, 1);
        EXPECT_EQ(log.count("Unhandeled query opcode: 9"), 8) << log.text();
        // This longer line contains the text counted above, so it is one of the 8 and not a ninth.
        EXPECT_EQ(log.count("Unhandeled query opcode: 9 (further ones are counted, not logged)"), 1) << log.text();
        ::close(stranger);
        ::close(known);

        // Strangers join up to their limit; one already known is not counted again.
        for (int i = 0; i < 40; i++) {
            a.add_stranger(mapped(("10.0.0." + std::to_string(1 + i % 36)).c_str(), 35689));
        }
        EXPECT_EQ(a.friends_snapshot().size(), 1 + max_strangers);
    });
}

// Suspending and resuming are each called twice, since a second call must change nothing. A
// queries socket opened twice would fail on its own port and log "Can't bind", which is looked for
// at the end.
TEST(bt_midman, suspend_closes_the_queries_socket_and_resume_opens_it_once) {
    in_private_network([] {
        captured_log log;
        midman_inet mm(netplay(1));
        drain_loop();
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // 300 ms without a reply count as no answer; without the limit the check during suspension
        // would block for good.
        timeval wait{0, 300000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(35689);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Sends one query and tells whether a reply of the full 13 bytes came back, so a shorter
        // one counts as no answer too.
        auto answered = [&] {
            const std::uint8_t request[] = {1, 0, 0, 0, 1};
            ::sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
            std::uint8_t reply[64];
            return ::recv(fd, reply, sizeof(reply), 0) == 13;
        };
        EXPECT_TRUE(answered());
        mm.suspend();
        mm.suspend();
        // The socket is closed on the loop, so the query has to wait until that has been done.
        drain_loop();
        EXPECT_TRUE(mm.is_suspended());
        EXPECT_FALSE(answered());
        mm.resume();
        mm.resume();
        drain_loop();
        EXPECT_FALSE(mm.is_suspended());
        EXPECT_TRUE(answered());
        EXPECT_EQ(log.count("Can't bind"), 0) << log.text();
        ::close(fd);
    });
}

namespace {

// Returns what the command printed and, if asked, its exit status, or -1 if a signal ended it. The
// output is read to its end before pclose, so a command that prints much is not stuck on a full
// pipe.
std::string run_command(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    const int rc = pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

bool have_tool(const std::string &name) {
    int status = 0;
    // "command -v" is built into the shell, and popen runs its command through one; no program is
    // started just to look for another.
    run_command("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// What upnpc lists: "PROTOCOL EXTERNAL->CLIENT:INTERNAL" per mapping, in its order.
std::set<std::string> listed_mappings() {
    std::set<std::string> found;
    std::istringstream in(run_command("upnpc -l 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        // A mapping's line has both an arrow and a quoted description; other lines that upnpc
        // prints are skipped.
        if (line.find("->") == std::string::npos || line.find('\'') == std::string::npos) {
            continue;
        }
        std::istringstream fields(line);
        std::string index;
        std::string protocol;
        std::string mapping;
        fields >> index >> protocol >> mapping;
        found.insert(protocol + " " + mapping);
    }
    return found;
}

// Lists until the gateway shows the mappings (additions run on the UPnP worker), for a while.
std::set<std::string> mappings_once(const std::set<std::string> &wanted) {
    std::set<std::string> listed;
    // Up to 20 listings, 100 ms apart. The last one is returned whether it matches or not, so a
    // failed comparison prints what the gateway really had.
    for (int i = 0; i < 20; i++) {
        listed = listed_mappings();
        if (listed == wanted) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return listed;
}

// Tries a TCP connection on loopback, which succeeds once something listens there.
bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Starts miniupnpd for this namespace: loopback carries the discovery, a veth pair stands for
// the gateway's outside. Its pid, or -1 when the namespace cannot have the devices or firewall.
pid_t start_gateway(const std::filesystem::path &dir) {
    const std::string conf = (dir / "miniupnpd.conf").string();
    const std::string rules = (dir / "miniupnpd.nft").string();
    // The rules at the end apply in order: loopback clients may map any port, and everyone else is
    // refused. The external address is given outright, while v0 itself carries 10.9.9.1.
    test::write_text_file(conf, "ext_ifname=v0\next_ip=1.2.3.4\nlistening_ip=lo\nport=5555\nenable_upnp=yes\n"
                                "enable_natpmp=no\nsecure_mode=no\nsystem_uptime=yes\n"
                                "allow 0-65535 127.0.0.0/8 0-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
    // The base chains jump into empty miniupnpd chains, which the daemon fills with its own rules.
    // They have to exist before it starts, so the file is loaded in the command below.
    test::write_text_file(rules,
        "table inet filter {\n"
        "  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }\n"
        "  chain miniupnpd { }\n"
        "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
        "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
        "  chain prerouting_miniupnpd { }\n"
        "  chain postrouting_miniupnpd { }\n"
        "}\n");
    int status = 0;
    // UPnP discovery is multicast to a 239 address, so loopback needs multicast switched on and a
    // route for it. The steps are chained with &&: the first that fails gives a non-zero status
    // and no daemon is started.
    run_command("(ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo && "
                "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
                "ip addr add 10.9.9.1/24 dev v0 && nft -f '" + rules + "') >/dev/null 2>&1",
        &status);
    if (status != 0) {
        return -1;
    }
    const pid_t daemon = fork();
    if (daemon == 0) {
        // Has the kernel kill the daemon when its parent ends, so a test that crashes before its
        // own kill leaves none running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int log_fd = ::open((dir / "miniupnpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        const std::string pid_file = (dir / "miniupnpd.pid").string();
        // -d keeps the daemon in the foreground, so the pid from fork stays its pid and the test
        // can signal it and wait for it.
        execlp("miniupnpd", "miniupnpd", "-f", conf.c_str(), "-P", pid_file.c_str(), "-d", static_cast<char *>(nullptr));
        // Reached only if the program could not be started. _exit leaves the child without running
        // the exit handlers or flushing the buffers it shares by copy with the test process.
        _exit(127);
    }
    // Waits up to ten seconds for the daemon's HTTP port.
    for (int i = 0; i < 500 && !port_open(5555); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The discovery socket opens after the HTTP port.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return daemon;
}

}  // namespace

// Runs against a real gateway daemon and reads the mappings back with upnpc, so it checks what the
// gateway holds and not just what the middle man believes.
TEST(bt_midman, claimed_ports_are_mapped_on_the_gateway_in_mode_3_only) {
    for (const char *tool : {"miniupnpd", "upnpc", "nft", "ip"}) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/install_deps.sh installs it)";
        }
    }
    in_private_network([] {
        const pid_t gateway = start_gateway(test::private_network_folder());
        if (gateway < 0) {
            GTEST_SKIP() << "the private network cannot have the gateway's devices and firewall here";
        }
        captured_log log;
        // The queries port is mapped over UDP to the same number inside. Bluetooth port 5 is
        // mapped over TCP as 15000 + 5 - 1 = 15004.
        const std::string queries = "UDP 35689->127.0.0.1:35689";
        const std::string bt_port_5 = "TCP 15004->127.0.0.1:15004";
        {
            config::state conf = netplay(3);
            conf.enable_upnp = true;
            midman_inet mm(conf);
            // The server's name is resolved on libuv's workers; its family decides the mapping.
            for (int i = 0; i < 5000 && !mm.should_map_ports(); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            drain_loop();
            EXPECT_TRUE(mm.should_map_ports());
            // This mapping is there before any port is claimed: it belongs to the middle man
            // itself.
            EXPECT_EQ(mappings_once({queries}), (std::set<std::string>{queries})) << log.text();
            mm.claim_port(5);
            // A second reference, so that the first release must leave the mapping in place and
            // the second must remove it.
            mm.add_port_reference(5);
            EXPECT_TRUE(mm.port_mapped(5));
            EXPECT_EQ(mappings_once({queries, bt_port_5}), (std::set<std::string>{queries, bt_port_5}));
            mm.release_port(5);
            EXPECT_TRUE(mm.port_mapped(5));
            EXPECT_EQ(listed_mappings(), (std::set<std::string>{queries, bt_port_5})) << "one reference is left";
            mm.release_port(5);
            EXPECT_FALSE(mm.port_mapped(5));
            // Listed once, without retrying: the removal has to be complete when release_port
            // returns, whereas additions may take a while.
            EXPECT_EQ(listed_mappings(), (std::set<std::string>{queries}));
            // Left claimed on purpose, so the destructor has a Bluetooth port's mapping to remove
            // as well as that of the queries port.
            mm.claim_port(6);
            EXPECT_EQ(mappings_once({queries, "TCP 15005->127.0.0.1:15005"}),
                (std::set<std::string>{queries, "TCP 15005->127.0.0.1:15005"}));
        }
        EXPECT_TRUE(listed_mappings().empty()) << "the middle man's end removes its mappings";

        // No other mode asks for a mapping, with UPnP enabled all the same.
        for (const std::uint32_t mode : {0u, 1u, 2u}) {
            config::state conf = netplay(mode);
            conf.enable_upnp = true;
            midman_inet mm(conf);
            drain_loop();
            mm.claim_port(7);
            EXPECT_FALSE(mm.port_mapped(7)) << "mode " << mode;
        }
        // Shut down before the last listing, so no UPnP work still under way can add a mapping
        // after the check.
        common::upnp::shutdown();
        EXPECT_TRUE(listed_mappings().empty());
        // 15006 is what port 7 would have been mapped to: 15000 + 7 - 1.
        EXPECT_EQ(log.count("mapped port 15006"), 0) << log.text();
        kill(gateway, SIGTERM);
        // Reaps the daemon, so it has really ended before the namespace is left.
        waitpid(gateway, nullptr, 0);
    });
}
