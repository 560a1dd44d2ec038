/*
 * Carries a client's requests to a server and keeps track of them until they complete. Both
 * send_receive functions choose a message, fill it and pass it to send, which takes a reference,
 * checks the caller, lists the message as pending and hands it to the server. The list is pushed
 * at the front and completed from the back, so the oldest request ends first. The disconnect
 * message is reserved at construction, so closing never depends on the pool having one left.
 * destroy needs its order: finish pending requests, send the disconnect, free the messages, then
 * leave the server.
 */
#include "kernel/session.h"

#include <algorithm>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"

namespace ulmaro::service {

namespace {

constexpr int error_no_message = -1;
constexpr int error_server_terminated = -15;
constexpr int error_permission_denied = -46;

kernel::kernel_obj *session_owner(kernel_system *kern, const server *svr) {
    // A null owner means that anyone may send, as can_send_from reads it; a session made without a
    // server gets the same.
    switch (svr ? svr->get_max_share_mode() : share_global) {
    case share_unshared:
        return kern->current_thread();
    case share_process:
        return kern->current_process();
    default:
        return nullptr;
    }
}

void fill_message(kernel::ipc_msg *msg, kernel::thread *sender, std::int32_t function, const kernel::ipc_arg &args,
    std::uint32_t request_status) {
    msg->function = function;
    msg->args = args;
    // No reference is taken on the sender here. The constructor adds one for the disconnect
    // message, which is kept for as long as the session lives.
    msg->sender = sender;
    msg->request_status_addr = request_status;
}

}  // namespace

session::session(kernel_system *kern, server *svr, std::int32_t async_slots)
    : kernel_obj(kern, "", session_owner(kern, svr), kernel::global_access)
    , svr(svr) {
    obj_type = kind;
    if (svr) {
        // The session is listed before anything can fail, so even one with init_error set has to
        // go through destroy to leave the server's list.
        svr->sessions.push_back(this);
    }
    // Checked before any message is taken: 255 slots are accepted, while 256 fails with nothing to
    // give back.
    if (async_slots > max_async_slots) {
        init_error = epoc::error_no_memory;
        return;
    }
    for (std::int32_t i = 0; i < async_slots; i++) {
        kernel::ipc_msg *msg = kern->get_free_msg();
        if (!msg) {
            init_error = epoc::error_no_memory;
            release_messages();
            return;
        }
        msg->kind = kernel::msg_kind_session_slot;
        msg->session = this;
        msg_slots.emplace_back(true, msg);
    }
    disconnect_msg = kern->get_free_msg();
    if (!disconnect_msg) {
        init_error = epoc::error_no_memory;
        release_messages();
        return;
    }
    disconnect_msg->kind = kernel::msg_kind_one_off;
    fill_message(disconnect_msg, kern->current_thread(), kernel::disconnect_function, kernel::ipc_arg(), 0);
    if (disconnect_msg->sender) {
        disconnect_msg->sender->add_ref();
    }
}

session *make_session(kernel_system &kern, server *svr, std::int32_t async_slots, std::int32_t &error) {
    session *made = kern.create<session>(svr, async_slots);
    error = made->creation_error();
    if (error != 0) {
        // Destroying the failed session also takes it off the server's list, where its constructor
        // put it.
        kern.destroy(made);
        return nullptr;
    }
    return made;
}

void session::release_messages() {
    for (auto &[is_free, msg] : msg_slots) {
        // The link is cut before the message is given back, so that one still in use does not lead
        // to a session that is gone.
        msg->session = nullptr;
        kern->free_msg(msg);
    }
    msg_slots.clear();
}

kernel::ipc_msg *session::take_free_slot() {
    // Only a session created without slots uses the pool. One with two slots, both busy, gets null
    // for a third request and the caller returns -1, even if the pool has messages left.
    if (msg_slots.empty()) {
        return kern->get_free_msg();
    }
    for (auto &[is_free, msg] : msg_slots) {
        if (is_free) {
            is_free = false;
            return msg;
        }
    }
    return nullptr;
}

void session::set_slot_free(kernel::ipc_msg *msg) {
    for (auto &[is_free, slot_msg] : msg_slots) {
        if (slot_msg == msg) {
            is_free = true;
            return;
        }
    }
}

bool session::can_send_from(kernel::thread *thr) const {
    if (!owner) {
        return true;
    }
    if (owner->get_object_type() == kernel::object_type::thread) {
        return thr == owner;
    }
    return thr && thr->owning_process() == owner;
}

int session::send_receive_sync(std::int32_t function, const kernel::ipc_arg &args, std::uint32_t request_status) {
    if (!svr) {
        return error_server_terminated;
    }
    kernel::thread *thr = kern->current_thread();
    kernel::ipc_msg *msg = thr ? thr->get_sync_msg() : nullptr;
    if (!msg) {
        return error_no_message;
    }
    fill_message(msg, thr, function, args, request_status);
    return send(msg);
}

int session::send_receive(std::int32_t function, const kernel::ipc_arg &args, std::uint32_t request_status) {
    // Tested before a slot is taken, as send would refuse without a server and the slot would stay
    // marked as used.
    if (!svr) {
        return error_server_terminated;
    }
    kernel::ipc_msg *msg = take_free_slot();
    if (!msg) {
        return error_no_message;
    }
    fill_message(msg, kern->current_thread(), function, args, request_status);
    return send(msg);
}

int session::send(kernel::ipc_msg *msg) {
    if (!svr) {
        return error_server_terminated;
    }
    msg->ref();
    // The session is named before the access check, so that a refused slot
    // message finds its way back to its slot.
    msg->session = detach_sent_messages ? nullptr : this;
    // The cookie is copied at send time, so a later set_cookie does not change messages already on
    // their way.
    msg->session_cookie = cookie;
    if (!can_send_from(kern->current_thread())) {
        msg->unref();
        return error_permission_denied;
    }
    // Detached messages are not listed, so complete_pending never touches them and the server's
    // queue alone leads to them.
    if (msg->session) {
        pending_msgs.push_front(msg->session_link);
    }
    return svr->queue_or_deliver(msg);
}

int session::send_disconnect() {
    // A guest server may receive the message long after the session is gone, so it must not name
    // the session. A host server handles it inside destroy, while the session still exists. The
    // caller must have checked that svr is set.
    detach_sent_messages = !svr->is_hle();
    return send(disconnect_msg);
}

std::uint32_t session::get_client_thread_handle(kernel::thread *receiver, kernel::thread *client) {
    kernel::process *pr = receiver ? receiver->owning_process() : nullptr;
    if (!client || !pr) {
        return 0;
    }
    auto it = std::find_if(client_thread_handles.begin(), client_thread_handles.end(),
        [pr, client](const client_thread_handle_entry &e) {
            return e.process_uid == pr->unique_id() && e.thread_uid == client->unique_id();
        });
    // The guest may have closed the handle since, and its number may name another object now, so a
    // cached entry counts only if it still leads to this client. A stale entry gets the new handle
    // in place, which keeps one entry per process and thread.
    if (it != client_thread_handles.end() &&
        pr->get_handles().get_object(static_cast<std::uint32_t>(it->handle)) == client) {
        return static_cast<std::uint32_t>(it->handle) | kernel::handle_no_close_bit;
    }
    const std::uint32_t opened = kern->add_handle_for_thread(receiver, client, kernel::owner_process);
    if (opened == kernel::invalid_handle) {
        return 0;
    }
    if (it != client_thread_handles.end()) {
        // The handle is stored without the no-close bit, because prune_client_thread_handles looks
        // it up and removes it in that form; only the returned value carries the bit.
        it->handle = static_cast<std::int32_t>(opened);
    } else {
        client_thread_handles.push_back({pr->unique_id(), client->unique_id(), static_cast<std::int32_t>(opened)});
    }
    return opened | kernel::handle_no_close_bit;
}

void session::complete_pending(std::int32_t code) {
    if (!svr) {
        return;
    }
    while (kernel::ipc_msg *msg = pending_msgs.back()) {
        // Unlinking first is what moves the loop on, also for messages skipped below because they
        // are neither queued nor received.
        msg->session_link.unlink();
        if (msg->msg_status != kernel::msg_status_delivered && msg->msg_status != kernel::msg_status_accepted) {
            continue;
        }
        if (!kern->is_shutting_down()) {
            msg->complete_request(code);
        }
        // The send's reference goes back to the kernel also when its sender could not hear of it:
        // whoever holds the request no longer owns it.
        msg->msg_status = kernel::msg_status_completed;
        msg->unref();
    }
    prune_client_thread_handles();
}

void session::prune_client_thread_handles() {
    if (!kern->is_shutting_down()) {
        for (const client_thread_handle_entry &entry : client_thread_handles) {
            // Processes are looked up by uid, not kept as pointers, since one may have ended
            // before the session.
            auto *pr = kern->get_by_uid<kernel::process>(entry.process_uid);
            if (!pr) {
                continue;
            }
            const auto stored = static_cast<std::uint32_t>(entry.handle);
            kernel::kernel_obj *object = pr->get_handles().get_object(stored);
            // Without this comparison, a handle number that the guest closed and got again for
            // something else would be closed under it.
            if (object && object->unique_id() == entry.thread_uid) {
                pr->get_handles().remove(stored);
            }
        }
    }
    client_thread_handles.clear();
}

int session::destroy() {
    // After a failed construction disconnect_msg is null and the slots are already released, so
    // this whole part has nothing to work on.
    if (init_error == 0) {
        // Read first: once sent and completed, the message may serve someone else.
        kernel::thread *disconnect_sender = disconnect_msg->sender;
        complete_pending(epoc::error_session_closed);
        // complete_pending returns before pruning when the server is already gone, so it is
        // repeated here; a second run finds an empty list.
        prune_client_thread_handles();
        bool sent = false;
        // A guest server is told only when there is a current thread to send from. Otherwise the
        // reserved message goes back to the pool unsent.
        if (svr && (svr->is_hle() || kern->current_thread())) {
            sent = send_disconnect() == 0;
            if (svr->is_hle()) {
                svr->process_accepted_msg();
            }
        }
        if (!sent) {
            kern->free_msg(disconnect_msg);
        }
        if (disconnect_sender) {
            // Gives back the reference the constructor took on the sender, whether or not the
            // message was sent.
            disconnect_sender->release_ref();
        }
    }
    release_messages();
    if (svr) {
        svr->remove_session(this);
        if (!svr->is_hle()) {
            svr = nullptr;
        }
    }
    return kernel_obj::destroy();
}

void session::do_state(kernel::state_archive &archive) {
    // The server pointer is not archived here; collect_snapshot_values only reports whether there
    // is one.
    kernel_obj::do_state(archive);
    archive.value(msg_slots);
    archive.raw(disconnect_msg);
    archive.link(pending_msgs.head());
    archive.raw(cookie);
    archive.raw(handle);
    archive.raw(detach_sent_messages);
    archive.raw(share_mode);
    archive.value(client_thread_handles);
}

void session::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    values.push_back(svr ? 1 : 0);
}

}  // namespace ulmaro::service
