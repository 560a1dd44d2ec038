// The SDP net database over the network against a peer written in Python from the query
// protocol's and the SDP PDU's byte tables (sdp_peer.py): its queries socket is the middle
// man's only friend and its TCP server answers the request PDUs from a list. Queries are made
// under the kernel lock into guest memory, as the socket server makes them; completions come
// from the event loop and are read back from guest memory.

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "config/state.h"
#include "kernel/kernel.h"
#include "services/bluetooth/protocols/bt_protocols.h"
#include "services/bluetooth/protocols/midman_inet.h"
#include "services/bluetooth/protocols/sdp/sdp_inet.h"
#include "services/internet/protocols/inet_protocol.h"
#include "python_peer.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/memory_bound.h"

using namespace ulmaro;
using namespace ulmaro::epoc::bt;
using ulmaro::test::captured_log;
using ulmaro::test::ipc_client;
using ulmaro::test::python_peer;

namespace {

// What a request's status word holds until its completion is written: request() stores this same
// bit pattern (0x80000001), and wait() polls until the word differs from it.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001);
const char *const peer_address = "0a0b0c0d0e0f";

// Takes two digits at a time, so "0a0b" gives {0x0a, 0x0b}. The bound i + 1 drops a lone last
// digit, and an empty string gives no bytes, which search_query() relies on for its empty
// continuation state.
std::vector<std::uint8_t> bytes_of(const std::string &hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes lowercase digits, two a byte, so the hex strings compared with it must be lowercase too.
// The buffer of 3 holds the two digits and the terminator.
std::string hex_of(const std::vector<std::uint8_t> &bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        out += digits;
    }
    return out;
}

// The guest's query records.
std::vector<std::uint8_t> connect_query(const std::string &address) {
    // Kind 1 in the first byte, the address from byte 4. The six address bytes fill 4 to 9 and the
    // last two stay zero; the copy has no check, so an address of more than 8 bytes would run past
    // the record.
    std::vector<std::uint8_t> q(12, 0);
    q[0] = 1;
    const std::vector<std::uint8_t> a = bytes_of(address);
    std::copy(a.begin(), a.end(), q.begin() + 4);
    return q;
}

// Kind 2 with bit 0x80 set when just the result's length is wanted, the record limit little-endian
// at 4, the 16 UUID bytes at 8 to 23, then the continuation state. A limit of 0x0102 is stored as
// 02 01.
std::vector<std::uint8_t> search_query(const std::string &uuid, std::uint16_t max_records, bool length_only,
    std::size_t size = 44, const std::string &continuation = "") {
    std::vector<std::uint8_t> q(size, 0);
    q[0] = static_cast<std::uint8_t>(2 | (length_only ? 0x80 : 0));
    q[4] = static_cast<std::uint8_t>(max_records);
    q[5] = static_cast<std::uint8_t>(max_records >> 8);
    const std::vector<std::uint8_t> u = bytes_of(uuid);
    std::copy(u.begin(), u.end(), q.begin() + 8);
    const std::vector<std::uint8_t> c = bytes_of(continuation);
    // The record comes in two sizes, which differ in where the continuation state starts: its
    // length byte is at 24 in the 44-byte form and at 32 in the 52-byte one, its bytes 4 further
    // on. Both leave room for 16 of them (28 + 16 = 44, 36 + 16 = 52).
    const std::size_t at = size == 52 ? 32 : 24;
    q[at] = static_cast<std::uint8_t>(c.size());
    std::copy(c.begin(), c.end(), q.begin() + static_cast<std::ptrdiff_t>(at + 4));
    return q;
}

// Kind 4: the caller gives the PDU id (byte 4) and its parameters, already encoded, from byte 8 to
// the end of the query. The parameters have no length field here; the size of the query tells
// where they end.
std::vector<std::uint8_t> encoded_query(std::uint8_t pdu_id, const std::string &parameters, bool length_only = false) {
    std::vector<std::uint8_t> q(8, 0);
    q[0] = static_cast<std::uint8_t>(4 | (length_only ? 0x80 : 0));
    q[4] = pdu_id;
    const std::vector<std::uint8_t> p = bytes_of(parameters);
    q.insert(q.end(), p.begin(), p.end());
    return q;
}

// Kind 127 fetches the result that an earlier length-only query left in the database. It has
// nothing after its kind.
const std::vector<std::uint8_t> retrieve_query = {127, 0, 0, 0};

// The first two are built on the Bluetooth base UUID and so have a short form, of 2 and 4 bytes;
// the third is not, and has to travel whole.
const char *const base_0100 = "0000010000001000800000805f9b34fb";
const char *const base_00011101 = "0001110100001000800000805f9b34fb";
const char *const custom_uuid = "00112233445566778899aabbccddeeff";

// Joins one database to one scripted peer. `replies` is a comma-separated list that the peer works
// through, one entry for each request PDU it gets, so a test's queries must come in the order of
// its list. `more` is appended to the command line as it stands and must start with its own space.
struct sdp_fixture : ::testing::Test {
    explicit sdp_fixture(const std::string &replies = "none", const std::string &more = "")
        : peer("sdp_peer.py", std::string("--address ") + peer_address + " --replies " + replies + more)
        , kern(*client.machine.kern)
        , tcp(&kern, false, epoc::internet::protocol_tcp) {
        tcp.initialize_looper();
        config::state conf;
        conf.btnet_discovery_mode = 1;
        conf.internet_bluetooth_port = 0;
        conf.enable_upnp = false;
        // The port is the number after "udp" in the peer's first line of output; number() gives 0
        // when the word is not there, for instance when the script did not start.
        conf.friends = {{"127.0.0.1", static_cast<std::uint32_t>(peer.number("udp"))}};
        mm = std::make_unique<midman_inet>(conf, &kern.lock());
        sdp = std::make_unique<sdp_inet_protocol>(false, &tcp, mm.get());
        // The lock is taken for the database alone. The middle man above is made before that, as
        // it is handed the same lock.
        const std::lock_guard guard(kern.lock());
        db = std::make_unique<sdp_inet_net_database>(sdp.get(), &tcp);
    }
    // The database goes first, under the lock, while the protocols and the middle man it was made
    // from still exist. The inner scope then lets the lock go before finish(), which blocks until
    // the script closes its output. A test that has already called finish() loses nothing: the
    // second call returns at once.
    ~sdp_fixture() override {
        {
            const std::lock_guard guard(kern.lock());
            db.reset();
        }
        peer.finish(peer.number("udp"));
    }

