#pragma once

// The executive calls of inter-process communication: a client connects a
// session to a server and sends messages on it; a server is created, asks to
// receive, completes messages with a code or a handle, opens the handles a
// client passed and reads the sender's security information. A message sent
// to a server of host code is served inside the call that sent it.

#include <cstdint>

#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}
namespace ulmaro::kernel {
struct ipc_msg;
}
namespace ulmaro::service {
class server;
}

namespace ulmaro::epoc {

// The message a handle names while it is in use: null for a handle outside
// the pool and for a free slot, so that a stale handle never reaches a
// released sender or session.
kernel::ipc_msg *message_in_use(kernel_system *kern, std::int32_t handle);

// The four sends. The argument array holds four words and, in the EKA2 form,
// the argument flags as a fifth (only its low 16 bits count); the EKA1 form
// marks every argument as type 7. A null or unmapped array sends zeros.
std::int32_t session_send_common(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, std::uint32_t request_status, bool eka1, bool sync);
std::int32_t session_send_sync(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status);
std::int32_t session_send(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status);
std::int32_t session_send_sync_eka1(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status);
std::int32_t session_send_eka1(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status);

// A new session on the server for the calling thread: its handle, or a
// negative error code. Shared with the EKA1 object executor.
std::int32_t session_create_common(kernel_system *kern, service::server *svr, std::int32_t message_slots,
    std::int32_t share_mode);
std::int32_t session_create(kernel_system *kern, ptr<desc<char>> server_name, std::int32_t message_slots,
    ptr<void> policy, std::int32_t share_mode);
std::int32_t session_create_from_handle(kernel_system *kern, std::uint32_t server_handle, std::int32_t message_slots,
    ptr<void> policy, std::int32_t share_mode);
// Changes the share mode of the session the handle names; `shared` is the
// handle after the change: a new one when it moved between the thread's and
// the process's table. Shared with the EKA1 object executor.
std::int32_t share_session(kernel_system *kern, std::uint32_t handle, std::int32_t share_mode, std::uint32_t &shared);
// Changes the session's share mode; the handle word is rewritten when the
// handle moves between the thread's and the process's table.
std::int32_t session_share(kernel_system *kern, ptr<std::uint32_t> session_handle, std::int32_t share_mode);

std::int32_t server_create(kernel_system *kern, ptr<desc<char>> name, std::int32_t share_mode);
void server_receive(kernel_system *kern, std::uint32_t server_handle, ptr<request_status> status, ptr<void> buffer);

void message_complete(kernel_system *kern, std::int32_t message_handle, std::int32_t code);
std::int32_t message_complete_eka1(kernel_system *kern, std::int32_t message_handle, std::int32_t code);
void message_complete_handle(kernel_system *kern, std::int32_t message_handle, std::int32_t handle);
std::int32_t message_open_handle(kernel_system *kern, std::uint32_t message_handle, kernel::object_type expected,
    std::int32_t index, kernel::owner_type owner);
void message_security_info(kernel_system *kern, std::int32_t message_handle, ptr<security_info> destination);

void register_ipc_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
