// A held request over a real kernel message: who owns the message's reference, when the
// client's request status is written and how often its thread is signalled.

#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/session.h"
#include "kernel/thread.h"
#include "services/framework/held_request.h"
#include "support/captured_log.h"
#include "support/ipc_client.h"

using namespace ulmaro;

namespace {

constexpr std::int32_t pending = static_cast<std::int32_t>(0x80000001u);

// One request from the client thread, referenced once as a send leaves it, and the handler's
// context that owns that reference.
struct held_fixture : ::testing::Test {
    struct request {
        kernel::ipc_msg *msg;
        std::uint32_t status;
        service::ipc_context ctx;
    };

    request make_request(kernel::thread *sender = nullptr) {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        kernel::ipc_msg *msg = client.machine.kern->get_free_msg();
        msg->sender = sender ? sender : client.thr;
        msg->kind = kernel::msg_kind_one_off;
        msg->request_status_addr = status;
        msg->ref();
        return {msg, status, service::ipc_context(nullptr, client.machine.kern.get(), msg)};
    }

    std::int32_t signals() const { return client.thr->request_count(); }

    test::ipc_client client;
};

TEST_F(held_fixture, holding_takes_the_request_from_the_context_and_completes_it_once) {
    test::captured_log log;
    const std::int32_t before = signals();
    {
        request r = make_request();
        service::held_request held(r.ctx);
        ASSERT_TRUE(held);
        // The handler's context neither completes nor frees what it gave away.
        r.ctx.complete(5);
        EXPECT_EQ(client.read(r.status), pending);
        EXPECT_FALSE(service::held_request(r.ctx)) << "a request is taken once";

        service::held_request moved = std::move(held);
        EXPECT_FALSE(held);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->msg, r.msg);
        EXPECT_EQ(r.msg->ref_count.load(), 1);

        moved.complete(7);
        EXPECT_FALSE(moved);
        EXPECT_EQ(r.msg->ref_count.load(), 0);
        EXPECT_EQ(client.read(r.status), 7);
        EXPECT_EQ(signals(), before + 1);

        moved.complete(9);
        held.cancel();
        EXPECT_EQ(client.read(r.status), 7);
        EXPECT_EQ(signals(), before + 1);
    }
    // The handler's context ends without a second release.
    EXPECT_EQ(log.count("already-released"), 0);
}

TEST_F(held_fixture, a_dropped_request_is_released_and_stays_pending) {
    const std::int32_t before = signals();
    request dropped = make_request();
    request replaced = make_request();
    request kept = make_request();
    {
        service::held_request held(dropped.ctx);
        EXPECT_EQ(dropped.msg->ref_count.load(), 1);
    }
    EXPECT_EQ(dropped.msg->ref_count.load(), 0);
    EXPECT_EQ(client.read(dropped.status), pending);

    service::held_request slot(replaced.ctx);
    slot = service::held_request(kept.ctx);
    EXPECT_EQ(replaced.msg->ref_count.load(), 0);
    EXPECT_EQ(client.read(replaced.status), pending);
    EXPECT_EQ(kept.msg->ref_count.load(), 1);
    EXPECT_EQ(signals(), before);

    slot.cancel();
    EXPECT_EQ(client.read(kept.status), epoc::error_cancel);
    EXPECT_EQ(kept.msg->ref_count.load(), 0);
    EXPECT_EQ(signals(), before + 1);
}

TEST_F(held_fixture, answers_written_before_holding_still_decide_the_completion) {
    request r = make_request();
    r.ctx.answer(0, std::uint32_t{1});
    ASSERT_NE(r.ctx.answer_error(), 0) << "argument 0 is no descriptor";
    service::held_request held(r.ctx);
    held.complete(0);
    EXPECT_EQ(client.read(r.status), r.ctx.answer_error());
}

TEST_F(held_fixture, only_a_living_sender_hears_a_conditional_completion) {
    request alive = make_request();
    service::held_request held(alive.ctx);
    EXPECT_TRUE(held.sender_alive());
    held.complete_if_sender_alive(epoc::error_cancel);
    EXPECT_FALSE(held);
    EXPECT_EQ(client.read(alive.status), epoc::error_cancel);

    // A sender that is no thread of this kernel gets nothing, and the message is released.
    test::ipc_client other;
    request foreign = make_request(other.thr);
    const std::int32_t before = other.thr->request_count();
    service::held_request stranger(foreign.ctx);
    EXPECT_FALSE(stranger.sender_alive());
    stranger.complete_if_sender_alive(epoc::error_cancel);
    EXPECT_FALSE(stranger);
    EXPECT_EQ(foreign.msg->ref_count.load(), 0);
    EXPECT_EQ(client.read(foreign.status), pending);
    EXPECT_EQ(other.thr->request_count(), before);
}

// A session that keeps request 1 and, when closing_cancels, cancels it as it goes.
class keeping_session : public service::typical_session {
public:
    keeping_session(service::typical_server *svr, std::uint64_t id, epoc::version version, bool closing_cancels)
        : typical_session(svr, id, version)
        , closing_cancels(closing_cancels) {}
    ~keeping_session() override {
        if (closing_cancels) {
            kept.cancel();
        }
    }