    // Each call makes a new status in guest memory, already pending, so that wait() can't take
    // leftover memory for a completion.
    epoc::notify_info request() {
        const std::uint32_t at = client.alloc(8);
        const std::uint32_t initial[2] = {0x80000001u, 2};
        client.pr->get_memory().write(at, initial, 8);
        return epoc::notify_info(at, client.thr);
    }
    // Read under the lock, since completions are written from the event loop while the test runs.
    std::int32_t status(const epoc::notify_info &r) {
        const std::lock_guard guard(kern.lock());
        return client.read(r.sts);
    }
    // Polls for at least 20 seconds (20000 sleeps of 1 ms), with the lock free between polls. On a
    // timeout it returns `pending`, so a query that is never completed fails the caller's
    // comparison instead of hanging the test.
    std::int32_t wait(const epoc::notify_info &r) {
        for (int i = 0; i < 20000; ++i) {
            const std::int32_t s = status(r);
            if (s != pending) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pending;
    }
    // A modifiable buffer descriptor (kind 3) of the length, with room for `max` bytes.
    std::uint32_t result_buffer(std::uint32_t length, std::uint32_t max = 256) {
        const std::uint32_t at = client.alloc(8 + max);
        // The kind sits in the top four bits above the length: a length of 9 gives 0x30000009. The
        // length may be larger than the maximum on purpose, as a guest could have it; the bytes
        // themselves start at offset 8.
        const std::uint32_t header[2] = {length | (3u << 28), max};
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, header, 8);
        return at;
    }
    // A constant buffer descriptor (kind 0) of the length, its bytes all 0xEE.
    std::uint32_t constant_buffer(std::uint32_t length) {
        const std::uint32_t at = client.alloc(4 + length);
        // Kind 0 leaves the top bits clear, so the header is the length itself. There is no
        // maximum word, so the bytes start at 4, not at 8.
        const std::uint32_t header = length;
        const std::vector<std::uint8_t> fill(length, 0xEE);
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, &header, 4);
        client.pr->get_memory().write(at + 4, fill.data(), length);
        return at;
    }
    std::vector<std::uint8_t> constant_bytes(std::uint32_t at) {
        const std::lock_guard guard(kern.lock());
        std::uint32_t header = 0;
        client.pr->get_memory().read_value(at, header);
        // The mask keeps the low 24 bits, the length, and drops the kind.
        std::vector<std::uint8_t> out(header & 0xFFFFFF);
        client.pr->get_memory().read(at + 4, out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }
    // Reads as many bytes as the header says now, not as many as the buffer was made with: a
    // buffer of length 64 that took a 14-byte result gives 14 bytes.
    std::vector<std::uint8_t> result_bytes(std::uint32_t at) {
        const std::lock_guard guard(kern.lock());
        std::uint32_t header = 0;
        client.pr->get_memory().read_value(at, header);
        std::vector<std::uint8_t> out(header & 0xFFFFFF);
        client.pr->get_memory().read(at + 8, out.data(), static_cast<std::uint32_t>(out.size()));
        return out;
    }
    // Starts a query; its request.
    epoc::notify_info start(const std::vector<std::uint8_t> &query, std::uint32_t result) {
        // The query and the request are placed in guest memory before the lock is taken. The lock
        // is held for the copy and the call, and is free again by the time the caller waits for
        // the completion.
        const std::uint32_t at = client.alloc(static_cast<std::uint32_t>(query.size()));
        const epoc::notify_info r = request();
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(at, query.data(), static_cast<std::uint32_t>(query.size()));
        db->query(epoc::socket::guest_range{client.pr, at, static_cast<std::uint32_t>(query.size())},
            static_cast<std::uint32_t>(query.size()), epoc::socket::guest_descriptor{client.pr, result}, r);
        return r;
    }
    std::int32_t ask(const std::vector<std::uint8_t> &query, std::uint32_t result) { return wait(start(query, result)); }
    // Needed before peer.with_prefix(), which searches the lines that finish() collects and finds
    // nothing until then. The UDP port is passed because finish() by itself looks for the word
    // "port".
    std::vector<std::string> finish() { return peer.finish(peer.number("udp")); }

    // The order of these members matters. `peer` comes first, since the constructor's body takes
    // its port; `kern` refers into `client`, and `tcp` is built on `kern`. Destruction runs
    // backwards, so the protocol goes before the middle man and the TCP protocol whose pointers it
    // was given.
    python_peer peer;
    ipc_client client;
    kernel_system &kern;
    epoc::internet::inet_bridged_protocol tcp;
    std::unique_ptr<midman_inet> mm;
    std::unique_ptr<sdp_inet_protocol> sdp;
    std::unique_ptr<sdp_inet_net_database> db;
};

// Four replies for the four queries that reach the peer: the length-only search, the search with
// an empty buffer, the search for the custom UUID and the encoded request. Connecting and
// retrieving use up none.
struct sdp_search : sdp_fixture {
    sdp_search()
        : sdp_fixture("ok:000100010000000100,ok:0000000000,ok:0002000200000001000000020000,ok:00010001000000aa00") {}
};

}  // namespace

