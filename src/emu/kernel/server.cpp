/*
 * Moves messages from sessions to whoever serves them: a guest thread waiting in a receive, or
 * host code. A sent message arrives through queue_or_deliver, which passes it straight to deliver
 * when a receive is pending and otherwise puts it at the front of delivered_msgs, whose back is
 * the oldest. receive records the thread and its two addresses, then takes that oldest message at
 * once if there is one. deliver and end_receive both clear these three fields and drop the thread
 * reference that receive took, so a receive ends only once. For host servers, process_accepted_msg
 * passes the server to the service framework instead.
 */
#include "kernel/server.h"

#include <algorithm>
#include <vector>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/request_status.h"
#include "kernel/session.h"
#include "kernel/thread.h"

namespace ulmaro::service {

void write_message_record_b(const mem::guest_memory &memory, std::uint32_t address, const kernel::ipc_msg &msg,
    std::uint32_t handle) {
    message_buffer_b out{};
    out.handle = handle;
    out.function = msg.function;
    std::copy(std::begin(msg.args.args), std::end(msg.args.args), out.args);
    out.session_cookie = msg.session_cookie;
    out.arg_flags = msg.args.flags;
    // Two writes leave a gap: bytes 0 to 23 go out first, then the 8 bytes from 28 to 35. One
    // write of the whole struct would put the zero in out.unused over the guest's word at 24.
    memory.write(address, &out, offsetof(message_buffer_b, unused));
    memory.write(address + offsetof(message_buffer_b, session_cookie), &out.session_cookie,
        sizeof(out) - offsetof(message_buffer_b, session_cookie));
}

bool uses_message_layout_b(std::int32_t version, std::uint32_t buffer_address) {
    if (version >= epoc81b) {
        return true;
    }
    // Bit 0 is a flag, not part of the address: on epoc7, 0x1001 selects layout B and 0x1000
    // layout A. deliver masks the bit off, so the record for 0x1001 is written at 0x1000.
    return version >= epoc7 && (buffer_address & 1) != 0;
}

server::server(kernel_system *kern, system *sys, kernel::kernel_obj *owner_process, const std::string &name,
    bool is_hle, bool forward_unhandled, std::int32_t max_share_mode)
    : kernel_obj(kern, name, nullptr, kernel::global_access)
    , sys(sys)
    , owner_process(owner_process)
    , hle(is_hle)
    , forward_unhandled(forward_unhandled)
    , max_share_mode(max_share_mode) {
    obj_type = kind;
    if (owner_process) {
        owner_process->add_ref();
    }
    // The lambdas call the virtual methods through this, so a derived class changes the behaviour
    // by overriding connect or disconnect. Registering its own handler for either number has no
    // effect, because register_ipc_func keeps the entry made here.
    register_ipc_func(connect_function, ipc_func{[this](ipc_context &ctx) { connect(ctx); }, "Server::Connect"});
    register_ipc_func(kernel::disconnect_function,
        ipc_func{[this](ipc_context &ctx) { disconnect(ctx); }, "Server::Disconnect"});
}

void server::connect(ipc_context &ctx) {
    if (ipc_dispatch *dispatch = kern->get_ipc_dispatch()) {
        dispatch->complete(ctx, 0);
    }
}

void server::disconnect(ipc_context &ctx) {
    if (ipc_dispatch *dispatch = kern->get_ipc_dispatch()) {
        dispatch->complete(ctx, 0);
    }
}

void server::on_unhandled_opcode(ipc_context &) {}

void server::reinitialize() {}

void server::process_accepted_msg() {
    if (ipc_dispatch *dispatch = kern->get_ipc_dispatch()) {
        dispatch->process_accepted_msg(*this);
        return;
    }
    // Without the service framework nothing can serve the request: it is
    // answered, so that the client does not wait for ever.
    kernel::ipc_msg *msg = pop_delivered_message();
    if (!msg) {
        return;
    }
    LOG_ERROR(kernel, "Unimplemented IPC call: 0x{:x} for server: {}", msg->function, object_name());
    msg->complete_request(epoc::error_not_supported);
    // Drops the reference session::send took; popping the message only unlinked it.
    msg->unref();
}

std::uint32_t server::get_owner_secure_id() {
    return 0xDEADC11E;
}

std::uint32_t server::get_owner_vendor_id() {
    return 0;
}

void server::register_ipc_func(std::int32_t opcode, ipc_func func) {
    ipc_funcs.try_emplace(opcode, std::move(func));
}

const ipc_func *server::find_ipc_func(std::int32_t opcode) const {
    auto it = ipc_funcs.find(opcode);
    return it == ipc_funcs.end() ? nullptr : &it->second;
}

void server::receive(std::uint32_t status_address, std::uint32_t buffer_address) {
    kernel::thread *thr = kern->current_thread();
    if (!thr) {
        return;
    }
    // A receive made while one is pending ends the first, so that no open on
    // its thread is left behind.
    end_receive(epoc::error_cancel);
    kernel::ipc_msg *msg = pop_delivered_message();
    receive_status_addr = status_address;
    receive_buffer_addr = buffer_address;
    receiving_thread = thr;
    // Keeps the thread alive while the receive is pending. deliver or end_receive gives this
    // reference back, so any new way of ending a receive must do so too.
    thr->add_ref();
    if (msg) {
        deliver(msg, true);
    }
}

void server::cancel_async_receive() {
    if (!receiving_thread) {
        return;
    }
    // Without a status address there is nowhere to write a code, so the thread is only signalled.
    // The receive stays recorded, with its thread reference, until the next receive or destroy
    // ends it.
    if (receive_status_addr == 0) {
        receiving_thread->signal_request(1);
        return;
    }
    end_receive(epoc::error_cancel);
}

void server::end_receive(std::int32_t code) {
    kernel::thread *thr = receiving_thread;
    if (!thr) {
        return;
    }
    if (receive_status_addr != 0 && !kern->is_shutting_down()) {
        epoc::notify_info(receive_status_addr, thr).complete(code);
    }
    // The fields are cleared before the reference is dropped, since that may be the last one and
    // receiving_thread must not point to a dead thread.
    receiving_thread = nullptr;
    receive_status_addr = 0;
    receive_buffer_addr = 0;
    thr->release_ref();
}

int server::queue_or_deliver(kernel::ipc_msg *msg) {
    // Delivering directly cannot overtake an older message: receive leaves a receive pending only
    // when it found the queue empty.
    if (has_pending_receive()) {
        deliver(msg, true);
        return 0;
    }
    msg->msg_status = kernel::msg_status_delivered;
    delivered_msgs.push_front(msg->server_link);
    return 0;
}

void server::deliver(kernel::ipc_msg *msg, bool signal) {
    kernel::thread *receiver = receiving_thread;
    if (!receiver) {
        return;
    }
    kernel::process *pr = receiver->owning_process();
    const bool layout_b = uses_message_layout_b(kern->get_epoc_version(), receive_buffer_addr);
    const std::uint32_t buffer = layout_b ? (receive_buffer_addr & ~1u) : receive_buffer_addr;
    const std::uint32_t size = layout_b ? sizeof(message_buffer_b) : sizeof(message_buffer_a);
    std::vector<mem::host_span> spans;
    // The whole record must be writable before any of it is written, so the guest never sees half
    // a message. This check is also the one write_message_record_b relies on.
    const bool writable = pr && pr->has_address_space() &&
        pr->get_memory().resolve(buffer, size, arm::permission_write, spans);
    std::int32_t code = 0;
    if (!writable) {
        LOG_WARN(kernel, "Receive buffer 0x{:X} of server {} does not resolve; message 0x{:x} stays queued", buffer,
            object_name(), msg->function);
        msg->msg_status = kernel::msg_status_delivered;
        // The back is the end that pop_delivered_message takes from, so the message keeps its
        // turn. With A, B and C sent in that order and A failing here, the next receive gets A
        // again, not B.
        delivered_msgs.push_back(msg->server_link);
        code = epoc::error_argument;
    } else {
        msg->msg_status = kernel::msg_status_accepted;
        const mem::guest_memory memory = pr->get_memory();
        if (layout_b) {
            write_message_record_b(memory, buffer, *msg, msg->id);
            // Layout B carries no client thread handle, so completing the message has none to
            // close.
            msg->handle_to_close = 0;
        } else {
            message_buffer_a out{};
            out.function = msg->function;
            std::copy(std::begin(msg->args.args), std::end(msg->args.args), out.args);
            if (msg->function != kernel::disconnect_function) {
                if (msg->session) {
                    out.client_thread_handle = msg->session->get_client_thread_handle(receiver, msg->sender);
                    // This handle is cached by the session and shared by later messages from the
                    // same client, so it must outlive this one; prune_client_thread_handles closes
                    // it.
                    msg->handle_to_close = 0;
                } else {
                    // Detached messages get a handle of their own, closed when they complete.
                    out.client_thread_handle = msg->sender
                        ? kern->add_handle_for_thread(receiver, msg->sender, kernel::owner_process)
                        : kernel::invalid_handle;
                    msg->handle_to_close = out.client_thread_handle;
                }
            }
            out.session_cookie = msg->session_cookie;
            out.handle = msg->id;
            memory.write_value(buffer, out);
        }
    }
    // The status is written before the signal, so that the receiver finds the code and the filled
    // buffer when it runs.
    epoc::write_request_status(pr, receive_status_addr, code, kern->is_eka2());
    if (signal) {
        receiver->signal_request(1);
    }
    receiving_thread = nullptr;
    receive_status_addr = 0;
    receive_buffer_addr = 0;
    receiver->release_ref();
}

kernel::ipc_msg *server::pop_delivered_message() {
    kernel::ipc_msg *msg = delivered_msgs.back();
    if (msg) {
        msg->server_link.unlink();
    }
    return msg;
}

void server::remove_session(session *ss) {
    if (auto it = std::find(sessions.begin(), sessions.end(), ss); it != sessions.end()) {
        sessions.erase(it);
    }
}

int server::destroy() {
    if (owner_process) {
        owner_process->release_ref();
        owner_process = nullptr;
    }
    // A receiving thread is let go too, so that no open on it is kept.
    end_receive(epoc::error_cancel);
    for (session *ss : sessions) {
        // This must come before svr is cleared: complete_pending returns at once for a session
        // without a server, and its clients would be left waiting.
        ss->complete_pending(epoc::error_server_terminated);
        if (!hle) {
            ss->svr = nullptr;
        }
    }
    sessions.clear();
    // Queued messages of no session (disconnect messages of sessions already
    // gone) would now never be completed: their send's reference is dropped.
    while (kernel::ipc_msg *msg = pop_delivered_message()) {
        if (!msg->session && !kern->is_shutting_down()) {
            msg->unref();
        }
    }
    return 0;
}

void server::do_state(kernel::state_archive &archive) {
    // The handler table, the hle flag and the share mode limit are not archived here; they come
    // from construction and registration.
    kernel_obj::do_state(archive);
    archive.value(sessions);
    archive.link(delivered_msgs.head());
    archive.raw(receive_status_addr);
    archive.raw(receive_buffer_addr);
    archive.raw(owner_process);
    archive.raw(receiving_thread);
}

}  // namespace ulmaro::service
