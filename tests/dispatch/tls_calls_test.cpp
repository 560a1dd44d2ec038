// The guest TLS calls (0xc0-0xc2) through the dispatch table, with their descriptors in guest
// memory. The peer is `openssl s_server -rev` on the loopback, reached through a host socket
// that the test carries ciphertext over with ops 1 and 2, as a guest's socket would.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/state.h"
#include "dispatch/tls.h"
#include "kernel/chunk.h"
#include "mem/page_table.h"
#include "kernel/thread_scheduler.h"
#include "support/captured_log.h"
#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/tls_test_peer.h"
#include "tls_guest_harness.h"

namespace ulmaro {
namespace {

using dispatch::tls_op;

constexpr int want_read = tls::tls_want_read;

using harness = test::tls_guest_harness;
using test::guest_caller;

// Every guest call goes through g, which makes it as its current caller. m must be declared before
// g, because g is built from m and members are initialized in the order they are declared.
class tls_calls_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate is made for localhost, so an open under another name fails verification
        // unless the hosts table leads that name to localhost.
        ASSERT_TRUE(test::test_pki::make(folder.path(), "a-", "localhost", pki));
        trust(pki.ca_cert);
    }
    // Replaces the whole trust store with one authority. The tests call it before open, so the
    // session starts under the new store.
    void trust(const std::filesystem::path &ca) {
        m.d->get_tls_sessions().set_trust_store(tls::trust_store{{ca.string()}, {}});
    }

    std::vector<std::uint8_t> get(std::uint32_t address, std::uint32_t size) { return g.get(address, size); }
    // The offset counts from the current caller's data, so after a switch_to the same offset names
    // memory of another process.
    std::uint32_t data(std::uint32_t offset) const { return g.current->data + offset; }
    int open(const std::string &host, const std::string &address) { return g.open(host, address); }
    int close(std::uint32_t id) { return g.close(id); }
    // An address of 0 means that no descriptor is passed, which several ops answer differently
    // from an empty one.
    int exchange(std::uint32_t id, tls_op op, std::uint32_t input = 0, std::uint32_t output = 0) {
        return g.exchange(id, op, input, output);
    }
    std::size_t sessions() { return m.d->get_tls_sessions().size(); }

    // Opens a session to a fresh `openssl s_server -rev` and connects the socket to it.
    int connect(const std::string &host) {
        // A server that does not start, or a socket that does not connect, gives 0. Session ids
        // start at 1, so 0 cannot be taken for a session.
        if (!server.start(pki, {"-rev"}) || !g.socket.connect(server.port)) {
            return 0;
        }
        return open(host, "127.0.0.1");
    }

    test::dispatch_machine m{"tls_calls"};
    test::tls_guest_harness g{m};
    test::process_folder folder{"tls_calls"};
    test::test_pki pki;
    test::s_server_process server;
};

// The id OpenSSL gives the suite it names, from `openssl ciphers -V`: "0xC0,0x2B - NAME ...".
int openssl_suite_id(const std::string &name) {
    const std::string listed = test::command_output("openssl ciphers -V " + test::shell_quoted(name));
    // The spaces around the name make it match as a whole: a longer suite name that begins the
    // same is not found.
    const auto named = listed.find(" - " + name + " ");
    if (named == std::string::npos) {
        return -1;
    }
    // The search backwards finds the second byte of the pair, and the first starts five characters
    // before it. For "0xC0,0x2B - NAME" with the pair at p, rfind gives p + 5 and at becomes p;
    // the digits at p + 2 and p + 7 are C0 and 2B, which give 0xC02B.
    const auto at = listed.rfind("0x", named) - 5;
    return std::stoi(listed.substr(at + 2, 2), nullptr, 16) << 8 | std::stoi(listed.substr(at + 7, 2), nullptr, 16);
}

