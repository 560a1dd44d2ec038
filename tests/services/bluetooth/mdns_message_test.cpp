// The bytes of LAN discovery and its peer cache. The messages we build are read back by
// dnspython (a DNS implementation of its own) and the digest of the room is hashlib's; the
// reader and the parser run over hand-made datagrams; the cache runs on a clock the test sets.

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mdns_test_support.h"
#include "services/bluetooth/protocols/mdns_cache.h"
#include "services/bluetooth/protocols/mdns_message.h"
#include "support/command_output.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt::mdns;
namespace peer_msg = ulmaro::test::mdns;
using peer_msg::bytes;

namespace {

const epoc::bt::device_address own_address{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const epoc::bt::device_address peer_address{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};

std::string hex(const std::uint8_t *data, std::size_t size) {
    std::string out;
    char digits[3];
    for (std::size_t i = 0; i < size; i++) {
        std::snprintf(digits, sizeof(digits), "%02x", data[i]);
        out += digits;
    }
    return out;
}

std::string hex(const std::string &text) {
    return hex(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

std::filesystem::path scratch(const std::string &name) {
    const auto dir = std::filesystem::path(ULMARO_BINARY_DIR) / "test-scratch" / "mdns";
    std::filesystem::create_directories(dir);
    return dir / name;
}

void write_file(const std::filesystem::path &path, const bytes &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string peer_script() {
    return std::string(ULMARO_SOURCE_DIR) + "/tests/services/bluetooth/mdns_peer.py";
}

interface_address ipv4(const char *dotted, const char *mask = "255.255.255.0") {
    return {inet_addr(dotted), inet_addr(mask)};
}

}  // namespace

TEST(mdns_message, responses_read_back_by_dnspython) {
    const local_names names = make_local_names(own_address, "btnet-password", 35689);
    EXPECT_EQ(names.instance_name, "ULMARO-001a7dda7113._ulmaro._udp.local");
    EXPECT_EQ(names.host_name, "ULMARO-001a7dda7113.local");
    EXPECT_EQ(names.service_name, "_ulmaro._udp.local");

    const interface_address interface = ipv4("10.9.0.1");
    const std::vector<question> asked{{"ulmaro-001a7dda7113._ulmaro._udp.local", type_srv}, {"other.local", type_a}};
    write_file(scratch("announce.bin"), build_response(names, 0, {}, 120, false, interface));
    write_file(scratch("goodbye.bin"), build_response(names, 0, {}, 0, false, interface));
    write_file(scratch("legacy.bin"), build_response(names, 0x1234, asked, 10, true, interface));
    const std::string output = test::command_output(std::string(ULMARO_SYSTEM_PYTHON) + " " +
        test::shell_quoted(peer_script()) + " describe --room btnet-password " +
        test::shell_quoted(scratch("announce.bin").string()) + " " + test::shell_quoted(scratch("goodbye.bin").string()) +
        " " + test::shell_quoted(scratch("legacy.bin").string()) + " 2>&1");

    // The room digest is hashlib's, printed after each message.
    const std::size_t room_at = output.find("room=");
    ASSERT_NE(room_at, std::string::npos) << output;
    const std::string room = output.substr(room_at + 5, 64);

    const auto expected = [&](std::uint16_t id, std::uint32_t ttl, bool legacy, const std::string &questions) {
        const std::string flush = legacy ? "flush=0" : "flush=1";
        const std::string t = " ttl=" + std::to_string(ttl) + " ";
        return "id=" + std::to_string(id) + " flags=0x8400\n" + questions +
            "r _ulmaro._udp.local. 12 1 flush=0" + t + "ULMARO-001a7dda7113._ulmaro._udp.local.\n" +
            "r ULMARO-001a7dda7113._ulmaro._udp.local. 33 1 " + flush + t + "0 0 35689 ULMARO-001a7dda7113.local.\n" +
            "r ULMARO-001a7dda7113._ulmaro._udp.local. 16 1 " + flush + t + hex("version=1") + " " + hex("room=") +
            room + " " + hex("address=") + "001a7dda7113\n" +
            "r ULMARO-001a7dda7113.local. 1 1 " + flush + t + "10.9.0.1\n" + "room=" + room + "\n";
    };
    EXPECT_EQ(output, expected(0, 120, false, "") + expected(0, 0, false, "") +
        expected(0x1234, 10, true, "q ulmaro-001a7dda7113._ulmaro._udp.local. 33 1\nq other.local. 1 1\n"));

    // The digest we send is the same one.
    EXPECT_EQ(hex(names.room_digest.data(), names.room_digest.size()), room);
}

TEST(mdns_message, queries_and_names_are_written_in_full) {
    EXPECT_TRUE(build_query({}).empty());
    const bytes query = build_query({{"_ulmaro._udp.local", type_ptr}, {"a.b", type_a}});
    const bytes expected{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,
        7, '_', 'u', 'l', 'm', 'a', 'r', 'o', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 12, 0, 1,
        1, 'a', 1, 'b', 0, 0, 1, 0, 1};
    EXPECT_EQ(query, expected);

    struct {
        std::string name;
        bytes wire;
    } cases[] = {
        {"a..b", {1, 'a', 0, 1, 'b', 0}},
        {".a", {0, 1, 'a', 0}},
        {"a.", {1, 'a', 0}},
        {"", {0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(peer_msg::name_bytes(c.name), c.wire) << c.name;
    }
    // A piece of 70 bytes becomes a label of its first 63.
    const bytes cut = peer_msg::name_bytes(std::string(70, 'x') + ".y");
    ASSERT_EQ(cut.size(), 1u + 63 + 2 + 1);
    EXPECT_EQ(cut[0], 63);
    EXPECT_EQ(cut[64], 1);
    EXPECT_EQ(cut[65], 'y');
}

TEST(mdns_message, name_reader_bounds) {
    const auto labels = [](std::initializer_list<std::size_t> sizes) {
        bytes out;
        for (std::size_t size : sizes) {
            out.push_back(static_cast<std::uint8_t>(size));
            out.insert(out.end(), size, 'A');
        }
        out.push_back(0);
        return out;
    };
    const auto read = [](const bytes &data, std::size_t start = 0) {
        std::size_t at = start;
        const auto name = read_name(data.data(), data.size(), at);
        return name ? std::optional<std::pair<std::string, std::size_t>>({*name, at}) : std::nullopt;
    };

    // 63 + 63 + 62 + 1 + 63 with dots is 256 characters; one byte more in any label fails.
    const auto longest = read(labels({63, 63, 62, 1, 63}));
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->first.size(), 256u);
    EXPECT_EQ(longest->first.substr(0, 3), "aaa");  // lower-cased
    for (const auto &sizes : {std::initializer_list<std::size_t>{63, 63, 62, 2, 63}, {63, 63, 63, 1, 63},
             {63, 63, 62, 1, 63, 1}}) {
        EXPECT_FALSE(read(labels(sizes)));
    }
    // Label bytes 0x40 to 0xBF are neither labels nor pointers.
    for (std::uint8_t b : {0x40, 0x7F, 0x80, 0xBF}) {
        EXPECT_FALSE(read(bytes{1, 'a', b, 0, 0, 0})) << int(b);
    }
    // A label or a pointer cut by the limit, and a name without its zero byte.
    EXPECT_FALSE(read(bytes{3, 'a', 'b'}));
    EXPECT_FALSE(read(bytes{1, 'a', 0xC0}));
    EXPECT_FALSE(read(bytes{1, 'a'}));

    // A chain of pointers: each two-byte pointer names the one before it, the first names "x".
    const auto chain = [](int pointers) {
        bytes out{1, 'x', 0};
        std::size_t previous = 0;
        for (int i = 0; i < pointers; i++) {
            const std::size_t here = out.size();
            out.push_back(static_cast<std::uint8_t>(0xC0 | (previous >> 8)));
            out.push_back(static_cast<std::uint8_t>(previous));
            previous = here;
        }
        return std::make_pair(out, previous);
    };
    const auto [sixteen, start16] = chain(16);
    const auto through = read(sixteen, start16);
    ASSERT_TRUE(through);
    EXPECT_EQ(through->first, "x");
    EXPECT_EQ(through->second, start16 + 2);  // after the first pointer
    const auto [seventeen, start17] = chain(17);
    EXPECT_FALSE(read(seventeen, start17));
    // A pointer to itself is caught by the same count.
    EXPECT_FALSE(read(bytes{0xC0, 0x00}));
    // Labels after a forward pointer's target.
    const auto forward = read(bytes{1, 'a', 0xC0, 5, 9, 1, 'B', 0}, 0);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->first, "a.b");
    EXPECT_EQ(forward->second, 4u);
}

TEST(mdns_message, parser_drops_bad_framing_and_orders_a_records_last) {
    const std::string service = "_ulmaro._udp.local";
    const std::string instance = "Peer._ulmaro._udp.local";
    // A query with a good question, one of another class (skipped) and a unicast one.
    bytes query{0, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
    for (auto [name, klass] : {std::pair<std::string, std::uint16_t>{service, 1}, {"x.local", 3}, {"Y.local", 0x8001}}) {
        const bytes n = peer_msg::name_bytes(name);
        query.insert(query.end(), n.begin(), n.end());
        peer_msg::put16(query, type_ptr);
        peer_msg::put16(query, klass);
    }
    auto parsed = parse_message(query.data(), query.size(), 40000);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.id, 7);
    EXPECT_FALSE(parsed->header.is_response());
    ASSERT_EQ(parsed->questions.size(), 2u);
    EXPECT_EQ(parsed->questions[0].question, (question{service, type_ptr}));
    EXPECT_FALSE(parsed->questions[0].unicast_response);
    EXPECT_EQ(parsed->questions[1].question.name, "y.local");
    EXPECT_TRUE(parsed->questions[1].unicast_response);

    // A bad last question, or one cut before its type and class, drops everything.
    bytes bad = query;
    bad[5] = 4;
    bad.push_back(0x40);
    EXPECT_FALSE(parse_message(bad.data(), bad.size(), 5353));
    bytes cut = query;
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(parse_message(cut.data(), cut.size(), 5353));
    EXPECT_FALSE(parse_message(query.data(), 11, 5353));

    // A response: the A record is moved after the others, a record of another class is skipped.
    peer_msg::record chaos = peer_msg::txt(instance, {});
    chaos.klass = 3;
    const bytes answer = peer_msg::response({peer_msg::a("peer.local", 10, 9, 0, 2), peer_msg::ptr(service, instance), chaos,
        peer_msg::srv(instance, 1234, "peer.local")});
    parsed = parse_message(answer.data(), answer.size(), 5353);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->records.size(), 3u);
    EXPECT_EQ(parsed->records[0].type, type_ptr);
    EXPECT_EQ(parsed->records[1].type, type_srv);
    EXPECT_EQ(parsed->records[1].name, "peer._ulmaro._udp.local");
    EXPECT_EQ(parsed->records[2].type, type_a);
    EXPECT_EQ(parsed->records[2].data_length, 4);
    EXPECT_EQ(answer[parsed->records[2].data_offset], 10);

    // From another port the records are never looked at.
    parsed = parse_message(answer.data(), answer.size(), 5354);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->records.empty());

    // RDATA running past the end discards every record, also the good ones before it.
    bytes overrun = answer;
    overrun.resize(overrun.size() - 1);
    parsed = parse_message(overrun.data(), overrun.size(), 5353);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->records.empty());
}

TEST(mdns_message, txt_strings_decide_validity) {
    const room_digest room = make_local_names(own_address, "room", 1).room_digest;
    const bytes room_value(room.begin(), room.end());
    const bytes address_value{1, 2, 3, 4, 5, 6};
    const auto join = [](std::initializer_list<bytes> strings) {
        bytes out;
        for (const bytes &s : strings) {
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    };
    const bytes version = peer_msg::txt_string("version", {'1'});
    const bytes good_room = peer_msg::txt_string("room", room_value);
    const bytes good_address = peer_msg::txt_string("address", address_value);
    bytes short_room = room_value;
    short_room.pop_back();
    bytes long_room = room_value;
    long_room.push_back(0);
    bytes past_end = peer_msg::txt_string("x", {'y', 'z'});
    past_end[0] = 40;

    struct {
        const char *what;
        bytes data;
        bool valid;
        bool has_address;
    } cases[] = {
        {"all three", join({version, good_room, good_address}), true, true},
        {"keys in capitals", join({peer_msg::txt_string("VERSION", {'1'}), peer_msg::txt_string("Room", room_value),
                                 peer_msg::txt_string("ADDRESS", address_value)}), true, true},
        {"version 1 and a space", join({peer_msg::txt_string("version", {'1', ' '}), good_room, good_address}), false, true},
        {"the last version counts", join({version, good_room, good_address, peer_msg::txt_string("version", {'2'})}), false, true},
        {"a room of 31 bytes", join({version, peer_msg::txt_string("room", short_room), good_address}), false, true},
        {"a room of 33 bytes", join({version, peer_msg::txt_string("room", long_room), good_address}), false, true},
        {"another room", join({version, peer_msg::txt_string("room", bytes(32, 7)), good_address}), false, true},
        {"an address of 5 bytes", join({version, good_room, peer_msg::txt_string("address", {1, 2, 3, 4, 5})}), false, false},
        {"a string without =", join({version, good_room, {3, 'a', 'b', 'c'}, good_address}), true, true},
        {"a string past the end keeps the ones before", join({version, good_room, good_address, past_end}), true, true},
        {"a string past the end hides the ones after", join({version, good_room, past_end, good_address}), false, false},
        {"empty", {}, false, false},
    };
    for (const auto &c : cases) {
        const txt_contents txt = read_txt(c.data.data(), c.data.size(), room);
        EXPECT_EQ(txt.valid, c.valid) << c.what;
        const epoc::bt::device_address expected = c.has_address ? epoc::bt::device_address{1, 2, 3, 4, 5, 6}
                                                                : epoc::bt::device_address{};
        EXPECT_EQ(txt.address, expected) << c.what;
    }
    // A later 6-byte address replaces the bytes.
    const bytes twice = join({version, good_room, good_address, peer_msg::txt_string("address", {9, 9, 9, 9, 9, 9})});
    EXPECT_EQ(read_txt(twice.data(), twice.size(), room).address, (epoc::bt::device_address{9, 9, 9, 9, 9, 9}));
}

// The peer cache on a clock of the test's, with the questions it sends recorded.
class mdns_cache : public testing::Test {
protected:
    mdns_cache()
        : names(make_local_names(own_address, "room", 35689))
        , peer(make_local_names(peer_address, "room", 4000))
        , cache(names, [this] { return now; }, [this](const std::vector<question> &q) { sent.push_back(q); },
              [this] { changes++; }) {}

    void receive(const bytes &datagram) {
        const auto parsed = parse_message(datagram.data(), datagram.size(), mdns_port);
        ASSERT_TRUE(parsed);
        cache.apply(parsed->records, datagram.data(), datagram.size());
    }

    // The peer's full answer, as its discovery would send it.
    bytes peer_answer(std::uint32_t ttl = 120, const local_names *from = nullptr) {
        return build_response(from ? *from : peer, 0, {}, ttl, false, ipv4("10.9.0.2"));
    }

    std::string peer_key() const { return peer.instance_name_lower; }

    local_names names;
    local_names peer;
    std::uint64_t now = 1000000;
    std::vector<std::vector<question>> sent;
    int changes = 0;
    peer_cache cache;
};

TEST_F(mdns_cache, a_full_answer_lists_the_peer_and_a_goodbye_drops_it) {
    receive(peer_answer());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(sent.empty());  // nothing is missing
    auto peers = cache.discovered_peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].address.family, 0x800u);
    EXPECT_EQ(peers[0].address.port, 4000u);
    std::uint32_t ip = 0;
    std::memcpy(&ip, peers[0].address.user_data, 4);
    EXPECT_EQ(ip, 0x0A090002u);
    EXPECT_EQ(peers[0].device_address, peer_address);

