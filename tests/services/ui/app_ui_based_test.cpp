// The app UI based server and session through a derived server: the name, the exit
// notification with its cancel, refused functions, and the end of the server completing what
// its sessions still hold.

#include <gtest/gtest.h>

#include "kernel/session.h"
#include "services/ui/appserver/app_ui_based_server.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;
using test::ipc_args;

namespace {

// The value the status word holds while a request is open. `post` writes it before sending, so
// reading it back means that the server has not completed the request.
constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

class test_app_server : public service::app_ui_based_server {
public:
    test_app_server(kernel_system *kern, ulmaro::system *sys, std::uint32_t first)
        : app_ui_based_server(kern, sys, first, 0x10008D39) {}

    // The session is filed under the kernel session's unique id, and only if a client version can
    // be had from the message. The connect is completed with 0 either way, so a client's 0 does
    // not prove that a session was added.
    void connect(service::ipc_context &ctx) override {
        if (const std::optional<epoc::version> version = get_client_version(ctx)) {
            const std::uint64_t key = ctx.msg->session->unique_id();
            add_session(key, std::make_unique<service::app_ui_based_session>(this, key, *version));
        }
        ctx.complete(0);
    }
};

struct app_client {
    app_client() { server = client.machine.kern->create<test_app_server>(nullptr, 0xABC); }

    service::session *connect() {
        service::session *ss = client.machine.kern->create<service::session>(server, 8);
        EXPECT_EQ(client.send(ss, service::connect_function, ipc_args(1)), 0);
        return ss;
    }
    // Sends without expecting an answer. The 0 from `send_receive_sync` says only that the message
    // went out; what the server made of it is in the returned status address, which the caller can
    // read again after later steps.
    std::uint32_t post(service::session *ss, std::int32_t function) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        EXPECT_EQ(ss->send_receive_sync(function, {}, status), 0);
        server->process_accepted_msg();
        return status;
    }

    test::ipc_client client;
    test_app_server *server = nullptr;
};

} // namespace

TEST(app_ui_based_server, names) {
    // Both numbers appear in lower-case hexadecimal, the first without leading zeros: 0xABC gives
    // "abc" and 0 gives "0".
    EXPECT_EQ(service::get_app_ui_based_server_name(0xABC, 0x10008D39), "abc_10008d39_AppServer");
    EXPECT_EQ(service::get_app_ui_based_server_name(0, 0x10008D39), "0_10008d39_AppServer");
    app_client c;
    EXPECT_EQ(c.server->name(), "abc_10008d39_AppServer");
}

TEST(app_ui_based_server, exit_notification_and_its_cancel) {
    test::captured_log log;
    app_client c;
    service::session *ss = c.connect();
    EXPECT_EQ(c.client.send(ss, 2), 0) << "a cancel with nothing pending";
    const std::uint32_t first = c.post(ss, 1);
    EXPECT_EQ(c.client.read(first), pending);
    // One exit request may be open per session. The second is completed at once with -14, in its
    // own status word.
    EXPECT_EQ(c.client.read(c.post(ss, 1)), -14);
    EXPECT_EQ(c.client.read(first), pending) << "the first stays";
    EXPECT_EQ(c.client.send(ss, 2), 0);
    // The cancel itself answers 0, while the request it ends is completed with -3.
    EXPECT_EQ(c.client.read(first), -3);
    EXPECT_EQ(c.client.read(c.post(ss, 1)), pending) << "accepted again after the cancel";
    EXPECT_EQ(c.client.send(ss, 9), -5) << "not left pending";
    EXPECT_EQ(log.count("Unhandled app ui based session opcode 9"), 1);
}

TEST(app_ui_based_server, the_server_end_completes_pending_exit_requests) {
    app_client c;
    service::session *waiting = c.connect();
    service::session *idle = c.connect();
    service::session *closing = c.connect();
    const std::uint32_t notified = c.post(waiting, 1);
    const std::uint32_t closed = c.post(closing, 1);
    EXPECT_EQ(c.client.send(closing, kernel::disconnect_function), 0);
    EXPECT_EQ(c.client.read(closed), pending) << "a session its client closes completes nothing";
    ASSERT_NE(idle, nullptr);

    // The kernel's end of the server, as at shutdown.
    c.server->destroy();
    // The end of the server answers 0 to the request still held. The idle session, with nothing to
    // complete, must not upset this.
    EXPECT_EQ(c.client.read(notified), 0);
    EXPECT_EQ(c.client.read(closed), pending);
}