TEST_F(tls_calls_test, exchange_with_openssl_s_server) {
    // The hosts table sends the guest's name on to the one the certificate holds.
    m.t.folder.conf.hosts["alias.ulmaro.test"] = "localhost";
    const int id = connect("alias.ulmaro.test");
    ASSERT_EQ(id, 1);
    {
        // The capture lives only in this block, so it judges the handshake and not the opening
        // before it or the exchanges after it.
        test::captured_log log;
        ASSERT_EQ(g.handshake(id), 0);
        // The want-read and want-write steps on the way log nothing.
        EXPECT_EQ(log.text(), "");
    }

    // Fourteen characters and the newline make 15. The newline matters: the peer reverses line by
    // line and keeps the newline at the end of its answer.
    EXPECT_EQ(g.write(id, "hello over tls\n"), 15);
    EXPECT_EQ(g.read_line(id), "slt revo olleh\n");

    // The descriptor starts with a length of 3, so the 7 read back below must have been set by the
    // call.
    const std::uint32_t out = g.ptr(data(harness::out_desc), data(harness::small_buffer), 0x800, 3);
    EXPECT_EQ(exchange(id, tls_op::version, 0, out), 7);
    const auto version = get(data(harness::small_buffer), 7);
    EXPECT_EQ(std::string(version.begin(), version.end()), "TLSv1.2");
    EXPECT_EQ(g.length_of(out), 7u);

    EXPECT_EQ(server.field("Protocol version"), "TLSv1.2");
    // The expected id comes from the peer's own report and the openssl tool, not from the engine
    // under test. The guest gets it high byte first: 0xC02B arrives as C0, 2B.
    const int suite = openssl_suite_id(server.field("Ciphersuite"));
    ASSERT_GT(suite, 0);
    EXPECT_EQ(exchange(id, tls_op::cipher_suite, 0, out), 2);
    EXPECT_EQ(g.length_of(out), 2u);
    EXPECT_EQ(get(data(harness::small_buffer), 2), (std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(suite >> 8), static_cast<std::uint8_t>(suite)}));

    const std::vector<std::uint8_t> der = pki.server_der();
    ASSERT_FALSE(der.empty());
    // Without an output the op answers the size alone; with one it gives the same size and also
    // copies the certificate.
    EXPECT_EQ(exchange(id, tls_op::peer_certificate), static_cast<int>(der.size()));
    EXPECT_EQ(exchange(id, tls_op::peer_certificate, 0, out), static_cast<int>(der.size()));
    EXPECT_EQ(get(data(harness::small_buffer), static_cast<std::uint32_t>(der.size())), der);
    EXPECT_EQ(g.length_of(out), der.size());

    // Nothing to read: want-read, and the output's length goes to 0.
    g.ptr(data(harness::out_desc), data(harness::small_buffer), 0x800, 5);
    EXPECT_EQ(exchange(id, tls_op::read, 0, out), want_read);
    EXPECT_EQ(g.length_of(out), 0u);

    EXPECT_EQ(exchange(id, tls_op::close_notify), 0);
    // The close_notify call itself answers 0; its alert record waits as ciphertext until it is
    // taken out for the socket.
    EXPECT_GT(exchange(id, tls_op::take_output), 0);
    EXPECT_EQ(close(id), 0);
    EXPECT_EQ(sessions(), 0u);
}

