#pragma once

// A client's session on a server: the messages it sends (from its own slots,
// the sending thread's synchronous message or the kernel's pool), the list of
// those not yet completed, the cookie the server attached to it, and the
// handles to client threads it opened in receiving processes.

#include <cstdint>
#include <utility>
#include <vector>

#include "common/intrusive_list.h"
#include "kernel/ipc.h"
#include "kernel/kernel_obj.h"
#include "kernel/server.h"

namespace ulmaro::kernel {
class thread;
}

namespace ulmaro::service {

class session : public kernel::kernel_obj {
public:
    static constexpr kernel::object_type kind = kernel::object_type::session;

    struct client_thread_handle_entry {
        std::uint64_t process_uid;
        std::uint64_t thread_uid;
        std::int32_t handle;
    };

    // The most asynchronous slots a session may ask for: one guest must not be
    // able to take the kernel's whole message pool.
    static constexpr std::int32_t max_async_slots = 255;

    // Opens the session on the server, owned by the current thread, its
    // process or nobody as the server shares its sessions. A slot count of 0
    // or below sends every asynchronous message from the kernel's pool.
    // Construction that cannot have its messages leaves creation_error set.
    session(kernel_system *kern, server *svr, std::int32_t async_slots);

    // Completes what is pending with -45 and tells the server the session
    // is gone (a guest server gets a detached function -2 message).
    int destroy() override;
    void do_state(kernel::state_archive &archive) override;
    // 1 while the session is attached to its server, else 0.
    void collect_snapshot_values(std::vector<std::uint64_t> &values) override;

    // 0, or -4 when the slot count was above max_async_slots or the pool ran
    // out: such a session holds no message and is only fit to be destroyed.
    std::int32_t creation_error() const { return init_error; }

    // Sends on the current thread's synchronous message, or on a free slot
    // (the pool without slots): 0, -1 when there is no message to send on,
    // -46 when the current thread may not use the session, -15 once the
    // server is gone.
    int send_receive_sync(std::int32_t function, const kernel::ipc_arg &args, std::uint32_t request_status);
    int send_receive(std::int32_t function, const kernel::ipc_arg &args, std::uint32_t request_status);
    int send(kernel::ipc_msg *msg);
    int send_disconnect();
    kernel::ipc_msg *take_free_slot();
    // Marks the slot that holds `msg` free again.
    void set_slot_free(kernel::ipc_msg *msg);
    bool can_send_from(kernel::thread *thr) const;

    // A handle to the client thread in the receiver's process, opened once
    // per pair and kept while it still names the client; no-close bit set.
    // 0 when it cannot be had.
    std::uint32_t get_client_thread_handle(kernel::thread *receiver, kernel::thread *client);
    // Completes every message still pending with the code, oldest first.
    void complete_pending(std::int32_t code);
    // Closes the cached client thread handles and forgets them.
    void prune_client_thread_handles();

    void set_share_mode(std::int32_t mode) { share_mode = mode; }
    std::int32_t get_share_mode() const { return share_mode; }
    server *get_server() const { return svr; }
    void set_cookie(std::uint32_t value) { cookie = value; }
    std::uint32_t get_cookie() const { return cookie; }
    void set_handle(std::uint32_t value) { handle = value; }
    std::uint32_t get_handle() const { return handle; }
    kernel::ipc_msg *get_disconnect_msg() const { return disconnect_msg; }
    std::size_t slot_count() const { return msg_slots.size(); }
    std::size_t pending_count() const { return pending_msgs.size(); }

private:
    friend class server;

    // Gives the slot messages back to the pool (those in use go back with their last reference).
    void release_messages();

    server *svr;
    std::vector<std::pair<bool, kernel::ipc_msg *>> msg_slots;
    kernel::ipc_msg *disconnect_msg = nullptr;
    common::intrusive_list<kernel::ipc_msg> pending_msgs;
    std::uint32_t cookie = 0;
    std::uint32_t handle = 0;
    bool detach_sent_messages = false;
    std::int32_t share_mode = share_unshared;
    std::vector<client_thread_handle_entry> client_thread_handles;
    std::int32_t init_error = 0;
};

// Opens a session on the server; null, with the error (-4), when its
// messages cannot be had.
session *make_session(kernel_system &kern, server *svr, std::int32_t async_slots, std::int32_t &error);

}  // namespace ulmaro::service
