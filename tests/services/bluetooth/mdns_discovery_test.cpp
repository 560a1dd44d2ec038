// LAN discovery on a real network: each case runs in a private network namespace
// (private_network.h) with a veth pair as its LAN, so port 5353 is ours and nothing leaves the
// machine. The peers are other discovery objects, dig as a legacy resolver, zeroconf as a real
// mDNS browser, plain sockets, and a second namespace whose sender sits outside our subnet.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mdns_test_support.h"
#include "private_network.h"
#include "services/bluetooth/protocols/mdns_discovery.h"
#include "services/bluetooth/protocols/mdns_discovery_impl.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "support/captured_log.h"
#include "support/command_output.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::test::in_private_network;
namespace peer_msg = ulmaro::test::mdns;

namespace {

const device_address address_a{0x02, 0x00, 0x00, 0x00, 0x00, 0xA1};
const device_address address_b{0x02, 0x00, 0x00, 0x00, 0x00, 0xB2};

// The LAN: v0 holds 10.9.0.1/24 here; its peer v1 is up and may be moved to another namespace.
bool make_lan() {
    return std::system("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 dev v0 && "
                       "ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0") == 0;
}

#define REQUIRE_LAN()                                                                       \
    if (!make_lan()) {                                                                      \
        GTEST_SKIP() << "the private network cannot have a veth pair here";                 \
    }

struct test_loop {
    test_loop() { uv_loop_init(&loop); }
    ~test_loop() {
        // Let the closed handles' callbacks free them.
        uv_run(&loop, UV_RUN_NOWAIT);
        uv_run(&loop, UV_RUN_NOWAIT);
        uv_loop_close(&loop);
    }