    // The same answer again changes nothing.
    receive(peer_answer());
    EXPECT_EQ(changes, 1);

    receive(peer_answer(0));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(cache.instances.empty());
    EXPECT_TRUE(cache.hosts.at(peer.host_name_lower).empty());
    EXPECT_TRUE(cache.discovered_peers().empty());
}

TEST_F(mdns_cache, a_ptr_alone_asks_for_srv_and_txt_once_a_second) {
    const bytes ptr_only = peer_msg::response({peer_msg::ptr(names.service_name, peer.instance_name)});
    receive(ptr_only);
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(cache.instances.count(peer_key()), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<question>{{peer_key(), type_srv}, {peer_key(), type_txt}}));

    now += 999;
    receive(ptr_only);
    EXPECT_EQ(sent.size(), 1u);
    now += 1;
    receive(ptr_only);
    EXPECT_EQ(sent.size(), 2u);

    // With the SRV known and an empty TXT record (never valid) nothing more is asked for it.
    now += 1000;
    receive(peer_msg::response({peer_msg::srv(peer.instance_name, 4000, "Host.local"), peer_msg::txt(peer.instance_name, {})}));
    EXPECT_EQ(changes, 1);
    now += 5000;
    cache.query_missing_records();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(mdns_cache, a_usable_instance_without_address_asks_for_its_host) {
    const auto parsed_full = peer_answer();
    // Everything but the A record.
    const auto parsed = parse_message(parsed_full.data(), parsed_full.size(), mdns_port);
    ASSERT_TRUE(parsed);
    std::vector<resource_record> records(parsed->records.begin(), parsed->records.end() - 1);
    cache.apply(records, parsed_full.data(), parsed_full.size());
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<question>{{peer.host_name_lower, type_a}}));
    EXPECT_TRUE(cache.discovered_peers().empty());
    EXPECT_EQ(cache.hosts.count(peer.host_name_lower), 1u);
}

