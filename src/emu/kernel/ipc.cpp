/*
 * Counts the references to a message and, when the last one goes, sends it back to where its kind
 * says, and also manages the kernel's pool of message slots. A message from get_free_msg still
 * counts as free until its kind changes or ref is called, so the caller must claim it before
 * asking for another.
 */
#include "kernel/ipc.h"

#include "common/log.h"
#include "kernel/kernel.h"
#include "kernel/request_status.h"
#include "kernel/session.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

ipc_msg::ipc_msg(thread *sender) : sender(sender) {}

ipc_msg::~ipc_msg() {
    if (ref_count.load() != 0) {
        // Forcing the count to one lets a single unref run the whole last-reference path, however
        // many references were left.
        ref_count = 1;
        unref();
    }
}

void ipc_msg::ref() {
    // The test and the increment are two steps: sound only under the kernel lock.
    if (ref_count.load() == 0 && sender) {
        // Only the step up from zero takes a reference on the sender. The last unref gives it
        // back, so the sender must stay the same in between.
        sender->add_ref();
    }
    ref_count++;
}

void ipc_msg::unref() {
    if (ref_count.load() == 0) {
        LOG_WARN(kernel, "Unreferencing an already-released IPC message (id {}, function 0x{:X})", id, function);
        return;
    }
    if (--ref_count != 0) {
        return;
    }
    generation++;
    if (session) {
        session_link.unlink();
    }
    server_link.unlink();

    const auto give_back_slot = [this]() {
        if (session) {
            session->set_slot_free(this);
        } else {
            kind = msg_kind_pool;
        }
    };
    if (sender) {
        // Read while the reference is still held, since release_ref gives up this message's claim
        // on the thread.
        const bool sender_stopped = sender->current_state() == thread_state::stopped;
        sender->release_ref();
        switch (kind) {
        case msg_kind_thread_sync:
            // A dead thread's synchronous message goes back to the pool.
            if (sender_stopped) {
                kind = msg_kind_pool;
                sender = nullptr;
            }
            break;
        case msg_kind_session_slot:
            give_back_slot();
            break;
        case msg_kind_one_off:
            kind = msg_kind_pool;
            break;
        default:
            break;
        }
    } else if (kind == msg_kind_one_off) {
        kind = msg_kind_pool;
    } else if (kind == msg_kind_session_slot) {
        give_back_slot();
    }
    // Cleared last, because give_back_slot still needs the session.
    session = nullptr;
}

bool ipc_msg::complete_request(std::int32_t code) {
    if (!sender || sender->current_state() == thread_state::stopped) {
        return false;
    }
    // The code is written before the signal, so that the woken thread finds it in place.
    if (!epoc::write_request_status(sender->owning_process(), request_status_addr, code,
            sender->get_kernel()->is_eka2())) {
        return false;
    }
    sender->signal_request(1);
    return true;
}

}  // namespace ulmaro::kernel

namespace ulmaro {

kernel::ipc_msg *kernel_system::get_free_msg() {
    for (std::uint32_t i = 0; i < kernel::message_pool_size; i++) {
        std::unique_ptr<kernel::ipc_msg> &slot = message_pool[i];
        if (slot && !slot->is_free()) {
            continue;
        }
        if (!slot) {
            slot = std::make_unique<kernel::ipc_msg>(nullptr);
        }
        slot->sender = current_thread();
        // Ids are the slot index plus one: slot 0 has id 1, and get_msg(1) reads index 0. A handle
        // of 0 therefore names no message.
        slot->id = i + 1;
        return slot.get();
    }
    return nullptr;
}

kernel::ipc_msg *kernel_system::get_msg(std::int32_t handle) {
    if (handle < 1 || handle > static_cast<std::int32_t>(kernel::message_pool_size)) {
        return nullptr;
    }
    return message_pool[handle - 1].get();
}

void kernel_system::free_msg(kernel::ipc_msg *msg) {
    if (msg && msg->ref_count.load() == 0) {
        msg->kind = kernel::msg_kind_pool;
    }
}

void kernel_system::delete_msg(kernel::ipc_msg *msg) {
    // The pointer comparison keeps a message that merely carries a matching id from resetting a
    // slot it does not occupy.
    if (msg && msg->id >= 1 && msg->id <= kernel::message_pool_size && message_pool[msg->id - 1].get() == msg) {
        message_pool[msg->id - 1].reset();
    }
}

}  // namespace ulmaro
