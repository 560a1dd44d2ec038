#pragma once

// IPC messages: the four-argument record senders fill and servers read, and
// the message that carries it from a client thread to a server, reused from
// the kernel's pool of 4096.

#include <atomic>
#include <cstdint>

#include "common/intrusive_list.h"

namespace ulmaro::service {
class session;
}

namespace ulmaro::kernel {

class thread;

// Argument types as the guest's flags carry them, 3 bits per argument.
struct ipc_arg {
    std::uint32_t args[4] = {};
    std::int32_t flags = 0;

    ipc_arg() = default;
    ipc_arg(std::uint32_t a0, std::int32_t flags) : flags(flags) { args[0] = a0; }
    ipc_arg(std::uint32_t a0, std::uint32_t a1, std::int32_t flags) : flags(flags) {
        args[0] = a0;
        args[1] = a1;
    }
    ipc_arg(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::int32_t flags) : flags(flags) {
        args[0] = a0;
        args[1] = a1;
        args[2] = a2;
    }
    ipc_arg(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::int32_t flags)
        : flags(flags) {
        args[0] = a0;
        args[1] = a1;
        args[2] = a2;
        args[3] = a3;
    }

    int get_arg_type(int i) const { return (flags >> (3 * i)) & 7; }
    // The bit of value 4 of an argument's type marks a descriptor.
    bool is_descriptor(int i) const { return (get_arg_type(i) & 4) != 0; }
};
static_assert(sizeof(ipc_arg) == 20);

enum ipc_msg_status : std::uint32_t {
    msg_status_none = 0,
    msg_status_delivered = 1,
    msg_status_accepted = 2,
    msg_status_completed = 3,
};

// Where a message goes back to when its last reference is dropped.
enum ipc_msg_kind : std::uint32_t {
    msg_kind_one_off = 0,
    msg_kind_thread_sync = 1,
    msg_kind_session_slot = 2,
    msg_kind_pool = 3,
};

inline constexpr std::int32_t disconnect_function = -2;

struct ipc_msg {
    explicit ipc_msg(thread *sender);
    // A message deleted while referenced still releases its sender and leaves its lists.
    ~ipc_msg();
    ipc_msg(const ipc_msg &) = delete;
    ipc_msg &operator=(const ipc_msg &) = delete;

    void ref();
    void unref();
    bool is_free() const { return kind == msg_kind_pool && ref_count.load() == 0; }
    // Writes the code into the sender's request status (the EKA2 flags word in
    // step) and signals the sender once; false, with nothing written or
    // signalled, when there is no sender, it has stopped or the status does not resolve.
    bool complete_request(std::int32_t code);

    thread *sender;
    std::int32_t function = 0;
    ipc_arg args;
    service::session *session = nullptr;
    std::uint32_t session_cookie = 0;
    std::uint32_t request_status_addr = 0;
    std::uint32_t msg_status = msg_status_none;
    std::uint32_t id = 0;
    std::uint32_t handle_to_close = 0;
    std::atomic<std::uint16_t> ref_count{0};
    // Moves on each time the last reference goes: one who kept the message from an earlier
    // send tells by it that the message now carries another request, or none.
    std::uint32_t generation = 0;
    std::uint32_t kind = msg_kind_pool;
    common::intrusive_link<ipc_msg> session_link{this};
    common::intrusive_link<ipc_msg> server_link{this};
};

inline constexpr std::uint32_t message_pool_size = 4096;

}  // namespace ulmaro::kernel
