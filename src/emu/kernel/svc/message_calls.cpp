/*
 * Lets a server inspect and act on a message it holds, and adjust the session or server behind a
 * handle. The message calls first turn the handle into a message in use through message_in_use,
 * and the two length calls go on to resolve the argument in the sender's process. Two address
 * spaces are therefore in play: message arguments belong to the sender, while records, categories
 * and results belong to the caller. Calls without a result silently do nothing when their handle
 * names nothing.
 */
#include "kernel/svc/message_calls.h"

#include <optional>
#include <string>

#include "common/cvt.h"
#include "kernel/ipc.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/session.h"
#include "kernel/svc/ipc_calls.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// The descriptor a message argument names in the sender's process, or the
// error code: -6 for an index outside 0 to 3, -8 for no message, -38 when
// the argument is no descriptor or does not resolve.
desc_base *message_descriptor(kernel_system *kern, std::uint32_t message_handle, std::int32_t index,
    std::int32_t &error) {
    // Checked before the message is looked up, so a bad index is reported even when the handle is
    // bad as well. It also keeps the access to args.args within its four entries.
    if (index < 0 || index > 3) {
        error = error_argument;
        return nullptr;
    }
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(message_handle));
    if (!msg) {
        error = error_bad_handle;
        return nullptr;
    }
    desc_base *des = nullptr;
    // The message records which arguments are descriptors; a plain number is never followed as an
    // address. The address is resolved in the sender's process because only there does it have its
    // meaning.
    if (msg->args.is_descriptor(index)) {
        des = resolve_desc<char>(msg->sender->owning_process(), msg->args.args[index]);
    }
    if (!des) {
        error = error_bad_descriptor;
    }
    return des;
}

}  // namespace

std::int32_t plat_sec_diagnostic(kernel_system *, ptr<void>) {
    return error_permission_denied;
}

// The cookie is kept on the session, not on the message, so it outlasts this request. A message
// without a session is left alone.
void set_session_ptr(kernel_system *kern, std::int32_t message_handle, std::uint32_t cookie) {
    kernel::ipc_msg *msg = message_in_use(kern, message_handle);
    if (msg && msg->session) {
        msg->session->set_cookie(cookie);
    }
}

void message_construct(kernel_system *kern, std::int32_t message_handle, ptr<service::message_buffer_b> record) {
    kernel::ipc_msg *msg = message_in_use(kern, message_handle);
    kernel::process *pr = kern->current_process();
    if (!msg || !pr || !pr->has_address_space()) {
        return;
    }
    const mem::guest_memory memory = pr->get_memory();
    // The whole record must be writable before anything is written, so the guest never sees it
    // half filled. The call has no result, so a refusal goes untold.
    if (!memory.accessible(record.address, sizeof(service::message_buffer_b), arm::permission_write)) {
        return;
    }
    service::write_message_record_b(memory, record.address, *msg, static_cast<std::uint32_t>(message_handle));
}

// Length and error share the result: a length is zero or more, the error codes are negative. An
// empty descriptor therefore gives 0 and is no error.
std::int32_t message_get_des_length(kernel_system *kern, std::uint32_t message_handle, std::int32_t index) {
    std::int32_t error = 0;
    const desc_base *des = message_descriptor(kern, message_handle, index, error);
    return des ? static_cast<std::int32_t>(des->get_length()) : error;
}

std::int32_t message_get_des_max_length(kernel_system *kern, std::uint32_t message_handle, std::int32_t index) {
    std::int32_t error = 0;
    const desc_base *des = message_descriptor(kern, message_handle, index, error);
    return des ? static_cast<std::int32_t>(des->get_max_length(nullptr)) : error;
}

// Opens the client's thread for the calling thread and returns the new handle, which the caller
// then holds under the given owner type.
std::int32_t message_client(kernel_system *kern, std::uint32_t message_handle, kernel::owner_type owner) {
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(message_handle));
    if (!msg) {
        return error_bad_handle;
    }
    return static_cast<std::int32_t>(kern->add_handle_current_thread(msg->sender, owner));
}

void message_kill(kernel_system *kern, std::uint32_t message_handle, kernel::entity_exit_type type,
    std::int32_t reason, ptr<desc<char>> category) {
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(message_handle));
    if (!msg) {
        return;
    }
    std::optional<std::string> text;
    // The category is read from the caller's memory, not from that of the client being ended. A
    // null address leaves the text empty and ends in "None" too.
    if (category) {
        text = read_desc<char>(kern->current_process(), category.address);
    }
    // A category that cannot be read ends the client all the same, as "None".
    const std::u16string category16 = text ? common::utf8_to_utf16_replacing(*text) : std::u16string(u"None");
    msg->sender->kill(type, category16, reason);
}

void server_cancel(kernel_system *kern, std::uint32_t server_handle) {
    if (auto *svr = kern->get<service::server>(server_handle)) {
        svr->cancel_async_receive();
    }
}

std::int32_t session_security_info(kernel_system *kern, std::int32_t session_handle, ptr<security_info> destination) {
    auto *ss = kern->get<service::session>(static_cast<std::uint32_t>(session_handle));
    kernel::process *pr = kern->current_process();
    // A destination that cannot be written gets the same answer as a bad session handle.
    if (!ss || !pr || !pr->has_address_space() ||
        !pr->get_memory().accessible(destination.address, sizeof(security_info), arm::permission_write)) {
        return error_bad_handle;
    }
    service::server *svr = ss->get_server();
    if (!svr) {
        return error_server_terminated;
    }
    security_info info;
    kernel::kernel_obj *owner = svr->get_owner_process();
    // The owner may be missing or be some other kind of object, so its type is checked before the
    // cast. Only a guest process supplies its own security record.
    if (owner && owner->get_object_type() == kernel::object_type::process) {
        info = static_cast<kernel::process *>(owner)->security_info();
    } else {
        // A server of host code stands for the system: every capability.
        info.secure_id = svr->get_owner_secure_id();
        info.vendor_id = svr->get_owner_vendor_id();
        // Both words of the capability set are filled, so that a check for any single capability
        // succeeds.
        info.caps[0] = 0xFFFFFFFF;
        info.caps[1] = 0xFFFFFFFF;
    }
    return pr->get_memory().write_value(destination.address, info) ? error_none : error_argument;
}

// Makes the nine calls above known to the registry; message_descriptor stays internal.
void register_message_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, plat_sec_diagnostic);
    ULMARO_REGISTER_SVC(registry, set_session_ptr);
    ULMARO_REGISTER_SVC(registry, message_construct);
    ULMARO_REGISTER_SVC(registry, message_get_des_length);
    ULMARO_REGISTER_SVC(registry, message_get_des_max_length);
    ULMARO_REGISTER_SVC(registry, message_client);
    ULMARO_REGISTER_SVC(registry, message_kill);
    ULMARO_REGISTER_SVC(registry, server_cancel);
    ULMARO_REGISTER_SVC(registry, session_security_info);
}

}  // namespace ulmaro::epoc
