// Server dispatch and typical servers over real sessions: requests are sent
// from a client thread and served inside the send, as the send call does.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "kernel/call_counter.h"
#include "kernel/chunk.h"
#include "kernel/session.h"
#include "services/echo_server.h"
#include "services/framework/typical_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"
#include "support/kernel_machine.h"

using namespace ulmaro;

namespace {

// A bare server with no table entries of its own.
class plain_server : public service::server {
public:
    plain_server(kernel_system *kern, bool forward) : server(kern, nullptr, nullptr, "PlainServer", true, forward, 2) {}
};

using dispatch_fixture = test::ipc_client;

// A server whose handlers throw as host code may: its session's request 1 a standard library
// error, 2 anything else, 3 after completing, 4 after keeping the request to complete later; 5
// answers 7. Its own table entry 20 throws too.
class throwing_session : public service::typical_session {
public:
    using typical_session::typical_session;

    void fetch(service::ipc_context *ctx) override {
        switch (ctx->msg->function) {
        case 1:
            throw std::range_error("wstring_convert::to_bytes");
        case 2:
            throw 2;
        case 3:
            ctx->complete(5);
            throw std::bad_alloc();
        case 4:
            kept = *ctx;
            ctx->auto_free = false;
            throw std::logic_error("kept");
        default:
            ctx->complete(7);
            break;
        }
    }

    std::optional<service::ipc_context> kept;
};

class throwing_server : public service::typical_server {
public:
    explicit throwing_server(kernel_system *kern)
        : typical_server(kern, nullptr, "ThrowingServer") {
        register_ipc_func(20, service::ipc_func{[](service::ipc_context &) { throw std::runtime_error("table"); },
                                  "Throwing::Table"});
    }

    void connect(service::ipc_context &ctx) override { create_session<throwing_session>(&ctx); }
};

TEST(server_dispatch, a_handler_that_throws_ends_only_its_request) {
    test::captured_log log;
    dispatch_fixture f;
    auto *svr = f.machine.kern->create<throwing_server>();
    service::session *ss = f.machine.kern->create<service::session>(svr, 0);
    ASSERT_EQ(f.send(ss, service::connect_function), 0);
    const struct {
        std::int32_t function;
        std::int32_t status;
    } cases[] = {{1, -2}, {2, -2}, {3, 5}, {20, -2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(f.send(ss, c.function), c.status);
        EXPECT_EQ(f.send(ss, 5), 7);
    }
    EXPECT_EQ(log.count("Request 0x1 to ThrowingServer failed on the host (wstring_convert::to_bytes); it ends with -2"), 1);
    EXPECT_EQ(log.count("Request 0x2 to ThrowingServer failed on the host (an unknown error); it ends with -2"), 1);
    EXPECT_EQ(log.count("Request 0x14 to ThrowingServer failed on the host (table); it ends with -2"), 1);
    // A request the handler kept before it threw is its keeper's to complete.
    EXPECT_EQ(f.send(ss, 4), static_cast<std::int32_t>(0x80000001));
    auto *keeper = dynamic_cast<throwing_session *>(svr->find_session(ss->unique_id()));
    ASSERT_TRUE(keeper && keeper->kept);
    keeper->kept->complete(9);
    keeper->kept.reset();
    EXPECT_EQ(f.send(ss, 5), 7);

    // A plain server's table entries run behind the same boundary.
    auto *bare = f.machine.kern->create<plain_server>(false);
    bare->register_ipc_func(3, service::ipc_func{[](service::ipc_context &) { throw std::runtime_error("plain"); },
                                   "Plain::Throwing"});
    service::session *plain = f.machine.kern->create<service::session>(bare, 0);
    EXPECT_EQ(f.send(plain, 3), -2);
    EXPECT_EQ(f.send(plain, service::connect_function), 0);
    EXPECT_EQ(log.count("Request 0x3 to PlainServer failed on the host (plain); it ends with -2"), 1);

    // Each server counts the failures of its own function numbers: a flood of one number at one
    // server is logged a few times, and leaves the same number's first failure at another logged.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(f.send(ss, 1), -2);
    }
    EXPECT_EQ(log.count("Request 0x1 to ThrowingServer"), common::log_limit::default_lines);
    bare->register_ipc_func(1, service::ipc_func{[](service::ipc_context &) { throw std::runtime_error("one"); },
                                   "Plain::One"});
    EXPECT_EQ(f.send(plain, 1), -2);
    EXPECT_EQ(log.count("Request 0x1 to PlainServer failed on the host (one); it ends with -2"), 1);
}

TEST(server_dispatch, unknown_functions) {
    test::captured_log log;
    dispatch_fixture f;
    auto *answering = f.machine.kern->create<plain_server>(false);
    auto *forwarding = f.machine.kern->create<plain_server>(true);
    service::session *a = f.machine.kern->create<service::session>(answering, 0);
    service::session *b = f.machine.kern->create<service::session>(forwarding, 0);

    EXPECT_EQ(f.send(a, 7), -5);
    EXPECT_EQ(log.count("Unimplemented IPC call: 0x7 for server: PlainServer"), 1);
    // Forwarded to an operation the server does not override: left pending, silently.
    const std::string before = log.text();
    EXPECT_EQ(f.send(b, 7), static_cast<std::int32_t>(0x80000001));
    EXPECT_EQ(log.text(), before);
}

TEST(server_dispatch, log_ipc_lines) {
    for (const bool log_ipc : {false, true}) {
        SCOPED_TRACE(log_ipc);
        test::captured_log log;
        dispatch_fixture f;
        f.machine.conf.log_ipc = log_ipc;
        auto *bare = f.machine.kern->create<plain_server>(false);
        auto *echo = f.machine.kern->create<test::echo_server>(nullptr);
        service::session *a = f.machine.kern->create<service::session>(bare, 0);
        service::session *b = f.machine.kern->create<service::session>(echo, 0);
        EXPECT_EQ(f.send(a, service::connect_function), 0);
        EXPECT_EQ(f.send(b, service::connect_function), 0);
        EXPECT_EQ(f.send(b, 99), -5);
        EXPECT_EQ(log.count("Calling IPC: Server::Connect, id: -1"), log_ipc ? 1 : 0);
        EXPECT_EQ(log.count("Calling service: EchoServer, id: 99"), log_ipc ? 1 : 0);
        // A typical server's own table entries never log.
        EXPECT_EQ(log.count("Calling IPC"), log_ipc ? 1 : 0);
    }
}

TEST(typical_server, sessions_live_from_connect_to_disconnect) {
    test::captured_log log;
    dispatch_fixture f;
    auto *echo = f.machine.kern->create<test::echo_server>(nullptr);
    service::session *ss = f.machine.kern->create<service::session>(echo, 0);

    // Before any connect no session serves the request: it is answered at once as not supported.
    EXPECT_EQ(f.send(ss, test::echo_session::version), -5);
    EXPECT_EQ(log.count("Can't find responsible server-side session to client session with ID " +
                  std::to_string(ss->unique_id())),
        1);

    EXPECT_EQ(f.send(ss, service::connect_function, kernel::ipc_arg(0x00050102, 0)), 0);
    service::typical_session *first = echo->find_session(ss->unique_id());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.send(ss, service::connect_function, kernel::ipc_arg(0x00060203, 0)), 0);
    EXPECT_EQ(echo->find_session(ss->unique_id()), first);
    EXPECT_EQ(echo->session_count(), 1u);
    EXPECT_EQ(f.send(ss, test::echo_session::version), 0x00050102);