    // Runs the loop until the condition holds; false when it did not within the limit, which
    // only keeps a broken case from hanging.
    template <typename F>
    bool run_until(F &&done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            uv_run(&loop, UV_RUN_NOWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Runs the loop while a command runs on another thread; gives its output.
    std::string run_command(const std::string &command) {
        std::atomic<bool> finished{false};
        std::string output;
        std::thread runner([&] {
            output = test::command_output(command);
            finished = true;
        });
        run_until([&] { return finished.load(); }, std::chrono::seconds(60));
        runner.join();
        return output;
    }

    uv_loop_t loop{};
};

bool lists(const mdns_discovery &discovery, const device_address &address) {
    for (const discovered_peer &peer : discovery.discovered_peers()) {
        if (peer.device_address == address) {
            return true;
        }
    }
    return false;
}

std::uint32_t ipv4_of(const discovered_peer &peer) {
    std::uint32_t value = 0;
    std::memcpy(&value, peer.address.user_data, 4);
    return value;
}

std::string hex(const std::uint8_t *data, std::size_t size) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(digits, sizeof(digits), "%02x", data[i]);
        out += digits;
    }
    return out;
}

std::vector<std::uint8_t> from_hex(const std::string &text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string python_peer() {
    return std::string(ULMARO_SYSTEM_PYTHON) + " " +
        test::shell_quoted(std::string(ULMARO_SOURCE_DIR) + "/tests/services/bluetooth/mdns_peer.py");
}

std::string write_scratch(const std::string &name, const std::vector<std::uint8_t> &data) {
    const std::string path = (test::private_network_folder() / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

int plain_udp_socket(std::uint16_t port, bool reuse) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    if (reuse) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(mdns_discovery, two_instances_find_each_other_and_a_goodbye_drops_one) {
    in_private_network([] {
        REQUIRE_LAN();
        test_loop t;
        int changes_a = 0;
        mdns_discovery a(address_a, "room", 4001, [&] { changes_a++; }, &t.loop);
        auto b = std::make_unique<mdns_discovery>(address_b, "room", 4002, [] {}, &t.loop);
        ASSERT_TRUE(t.run_until([&] { return lists(a, address_b) && lists(*b, address_a); }));

        const auto peers = a.discovered_peers();
        ASSERT_EQ(peers.size(), 1u);
        EXPECT_EQ(peers[0].address.family, 0x800u);
        EXPECT_EQ(peers[0].address.port, 4002u);
        EXPECT_EQ(ipv4_of(peers[0]), 0x0A090001u);
        EXPECT_FALSE(lists(a, address_a));  // its own announcements come back and are ignored

        const int before = changes_a;
        b.reset();
        ASSERT_TRUE(t.run_until([&] { return a.discovered_peers().empty(); }));
        EXPECT_GT(changes_a, before);
        EXPECT_TRUE(a.get_impl().cache.instances.empty());
    });
}

TEST(mdns_discovery, dig_and_zeroconf_see_the_instance) {
    in_private_network([] {
        REQUIRE_LAN();
        test_loop t;
        mdns_discovery a(address_a, "btnet-password", 35689, [] {}, &t.loop);

        // dig sends from a port of its own: a legacy resolver gets its ID back and TTL 10. It
        // asks the device's address, since its connected socket would drop a unicast answer to
        // a question sent to the group.
        const std::string dig = t.run_command("dig -p 5353 @10.9.0.1 _ulmaro._udp.local PTR +tries=1 +time=3 2>&1");
        EXPECT_NE(dig.find("status: NOERROR"), std::string::npos) << dig;
        EXPECT_NE(dig.find("flags: qr aa; QUERY: 1, ANSWER: 4, AUTHORITY: 0, ADDITIONAL: 0"), std::string::npos) << dig;
        EXPECT_NE(dig.find("_ulmaro._udp.local.\t10\tIN\tPTR\tULMARO-0200000000a1._ulmaro._udp.local."),
            std::string::npos) << dig;
        EXPECT_NE(dig.find("ULMARO-0200000000a1.local. 10\tIN\tA\t10.9.0.1"), std::string::npos) << dig;

        const std::string browse = t.run_command(python_peer() + " browse --seconds 20 2>&1");
        const std::string room = hex(a.get_impl().names.room_digest.data(), 32);
        EXPECT_EQ(browse, "ULMARO-0200000000a1._ulmaro._udp.local. 35689 10.9.0.1 address=0200000000a1 room=" + room +
            " version=31\n");
    });
}

TEST(mdns_discovery, only_matching_queries_are_answered) {
    in_private_network([] {
        REQUIRE_LAN();
        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        const auto &names = a.get_impl().names;
        const int client = plain_udp_socket(0, false);
        ASSERT_GE(client, 0);
        fcntl(client, F_SETFL, O_NONBLOCK);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5353);
        to.sin_addr.s_addr = inet_addr("10.9.0.1");
        const auto send_with_id = [&](std::vector<std::uint8_t> message, std::uint16_t id) {
            message[0] = static_cast<std::uint8_t>(id >> 8);
            message[1] = static_cast<std::uint8_t>(id);
            sendto(client, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        };
        // The service asked for its TXT record, a name of nobody, and a response that carries
        // a matching question: none is answered.
        send_with_id(epoc::bt::mdns::build_query({{names.service_name, 16}}), 1);
        send_with_id(epoc::bt::mdns::build_query({{"nobody.local", 255}}), 2);
        auto response = epoc::bt::mdns::build_query({{names.service_name, 12}});
        response[2] = 0x84;
        send_with_id(response, 3);
        // Any case of the host name matches; the answer is the first datagram that comes back.
        send_with_id(epoc::bt::mdns::build_query({{"ulmaro-0200000000A1.LOCAL", 1}}), 4);
        std::uint8_t buffer[9000];
        ssize_t n = -1;
        ASSERT_TRUE(t.run_until([&] { return (n = recv(client, buffer, sizeof(buffer), 0)) > 0; }));
        const auto answer = epoc::bt::mdns::parse_message(buffer, static_cast<std::size_t>(n), 5353);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.id, 4);
        ASSERT_EQ(answer->questions.size(), 1u);
        EXPECT_EQ(answer->questions[0].question.name, "ulmaro-0200000000a1.local");
        ::close(client);
    });
}

TEST(mdns_discovery, start_announces_only_when_the_interfaces_changed) {
    in_private_network([] {
        REQUIRE_LAN();
        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        // A listener of the group on port 5353 beside the device.
        const int listener = plain_udp_socket(5353, true);
        ASSERT_GE(listener, 0);
        ip_mreq join{};
        join.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        join.imr_interface.s_addr = inet_addr("10.9.0.1");
        setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join));
        fcntl(listener, F_SETFL, O_NONBLOCK);
        std::uint8_t buffer[9000];
        const auto first_after_start = [&] {
            // What the device sent before (its set-up, the one-second tick) is read away first.
            t.run_until([&] { return a.get_impl().first_tick_done; });
            for (int round = 0; round < 3; round++) {
                uv_run(&t.loop, UV_RUN_NOWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                while (recv(listener, buffer, sizeof(buffer), 0) > 0) {
                }
            }
            a.start();
            ssize_t n = -1;
            EXPECT_TRUE(t.run_until([&] { return (n = recv(listener, buffer, sizeof(buffer), 0)) > 0; }));
            const auto m = epoc::bt::mdns::parse_message(buffer, n > 0 ? static_cast<std::size_t>(n) : 0, 5353);
            return m && m->header.is_response();
        };
        EXPECT_FALSE(first_after_start()) << "unchanged: the PTR query comes first";
        ASSERT_EQ(std::system("ip addr add 10.7.0.1/24 dev v0"), 0);
        EXPECT_TRUE(first_after_start()) << "a new interface: the announcement comes first";
        EXPECT_EQ(a.get_impl().interfaces.size(), 2u);
        ::close(listener);
    });
}

TEST(mdns_discovery, without_port_5353_the_device_only_looks) {
    in_private_network([] {
        REQUIRE_LAN();
        const int holder = plain_udp_socket(5353, false);
        ASSERT_GE(holder, 0);
        test::captured_log log;
        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        auto &impl = a.get_impl();
        EXPECT_TRUE(impl.not_discoverable);
        EXPECT_FALSE(impl.failed);
        EXPECT_EQ(log.count("mDNS can't bind port 5353 (address already in use), this device won't be discoverable"), 1)
            << log.text();

        // The holder of 5353 hears the device's query for the service, and no announcement.
        fcntl(holder, F_SETFL, O_NONBLOCK);
        std::uint8_t buffer[9000];
        bool heard_query = false;
        ASSERT_TRUE(t.run_until([&] {
            for (ssize_t n; (n = recv(holder, buffer, sizeof(buffer), 0)) > 0;) {
                const auto m = epoc::bt::mdns::parse_message(buffer, static_cast<std::size_t>(n), 5353);
                EXPECT_TRUE(m && !m->header.is_response());
                heard_query |= m && !m->questions.empty() && m->questions[0].question.name == "_ulmaro._udp.local";
            }
            return heard_query;
        }));

        // Asked directly from 5353, it stays silent; another device's answer is still applied.
        sockaddr_in own{};
        int length = sizeof(own);
        uv_udp_getsockname(impl.socket, reinterpret_cast<sockaddr *>(&own), &length);
        own.sin_addr.s_addr = inet_addr("10.9.0.1");
        const auto question = epoc::bt::mdns::build_query({{impl.names.instance_name_lower, 33}});
        sendto(holder, question.data(), question.size(), 0, reinterpret_cast<sockaddr *>(&own), sizeof(own));
        const auto peer = epoc::bt::mdns::make_local_names(address_b, "room", 4002);
        const auto answer = epoc::bt::mdns::build_response(peer, 0, {}, 120, false, {inet_addr("10.9.0.1"), 0});
        sendto(holder, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&own), sizeof(own));
        ASSERT_TRUE(t.run_until([&] { return lists(a, address_b); }));
        EXPECT_LT(recv(holder, buffer, sizeof(buffer), 0), 0);
        ::close(holder);
    });
}

TEST(mdns_discovery, a_host_with_only_loopback_fails_until_start_finds_a_network) {
    in_private_network([] {
        test::captured_log log;
        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        auto &impl = a.get_impl();
        EXPECT_TRUE(impl.failed);
        EXPECT_EQ(impl.socket, nullptr);
        EXPECT_TRUE(a.discovered_peers().empty());
        EXPECT_TRUE(log.has("mDNS interface lookup failed: network is down")) << log.text();

        REQUIRE_LAN();
        a.start();
        EXPECT_FALSE(impl.failed);
        EXPECT_NE(impl.socket, nullptr);
        ASSERT_EQ(impl.interfaces.size(), 1u);
        EXPECT_EQ(impl.interfaces[0].address, inet_addr("10.9.0.1"));
        EXPECT_EQ(impl.interfaces[0].netmask, inet_addr("255.255.255.0"));
        // A second device now finds it.
        mdns_discovery b(address_b, "room", 4002, [] {}, &t.loop);
        EXPECT_TRUE(t.run_until([&] { return lists(b, address_a); }));
    });
}

TEST(mdns_discovery, senders_outside_our_subnets_are_neither_answered_nor_believed) {
    in_private_network([] {
        REQUIRE_LAN();
        // A second namespace on the far end of the LAN, with one address on our subnet and one
        // routed from a subnet we do not hold.
        const std::string pid = test::command_output("unshare -n sleep 100 >/dev/null 2>&1 & echo $!");
        const pid_t other = static_cast<pid_t>(std::atoi(pid.c_str()));
        ASSERT_GT(other, 0);
        const std::string in_other = "nsenter -t " + std::to_string(other) + " -n ";
        // The device may move only once the child has left our namespace: before its unshare,
        // "ip link set v1 netns PID" succeeds and leaves v1 where it is.
        const auto namespace_of = [](const std::string &pid_folder) {
            std::error_code error;
            return std::filesystem::read_symlink("/proc/" + pid_folder + "/ns/net", error).string();
        };
        const std::string ours = namespace_of("self");
        bool ready = false;
        for (int attempt = 0; attempt < 250 && !ready; attempt++) {
            const std::string theirs = namespace_of(std::to_string(other));
            ready = !theirs.empty() && theirs != ours &&
                std::system(("ip link set v1 netns " + std::to_string(other) + " 2>/dev/null").c_str()) == 0;
            if (!ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(ready);
        ASSERT_EQ(std::system((in_other + "sh -c 'ip link set lo up && ip link set v1 up && "
            "ip addr add 10.9.0.2/24 dev v1 && ip addr add 10.8.0.2/24 dev v1'").c_str()), 0);
        ASSERT_EQ(std::system("ip route add 10.8.0.0/24 dev v0"), 0);

        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        std::vector<std::uint8_t> legacy = epoc::bt::mdns::build_query({{a.get_impl().names.instance_name_lower, 33}});
        legacy[0] = 0xBE;
        legacy[1] = 0xEF;
        const std::string query_file = write_scratch("legacy.bin", legacy);
        const auto ask_from = [&](const std::string &source) {
            return t.run_command(in_other + python_peer() + " send " + test::shell_quoted(query_file) +
                " --bind " + source + " --to 10.9.0.1 --wait 2 2>&1");
        };
        EXPECT_EQ(ask_from("10.8.0.2"), "");
        // The same question from our subnet is answered by unicast with its ID and TTL 10.
        const std::string answered = ask_from("10.9.0.2");
        const std::size_t space = answered.rfind(' ');
        ASSERT_NE(space, std::string::npos) << answered;
        const auto bytes = from_hex(answered.substr(space + 1, answered.size() - space - 2));
        const auto reply = epoc::bt::mdns::parse_message(bytes.data(), bytes.size(), 5353);
        ASSERT_TRUE(reply) << answered;
        EXPECT_EQ(reply->header.id, 0xBEEF);
        ASSERT_EQ(reply->records.size(), 4u);
        EXPECT_EQ(reply->records[0].ttl, 10u);

        // A forged answer from outside adds no peer; the same from our subnet does. Both come
        // from port 5353 to port 5353, the outside one first.
        const auto forged = epoc::bt::mdns::build_response(epoc::bt::mdns::make_local_names(address_b, "room", 4002), 0,
            {}, 120, false, {inet_addr("10.8.0.2"), 0});
        const std::string forged_file = write_scratch("forged.bin", forged);
        const device_address address_c{0x02, 0, 0, 0, 0, 0xC3};
        const std::string near_file = write_scratch("near.bin", epoc::bt::mdns::build_response(
            epoc::bt::mdns::make_local_names(address_c, "room", 4003), 0, {}, 120, false, {inet_addr("10.9.0.2"), 0}));
        t.run_command(in_other + python_peer() + " send " + test::shell_quoted(forged_file) +
            " --bind 10.8.0.2 --port 5353 --to 10.9.0.1 --wait 0.1 && " + in_other + python_peer() + " send " +
            test::shell_quoted(near_file) + " --bind 10.9.0.2 --port 5353 --to 10.9.0.1 --wait 0.1");
        EXPECT_TRUE(t.run_until([&] { return lists(a, address_c); }));
        EXPECT_FALSE(lists(a, address_b));
        kill(other, SIGKILL);
    });
}

TEST(mdns_discovery, a_guest_on_one_instance_chooses_the_peer_zeroconf_sees) {
    in_private_network([] {
        REQUIRE_LAN();
        test_loop t;
        mdns_discovery b(address_b, "room1", 4002, [] {}, &t.loop);
        // Instance A: the kit program under ulmaro-exe-run asks the notifier server for a device.
        const std::string run = t.run_command(std::string(ULMARO_EXE_RUN) +
            " --set btnet-discovery-mode=2 --set internet-bluetooth-port=0 --set btnet-password=room1 " +
            ULMARO_BT_SELECT + " 2>/dev/null");
        const std::string browse = t.run_command(python_peer() + " browse --seconds 20 2>&1");
        const std::size_t at = browse.find("address=");
        ASSERT_NE(at, std::string::npos) << browse;
        const std::string seen = browse.substr(at + 8, 12);
        EXPECT_EQ(seen, "0200000000b2");
        EXPECT_EQ(run, "!Notifier: 1\n  connect: 0\n  select: 0\n  length: 544\n  address " + seen +
            "\n  name: Ulmaro peer\n  class: 0x200\n");
    });
}

// One sender floods the LAN with announcements of devices that do not exist, each a whole
// instance: it gets a bounded share of the cache, so the peer another sender announces after
// it still finds room and is listed.
TEST(mdns_discovery, a_flood_of_announcements_from_one_sender_is_read_at_its_rate) {
    in_private_network([] {
        REQUIRE_LAN();
        ASSERT_EQ(std::system("ip addr add 10.9.0.3/24 dev v0"), 0);
        test_loop t;
        mdns_discovery a(address_a, "room", 4001, [] {}, &t.loop);
        const auto sender_on = [](const char *address) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in own{};
            own.sin_family = AF_INET;
            own.sin_port = htons(5353);
            own.sin_addr.s_addr = inet_addr(address);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof(own)), 0);
            in_addr interface{};
            interface.s_addr = inet_addr(address);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
            return fd;
        };
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        group.sin_addr.s_addr = inet_addr("224.0.0.251");
        const auto announce = [&](int fd, const device_address &device, std::uint16_t port, const char *host) {
            const auto bytes = epoc::bt::mdns::build_response(epoc::bt::mdns::make_local_names(device, "room", port), 0,
                {}, 120, false, {inet_addr(host), 0});
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&group), sizeof(group));
        };