TEST(sdp_pdu, builder_numbers_and_measures_its_pdus_and_uuids_take_their_shortest_form) {
    sdp_pdu_builder pdu;
    EXPECT_TRUE(pdu.finalize().empty());
    // Raises the id from 0 to 1 and starts an empty PDU. Finalized, it reads 06 (PDU id), 0001
    // (transaction), 0003 (parameter bytes), then 1234ab, the numbers big-endian.
    pdu.new_transaction();
    pdu.set_pdu_id(0x06);
    pdu.add_u16_be(0x1234);
    pdu.add_byte(0xAB);
    EXPECT_EQ(hex_of(pdu.finalize()), "06000100031234ab");
    pdu.transaction_id = 0xFFFF;
    pdu.new_transaction();
    // All five header bytes are zero: besides wrapping the id, the new transaction dropped the PDU
    // id and the parameters of the one before.
    EXPECT_EQ(hex_of(pdu.finalize()), "0000000000") << "the id wraps at 16 bits";
    struct uuid_case {
        const char *uuid;
        const char *shortest;
    };
    // The last case has a zero in its first four bytes and still takes the 2-byte form, not an
    // empty one.
    for (const uuid_case c : {uuid_case{base_0100, "0100"}, uuid_case{base_00011101, "00011101"},
             uuid_case{custom_uuid, custom_uuid}, uuid_case{"0000000000001000800000805f9b34fb", "0000"}}) {
        EXPECT_EQ(hex_of(uuid_shortest_form(bytes_of(c.uuid).data())), c.shortest) << c.uuid;
    }
}

