#pragma once

// A request a host server keeps to complete later. Holding takes the request (and the
// context's reference on its message) from the handler's context, which from then on neither
// frees nor completes it. The held request completes it once; one dropped without completion
// releases the message and leaves the client's request pending, as a server that forgets a
// request it holds does. A request the kernel has ended meanwhile (its session closed, its
// server ended) is neither completed nor released again.

#include <cstdint>

#include "services/framework/ipc_context.h"

namespace ulmaro::service {

class held_request {
public:
    held_request() = default;
    // Takes the request from the handler's context; empty when another held_request took it.
    explicit held_request(ipc_context &ctx);
    held_request(held_request &&other) noexcept;
    // Releases the request held so far, then takes the other's.
    held_request &operator=(held_request &&other) noexcept;
    held_request(const held_request &) = delete;
    held_request &operator=(const held_request &) = delete;
    ~held_request() { release(); }

    explicit operator bool() const { return ctx_.msg != nullptr; }
    // The request's arguments and answers while it is held.
    ipc_context *operator->() { return &ctx_; }
    const ipc_context *operator->() const { return &ctx_; }
    ipc_context &operator*() { return ctx_; }

    // Completes the request with the code and releases it; nothing when empty.
    void complete(std::int32_t code);
    // Completes it with -3 (cancelled).
    void cancel();
    // Completes with the code only when the sender still lives, and releases it either way.
    void complete_if_sender_alive(std::int32_t code);
    // Whether the thread that sent the request is still in the kernel's thread list.
    bool sender_alive() const;
    // Drops the request without completing it: the client's request stays pending.
    void release();

private:
    ipc_context ctx_;
};

}  // namespace ulmaro::service
