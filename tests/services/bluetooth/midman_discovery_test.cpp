// How the middle man learns of peers: from the central matching server (a Python server
// written from the protocol's byte tables, matching_server.py, on the fixed port inside a
// private network namespace) and from LAN discovery (a fake list of discovered peers merged
// into the friend list).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/event.h"
#include "config/state.h"
#include "looper/looper.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "private_network.h"
#include "python_peer.h"
#include "support/captured_log.h"
#include "support/loopback.h"
#include "support/memory_bound.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::epoc::socket::saddress;
using ulmaro::test::captured_log;
using ulmaro::test::in_private_network;
using ulmaro::test::on_loop;
using ulmaro::test::python_peer;

namespace {

// Mode 1 takes the friends from the configuration, mode 2 looks on the LAN and mode 3 asks the
// matching server, which is looked for on loopback here. UPnP is off, so no case here tries to map
// ports.
config::state netplay(std::uint32_t mode) {
    config::state conf;
    conf.btnet_discovery_mode = mode;
    conf.bt_central_server_url = "127.0.0.1";
    conf.enable_upnp = false;
    return conf;
}

// Gives an IPv4 address as ::ffff:a.b.c.d, the form in which the friend list holds it. The two FF
// bytes stand at 10 and 11 and the IPv4 bytes at 12 to 15; the rest stays zero from the
// initialiser, which same() relies on.
saddress mapped(const char *ipv4, std::uint32_t port) {
    saddress a{epoc::socket::family_inet6, port, {}};
    a.user_data[10] = 0xFF;
    a.user_data[11] = 0xFF;
    inet_pton(AF_INET, ipv4, a.user_data + 12);
    return a;
}

saddress ipv6(const char *text, std::uint32_t port) {
    saddress a{epoc::socket::family_inet6, port, {}};
    inet_pton(AF_INET6, text, a.user_data);
    return a;
}

// Compares the raw bytes, so family, port and the whole of user_data have to agree. One stray byte
// after the address makes two equal hosts differ.
bool same(const saddress &a, const saddress &b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string describe(const saddress &a) {
    char text[64] = {};
    inet_ntop(AF_INET6, a.user_data, text, sizeof(text));
    return std::string(text) + " port " + std::to_string(a.port);
}

// Keeps what one inquiry was told. The callbacks may come on another thread than the test's, hence
// the lock; order writes 's' for a stranger and 'e' for the end, so "sse" shows that both
// strangers came before the end.
struct recording_observer final : inet_stranger_call_observer {
    void on_stranger_call(const saddress &address, std::uint32_t index) override {
        const std::lock_guard guard(m);
        strangers.emplace_back(address, index);
        order.push_back('s');
    }
    void on_no_more_strangers() override {
        const std::lock_guard guard(m);
        order.push_back('e');
        ended.notify_all();
    }
    // The predicate looks at the recorded order, so an end told before the wait began still
    // counts. After 30 seconds without one the result is false and the test fails instead of
    // hanging.
    bool wait_for_end() {
        std::unique_lock guard(m);
        return ended.wait_for(guard, std::chrono::seconds(30), [&] { return order.find('e') != std::string::npos; });
    }
    std::mutex m;
    std::condition_variable ended;
    std::vector<std::pair<saddress, std::uint32_t>> strangers;
    std::string order;
};

}  // namespace

TEST(bt_matching, the_client_logs_in_answers_keep_alives_and_reads_player_lists_as_they_come) {
    in_private_network([] {
        captured_log log;
        const std::string v6_a(32, '0');
        const std::string v6_b = "20010db8000000000000000000000002";
        python_peer server("matching_server.py",
            "--greeting 0b000b01"
            // Split inside the second entry.
            " --response 050201c0a80102020a00'|'00038b6a"
            // IPv6 entries with and without a port.
            " --response 050200" + v6_a.substr(0, 30) + "0103" + v6_b + "1234" +
            // No players, then a list that comes while no inquiry waits.
            " --response 0500050101c0a80109");
        ASSERT_EQ(server.first_line, "listening\n");
        {
            config::state conf = netplay(3);
            conf.btnet_password = "room-secret";
            midman_inet mm(conf);
            // 09 is the login opcode and 0B the room's length: "room-secret" has 11 bytes, which
            // follow in hex.
            EXPECT_EQ(server.read_line(), "login 090b" + std::string("726f6f6d2d736563726574"));

            recording_observer first;
            mm.add_stranger_call_observer(&first);
            ASSERT_TRUE(first.wait_for_end());
            ASSERT_EQ(first.order, "sse");
            // An entry without a port gets the default 35689.
            EXPECT_TRUE(same(first.strangers[0].first, mapped("192.168.1.2", 35689)))
                << describe(first.strangers[0].first);
            EXPECT_TRUE(same(first.strangers[1].first, mapped("10.0.0.3", 35690)))
                << describe(first.strangers[1].first);
            // The observer is a local handed over by pointer, so it is withdrawn before the next
            // inquiry starts and before it goes out of scope.
            mm.remove_stranger_call_observer(&first);

            recording_observer second;
            mm.add_stranger_call_observer(&second);
            ASSERT_TRUE(second.wait_for_end());
            ASSERT_EQ(second.order, "sse");
            EXPECT_TRUE(same(second.strangers[0].first, ipv6("::1", 35689))) << describe(second.strangers[0].first);
            EXPECT_TRUE(same(second.strangers[1].first, ipv6("2001:db8::2", 0x1234)))
                << describe(second.strangers[1].first);
            // Indexes run on across inquiries: the first list took 0 and 1, ::1 took 2, and this
            // peer takes 3.
            EXPECT_EQ(second.strangers[1].second, 3u);
            mm.remove_stranger_call_observer(&second);

            recording_observer third;
            mm.add_stranger_call_observer(&third);
            ASSERT_TRUE(third.wait_for_end());
            EXPECT_EQ(third.order, "e") << "no players end the pass at once";
            // The unasked list follows the empty one in the same reply. An empty task run on the
            // loop lets the handling of that reply finish before the friend list is inspected.
            on_loop([] {});
            for (const midman_inet::friend_info &known : mm.friends_snapshot()) {
                EXPECT_FALSE(same(known.address, mapped("192.168.1.9", 35689))) << "a list nobody waits for is dropped";
            }
            // Two peers from each of the first two lists; the empty list and the dropped one add
            // none.
            EXPECT_EQ(mm.friends_snapshot().size(), 4u);
        }
        // Comes after the middle man's scope has closed, since its destruction is what sends the
        // logout counted below.
        server.finish();
        // One answer to two keep-alives: 0B and the client's port, 8B69 being 35689.
        EXPECT_EQ(server.with_prefix("keepalive "), std::vector<std::string>{"0b8b69"});
        // One request for each of the three observers.
        EXPECT_EQ(server.with_prefix("requests "), std::vector<std::string>{"3"});
        EXPECT_EQ(server.with_prefix("logout"), std::vector<std::string>{""});
        EXPECT_EQ(log.count("room-secret"), 0) << "the room is never logged";
    });
}

// The login gives the room's length in one byte: a room of 255 bytes goes whole, a longer one
// is refused before anything is sent (the server would take its first bytes for the room and
// the rest for requests), and the connection closes without a logout.
TEST(bt_matching, a_room_longer_than_its_length_byte_is_refused_before_the_login) {
    in_private_network([] {
        // 255 is the largest length one byte holds. Cut to a byte, 256 would announce 0 and 300
        // would announce 44.
        for (const std::size_t size : {std::size_t{255}, std::size_t{256}, std::size_t{300}}) {
            SCOPED_TRACE(size);
            captured_log log;
            python_peer server("matching_server.py", "");
            ASSERT_EQ(server.first_line, "listening\n");
            std::string room(size, 'r');
            // A last byte unlike the others makes a room that lost its end or was shifted show up
            // in the comparison.
            room.back() = 'z';
            {
                config::state conf = netplay(3);
                conf.btnet_password = room;
                midman_inet mm(conf);
                if (size <= max_room_name_size) {
                    std::string hex;
                    for (const char c : room) {
                        hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
                    }
                    // For 255 bytes the line is "login 09ff" followed by 510 hex digits.
                    EXPECT_EQ(server.read_line(), fmt::format("login 09{:02x}", size) + hex);
                } else {
                    // The server's login line carries no bytes, as the connection ends before the
                    // client has written any.
                    EXPECT_EQ(server.read_line(), "login ") << "nothing is sent";
                    EXPECT_EQ(log.count("The netplay room name is " + std::to_string(size) + " bytes"), 1) << log.text();
                }
            }
            server.finish();
            EXPECT_EQ(server.with_prefix("requests "), std::vector<std::string>{"0"});
            EXPECT_EQ(server.with_prefix("logout").size(), size <= max_room_name_size ? 1u : 0u);
            EXPECT_EQ(log.count(room), 0) << "the room is never logged";
        }
    });
}

// Runs in mode 1 and hands the replies to the handler directly, so no server is needed. Each bad
// reply is followed by a good one; the good one must be read from its own first byte, which fails
// if anything of the bad one is left in the buffer.
TEST(bt_matching, a_bad_reply_empties_the_buffer_and_the_next_one_is_read_afresh) {
    in_private_network([] {
        captured_log log;
        midman_inet mm(netplay(1));
        struct bad_case {
            const char *label;
            std::vector<std::uint8_t> reply;
            const char *error;
        };
        // 2424 pairs of 0B 00, the keep-alive that asks for no answer. Each pair is well formed by
        // itself, so what remains to object to is the length of 4848 bytes.
        std::vector<std::uint8_t> oversized;
        for (std::size_t i = 0; i < 2424; i++) {
            oversized.insert(oversized.end(), {0x0B, 0x00});
        }
        ASSERT_EQ(oversized.size(), 4848u);
        const bad_case cases[] = {
            {"invalid type", {0x05, 0x02, 0x01, 1, 2, 3, 4, 0x09, 0, 0}, "Player list from the matching server has invalid address type 9"},
            {"unknown opcode", {0x07, 0x00, 0x05}, "Matching server sent unknown opcode 7"},
            {"oversized", oversized, "Matching server sent an oversized reply"},
        };
        for (const bad_case &c : cases) {
            log.clear();
            recording_observer seeker;
            mm.add_stranger_call_observer(&seeker);
            const std::vector<std::uint8_t> good = {0x05, 0x01, 0x01, 10, 0, 0, 7};
            // Both replies go in within one loop task, so nothing else on the loop comes between
            // them, and the inquiry that was just started gets the good list.
            on_loop([&] {
                mm.handle_matching_server_reply(c.reply.data(), c.reply.size());
                mm.handle_matching_server_reply(good.data(), good.size());
            });
            ASSERT_TRUE(seeker.wait_for_end()) << c.label;
            EXPECT_TRUE(log.has(c.error)) << c.label << ": " << log.text();
            ASSERT_EQ(seeker.strangers.size(), 1u) << c.label;
            EXPECT_TRUE(same(seeker.strangers[0].first, mapped("10.0.0.7", 35689))) << c.label;
            mm.remove_stranger_call_observer(&seeker);
        }
    });
}

namespace {

// The test replaces the list from its own thread while the discovery may be reading it on the
// loop, so both sides take the lock and peers() gives out a copy.
struct fake_lan final : lan_peer_source {
    std::vector<lan_peer> peers() override {
        const std::lock_guard guard(m);
        return known;
    }
    void set(std::vector<lan_peer> now) {
        const std::lock_guard guard(m);
        known = std::move(now);
    }
    std::mutex m;
    std::vector<lan_peer> known;
};

lan_peer lan(int n) {
    lan_peer p;
    p.address = saddress{epoc::socket::family_inet, static_cast<std::uint32_t>(40000 + n), {}};
    const std::uint32_t ip = 0x0A000000u + static_cast<std::uint32_t>(n);
    std::memcpy(p.address.user_data, &ip, 4);
    p.device_record = {0xBB, 0, 0, 0, 0, static_cast<std::uint8_t>(n), 0xEE, 0xFF};
    return p;
}

std::vector<lan_peer> lan_range(int from, int to) {
    std::vector<lan_peer> out;
    for (int n = from; n <= to; n++) {
        out.push_back(lan(n));
    }
    return out;
}

}  // namespace

TEST(bt_lan, peers_fill_ten_slots_and_a_vanished_peers_slot_is_reused) {
    in_private_network([] {
        midman_inet mm(netplay(2));
        // Lets work already posted to the loop run before the factory is replaced from this
        // thread.
        on_loop([] {});
        fake_lan *source = nullptr;
        std::string room;
        // The replacement notes the room and port it is called with and keeps a plain pointer to
        // the source. The middle man owns the source, so the pointer is good only while the middle
        // man holds on to it.
        mm.make_lan_discovery = [&](const device_address &, const std::string &r, std::uint16_t port,
                                    std::function<void()>) -> std::unique_ptr<lan_peer_source> {
            room = r + " " + std::to_string(port);
            auto made = std::make_unique<fake_lan>();
            source = made.get();
            return made;
        };
        on_loop([&] { mm.setup_lan_discovery(); });
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(room, " 35689");
        // Eleven peers for ten slots, so the last one has to be turned away.
        source->set(lan_range(1, 11));

        // An inquiry's call merges what the discovery knows: each peer is told once.
        recording_observer seeker;
        mm.add_stranger_call_observer(&seeker);
        ASSERT_TRUE(seeker.wait_for_end());
        mm.remove_stranger_call_observer(&seeker);
        ASSERT_EQ(seeker.strangers.size(), 10u);
        for (std::uint32_t i = 0; i < 10; i++) {
            EXPECT_EQ(seeker.strangers[i].second, i);
            // The peers were given in the plain IPv4 family but are told in mapped IPv6 form, each
            // with its own port.
            EXPECT_TRUE(same(seeker.strangers[i].first, mapped(("10.0.0." + std::to_string(i + 1)).c_str(), 40001 + i)))
                << describe(seeker.strangers[i].first);
        }
        EXPECT_EQ(mm.friends_snapshot().size(), 10u) << "the eleventh peer finds no slot";

        // Peer 3 goes, peer 12 comes: it takes the freed slot.
        std::vector<lan_peer> now = lan_range(1, 10);
        // Peers count from 1 and the vector from 0, so begin() + 2 is peer 3, which held slot 2.
        now.erase(now.begin() + 2);
        now.push_back(lan(12));
        source->set(now);
        // Merges the new list directly, without an inquiry, in one task on the loop. When it
        // returns the snapshot can be compared.
        on_loop([&] { mm.run_lan_discovery(); });
        const auto friends = mm.friends_snapshot();
        ASSERT_EQ(friends.size(), 10u);
        EXPECT_TRUE(same(friends[2].address, mapped("10.0.0.12", 40012))) << describe(friends[2].address);
        EXPECT_EQ(friends[2].virtual_address, (device_address{0xBB, 0, 0, 0, 0, 12}));
        saddress found{};
        EXPECT_TRUE(mm.get_friend_address_by_device_address(device_address{0xBB, 0, 0, 0, 0, 12}, found));
        EXPECT_TRUE(same(found, friends[2].address));
        // Peer 3 must no longer be found by its device address once its slot belongs to peer 12,
        // while peer 10, in a slot behind the reused one, keeps its own.
        EXPECT_FALSE(mm.get_friend_address_by_device_address(device_address{0xBB, 0, 0, 0, 0, 3}, found));
        EXPECT_TRUE(mm.get_friend_address_by_device_address(device_address{0xBB, 0, 0, 0, 0, 10}, found));
        EXPECT_TRUE(same(found, mapped("10.0.0.10", 40010)));
    });
}

namespace {

// A matching server of the test's own on the fixed port: it accepts the client and then only
// writes, reading nothing until the test asks; its receive buffer is small, so the client's
// writes back up soon.
struct silent_server {
    // Leaves the outcome in bound, because a constructor cannot use the fatal ASSERT macros; the
    // test checks it before going on.
    silent_server() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        const int small = 4096;
        // Set on the listener before it listens, since an accepted socket takes its buffer size
        // from there.
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(matching_server_port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0 && ::listen(listener, 1) == 0;
        this->listener = listener;
    }
    ~silent_server() {
        ::close(listener);
        if (client >= 0) {
            ::close(client);
        }
    }
    // Blocks until the client connects, which the kernel completes through the backlog even before
    // this call.
    bool accept_client() {
        client = ::accept(listener, nullptr, nullptr);
        return client >= 0;
    }
    // Whatever has arrived, without waiting.
    std::vector<std::uint8_t> read_waiting() {
        std::vector<std::uint8_t> got;
        std::uint8_t chunk[65536];
        ssize_t n = 0;
        // Ends when nothing is waiting (-1) and also when the client has closed (0), so an empty
        // result does not tell the two apart.
        while ((n = ::recv(client, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0) {
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }
    int listener = -1;
    int client = -1;
    bool bound = false;
};

}  // namespace

// The server pings as fast as the client takes the pings and reads nothing: the client answers
// while its answers go out, then owes one answer and queues no more, so its memory stays where
// it was. Once the server reads, the owed answer arrives and the next ping is answered again.
TEST(bt_matching, a_server_that_pings_and_never_reads_is_owed_one_answer) {
    in_private_network([] {
        silent_server server;
        ASSERT_TRUE(server.bound);
        config::state conf = netplay(3);
        // A port whose two bytes differ, so each answer reads 0B 12 34 and a shifted or swapped
        // one is noticed.
        conf.internet_bluetooth_port = 0x1234;
        midman_inet mm(conf);
        ASSERT_TRUE(server.accept_client());
        // Resets the kernel's high-water mark, so that the VmHWM read later covers this test and
        // not an earlier, larger one.
        test::memory_bound_detail::reset_resident_peak();
        const std::uint64_t before = test::memory_bound_detail::status_bytes("VmRSS");
        // Two million pings (4 MB), each asking for an answer, or three seconds of them.
        std::vector<std::uint8_t> pings(64 * 1024);
        for (std::size_t i = 0; i < pings.size(); i += 2) {
            pings[i] = 0x0B;
            pings[i + 1] = 0x01;
        }
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::size_t sent = 0;
        while (sent < 4'000'000 && std::chrono::steady_clock::now() < stop) {
            // Does not block: when the client's side is full the loop sleeps a millisecond and
            // looks at the clock again, so the three seconds hold even if the client stops
            // reading.
            const ssize_t n = ::send(server.client, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // More than a megabyte taken shows that the client went on reading pings after its own
        // answers were stuck.
        ASSERT_GT(sent, 1'000'000u) << "the client reads the pings";
        std::size_t unsent = 0;
        // Gives the backlog about two seconds to show, asking on the loop, where the connection is
        // handled.
        for (int i = 0; i < 200 && unsent == 0; i++) {
            on_loop([&] { unsent = mm.matching_unsent(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::uint64_t peak = test::memory_bound_detail::status_bytes("VmHWM");
        // The minimum keeps the unsigned difference from wrapping when the peak reads lower than
        // the first value; growth is then 0.
        const std::uint64_t growth = peak - std::min(before, peak);
        EXPECT_GT(unsent, 0u) << "the answers backed up";
        // One answer has three bytes, so a larger backlog would mean a second one was queued.
        EXPECT_LE(unsent, 3u) << "one answer is owed, no more";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers keep freed memory and shadow of their own: there the backlog tells.
        EXPECT_LT(growth, 16u << 20) << "resident memory grew by " << (growth >> 20) << " MiB";
#endif
        (void)growth;

        // The server reads: the login, then answers only, the owed one last.
        std::vector<std::uint8_t> got;
        for (int i = 0; i < 500; i++) {
            const std::vector<std::uint8_t> more = server.read_waiting();
            got.insert(got.end(), more.begin(), more.end());
            std::size_t left = 1;
            on_loop([&] { left = mm.matching_unsent(); });
            // Both conditions are needed: with nothing left unsent, bytes may still have been on
            // their way in this round, so the loop goes on until a round brings none.
            if (left == 0 && more.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], 0x09) << "the login";
        // The login is its opcode, a length byte and the room, so the answers begin two bytes plus
        // that length in: a four-byte room would put them at 6.
        const std::size_t answers_at = 2 + got[1];
        // Whole answers only: a remainder would mean that one was cut or mixed with another when
        // the socket filled up.
        ASSERT_EQ((got.size() - answers_at) % 3, 0u);
        for (std::size_t at = answers_at; at < got.size(); at += 3) {
            ASSERT_EQ(got[at], 0x0B);
            ASSERT_EQ(got[at + 1], 0x12);
            ASSERT_EQ(got[at + 2], 0x34);
        }
        // Each ping has two bytes, so sent / 2 is the number of pings, and there must be fewer
        // answers than that.
        EXPECT_LT((got.size() - answers_at) / 3, sent / 2) << "pings that came while an answer was owed got none";

        const std::uint8_t ping[] = {0x0B, 0x01};
        ASSERT_EQ(::send(server.client, ping, sizeof(ping), MSG_NOSIGNAL), 2);
        std::vector<std::uint8_t> answer;
        // Collects until the three bytes are there, for some two seconds, as TCP may deliver them
        // in pieces.
        for (int i = 0; i < 2000 && answer.size() < 3; i++) {
            const std::vector<std::uint8_t> more = server.read_waiting();
            answer.insert(answer.end(), more.begin(), more.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x0B, 0x12, 0x34})) << "answered again once nothing is owed";
    });
}