TEST_F(mdns_cache, another_room_is_never_listed_nor_asked_about) {
    const local_names stranger = make_local_names(peer_address, "another room", 4000);
    receive(peer_answer(120, &stranger));
    ASSERT_EQ(cache.instances.count(peer_key()), 1u);
    EXPECT_FALSE(cache.instances.at(peer_key()).txt_valid);
    EXPECT_TRUE(cache.discovered_peers().empty());
    EXPECT_TRUE(sent.empty());
    now += 5000;
    cache.query_missing_records();
    EXPECT_TRUE(sent.empty());
    // The A record named by its SRV is kept, yet the instance stays out of the list.
    EXPECT_EQ(cache.hosts.at(peer.host_name_lower).size(), 1u);
}

TEST_F(mdns_cache, records_outside_the_service_or_our_own_make_nothing) {
    receive(peer_msg::response({peer_msg::ptr(names.service_name, "peer._other._udp.local"),
        peer_msg::ptr(names.service_name, "x_ulmaro._udp.local"), peer_msg::ptr("_other._udp.local", peer.instance_name),
        peer_msg::srv("peer._other._udp.local", 1, "h.local")}));
    receive(build_response(names, 0, {}, 120, false, ipv4("10.9.0.1")));  // our own, looped back
    EXPECT_TRUE(cache.instances.empty());
    EXPECT_EQ(changes, 0);
    // An A record for a host no instance names is ignored, but its goodbye still removes.
    receive(peer_msg::response({peer_msg::a("h.local", 1, 2, 3, 4)}));
    EXPECT_TRUE(cache.hosts.empty());
    cache.hosts["h.local"][inet_addr("1.2.3.4")] = now + 5000;
    receive(peer_msg::response({peer_msg::a("h.local", 1, 2, 3, 4, 0)}));
    EXPECT_TRUE(cache.hosts.at("h.local").empty());
    EXPECT_EQ(changes, 1);
}

