/*
 * Carries client requests to servers and their answers back. A client connects through one of the
 * session_create calls and sends through session_send_common, which also lets an emulated server
 * handle the message at once. A guest server takes messages with server_receive, looks into them
 * with the message calls and ends each with a completion, which writes the sender's status,
 * signals it and drops a reference to the message. Message calls look the message up through
 * message_in_use first. Results that can be a handle or an error share one signed number.
 */
#include "kernel/svc/ipc_calls.h"

#include <optional>
#include <string>

#include "common/log.h"
#include "config/state.h"
#include "kernel/ipc.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/server.h"
#include "kernel/session.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/svc/svc_tables.h"
#include "kernel/thread.h"

namespace ulmaro::epoc {

namespace {

// Every argument marked type 7, as EKA1 guests leave the types unsaid.
constexpr std::int32_t eka1_arg_flags = static_cast<std::int32_t>(0xFFFFFFFF);

// Without a configuration there is no logging.
bool log_ipc(kernel_system *kern) {
    const config::state *conf = kern->get_config();
    return conf && conf->log_ipc;
}

// Collects the arguments of a send from guest memory. When there is no array, no address space or
// the read fails, the default ipc_arg is returned and the send goes on with it.
kernel::ipc_arg read_send_args(kernel_system *kern, ptr<std::uint32_t> array, bool eka1) {
    kernel::ipc_arg args;
    kernel::process *pr = kern->current_process();
    if (!array || !pr || !pr->has_address_space()) {
        return args;
    }
    std::uint32_t words[5] = {};
    // EKA1 passes four argument words, 16 bytes; otherwise a fifth word with the argument types
    // follows, which makes 20.
    if (!pr->get_memory().read(array.address, words, eka1 ? 16 : 20)) {
        return args;
    }
    for (int i = 0; i < 4; i++) {
        args.args[i] = words[i];
    }
    // Only the low half of the fifth word is kept: 0x12340007 becomes 7.
    args.flags = eka1 ? eka1_arg_flags : static_cast<std::int32_t>(words[4] & 0xFFFF);
    return args;
}

// The share mode asked for is above what the server allows: -46, or -21 from a server that shares nothing.
std::int32_t share_refusal(const service::server *svr) {
    return svr->get_max_share_mode() != 0 ? error_permission_denied : error_access_denied;
}

// An unshared session belongs to the thread that opened it; with any other mode its handle goes
// into the table of the process, where the other threads can use it.
kernel::owner_type session_handle_owner(std::int32_t share_mode) {
    return share_mode == service::share_unshared ? kernel::owner_thread : kernel::owner_process;
}

std::optional<std::string> read_name(kernel_system *kern, ptr<desc<char>> name) {
    return read_desc<char>(kern->current_process(), name.address);
}

// Writes the code into the sender's request status, when the message has
// one, and signals the sender once: also when the status does not resolve,
// so that the sender is not left waiting for ever. A sender that has ended
// is left alone.
void complete_request_of(kernel_system *kern, kernel::ipc_msg *msg, std::int32_t code) {
    kernel::thread *sender = msg->sender;
    if (msg->request_status_addr == 0 || !sender || sender->current_state() == kernel::thread_state::stopped) {
        return;
    }
    // The code is written before the signal, so that the sender finds it there when it wakes.
    write_request_status(sender->owning_process(), msg->request_status_addr, code, kern->is_eka2());
    sender->signal_request(1);
}

// The end of every completion: the complete callbacks run and the receiving
// side's reference goes, which frees the message.
void finish_completion(kernel_system *kern, kernel::ipc_msg *msg, std::int32_t code) {
    // The order matters: the callbacks still get the message, with its status already set to
    // completed, and unref comes last because the message must not be touched after it.
    msg->msg_status = kernel::msg_status_completed;
    kern->run_ipc_complete_callbacks(msg, code);
    msg->unref();
}

// Common body of the two completions by code. A message that is not in use is logged and ignored,
// so completing the same message twice does no harm once its last reference is gone.
void complete_with_code(kernel_system *kern, std::int32_t message_handle, std::int32_t code) {
    kernel::ipc_msg *msg = message_in_use(kern, message_handle);
    if (!msg) {
        LOG_WARN(kernel, "Completing message {} that is not in use, ignored", message_handle);
        return;
    }
    if (msg->request_status_addr != 0) {
        complete_request_of(kern, msg, code);
        if (log_ipc(kern)) {
            LOG_TRACE(kernel, "Message completed with code: {}, thread to signal: {}", code,
                msg->sender ? msg->sender->object_name() : std::string());
        }
    }
    // The handle an EKA1 server was given for a sender without session.
    if (msg->handle_to_close != 0) {
        kern->close_handle(msg->handle_to_close);
        // Cleared so that the same handle is not closed a second time through this message. This
        // has to happen before finish_completion gives the message up.
        msg->handle_to_close = 0;
    }
    finish_completion(kern, msg, code);
}

}  // namespace

kernel::ipc_msg *message_in_use(kernel_system *kern, std::int32_t handle) {
    kernel::ipc_msg *msg = kern->get_msg(handle);
    // A message counts as in use only while it has references and a sender. Callers rely on this
    // and follow msg->sender without a check of their own.
    return msg && msg->ref_count.load() != 0 && msg->sender ? msg : nullptr;
}

// Body of the four send calls, which differ only in the eka1 and sync flags. The return value says
// whether the server took the message; the server's answer arrives later through the request
// status.
std::int32_t session_send_common(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> array, std::uint32_t request_status, bool eka1, bool sync) {
    const kernel::ipc_arg args = read_send_args(kern, array, eka1);
    auto *ss = kern->get<service::session>(session_handle);
    if (!ss) {
        return error_bad_handle;
    }
    // A session can outlive its server, so a valid handle with no server behind it gets its own
    // error.
    service::server *svr = ss->get_server();
    if (!svr) {
        return error_server_terminated;
    }
    if (request_status == 0) {
        LOG_TRACE(kernel, "Sending a blind sync message");
    }
    if (log_ipc(kern)) {
        LOG_TRACE(kernel, "Sending {} sync to {}", function, svr->object_name());
    }
    kernel::thread *sender = kern->current_thread();
    // The callbacks run before the send, so they also see messages that the server then refuses.
    kern->run_ipc_send_callbacks(svr->object_name(), function, args, request_status, sender);
    const std::int32_t result =
        sync ? ss->send_receive_sync(function, args, request_status) : ss->send_receive(function, args, request_status);
    // Only a message the server took may be served: a refused send left nothing
    // of this call in the queue, and serving would answer someone else's message.
    if (result == 0 && svr->is_hle()) {
        svr->process_accepted_msg();
    }
    return result;
}

std::int32_t session_send_sync(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status) {
    return session_send_common(kern, session_handle, function, args, status.address, false, true);
}

std::int32_t session_send(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status) {
    return session_send_common(kern, session_handle, function, args, status.address, false, false);
}

// Differs from session_send_sync only in the array it expects: four words and no argument types.
std::int32_t session_send_sync_eka1(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status) {
    return session_send_common(kern, session_handle, function, args, status.address, true, true);
}

std::int32_t session_send_eka1(kernel_system *kern, std::uint32_t session_handle, std::int32_t function,
    ptr<std::uint32_t> args, ptr<request_status> status) {
    return session_send_common(kern, session_handle, function, args, status.address, true, false);
}

// Last part of both ways to connect, once the server is known. Returns the session's handle, or an
// error code.
std::int32_t session_create_common(kernel_system *kern, service::server *svr, std::int32_t message_slots,
    std::int32_t share_mode) {
    // The server's mode is the highest it allows: a server with mode 1 accepts 0 and 1 and refuses
    // 2.
    if (svr->get_max_share_mode() < share_mode) {
        LOG_ERROR(kernel, "Share mode of session is not eligible to be on the server!");
        return share_refusal(svr);
    }
    std::int32_t error = 0;
    // On a null result, make_session has left the reason in error.
    service::session *ss = service::make_session(*kern, svr, message_slots, error);
    if (!ss) {
        return error;
    }
    const std::uint32_t handle = kern->add_handle(ss, session_handle_owner(share_mode));
    if (handle == kernel::invalid_handle) {
        return error_general;
    }
    if (log_ipc(kern)) {
        LOG_TRACE(kernel, "New session connected to {} with handle {}", svr->object_name(), handle);
    }
    // The session remembers its handle and mode; share_session later compares against this mode
    // and replaces the handle when it moves.
    ss->set_handle(handle);
    ss->set_share_mode(share_mode);
    return static_cast<std::int32_t>(handle);
}

std::int32_t session_create(kernel_system *kern, ptr<desc<char>> server_name, std::int32_t message_slots, ptr<void>,
    std::int32_t share_mode) {
    const std::optional<std::string> name = read_name(kern, server_name);
    if (!name) {
        LOG_ERROR(kernel, "Can't read the name of the server to connect to at 0x{:X}", server_name.address);
        return error_argument;
    }
    auto *svr = kern->get_by_name<service::server>(*name, true);
    if (!svr) {
        LOG_TRACE(kernel, "Create session to unexist server: {}", *name);
        return error_not_found;
    }
    return session_create_common(kern, svr, message_slots, share_mode);
}

std::int32_t session_create_from_handle(kernel_system *kern, std::uint32_t server_handle, std::int32_t message_slots,
    ptr<void>, std::int32_t share_mode) {
    auto *svr = kern->get<service::server>(server_handle);
    if (!svr) {
        // A bad server handle is answered with error_not_found, the same code as an unknown name
        // in session_create.
        LOG_TRACE(kernel, "Create session to unexist server handle: {}", server_handle);
        return error_not_found;
    }
    return session_create_common(kern, svr, message_slots, share_mode);
}

std::int32_t share_session(kernel_system *kern, std::uint32_t handle, std::int32_t share_mode, std::uint32_t &shared) {
    // Set first, so that every return without a move leaves the caller with the handle it came
    // with.
    shared = handle;
    auto *ss = kern->get<service::session>(handle);
    if (!ss) {
        return error_bad_handle;
    }
    service::server *svr = ss->get_server();
    if (!svr) {
        return error_server_terminated;
    }
    if (svr->get_max_share_mode() < share_mode) {
        LOG_ERROR(kernel, "Share mode to set is not eligible to be on the server!");
        return share_refusal(svr);
    }
    // The old mode must be read before it is overwritten, as the move below depends on the change
    // between the two.
    const std::int32_t old_mode = ss->get_share_mode();
    ss->set_share_mode(share_mode);
    kernel::owner_type table;
    // Only a change between unshared and shared moves the handle: from 2 to 0 it goes to the
    // thread's table, from 0 to 1 to that of the process. From 1 to 2 just the mode changes and
    // the handle stays.
    if (old_mode > 0 && share_mode == 0) {
        table = kernel::owner_thread;
    } else if (old_mode == 0 && share_mode > 0) {
        table = kernel::owner_process;
    } else {
        return 0;
    }
    const std::uint32_t moved = kern->add_handle(ss, table);
    if (moved == kernel::invalid_handle) {
        LOG_ERROR(kernel, "Handle slots exhausted");
        return error_general;
    }
    // The old handle is closed only after the new one exists, so the session is never without a
    // handle in between and cannot be freed by the move.
    kern->close_handle(handle);
    ss->set_handle(moved);
    shared = moved;
    return 0;
}

std::int32_t session_share(kernel_system *kern, ptr<std::uint32_t> session_handle, std::int32_t share_mode) {
    kernel::process *pr = kern->current_process();
    std::uint32_t handle = 0;
    // The word is rewritten below: it must be writable before anything changes.
    if (!pr || !pr->has_address_space() ||
        !pr->get_memory().resolve_contiguous(session_handle.address, 4, arm::permission_write) ||
        !pr->get_memory().read_value(session_handle.address, handle)) {
        return error_argument;
    }
    std::uint32_t shared = handle;
    const std::int32_t result = share_session(kern, handle, share_mode, shared);
    // The guest's word is rewritten only when the session moved to another table; otherwise its
    // handle is still the right one.
    if (result == 0 && shared != handle) {
        pr->get_memory().write_value(session_handle.address, shared);
    }
    return result;
}

std::int32_t server_create(kernel_system *kern, ptr<desc<char>> name_address, std::int32_t share_mode) {
    const std::optional<std::string> name = read_name(kern, name_address);
    if (!name) {
        LOG_ERROR(kernel, "Can't read the name of the server to create at 0x{:X}", name_address.address);
        return error_argument;
    }
    // The name is checked before the server exists, so a bad one leaves nothing to undo.
    if (!kernel::is_valid_object_name(*name)) {
        return error_bad_name;
    }
    kernel::process *pr = kern->current_process();
    // A leading "!" marks a protected name: "!Example" needs the ProtServ policy, "Example" does
    // not. A missing current process is refused like one without the capability. The test for an
    // empty name comes first because front() needs at least one character.
    if (!name->empty() && name->front() == '!' && (!pr || !pr->check_policy(prot_server_policy.data()))) {
        LOG_ERROR(kernel,
            "Process {} try to create a server with exclamination point at the beginning of name ({}), but "
            "doesn't have ProtServ",
            pr ? pr->name() : std::string(), *name);
        return error_permission_denied;
    }
    auto *svr = kern->create<service::server>(nullptr, pr, *name, false, false, share_mode);
    // A server without a name gets a handle for the whole process, a named one a handle for the
    // creating thread.
    const std::uint32_t handle = kern->add_handle(svr, name->empty() ? kernel::owner_process : kernel::owner_thread);
    if (handle == kernel::invalid_handle) {
        // Left listed, the server would catch every later connection to its name.
        kern->destroy(svr);
        return error_not_found;
    }
    LOG_TRACE(kernel, "Server {} created", *name);
    return static_cast<std::int32_t>(handle);
}

void server_receive(kernel_system *kern, std::uint32_t server_handle, ptr<request_status> status, ptr<void> buffer) {
    auto *svr = kern->get<service::server>(server_handle);
    if (!svr) {
        return;
    }
    if (log_ipc(kern)) {
        LOG_TRACE(kernel, "Receive requested from {}", svr->object_name());
    }
    // The status and the buffer are handed on as guest addresses; nothing is read or written
    // through them here.
    svr->receive(status.address, buffer.address);
}

void message_complete(kernel_system *kern, std::int32_t message_handle, std::int32_t code) {
    complete_with_code(kern, message_handle, code);
}

std::int32_t message_complete_eka1(kernel_system *kern, std::int32_t message_handle, std::int32_t code) {
    complete_with_code(kern, message_handle, code);
    // The EKA1 form has a return value but always answers 0, also when the message was ignored.
    return 0;
}

// Completes a message with a handle in place of a code: the server's handle is duplicated for the
// sender, and the number of the duplicate is what the sender finds in its request status.
void message_complete_handle(kernel_system *kern, std::int32_t message_handle, std::int32_t handle) {
    kernel::ipc_msg *msg = message_in_use(kern, message_handle);
    if (!msg) {
        LOG_WARN(kernel, "Completing message {} that is not in use, ignored", message_handle);
        return;
    }
    // The duplicate is made before the sender is signalled, so the handle is already usable when
    // the sender reads it.
    std::int32_t code =
        static_cast<std::int32_t>(kern->duplicate_handle(msg->sender, static_cast<std::uint32_t>(handle),
            kernel::owner_thread));
    if (code == static_cast<std::int32_t>(kernel::invalid_handle)) {
        LOG_ERROR(kernel, "Fail to duplicate handle to client thread for message completion!");
        // The sender is still completed when the duplication fails, with an error code in place of
        // the handle, so it does not go on waiting.
        code = error_not_found;
    }
    complete_request_of(kern, msg, code);
    if (log_ipc(kern)) {
        LOG_TRACE(kernel, "Message completed with handle: {}, thread to signal: {}", code, msg->sender->object_name());
    }
    finish_completion(kern, msg, code);
}

std::int32_t message_open_handle(kernel_system *kern, std::uint32_t message_handle, kernel::object_type expected,
    std::int32_t index, kernel::owner_type owner) {
    kernel::ipc_msg *msg = message_in_use(kern, static_cast<std::int32_t>(message_handle));
    if (!msg) {
        return error_bad_handle;
    }
    // The cast turns negative numbers into very large ones, so one comparison refuses both -1 and
    // 4 and keeps the index within the four arguments.
    if (static_cast<std::uint32_t>(index) > 3) {
        return error_argument;
    }
    // The argument holds a handle number of the sender, so it is resolved for that thread; in the
    // server's own tables the same number could name something else.
    kernel::kernel_obj *object = kern->resolve_handle(msg->args.args[index], msg->sender);
    if (!object) {
        return error_bad_handle;
    }
    // The server states the kind of object it expects, and a handle to any other kind is refused,
    // so a client cannot pass off one kind as another.
    if (object->get_object_type() != expected) {
        LOG_ERROR(kernel, "Mismatch object type expected!");
        return error_bad_handle;
    }
    return static_cast<std::int32_t>(kern->add_handle(object, owner));
}

void message_security_info(kernel_system *kern, std::int32_t message_handle, ptr<security_info> destination) {
    kernel::ipc_msg *msg = message_in_use(kern, message_handle);
    if (!msg) {
        LOG_ERROR(kernel, "Thread handle invalid 0x{:x}", message_handle);
        return;
    }
    kernel::process *sender_pr = msg->sender->owning_process();
    kernel::process *pr = kern->current_process();
    if (!sender_pr || !pr || !pr->has_address_space()) {
        return;
    }
    // The data describes the sender's process but is written into the memory of the current one,
    // at the address it gave.
    pr->get_memory().write_value(destination.address, sender_pr->security_info());
}

// Only the calls a guest makes are registered. The _common functions and share_session are reached
// through them.
void register_ipc_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, session_send_sync);
    ULMARO_REGISTER_SVC(registry, session_send);
    ULMARO_REGISTER_SVC(registry, session_send_sync_eka1);
    ULMARO_REGISTER_SVC(registry, session_send_eka1);
    ULMARO_REGISTER_SVC(registry, session_create);
    ULMARO_REGISTER_SVC(registry, session_create_from_handle);
    ULMARO_REGISTER_SVC(registry, session_share);
    ULMARO_REGISTER_SVC(registry, server_create);
    ULMARO_REGISTER_SVC(registry, server_receive);
    ULMARO_REGISTER_SVC(registry, message_complete);
    ULMARO_REGISTER_SVC(registry, message_complete_eka1);
    ULMARO_REGISTER_SVC(registry, message_complete_handle);
    ULMARO_REGISTER_SVC(registry, message_open_handle);
    ULMARO_REGISTER_SVC(registry, message_security_info);
}

}  // namespace ulmaro::epoc