TEST_F(tls_calls_test, rejected_peers_fail_the_handshake_with_a_log_line) {
    test::test_pki other;
    ASSERT_TRUE(test::test_pki::make(folder.path(), "b-", "localhost", other));
    struct rejection {
        const char *what;
        std::filesystem::path ca;
        std::string host;
    };
    // Each case has one thing wrong: the first has the right authority but a name the certificate
    // lacks, the second the right name but an authority that did not sign it.
    const rejection cases[] = {
        {"wrong name", pki.ca_cert, "wrong.ulmaro.test"},
        {"untrusted authority", other.ca_cert, "localhost"},
    };
    for (const rejection &c : cases) {
        SCOPED_TRACE(c.what);
        test::s_server_process peer;
        test::loopback_socket link;
        ASSERT_TRUE(peer.start(pki, {"-rev"}));
        ASSERT_TRUE(link.connect(peer.port));
        // The harness carries ciphertext over g.socket, so this case's connection is put in its
        // place. The swap at the end of the loop hands each object its own descriptor back.
        std::swap(g.socket.fd, link.fd);
        trust(c.ca);
        const int id = open(c.host, "127.0.0.1");
        ASSERT_GT(id, 0);
        test::captured_log log;
        EXPECT_EQ(g.handshake(static_cast<std::uint32_t>(id)), tls::tls_verify_failed);
        EXPECT_EQ(log.count("TLS handshake failed: "), 1) << log.text();
        EXPECT_EQ(close(static_cast<std::uint32_t>(id)), 0);
        std::swap(g.socket.fd, link.fd);
    }
}

TEST_F(tls_calls_test, limits_of_the_calls) {
    // The labels and dots add up as 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253. One more letter makes the
    // last label 62, still a valid label, so only the total length can cause that refusal.
    const std::string name_253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "."
        + std::string(61, 'd');
    ASSERT_EQ(name_253.size(), 253u);
    m.t.folder.conf.hosts["numeric.ulmaro.test"] = "127.0.0.1";
    struct open_case {
        std::string host;
        std::string address;
        int result;
    };
    // Positive results are session ids. The five failing opens come before the first success and
    // use up no id, so that success still gets 1.
    const open_case opens[] = {
        {"", "127.0.0.1", -6},
        {name_253 + "e", "127.0.0.1", -6},
        {"localhost", "", -6},
        {"localhost", std::string(65, '1'), -6},
        // The engine takes only numeric addresses: set-up fails, logged.
        {"localhost", "1.2.3", -18},
        {name_253, "127.0.0.1", 1},
        // The hosts table's address replaces the guest's.
        {"numeric.ulmaro.test", "not an address", 2},
    };
    for (const open_case &c : opens) {
        SCOPED_TRACE(c.host.substr(0, 20) + " / " + c.address.substr(0, 20));
        test::captured_log log;
        EXPECT_EQ(open(c.host, c.address), c.result);
        EXPECT_EQ(log.count("Cannot initialize TLS for localhost: "), c.result == -18 ? 1 : 0) << log.text();
    }

    // Ids only grow: a close and an open give the next one.
    EXPECT_EQ(close(1), 0);
    EXPECT_EQ(close(1), -8);
    EXPECT_EQ(open("localhost", "127.0.0.1"), 3);
    const std::uint32_t id = 3;

    // Op 2 without an output answers how much waits and takes nothing.
    EXPECT_EQ(exchange(id, tls_op::handshake), want_read);
    const int pending = exchange(id, tls_op::take_output);
    // More than 5 bytes must wait, so that the partial take below leaves a remainder to count.
    ASSERT_GT(pending, 5);
    EXPECT_EQ(exchange(id, tls_op::take_output), pending);
    const std::uint32_t out = g.ptr(data(harness::out_desc), data(harness::small_buffer), 5);
    EXPECT_EQ(exchange(id, tls_op::take_output, 0, out), 5);
    EXPECT_EQ(g.length_of(out), 5u);
    EXPECT_EQ(get(data(harness::small_buffer), 1).at(0), 22);  // a handshake record
    EXPECT_EQ(exchange(id, tls_op::take_output), pending - 5);

    struct exchange_case {
        const char *what;
        tls_op op;
        std::uint32_t input_length;
        std::uint32_t output_capacity;  // 0xFFFFFFFF: no output
        int result;
    };
    // Zero cannot mark a missing output, because one case passes an output with a capacity of 0.
    constexpr std::uint32_t none = 0xFFFFFFFF;
    const exchange_case cases[] = {
        {"suite into 1 byte", tls_op::cipher_suite, 0, 1, -9},
        {"suite without output", tls_op::cipher_suite, 0, none, -9},
        {"read without output", tls_op::read, 0, none, -6},
        {"certificate into 0 bytes before the handshake", tls_op::peer_certificate, 0, 0, 0},
        {"unknown op", static_cast<tls_op>(10), 0, none, -5},
        {"input over 64 KiB", tls_op::feed_input, 0x10001, none, -6},
        {"output over 64 KiB", tls_op::take_output, 0, 0x10001, -6},
        {"input of 64 KiB", tls_op::feed_input, 0x10000, none, 0},
    };
    for (const exchange_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Input data starts at bulk and output data at bulk + 0x10000. The largest output, 0x10001
        // bytes, would end at bulk + 0x20001, below both descriptors at 0x20020 and 0x20040, so no
        // case overwrites its own descriptors.
        const std::uint32_t input = c.input_length ? g.ptrc(g.bulk + 0x20020, g.bulk, c.input_length) : 0;
        std::uint32_t output = 0;
        if (c.output_capacity != none) {
            output = g.ptr(g.bulk + 0x20040, g.bulk + 0x10000, c.output_capacity, 0);
            g.put(g.bulk + 0x10000, "\x55", 1);
        }
        EXPECT_EQ(exchange(id, c.op, input, output), c.result);
        if (output && c.result < 0) {
            // The top four bits hold the descriptor type, 2 for TPtr8, and the rest the length. A
            // refused call leaves the length at 0 and the marker byte in place.
            EXPECT_EQ(g.word(output), 2u << 28);
            EXPECT_EQ(get(g.bulk + 0x10000, 1).at(0), 0x55);
        }
    }
    // An id that was never opened answers the same as a closed one.
    EXPECT_EQ(exchange(99, tls_op::handshake), -8);

    // A session of another process is not there for this one.
    guest_caller other = g.make_caller("other");
    g.switch_to(other);
    EXPECT_EQ(exchange(id, tls_op::take_output), -8);
    EXPECT_EQ(close(id), -8);
    g.switch_to(g.first);
    // The other process's attempts neither took output nor closed the session: the count is the
    // one from before the switch.
    EXPECT_EQ(exchange(id, tls_op::take_output), pending - 5);
}