TEST_F(mdns_cache, ttls_and_the_sweep) {
    receive(peer_answer());
    const std::uint64_t first_expiry = cache.instances.at(peer_key()).expiry;
    EXPECT_EQ(first_expiry, now + 120000);
    // A shorter PTR keeps the instance's expiry, a shorter A shortens the address.
    receive(peer_msg::response({peer_msg::ptr(names.service_name, peer.instance_name, 10),
        peer_msg::a(peer.host_name, 10, 9, 0, 2, 10)}));
    EXPECT_EQ(cache.instances.at(peer_key()).expiry, first_expiry);
    EXPECT_EQ(cache.hosts.at(peer.host_name_lower).at(inet_addr("10.9.0.2")), now + 10000);
    EXPECT_EQ(changes, 1);

    // The address ends within 30 s: the sweep asks for the service again, nothing changed yet.
    const std::vector<question> service_query{{names.service_name, type_ptr}};
    cache.sweep();
    EXPECT_EQ(sent, std::vector<std::vector<question>>{service_query});
    EXPECT_EQ(changes, 1);
    // The address expires and goes; the instance has 110 s left, so nothing is asked.
    now += 10000;
    cache.sweep();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(cache.discovered_peers().empty());
    EXPECT_EQ(sent.size(), 1u);
    now += 85000;  // 25 s left
    cache.sweep();
    EXPECT_EQ(sent, (std::vector<std::vector<question>>{service_query, service_query}));
    EXPECT_EQ(changes, 2);
    now += 25000;
    cache.sweep();
    EXPECT_TRUE(cache.instances.empty());
    EXPECT_TRUE(cache.hosts.empty());  // no instance names the host any more
    EXPECT_EQ(changes, 3);
}

