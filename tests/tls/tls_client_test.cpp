/*
 * Drives the TLS client engine first alone, then against OpenSSL s_server processes reached over a
 * loopback socket. The engine queues the ciphertext it wants sent and is fed the ciphertext that
 * arrived, and the pump moves both between its queues and the socket. The fixture makes a new set
 * of certificates for each test, and its connect helper has to return 0 before a test exchanges
 * plaintext. Tests that need several peers start a server, a socket and an engine for each case,
 * because an engine that failed cannot be used again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/process_folder.h"
#include "support/tls_test_peer.h"
#include "tls/tls_client.h"

namespace ulmaro::tls {
namespace {

using test::loopback_socket;
using test::s_server_process;
using test::test_pki;

// The file is the one entry of the store's first list and the second list stays empty, so each
// test decides which authority its engine is given.
trust_store only(const std::filesystem::path &ca) {
    return trust_store{{ca.string()}, {}};
}

// Carries ciphertext between an engine and a socket, rerunning an operation until it stops
// asking for more input.
struct pump {
    tls_client &engine;
    loopback_socket &socket;

    bool flush() {
        std::vector<std::uint8_t> bytes(engine.pending_output_size());
        const std::size_t n = engine.take_output(bytes.data(), bytes.size());
        // What is sent is the count that take_output reports, not the size the buffer was given.
        return socket.send_all(bytes.data(), n);
    }

    template <typename Op>
    int run(Op op) {
        // The bound keeps a peer and an engine that never settle from hanging the test. Running
        // out of steps reports tls_want_read.
        for (int step = 0; step < 10000; step++) {
            const int result = op();
            // Output goes out before the result is looked at. A hello queued together with
            // tls_want_read must reach the server before the wait for its reply, and whatever a
            // failing step queued is still sent.
            if (!flush()) {
                return result;
            }
            if (result == tls_want_write) {
                continue;
            }
            if (result != tls_want_read) {
                return result;
            }
            bool eof = false;
            const auto bytes = socket.receive(eof);
            if (eof) {
                // The end of the stream is told to the engine and does not end the loop: the
                // operation runs once more, so the engine itself reports whether this was a close
                // or a failure.
                engine.set_transport_eof();
            } else if (bytes.empty() || !engine.feed_input(bytes.data(), bytes.size())) {
                // Here the result is still tls_want_read: no bytes came, or the engine refused
                // them, so another round could not make progress.
                return result;
            }
        }
        return tls_want_read;
    }

    int handshake() {
        return run([&] { return engine.handshake(); });
    }

    // Reads plaintext until a line end arrives.
    std::string read_line() {
        std::string text;
        // One read may bring just a part of the line, so reading goes on until the text collected
        // ends in a line end. A close or an error returns what came so far, which the caller's
        // comparison then shows as too short.
        while (text.empty() || text.back() != '\n') {
            std::uint8_t buffer[1024];
            const int n = run([&] { return engine.read(buffer, sizeof(buffer)); });
            if (n <= 0) {
                break;
            }
            text.append(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n));
        }
        return text;
    }
};

class tls_client_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_pki::make(folder.path(), "a-", "localhost", pki));
    }

    // Starts s_server with the arguments, connects and runs the handshake with an engine that
    // trusts `ca` and expects `host`.
    int connect_and_handshake(const std::vector<std::string> &server_args, const std::filesystem::path &ca,
        const std::string &host = "localhost") {
        // Returns 1 if the server or the connection did not come up and 2 if the engine refused
        // the host; otherwise the result is that of the handshake, 0 on success.
        if (!server.start(pki, server_args) || !socket.connect(server.port)) {
            return 1;
        }
        engine = tls_client::allocate_context(only(ca));
        if (!engine->initialise(host, "127.0.0.1")) {
            return 2;
        }
        return pump{*engine, socket}.handshake();
    }

    // Members are destroyed in reverse order: the engine and the socket go before the server they
    // talk to, and the folder under which the certificates were made goes last.
    test::process_folder folder{"tls_client"};
    test_pki pki;
    s_server_process server;
    loopback_socket socket;
    std::unique_ptr<tls_client> engine;
};

TEST(tls_client_alone, initialise_checks_host_and_address) {
    struct argument_case {
        std::string host;
        std::string address;
        bool accepted;
    };
    // The explicit length of 10 keeps the NUL inside the string; built from the bare literal, the
    // host would end at "local" and the address would be a valid one. The address has to be
    // numeric, and it need not belong to the host, as example.org with ::1 shows.
    const std::vector<argument_case> cases = {
        {"", "127.0.0.1", false},
        {std::string("local\0host", 10), "127.0.0.1", false},
        {"localhost", std::string("127.0.0.1\0", 10), false},
        {"localhost", "localhost", false},
        {"localhost", "127.0.0.1", true},
        {"example.org", "::1", true},
    };
    for (const auto &c : cases) {
        auto engine = tls_client::allocate_context();
        EXPECT_EQ(engine->initialise(c.host, c.address), c.accepted) << c.host << " / " << c.address;
        if (c.accepted) {
            EXPECT_FALSE(engine->initialise(c.host, c.address)) << "a second initialise must fail";
        }
    }
}

TEST(tls_client_alone, not_ready_before_handshake_and_hello_queued) {
    auto engine = tls_client::allocate_context();
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(engine->handshake(), tls_not_ready);
    ASSERT_TRUE(engine->initialise("localhost", "127.0.0.1"));
    EXPECT_EQ(engine->read(buffer, sizeof(buffer)), tls_not_ready);
    EXPECT_EQ(engine->write(buffer, sizeof(buffer)), tls_not_ready);
    EXPECT_EQ(engine->close_notify(), tls_not_ready);
    EXPECT_EQ(engine->version_name(), "");
    EXPECT_EQ(engine->cipher_suite(), 0);

    // With no input yet, the handshake can do no more than queue its hello and ask for the reply.
    EXPECT_EQ(engine->handshake(), tls_want_read);
    const std::size_t pending = engine->pending_output_size();
    ASSERT_GT(pending, 10u);
    EXPECT_EQ(engine->take_output(nullptr, 100), 0u);

    // A small capacity takes exactly that much, and the rest follows in order.
    std::vector<std::uint8_t> first(5), rest(pending);
    // Five bytes are exactly a TLS record header: the type, two version bytes and two length
    // bytes. The rest therefore begins with the type of the handshake message.
    EXPECT_EQ(engine->take_output(first.data(), first.size()), 5u);
    // The count also shows that the null destination above took nothing out of the queue.
    EXPECT_EQ(engine->pending_output_size(), pending - 5);
    EXPECT_EQ(engine->take_output(rest.data(), rest.size()), pending - 5);
    // A TLS handshake record: type 22, version 3.x, then the client hello (type 1).
    EXPECT_EQ(first[0], 22);
    EXPECT_EQ(first[1], 3);
    EXPECT_EQ(rest[0], 1);
    EXPECT_EQ(engine->pending_output_size(), 0u);
}

TEST(tls_client_alone, input_queue_holds_one_mebibyte) {
    auto engine = tls_client::allocate_context();
    std::vector<std::uint8_t> bytes(queue_limit, 0x17);
    // Input is queued even before initialise. Once the queue is full one more byte is refused
    // whole, while a feed of no bytes still succeeds because it adds nothing.
    EXPECT_TRUE(engine->feed_input(bytes.data(), bytes.size()));
    const std::uint8_t one = 0;
    EXPECT_FALSE(engine->feed_input(&one, 1));
    EXPECT_TRUE(engine->feed_input(&one, 0));
    EXPECT_FALSE(engine->feed_input(nullptr, 1));

    auto other = tls_client::allocate_context();
    // After the end of the stream no input is taken, although this queue is empty.
    other->set_transport_eof();
    EXPECT_FALSE(other->feed_input(&one, 1));
}

TEST_F(tls_client_test, handshake_and_echo_against_openssl) {
    ASSERT_EQ(connect_and_handshake({"-rev"}, pki.ca_cert), 0) << engine->last_error_string();
    EXPECT_EQ(engine->version_name(), "TLSv1.2");
    EXPECT_EQ(engine->peer_certificate(), pki.server_der());

    // The suite s_server reports, as OpenSSL numbers it.
    EXPECT_EQ(server.field("Protocol version"), "TLSv1.2");
    const std::string suite = server.field("Ciphersuite");
    // "0xC0,0x2C - NAME ...", TLS 1.3 suites listed first.
    const std::string listed = test::command_output("openssl ciphers -V " + test::shell_quoted(suite));
    // The blanks around the name keep a suite from matching a longer name that begins the same
    // way.
    const auto named = listed.find(" - " + suite + " ");
    ASSERT_NE(named, std::string::npos) << listed;
    // The search backwards finds the second "0x" of the line and the first lies five characters
    // earlier. For "0xC0,0x2C" the digits at offsets 2 and 7 are C0 and 2C, which join to 0xC02C.
    const auto at = listed.rfind("0x", named) - 5;
    const int id = std::stoi(listed.substr(at + 2, 2), nullptr, 16) << 8 | std::stoi(listed.substr(at + 7, 2), nullptr, 16);
    EXPECT_EQ(engine->cipher_suite(), id) << suite;

    pump p{*engine, socket};
    const std::string text = "hello over tls\n";
    EXPECT_EQ(p.run([&] { return engine->write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()); }),
        static_cast<int>(text.size()));
    EXPECT_EQ(p.read_line(), "slt revo olleh\n");

    // Repeating the handshake on an established engine changes nothing and returns 0. The
    // close_notify after it queues an alert and ends the session on this side at once, without
    // waiting for the server.
    EXPECT_EQ(engine->handshake(), 0);
    EXPECT_EQ(engine->close_notify(), 0);
    EXPECT_GT(engine->pending_output_size(), 0u);
    EXPECT_FALSE(engine->is_established());
    std::uint8_t buffer[4];
    EXPECT_EQ(engine->read(buffer, sizeof(buffer)), tls_not_ready);
    // A closed engine does not come back through another handshake.
    EXPECT_NE(engine->handshake(), 0);
}

TEST_F(tls_client_test, rejected_peers_fail_verification) {
    test_pki other;
    // The second authority also issues for localhost, and its own prefix keeps its files apart
    // from the first set in the same folder. The untrusted case thus differs from a good one in
    // the authority alone.
    ASSERT_TRUE(test_pki::make(folder.path(), "b-", "localhost", other));
    struct rejection {
        const char *what;
        std::filesystem::path ca;
        std::string host;
    };
    // A store file that does not exist is no error at set-up: initialise still succeeds and the
    // handshake is what fails.
    const rejection cases[] = {
        {"wrong host", pki.ca_cert, "wrong.example"},
        {"untrusted authority", other.ca_cert, "localhost"},
        {"empty store", folder.path() / "missing.pem", "localhost"},
    };
    for (const auto &c : cases) {
        s_server_process peer;
        loopback_socket link;
        ASSERT_TRUE(peer.start(pki, {"-rev"}));
        ASSERT_TRUE(link.connect(peer.port));
        auto client = tls_client::allocate_context(only(c.ca));
        ASSERT_TRUE(client->initialise(c.host, "127.0.0.1"));
        // The extra parentheses are needed because the preprocessor would split the macro's
        // argument at the comma inside the braces.
        EXPECT_EQ((pump{*client, link}.handshake()), tls_verify_failed) << c.what;
        EXPECT_FALSE(client->last_error_string().empty()) << c.what;
        EXPECT_TRUE(client->has_failed());
        std::uint8_t buffer[4] = {};
        EXPECT_EQ(client->write(buffer, sizeof(buffer)), tls_not_ready) << c.what;
        EXPECT_EQ(client->read(buffer, sizeof(buffer)), tls_not_ready) << c.what;
        // A failed engine stays failed: another handshake reports tls_not_ready and does not
        // repeat the verification error.
        EXPECT_EQ(client->handshake(), tls_not_ready) << c.what;
        EXPECT_TRUE(client->peer_certificate().empty());
    }
}

TEST_F(tls_client_test, servers_without_tls12_fail_the_handshake) {
    // One server speaks a version below TLS 1.2 and the other one above it. Recent OpenSSL allows
    // TLS 1.1 only at security level 0, hence the cipher string.
    const std::vector<std::vector<std::string>> servers = {
        {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
        {"-tls1_3"},
    };
    for (const auto &args : servers) {
        s_server_process peer;
        loopback_socket link;
        ASSERT_TRUE(peer.start(pki, args));
        ASSERT_TRUE(link.connect(peer.port));
        auto client = tls_client::allocate_context(only(pki.ca_cert));
        ASSERT_TRUE(client->initialise("localhost", "127.0.0.1"));
        EXPECT_EQ((pump{*client, link}.handshake()), tls_failure) << args[0];
        EXPECT_NE(client->get_last_error(), 0);
        EXPECT_FALSE(client->last_error_string().empty());
    }
}

TEST_F(tls_client_test, server_close_reads_as_closed) {
    ASSERT_EQ(connect_and_handshake({"-rev"}, pki.ca_cert), 0) << engine->last_error_string();
    pump p{*engine, socket};
    // s_server -rev shuts the connection down on the line "CLOSE".
    const std::string quit = "CLOSE\n";
    ASSERT_EQ(p.run([&] { return engine->write(reinterpret_cast<const std::uint8_t *>(quit.data()), quit.size()); }), 6);
    std::uint8_t buffer[64];
    int result = 0;
    // Plaintext that is still under way is read off first; the loop ends at the first result that
    // is not a byte count. An orderly close leaves the engine neither established nor failed.
    do {
        result = p.run([&] { return engine->read(buffer, sizeof(buffer)); });
    } while (result > 0);
    EXPECT_EQ(result, tls_closed);
    EXPECT_FALSE(engine->is_established());
    EXPECT_FALSE(engine->has_failed());
}

} // namespace
} // namespace ulmaro::tls