TEST_F(tls_calls_test, session_counts_are_bounded_per_process_and_in_all) {
    std::vector<guest_caller> callers;
    callers.reserve(5);
    for (int p = 0; p < 5; p++) {
        callers.push_back(g.make_caller("caller" + std::to_string(p)));
    }
    int expected_id = 1;
    // Ids run on across processes: the callers get 1 to 64, 65 to 128, 129 to 192 and 193 to 256.
    // A refused open uses up no id, or the next caller's first ASSERT would fail.
    for (int p = 0; p < 4; p++) {
        g.switch_to(callers[p]);
        for (int s = 0; s < 64; s++) {
            ASSERT_EQ(open("localhost", "127.0.0.1"), expected_id++);
        }
        // The 65th of a process.
        EXPECT_EQ(open("localhost", "127.0.0.1"), -4);
    }
    // The 257th in all, from a process that holds none.
    g.switch_to(callers[4]);
    EXPECT_EQ(open("localhost", "127.0.0.1"), -4);
    EXPECT_EQ(sessions(), 256u);

    // Process death closes its sessions and frees their engines; the others stay.
    {
        const std::lock_guard guard(m.kern().lock());
        m.kern().run_process_kill_callbacks(callers[1].pr);
    }
    // The killed caller held 64 of the 256 sessions, so 192 remain.
    EXPECT_EQ(sessions(), 192u);
    EXPECT_EQ(exchange(65, tls_op::take_output), -8);
    // There is room again, but the freed ids 65 to 128 are not given out a second time.
    EXPECT_EQ(open("localhost", "127.0.0.1"), 257);
    g.switch_to(callers[2]);
    // Id 129 is the first of callers[2]. The answer 0 means that it still exists with nothing
    // waiting, as no handshake was started on it.
    EXPECT_EQ(exchange(129, tls_op::take_output), 0);
}