TEST_F(sdp_search, connect_then_searches_by_length_and_retrieve) {
    EXPECT_EQ(ask(connect_query(peer_address), result_buffer(0)), 0);

    // Length first, then the parameters.
    const std::uint32_t length = result_buffer(4);
    EXPECT_EQ(ask(search_query(base_0100, 10, true), length), 0);
    // The first reply is 9 bytes long, and the length arrives as a 32-bit little-endian number.
    EXPECT_EQ(hex_of(result_bytes(length)), "09000000");
    const std::uint32_t short_buffer = result_buffer(8);
    EXPECT_EQ(ask(retrieve_query, short_buffer), -6);
    // Asked twice because retrieving leaves the stored result in place. The buffer's current
    // length is what counts: 8 was too short for the 9 bytes, though its maximum is 256.
    for (int twice = 0; twice < 2; twice++) {
        const std::uint32_t whole = result_buffer(9);
        EXPECT_EQ(ask(retrieve_query, whole), 0);
        EXPECT_EQ(hex_of(result_bytes(whole)), "000100010000000100");
    }
    // A constant descriptor is refused as a bad descriptor, its bytes kept.
    const std::uint32_t constant = constant_buffer(9);
    EXPECT_EQ(ask(retrieve_query, constant), -38);
    EXPECT_EQ(hex_of(constant_bytes(constant)), "eeeeeeeeeeeeeeeeee");
    // A buffer whose length says 9 but whose maximum is 4 is not written past its maximum.
    EXPECT_EQ(ask(retrieve_query, result_buffer(9, 4)), -6);

    // A direct query whose buffer is empty takes no result; one of the right length does.
    EXPECT_EQ(ask(search_query(base_00011101, 0x0102, false, 52, "abcd"), result_buffer(0)), -6);
    const std::uint32_t direct = result_buffer(64);
    EXPECT_EQ(ask(search_query(custom_uuid, 1, false, 44, "77"), direct), 0);
    EXPECT_EQ(hex_of(result_bytes(direct)), "0002000200000001000000020000");
    const std::uint32_t encoded = result_buffer(64);
    EXPECT_EQ(ask(encoded_query(0x04, "0001000203e8"), encoded), 0);
    EXPECT_EQ(hex_of(result_bytes(encoded)), "00010001000000aa00");

    const std::vector<std::string> lines = finish();
    const std::vector<std::string> pdus = peer.with_prefix("pdu ");
    // Four PDUs with transactions 1 to 4: neither the connect, the retrieves nor the refused
    // buffers sent anything or used up an id.
    ASSERT_EQ(pdus.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(pdus[0], "0200010008" "35031901" "00" "000a" "00");
    // Parameters of 12 (0x0c) bytes: a 7-byte sequence with the UUID in its 4-byte form, the
    // record limit, then the continuation state behind its length. The limit 0x0102 was
    // little-endian in the query and is big-endian here.
    EXPECT_EQ(pdus[1], "020002000c" "35051a00011101" "0102" "02abcd");
    EXPECT_EQ(pdus[2], "0200030017" "35111c" + std::string(custom_uuid) + "0001" "0177");
    EXPECT_EQ(pdus[3], "0400040006" "0001000203e8");
    EXPECT_EQ(peer.with_prefix("connections "), std::vector<std::string>{"1"});
}

namespace {

// The first seven replies match the table in the test below, entry by entry; "none" is for the
// query that gets cancelled and "close" for the last one. A new case needs its reply at the same
// place in this list.
struct sdp_responses : sdp_fixture {
    sdp_responses()
        : sdp_fixture("err:0003,shorterr,tid+1:00,attr:0102,split:0001000100000001000a00,dup:aa,ok:bb,none,close") {}
};

}  // namespace

TEST_F(sdp_responses, every_response_kind_completes_the_query_once) {
    captured_log log;
    EXPECT_EQ(ask(connect_query(peer_address), result_buffer(0)), 0);
    struct response_case {
        const char *label;
        std::int32_t code;
        const char *result;  // the result buffer's bytes afterwards, when the code is 0
    };
    const response_case cases[] = {
        {"error response", 3, nullptr},
        {"error response without its code", -6401, nullptr},
        {"another transaction", -6410, nullptr},
        {"attribute response", 0, "0102"},
        {"split over two writes", 0, "0001000100000001000a00"},
        {"followed by a stray response", 0, "aa"},
        {"the next response, not the stray one", 0, "bb"},
    };
    for (const response_case &c : cases) {
        // For a success the buffer is exactly as long as the expected result (two hex digits a
        // byte, so "0102" asks for 2), which shows that an exact fit is enough. Failures get 16
        // bytes, so that their code can't come from a short buffer.
        const std::uint32_t buffer = result_buffer(c.result ? static_cast<std::uint32_t>(std::strlen(c.result) / 2) : 16);
        EXPECT_EQ(ask(encoded_query(0x06, "00"), buffer), c.code) << c.label;
        if (c.result) {
            EXPECT_EQ(hex_of(result_bytes(buffer)), c.result) << c.label;
        }
    }
    // The third query of the table has transaction 3, since the connect took no id, and the
    // "tid+1" reply answers it with 4.
    EXPECT_TRUE(log.has("PDU packet mismatch transmission ID (got 4, expected 3)")) << log.text();

    // No answer: a second query is refused while it waits, and a cancel ends it.
    const epoc::notify_info waiting = start(encoded_query(0x06, "00"), result_buffer(16));
    EXPECT_EQ(ask(encoded_query(0x06, "00"), result_buffer(16)), -16);
    // The refusal went to the second request and must leave the first one waiting. It sent no PDU
    // either, or it would have used up the "close" reply that the last query needs.
    EXPECT_EQ(status(waiting), pending);
    {
        const std::lock_guard guard(kern.lock());
        db->cancel();
    }
    EXPECT_EQ(wait(waiting), -3);
    // The peer closes the connection instead of answering.
    EXPECT_EQ(ask(encoded_query(0x06, "00"), result_buffer(16)), -34);
}

TEST_F(sdp_fixture, queries_that_cannot_be_read_or_served_are_refused) {
    struct refused_case {
        const char *label;
        std::vector<std::uint8_t> query;
        std::int32_t code;
    };
    std::vector<std::uint8_t> beyond = search_query(base_0100, 1, false, 44);
    beyond[24] = 17;  // 28 + 17 reaches past the 44 bytes
    // No connection is made first, so each refusal has to be reached without one. The short
    // records stop inside a field: the search's 20 bytes end before its UUID does at 24, and the
    // connect has two of its six address bytes.
    const refused_case cases[] = {
        {"encoded request without its PDU id", {4, 0, 0, 0, 6, 0}, -6},
        {"search without its UUID", std::vector<std::uint8_t>(20, 2), -6},
        {"continuation state past the end", beyond, -6},
        {"connect without its address", {1, 0, 0, 0, 1, 2}, -6},
        {"unknown kind", {9, 0, 0, 0}, -5},
    };
    for (const refused_case &c : cases) {
        EXPECT_EQ(ask(c.query, result_buffer(16)), c.code) << c.label;
    }
    for (const bool adding : {true, false}) {
        const epoc::notify_info r = request();
        {
            const std::lock_guard guard(kern.lock());
            if (adding) {
                db->add(epoc::socket::guest_range{}, 0, r);
            } else {
                db->remove(epoc::socket::guest_range{}, 0, r);
            }
        }
        // Read without waiting: both calls have to complete their request before they return.
        EXPECT_EQ(status(r), -5);
    }
    EXPECT_EQ(db->transaction_id(), 0) << "nothing was built";
}

// The query's size is the guest's descriptor length, up to 16 MiB: only what the query's kind
// can use is copied. A child that may map only 4 MiB more than it has (a copy of the whole
// query would fail there and end it) answers each of these at once.
TEST_F(sdp_fixture, a_huge_query_copies_only_what_its_kind_uses) {
    // The largest length that 24 bits can hold; the memory made for it below is one byte larger.
    constexpr std::uint32_t huge = 0xFFFFFF;
    const std::uint32_t at = client.machine.make_data(client.pr, 0x1000000);
    struct huge_case {
        const char *label;
        std::vector<std::uint8_t> head;
        std::int32_t code;
    };
    // The second case declares 16777215 - 8 = 16777207 parameter bytes, while a PDU's length field
    // has 16 bits and ends at 65535.
    const huge_case cases[] = {
        {"unknown kind", {9, 0, 0, 0}, -5},
        {"encoded request longer than a PDU can frame", {4, 0, 0, 0, 6, 0, 0, 0}, -6},
    };
    for (const huge_case &c : cases) {
        // The request and the result buffer are made outside the bounded run, so their memory is
        // not part of the growth it measures.
        const epoc::notify_info r = request();
        const std::uint32_t result = result_buffer(16);
        const test::bounded_run run = test::run_bounded(4 << 20, [&] {
            const std::lock_guard guard(kern.lock());
            client.pr->get_memory().write(at, c.head.data(), static_cast<std::uint32_t>(c.head.size()));
            db->query(epoc::socket::guest_range{client.pr, at, huge}, huge,
                epoc::socket::guest_descriptor{client.pr, result}, r);
            // Compared at once and with the lock still held, so the query has to be answered
            // within the call; a completion that came later from the event loop would not count.
            return client.read(r.sts) == c.code;
        });
        EXPECT_TRUE(run.completed) << c.label;
        EXPECT_LT(run.peak_growth, 4u << 20) << c.label;
    }
}

// A peer whose queries socket routes the SDP port to 0 has no server to reach.
struct sdp_unrouted : sdp_fixture {
    sdp_unrouted()
        : sdp_fixture("none", " --unrouted") {}
};

TEST_F(sdp_unrouted, a_peer_routing_no_port_is_refused_without_a_connection) {
    EXPECT_EQ(ask(connect_query(peer_address), result_buffer(0)), -34);
    finish();
    EXPECT_EQ(peer.with_prefix("connections "), std::vector<std::string>{"0"});
}

TEST_F(sdp_fixture, an_unknown_device_is_refused_without_a_connection) {
    // This address is not the one the peer was started with, so no friend can answer for it.
    EXPECT_EQ(ask(connect_query("112233445566"), result_buffer(0)), -34);
    EXPECT_TRUE(mm->refreshed()) << "the friends were asked for their addresses first";
    finish();
    EXPECT_EQ(peer.with_prefix("connections "), std::vector<std::string>{"0"});
    const std::vector<std::string> questions = peer.with_prefix("udp ");
    ASSERT_EQ(questions.size(), 1u);
    // The first eight characters of the question are left out of the comparison; what follows them
    // must be exactly "01".
    EXPECT_EQ(questions[0].substr(8), "01") << "one device-address question";
}

namespace {

struct sdp_stalled : sdp_fixture {
    sdp_stalled()
        : sdp_fixture("stall") {}
};

}  // namespace

// Queries cancelled and asked again of a server that stopped reading leave their PDUs queued on
// the host: once they pass the bound the connection is closed, with one log line, and the query
// then waiting fails; so do later ones.
TEST_F(sdp_stalled, queries_to_a_server_that_reads_nothing_close_the_connection_at_the_bound) {
    captured_log log;
    ASSERT_EQ(ask(connect_query(peer_address), result_buffer(0)), 0);
    // One query of 60 KiB, one request status and one result buffer, used again each time.
    const std::vector<std::uint8_t> big = encoded_query(0x06, std::string(2 * 0xF000, '0'));
    const auto size = static_cast<std::uint32_t>(big.size());
    const std::uint32_t query_at = client.machine.make_data(client.pr, size);
    const epoc::notify_info r = request();
    const std::uint32_t result = result_buffer(0, 64);
    {
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(query_at, big.data(), size);
    }
    // Starts the query without waiting. The status is set to pending again each time because the
    // request is reused: otherwise the -3 of the previous cancel would be read as this query's
    // answer.
    const auto ask_big = [&] {
        const std::uint32_t initial[2] = {0x80000001u, 2};
        const std::lock_guard guard(kern.lock());
        client.pr->get_memory().write(r.sts, initial, 8);
        db->query(epoc::socket::guest_range{client.pr, query_at, size}, size,
            epoc::socket::guest_descriptor{client.pr, result}, r);
    };
    std::int32_t last = pending;
    std::size_t asked = 0;
    // 256 rounds would ask for about 15 MiB, well past the 8 MiB allowed below, so a connection
    // that is never closed ends the loop with `last` still pending and fails the test.
    for (int i = 0; i < 256 && last != -16; i++) {
        ask_big();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        last = status(r);
        if (last == pending) {
            {
                const std::lock_guard guard(kern.lock());
                // The cancel is what gives the -16 above its meaning: a query started while
                // another waits is refused with the same code, so without it the second round
                // would end the loop with the connection still open.
                db->cancel();
            }
            EXPECT_EQ(status(r), -3);
        }
        asked += size;
    }
    EXPECT_EQ(last, -16) << "still open after " << asked << " bytes";
    EXPECT_LE(asked, 8u << 20) << "closed within a few MiB";
    EXPECT_EQ(log.count("The SDP server reads nothing: its connection is closed"), 1) << log.text();
    // A query after the close must fail by itself, with no cancel, and must not log the closing a
    // second time.
    ask_big();
    EXPECT_EQ(wait(r), -16) << "no connection any more";
    EXPECT_EQ(log.count("The SDP server reads nothing: its connection is closed"), 1);
}
