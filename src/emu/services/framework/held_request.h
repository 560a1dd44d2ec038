#pragma once

// A request a host server keeps to complete later. Holding takes the request (and the
// context's reference on its message) from the handler's context, which from then on neither
// frees nor completes it. The held request completes it once; one dropped without completion
// releases the message and leaves the client's request pending, as a server that forgets a
// request it holds does. A request the kernel has ended meanwhile (its session closed, its
// server ended) is neither completed nor released again, also when its message has since
// gone back to the kernel and carries another request.

#include <cstdint>

#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::service {

class held_request {
public:
    held_request() = default;
    // Takes the request from the handler's context; empty when another held_request took it.
    explicit held_request(ipc_context &ctx) {
        if (ctx.taken_ || !ctx.msg) {
            return;
        }
        ctx_ = ctx;
        // The reference on the message goes with the request when the handler's context owned
        // it (auto_free), and that context no longer frees it.
        ctx.auto_free = false;
        ctx.taken_ = true;
    }
    held_request(held_request &&other) noexcept
        : ctx_(other.ctx_) {
        other.ctx_.msg = nullptr;
    }
    // Releases the request held so far, then takes the other's.
    held_request &operator=(held_request &&other) noexcept {
        if (this != &other) {
            release();
            ctx_ = other.ctx_;
            other.ctx_.msg = nullptr;
        }
        return *this;
    }
    held_request(const held_request &) = delete;
    held_request &operator=(const held_request &) = delete;
    ~held_request() { release(); }

    explicit operator bool() const { return ctx_.msg != nullptr; }
    // The request's arguments and answers while it is held.
    ipc_context *operator->() { return &ctx_; }
    const ipc_context *operator->() const { return &ctx_; }
    ipc_context &operator*() { return ctx_; }

    // Completes the request with the code and releases it; nothing when empty.
    void complete(std::int32_t code) {
        if (!ctx_.msg) {
            return;
        }
        if (!ended_by_kernel()) {
            ctx_.complete(code);
        }
        release();
    }
    // Completes it with -3 (cancelled).
    void cancel() { complete(epoc::error_cancel); }
    // Completes with the code only when the sender still lives, and releases it either way.
    void complete_if_sender_alive(std::int32_t code);
    // Whether the thread that sent the request is still in the kernel's thread list.
    bool sender_alive() const;
    // Drops the request without completing it: the client's request stays pending.
    void release() {
        if (ctx_.msg && ctx_.auto_free && !ended_by_kernel()) {
            ctx_.msg->unref();
        }
        ctx_.msg = nullptr;
    }

private:
    // A session close or the server's end completes every message still outstanding on it and
    // drops the reference the send took, which this request holds: the request is then no
    // longer the server's to complete or to free. The message itself may since have served
    // another send (its generation moved on), whose status says nothing of this request.
    bool ended_by_kernel() const {
        return !ctx_.message_current() || ctx_.msg->msg_status == kernel::msg_status_completed;
    }

    ipc_context ctx_;
};

}  // namespace ulmaro::service