TEST_F(tls_calls_test, descriptors_running_into_an_unmapped_page_touch_nothing) {
    // One committed page with reserved, unmapped room after it.
    auto *edge_chunk = m.kern().create<kernel::chunk>(m.kern().get_memory_system(), m.pr, "edge", 0, 0x1000, 0x10000,
        3, kernel::chunk_type::normal, kernel::chunk_access::local, kernel::chunk_named);
    const std::uint32_t edge = edge_chunk->base(m.pr);
    // The cases below rely on this: if the next page were readable, the crossing descriptors would
    // be valid.
    ASSERT_FALSE(m.pr->get_memory().accessible(edge + 0x1000, 1, mem::permission_read));

    const int id = open("localhost", "127.0.0.1");
    ASSERT_EQ(id, 1);
    // Starting the handshake leaves output waiting, so a refused call that consumed some of it
    // would show in the count.
    EXPECT_EQ(exchange(id, tls_op::handshake), want_read);
    const int pending = exchange(id, tls_op::take_output);
    ASSERT_GT(pending, 0);

    // Inline data (TBufC8, TBuf8) and pointed-to data (TPtrC8, TPtr8) whose extent crosses the page end.
    const std::uint32_t bufc_header = (0u << 28) | 16;
    ASSERT_TRUE(g.put(edge + 0xFF8, &bufc_header, 4));
    // A TBuf8 with length 0 and capacity 64: its data starts at 0xFE8 and could reach 0x1028. The
    // capacity alone makes it cross the page end.
    const std::uint32_t buf_words[2] = {(3u << 28), 64};
    ASSERT_TRUE(g.put(edge + 0xFE0, buf_words, sizeof(buf_words)));
    // Both descriptors lie well inside the page; only the data they point to crosses, from 0xFF0
    // to 0x1010.
    const std::uint32_t crossing_input = g.ptrc(edge + 0x800, edge + 0xFF0, 0x20);
    const std::uint32_t crossing_output = g.ptr(edge + 0x810, edge + 0xFF0, 0x20);
    ASSERT_TRUE(g.put(edge + 0xFF0, "\x55", 1));

    struct bad_case {
        const char *what;
        tls_op op;
        std::uint32_t input;
        std::uint32_t output;
    };
    const bad_case cases[] = {
        {"inline input", tls_op::feed_input, edge + 0xFF8, 0},
        {"pointed-to input", tls_op::write, crossing_input, 0},
        {"inline output", tls_op::take_output, 0, edge + 0xFE0},
        {"pointed-to output", tls_op::take_output, 0, crossing_output},
        {"unmapped descriptor", tls_op::take_output, 0, edge + 0x2000},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(id, c.op, c.input, c.output), -6);
        EXPECT_EQ(exchange(id, tls_op::take_output), pending);
    }
    // Both output descriptors keep their type and a length of 0, and the marker at the start of
    // the pointed-to buffer survives, so not even the part that would fit was written.
    EXPECT_EQ(g.word(edge + 0xFE0), 3u << 28);
    EXPECT_EQ(g.word(crossing_output), 2u << 28);
    EXPECT_EQ(get(edge + 0xFF0, 1).at(0), 0x55);

    // A host name that runs off the page.
    EXPECT_EQ(g.call(0xc0, {edge + 0xFF8, g.text(harness::address_desc, harness::address_text, "127.0.0.1")}), -6);
    EXPECT_EQ(g.call(0xc0, {0, g.text(harness::address_desc, harness::address_text, "127.0.0.1")}), -6);
    // Only the session from the start of the test is left: the refused opens added none.
    EXPECT_EQ(sessions(), 1u);
}

}  // namespace
}  // namespace ulmaro