        // The discovery's clock stands still: the flood gets its burst and nothing more, however
        // long sending it takes.
        a.get_impl().clock = [] { return std::uint64_t{1'000'000}; };
        const int flooder = sender_on("10.9.0.1");
        for (int i = 0; i < 10000; i++) {
            const device_address fake{0x0E, 0, 0, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                static_cast<std::uint8_t>(i)};
            announce(flooder, fake, static_cast<std::uint16_t>(20000 + i % 1000), "10.9.0.1");
            if (i % 20 == 19) {
                uv_run(&t.loop, UV_RUN_NOWAIT);
            }
        }
        t.run_until([] { return false; }, std::chrono::milliseconds(200));
        const std::size_t flooded = a.get_impl().cache.instances.size();
        EXPECT_GT(flooded, 0u) << "the flood is read";
        EXPECT_LE(flooded, 32u) << "a burst of 32 datagrams of the sender, no more without time passing";

        const device_address real{0x02, 0, 0, 0, 0, 0xC3};
        const int neighbour = sender_on("10.9.0.3");
        announce(neighbour, real, 4003, "10.9.0.3");
        EXPECT_TRUE(t.run_until([&] { return lists(a, real); }));
        ::close(flooder);
        ::close(neighbour);
    });
}

// A guest inquiry (the kit program under ulmaro-exe-run, in LAN discovery) while one sender
// announces a hundred thousand devices that do not exist: the devices it is offered are asked
// beside each other, so it ends with -25 within its time, finding nobody.
TEST(mdns_discovery, a_guest_inquiry_on_a_flooded_lan_ends_in_time) {
    in_private_network([] {
        REQUIRE_LAN();
        const int flooder = ::socket(AF_INET, SOCK_DGRAM, 0);
        in_addr interface{};
        interface.s_addr = inet_addr("10.9.0.1");
        setsockopt(flooder, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(5353);
        own.sin_addr.s_addr = inet_addr("10.9.0.1");
        const int one = 1;
        setsockopt(flooder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        ASSERT_EQ(::bind(flooder, reinterpret_cast<sockaddr *>(&own), sizeof(own)), 0);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        group.sin_addr.s_addr = inet_addr("224.0.0.251");

        std::atomic<bool> finished{false};
        std::string run;
        std::thread guest([&] {
            run = test::command_output("timeout 60 " + std::string(ULMARO_EXE_RUN) +
                " --set btnet-discovery-mode=2 --set internet-bluetooth-port=0 --set btnet-password=room1 " +
                ULMARO_BT_INQUIRY_FLOOD + " 2>/dev/null");
            finished = true;
        });
        // Announcements of silent devices (their ports on this host are closed) until the guest
        // is done, at most a hundred thousand, a hundred every 10 ms.
        int sent = 0;
        while (!finished && sent < 100000) {
            for (int i = 0; i < 100; i++, sent++) {
                const device_address fake{0x0E, 0, 0, static_cast<std::uint8_t>(sent >> 16),
                    static_cast<std::uint8_t>(sent >> 8), static_cast<std::uint8_t>(sent)};
                const auto bytes = epoc::bt::mdns::build_response(
                    epoc::bt::mdns::make_local_names(fake, "room1", static_cast<std::uint16_t>(20000 + sent % 1000)), 0, {},
                    120, false, {inet_addr("10.9.0.1"), 0});
                ::sendto(flooder, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&group), sizeof(group));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        guest.join();
        ::close(flooder);
        EXPECT_GT(sent, 1000);
        EXPECT_EQ(run, "session made: 1\nconnect session: 0\nopen host resolver: 0\ninquiry ended: -25\n"
                       "  within 30 s: 1\nclose resolver: 0\n");
    });
}