    const std::uint32_t in8 = f.buffer8("ping", 4);
    const std::uint32_t out8 = f.buffer8("", 16);
    EXPECT_EQ(f.send(ss, test::echo_session::echo8, kernel::ipc_arg(in8, out8, 4 | (4 << 3))), 0);
    EXPECT_EQ(f.contents<char>(out8), "ping");
    const std::uint32_t in16 = f.buffer16(u"a longer text", 13);
    const std::uint32_t out16 = f.buffer16(u"", 8);
    // An answer longer than the descriptor is not written, and the request says why.
    EXPECT_EQ(f.send(ss, test::echo_session::echo16, kernel::ipc_arg(in16, out16, 5 | (5 << 3))), -9);
    EXPECT_EQ(f.contents<char16_t>(out16), u"");

    EXPECT_EQ(f.send(ss, kernel::disconnect_function), 0);
    EXPECT_EQ(echo->session_count(), 0u);
}

// Before epoc7 the version comes from a descriptor; a connect without one is
// still served, with version 0, so that the client's later requests are answered.
TEST(typical_server, connect_without_a_readable_version_makes_a_session) {
    test::kernel_machine machine(epoc6);
    service::install_framework(*machine.kern);
    kernel::process *pr = machine.make_process("client");
    kernel::thread *thr = machine.make_thread(pr, "client");
    machine.start(thr);
    const std::uint32_t status = machine.make_data(pr);
    auto *echo = machine.kern->create<test::echo_server>(nullptr);
    service::session *ss = machine.kern->create<service::session>(echo, 0);
    for (const std::int32_t function : {service::connect_function, test::echo_session::version}) {
        pr->get_memory().write_value(status, epoc::status_pending);
        ASSERT_EQ(ss->send_receive_sync(function, kernel::ipc_arg(0, 0x10, 0), status), 0);
        echo->process_accepted_msg();
        std::int32_t code = 1;
        pr->get_memory().read_value(status, code);
        EXPECT_EQ(code, 0) << function;
    }
}

TEST(typical_server, snapshot_keys_are_sorted) {
    dispatch_fixture f;
    auto *echo = f.machine.kern->create<test::echo_server>(nullptr);
    std::vector<service::session *> sessions;
    for (int i = 0; i < 3; i++) {
        sessions.push_back(f.machine.kern->create<service::session>(echo, 0));
    }
    // Connected out of the order of their ids.
    for (const int i : {1, 2, 0}) {
        EXPECT_EQ(f.send(sessions[i], service::connect_function), 0);
    }
    std::vector<std::uint64_t> values = {42};
    echo->collect_snapshot_values(values);
    std::vector<std::uint64_t> expected = {42};
    for (service::session *ss : sessions) {
        expected.push_back(ss->unique_id());
    }
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(values, expected);
}

}  // namespace
