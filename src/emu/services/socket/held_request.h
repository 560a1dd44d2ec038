#pragma once

// A request that a connection server keeps to complete later: a copy of the request context
// that owns the message, released (without completion) when dropped.

#include <algorithm>
#include <optional>

#include "kernel/kernel.h"
#include "kernel/thread.h"
#include "services/framework/ipc_context.h"

namespace ulmaro::service {

// Keeps the request in the slot; the handler's own context no longer frees the message.
inline void hold_request(std::optional<ipc_context> &slot, ipc_context &ctx) {
    slot.emplace(ctx);
    ctx.auto_free = false;
}

// Moves the kept request out; the returned copy owns the message from then on.
inline ipc_context take_request(std::optional<ipc_context> &slot) {
    ipc_context out = *slot;
    slot->auto_free = false;
    slot.reset();
    return out;
}

// Whether the thread that sent the request is still in the kernel's thread list.
inline bool sender_alive(const ipc_context &ctx) {
    if (!ctx.kern || !ctx.msg || !ctx.msg->sender) {
        return false;
    }
    const auto &threads = ctx.kern->objects_of(kernel::object_type::thread);
    return std::ranges::any_of(threads, [&](const auto &thr) { return thr.get() == ctx.msg->sender; });
}

// Completes a kept request with the code when its sender lives, and releases it in any case.
inline void complete_kept_request(std::optional<ipc_context> &slot, std::int32_t code) {
    if (!slot) {
        return;
    }
    ipc_context request = take_request(slot);
    if (sender_alive(request)) {
        request.complete(code);
    }
}

}  // namespace ulmaro::service