TEST_F(mdns_cache, limits_and_unusable_instances) {
    // An A record in the datagram of the SRV that names its host counts: A records come last.
    // Port 0 is never listed.
    receive(peer_msg::response({peer_msg::a("zero.local", 10, 9, 0, 7), peer_msg::srv("zero._ulmaro._udp.local", 0, "zero.local")}));
    EXPECT_EQ(cache.hosts.at("zero.local").size(), 1u);
    // Give it a valid TXT record.
    const bytes full = peer_answer();
    const auto parsed = parse_message(full.data(), full.size(), mdns_port);
    ASSERT_TRUE(parsed);
    for (const resource_record &r : parsed->records) {
        if (r.type == type_txt) {
            receive(peer_msg::response({peer_msg::txt("zero._ulmaro._udp.local",
                bytes(full.begin() + static_cast<long>(r.data_offset),
                    full.begin() + static_cast<long>(r.data_offset + r.data_length)))}));
        }
    }
    ASSERT_TRUE(cache.instances.at("zero._ulmaro._udp.local").txt_valid);
    EXPECT_TRUE(cache.discovered_peers().empty());

    // At most 64 instances.
    for (int i = 0; i < 70; i++) {
        receive(peer_msg::response({peer_msg::ptr(names.service_name, "p" + std::to_string(i) + "._ulmaro._udp.local")}));
    }
    EXPECT_EQ(cache.instances.size(), max_instances);
    EXPECT_EQ(cache.instances.count("p62._ulmaro._udp.local"), 1u);
    EXPECT_EQ(cache.instances.count("p63._ulmaro._udp.local"), 0u);
}
