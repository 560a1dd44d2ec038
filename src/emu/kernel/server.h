#pragma once

// A server as a kernel object: the sessions opened on it, the messages sent
// to it and not yet received, and a table of named handlers by function
// number. The thread of a guest server receives each message into a buffer of
// its own process and completes it by executive call; a host server (is_hle)
// has every message processed by host code inside the executive call that
// sent it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/intrusive_list.h"
#include "kernel/call_counter.h"
#include "kernel/ipc.h"
#include "kernel/kernel_obj.h"

namespace ulmaro {
class system;
}

namespace ulmaro::kernel {
class thread;
}
namespace ulmaro::mem {
class guest_memory;
}

namespace ulmaro::service {

class ipc_context;
class server;
class session;

struct ipc_func {
    std::function<void(ipc_context &)> handler;
    std::string name;
};

// What host servers need of the service framework, which implements it and
// registers it with the kernel: running the oldest delivered message of a
// server through the server's handler table, and completing the request a
// context carries.
class ipc_dispatch {
public:
    virtual ~ipc_dispatch() = default;

    virtual void process_accepted_msg(server &svr) = 0;
    virtual void complete(ipc_context &ctx, std::int32_t code) = 0;
};

// Who may use a server's sessions: the opening thread, its process, anyone.
enum session_share_mode : std::int32_t {
    share_unshared = 0,
    share_process = 1,
    share_global = 2,
};

inline constexpr std::int32_t connect_function = -1;

// A delivered message in a receiving thread's buffer, up to epoc81a.
struct message_buffer_a {
    std::int32_t function;
    std::uint32_t args[4];
    std::uint32_t client_thread_handle;   // 0 in a disconnect message
    std::uint32_t session_cookie;
    std::uint32_t handle;
};
static_assert(sizeof(message_buffer_a) == 32);
static_assert(offsetof(message_buffer_a, client_thread_handle) == 20);
static_assert(offsetof(message_buffer_a, session_cookie) == 24);
static_assert(offsetof(message_buffer_a, handle) == 28);

// The same from epoc81b on: the argument types come along, and the word at 24
// is left as the guest had it.
struct message_buffer_b {
    std::uint32_t handle;
    std::int32_t function;
    std::uint32_t args[4];
    std::uint32_t unused;
    std::uint32_t session_cookie;
    std::int32_t arg_flags;
};
static_assert(sizeof(message_buffer_b) == 36);
static_assert(offsetof(message_buffer_b, args) == 8);
static_assert(offsetof(message_buffer_b, unused) == 24);
static_assert(offsetof(message_buffer_b, session_cookie) == 28);
static_assert(offsetof(message_buffer_b, arg_flags) == 32);

// Writes the message, under the handle, into a record of layout B at the guest
// address, leaving the word at 24 as it was. The caller has checked that the
// whole record is writable.
void write_message_record_b(const mem::guest_memory &memory, std::uint32_t address, const kernel::ipc_msg &msg,
    std::uint32_t handle);

// Whether a receive buffer gets layout B on the OS version: always from
// epoc81b on; on epoc7 to epoc81a when bit 0 of its address is set.
bool uses_message_layout_b(std::int32_t version, std::uint32_t buffer_address);

class server : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::server;

    // Holds an open on the owner process, when there is one, until destroyed.
    server(kernel_system *kern, system *sys, kernel::kernel_obj *owner_process, const std::string &name, bool is_hle,
        bool forward_unhandled, std::int32_t max_share_mode);

    // Completes what every session has pending with -15 and, for a guest
    // server, detaches the sessions, so that later sends on them fail.
    int destroy() override;
    void do_state(kernel::state_archive &archive) override;

    // Functions -1 and -2 reach these; both complete the request with 0.
    virtual void connect(ipc_context &ctx);
    virtual void disconnect(ipc_context &ctx);
    // Function numbers without a handler, when the server forwards them.
    virtual void on_unhandled_opcode(ipc_context &ctx);
    // After a kernel snapshot was restored.
    virtual void reinitialize();
    // Runs the oldest delivered message through the service framework.
    virtual void process_accepted_msg();
    virtual std::uint32_t get_owner_secure_id();
    virtual std::uint32_t get_owner_vendor_id();

    // An opcode already registered keeps its first handler.
    void register_ipc_func(std::int32_t opcode, ipc_func func);
    // The handler of the opcode, or null.
    const ipc_func *find_ipc_func(std::int32_t opcode) const;

    // A receive of the current thread; the oldest delivered message, when
    // there is one, is delivered at once.
    void receive(std::uint32_t status_address, std::uint32_t buffer_address);
    // Ends a pending receive with -3.
    void cancel_async_receive();
    bool has_pending_receive() const { return receive_status_addr != 0 && receive_buffer_addr != 0; }
    // Delivers to the pending receive, or queues the message; 0.
    int queue_or_deliver(kernel::ipc_msg *msg);
    // Copies the message into the pending receive's buffer and completes the
    // receive. A buffer that does not resolve takes nothing: the message goes
    // back to the front of the queue and the receive completes with -6.
    void deliver(kernel::ipc_msg *msg, bool signal);
    // The oldest queued message, taken off the queue; null when none.
    kernel::ipc_msg *pop_delivered_message();
    void remove_session(session *ss);

    system *get_system() const { return sys; }
    bool is_hle() const { return hle; }
    bool forwards_unhandled() const { return forward_unhandled; }
    std::int32_t get_max_share_mode() const { return max_share_mode; }
    kernel::kernel_obj *get_owner_process() const { return owner_process; }
    kernel::thread *get_receiving_thread() const { return receiving_thread; }
    const std::vector<session *> &get_sessions() const { return sessions; }
    std::size_t delivered_count() const { return delivered_msgs.size(); }
    // Requests whose host handling threw, by function number: each ended with an error rather
    // than the emulation, and the first few of a number are logged.
    kernel::call_counter &failed_requests() { return failed; }

private:
    friend class session;

    // Completes the pending receive (when it has a status) and lets its thread go.
    void end_receive(std::int32_t code);

    system *sys;
    std::vector<session *> sessions;
    common::intrusive_list<kernel::ipc_msg> delivered_msgs;
    std::unordered_map<std::int32_t, ipc_func> ipc_funcs;
    std::uint32_t receive_status_addr = 0;
    std::uint32_t receive_buffer_addr = 0;
    kernel::kernel_obj *owner_process;
    kernel::thread *receiving_thread = nullptr;
    kernel::call_counter failed;
    bool hle;
    bool forward_unhandled;
    std::int32_t max_share_mode;
};

}  // namespace ulmaro::service
