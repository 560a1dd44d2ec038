#pragma once

// Executive calls through which a server works on a message delivered to it
// (the lengths of its descriptor arguments, its client thread, the guest's
// own copy of it, ending the client) and adjusts its sessions: the session's
// cookie, a cancelled receive and the security identity behind a session.

#include <cstdint>

#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "kernel/server.h"
#include "kernel/thread.h"
#include "utils/des.h"
#include "utils/security.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Always refuses: -46.
std::int32_t plat_sec_diagnostic(kernel_system *kern, ptr<void> diagnostic);
void set_session_ptr(kernel_system *kern, std::int32_t message_handle, std::uint32_t cookie);
void message_construct(kernel_system *kern, std::int32_t message_handle, ptr<service::message_buffer_b> record);
std::int32_t message_get_des_length(kernel_system *kern, std::uint32_t message_handle, std::int32_t index);
std::int32_t message_get_des_max_length(kernel_system *kern, std::uint32_t message_handle, std::int32_t index);
std::int32_t message_client(kernel_system *kern, std::uint32_t message_handle, kernel::owner_type owner);
void message_kill(kernel_system *kern, std::uint32_t message_handle, kernel::entity_exit_type type,
    std::int32_t reason, ptr<desc<char>> category);
void server_cancel(kernel_system *kern, std::uint32_t server_handle);
std::int32_t session_security_info(kernel_system *kern, std::int32_t session_handle, ptr<security_info> destination);

void register_message_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