    void fetch(service::ipc_context *ctx) override {
        if (ctx->msg->function == 1) {
            kept = service::held_request(*ctx);
            return;
        }
        ctx->complete(0);
    }

    bool closing_cancels;
    service::held_request kept;
};

class keeping_server : public service::typical_server {
public:
    keeping_server(kernel_system *kern, bool closing_cancels)
        : typical_server(kern, nullptr, "KeepingServer")
        , closing_cancels(closing_cancels) {}
    void connect(service::ipc_context &ctx) override { create_session<keeping_session>(&ctx, closing_cancels); }

    bool closing_cancels;
};

// Closing the session completes its outstanding requests with -45 and takes their messages
// back; the request its server still holds is then no longer the server's to complete or free.
TEST_F(held_fixture, a_request_the_kernel_ended_at_a_session_close_is_not_ended_again) {
    for (const bool closing_cancels : {false, true}) {
        SCOPED_TRACE(closing_cancels);
        test::captured_log log;
        auto *svr = client.machine.kern->create<keeping_server>(closing_cancels);
        service::session *ss = client.machine.kern->create<service::session>(svr, 2);
        ss->add_ref();
        ASSERT_EQ(client.send(ss, service::connect_function), 0);
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        ASSERT_EQ(ss->send_receive(1, test::ipc_args(), status), 0);
        svr->process_accepted_msg();
        ASSERT_EQ(client.read(status), pending);
        const std::int32_t before = signals();

        ss->release_ref();
        EXPECT_EQ(client.read(status), epoc::error_session_closed);
        EXPECT_EQ(signals(), before + 1);
        EXPECT_EQ(log.count("already-released"), 0);
    }
}

// A server that keeps request 1 itself, where it outlives the session that sent it.
class outliving_server : public service::typical_server {
public:
    explicit outliving_server(kernel_system *kern)
        : typical_server(kern, nullptr, "OutlivingServer") {}
    void connect(service::ipc_context &ctx) override;

    service::held_request kept;
};

class handing_session : public service::typical_session {
public:
    using typical_session::typical_session;
    void fetch(service::ipc_context *ctx) override {
        if (ctx->msg->function == 1) {
            static_cast<outliving_server *>(server)->kept = service::held_request(*ctx);
            return;
        }
        ctx->complete(0);
    }
};

void outliving_server::connect(service::ipc_context &ctx) {
    create_session<handing_session>(&ctx);
}

// The thread's own message carries a request the server keeps; the session closes, which ends
// that request, and the thread sends another request with the same message on a new session.
// The request kept from before neither completes nor releases the new one, nor reads or writes
// its arguments.
TEST_F(held_fixture, a_request_kept_past_its_session_leaves_the_next_use_of_its_message_alone) {
    test::captured_log log;
    auto *svr = client.machine.kern->create<outliving_server>();
    const auto pending_status = [&] {
        const std::uint32_t status = client.alloc(8);
        const std::uint32_t waiting[2] = {0x80000001u, 2};
        client.pr->get_memory().write(status, waiting, 8);
        return status;
    };
    service::session *first = client.machine.kern->create<service::session>(svr, 0);
    first->add_ref();
    ASSERT_EQ(client.send(first, service::connect_function), 0);
    const std::uint32_t kept_status = pending_status();
    ASSERT_EQ(first->send_receive_sync(1, test::ipc_args(), kept_status), 0);
    svr->process_accepted_msg();
    ASSERT_TRUE(svr->kept);
    kernel::ipc_msg *msg = svr->kept->msg;
    first->release_ref();
    EXPECT_EQ(client.read(kept_status), epoc::error_session_closed);

    service::session *second = client.machine.kern->create<service::session>(svr, 0);
    second->add_ref();
    ASSERT_EQ(client.send(second, service::connect_function), 0);
    // Sent and not yet served: the message is the thread's one again, carrying this request.
    const std::uint32_t next_status = pending_status();
    const std::uint32_t next_buffer = client.buffer8("next", 16);
    ASSERT_EQ(second->send_receive_sync(2, test::ipc_args(0x2222, next_buffer, 0, 0, test::des8_arg(1)),
                  next_status),
        0);
    ASSERT_EQ(client.thr->get_sync_msg(), msg);
    ASSERT_EQ(msg->ref_count.load(), 1);
    const std::int32_t before = signals();

    EXPECT_FALSE(svr->kept->message_current());
    EXPECT_EQ(svr->kept->get_argument_value<std::uint32_t>(0), std::nullopt);
    EXPECT_EQ(svr->kept->sender_process(), nullptr);
    EXPECT_FALSE(svr->kept->write_data_to_descriptor_argument(1, "kept", 4));
    EXPECT_EQ(svr->kept->get_descriptor_argument_ptr(1), nullptr);
    EXPECT_EQ(client.contents<char>(next_buffer), "next");

    svr->kept.complete(7);
    EXPECT_FALSE(svr->kept);
    EXPECT_EQ(client.read(next_status), pending);
    EXPECT_EQ(client.read(kept_status), epoc::error_session_closed);
    EXPECT_EQ(signals(), before);
    EXPECT_EQ(msg->ref_count.load(), 1);
    svr->process_accepted_msg();
    EXPECT_EQ(client.read(next_status), 0);
    EXPECT_EQ(log.count("already-released"), 0);
    second->release_ref();
}

}  // namespace
