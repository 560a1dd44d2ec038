#include "services/framework/held_request.h"

#include <algorithm>

#include "kernel/error_codes.h"
#include "kernel/ipc.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::service {

namespace {

// A session close or the server's end completes every message still outstanding on it and
// drops the reference the send took, which a held request holds: the request is then no
// longer the server's to complete or to free.
bool ended_by_kernel(const kernel::ipc_msg &msg) {
    return msg.msg_status == kernel::msg_status_completed;
}

}  // namespace

held_request::held_request(ipc_context &ctx) {
    if (ctx.taken_ || !ctx.msg) {
        return;
    }
    ctx_ = ctx;
    // The reference on the message goes with the request: the handler's context owned it when
    // its auto_free was set, and no longer frees it.
    ctx.auto_free = false;
    ctx.taken_ = true;
}

held_request::held_request(held_request &&other) noexcept
    : ctx_(other.ctx_) {
    other.ctx_.msg = nullptr;
}

held_request &held_request::operator=(held_request &&other) noexcept {
    if (this != &other) {
        release();
        ctx_ = other.ctx_;
        other.ctx_.msg = nullptr;
    }
    return *this;
}

void held_request::complete(std::int32_t code) {
    if (!ctx_.msg) {
        return;
    }
    if (!ended_by_kernel(*ctx_.msg)) {
        ctx_.complete(code);
    }
    release();
}

void held_request::cancel() {
    complete(epoc::error_cancel);
}

void held_request::complete_if_sender_alive(std::int32_t code) {
    if (sender_alive()) {
        complete(code);
    }
    release();
}

bool held_request::sender_alive() const {
    if (!ctx_.kern || !ctx_.msg || !ctx_.msg->sender) {
        return false;
    }
    const auto &threads = ctx_.kern->objects_of(kernel::object_type::thread);
    return std::ranges::any_of(threads, [&](const auto &thr) { return thr.get() == ctx_.msg->sender; });
}

void held_request::release() {
    if (ctx_.msg && ctx_.auto_free && !ended_by_kernel(*ctx_.msg)) {
        ctx_.msg->unref();
    }
    ctx_.msg = nullptr;
}

}  // namespace ulmaro::service
