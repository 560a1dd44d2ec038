/*
 * Gives the guest message queues with a fixed message size and number of slots: creating, sending,
 * receiving and asking for notice. Sending and receiving do not wait; a full or empty queue is
 * answered with an error, and a thread that wants to wait asks to be notified of space or data.
 * Message bytes pass through a host buffer on the stack, whose size is the largest message a queue
 * may be created with. Guest memory is checked before the queue is changed, so a bad address costs
 * no message.
 */
#include "kernel/svc/msg_queue_calls.h"

#include <array>
#include <optional>
#include <string>

#include "common/log.h"
#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/msg_queue.h"
#include "kernel/process.h"
#include "kernel/svc/svc_registry.h"

namespace ulmaro::epoc {

namespace {

// Shared by both notify calls; data selects which event is awaited. The request joins the status
// address to the calling thread, and a queue that does not take it gives a general error.
std::int32_t notify(kernel_system *kern, std::uint32_t handle, ptr<request_status> status, bool data) {
    auto *queue = kern->get<kernel::msg_queue>(handle);
    if (!queue) {
        return error_bad_handle;
    }
    const notify_info request(status.address, kern->current_thread());
    const bool taken = data ? queue->notify_data_available(request) : queue->notify_space_available(request);
    return taken ? 0 : error_general;
}

}  // namespace

std::int32_t message_queue_create(kernel_system *kern, ptr<desc<char>> name_address, std::int32_t slots,
    std::int32_t message_size, kernel::owner_type owner) {
    // These limits come first because the sizes are cast to unsigned below, where a negative value
    // would become a huge one. The upper limit matches the host buffers used to send and receive.
    if (message_size < 1 || message_size > msg_queue_max_message_size || slots < 1) {
        return error_argument;
    }
    if (!kernel::msg_queue::room_available(kern, static_cast<std::uint32_t>(message_size),
            static_cast<std::uint32_t>(slots))) {
        LOG_ERROR(kernel, "Message queue of {} slots of {} bytes refused: no room", slots, message_size);
        return error_no_memory;
    }
    std::string name;
    // A queue may go without a name: a null address skips the name checks and leaves the name
    // empty.
    if (name_address) {
        const std::optional<std::string> text = read_desc<char>(kern->current_process(), name_address.address);
        if (!text) {
            return error_argument;
        }
        if (!kernel::is_valid_object_name(*text)) {
            return error_bad_name;
        }
        // One queue of a name: a second is refused, so that its maker opens the first.
        if (!kernel::object_name_of(*text).empty() && kern->name_in_use(kernel::object_type::msg_queue, *text, true)) {
            return error_already_exists;
        }
        name = *text;
    }
    auto *queue = kern->create<kernel::msg_queue>(name, static_cast<std::uint32_t>(message_size),
        static_cast<std::uint32_t>(slots));
    const std::uint32_t handle = kern->add_handle_current_thread(queue, owner);
    // The queue exists before its handle does, so a failed handle must undo the creation.
    if (handle == kernel::invalid_handle) {
        // Nothing names the queue: it goes at once.
        kern->destroy(queue);
        return error_no_memory;
    }
    return static_cast<std::int32_t>(handle);
}

std::int32_t message_queue_send(kernel_system *kern, std::uint32_t handle, ptr<void> data, std::int32_t length) {
    auto *queue = kern->get<kernel::msg_queue>(handle);
    if (!queue) {
        return error_bad_handle;
    }
    // A message may be shorter than the queue's size but not empty: a queue of 16-byte messages
    // takes 1 to 16 bytes and refuses 0 and 17.
    if (length < 1 || static_cast<std::uint32_t>(length) > queue->message_size()) {
        return error_argument;
    }
    std::array<std::uint8_t, msg_queue_max_message_size> bytes;
    kernel::process *pr = kern->current_process();
    const auto size = static_cast<std::uint32_t>(length);
    if (size > bytes.size() || !pr || !pr->has_address_space() ||
        !pr->get_memory().read(data.address, bytes.data(), size)) {
        return error_argument;
    }
    // The bytes were copied out of guest memory before this, so a refusal by the queue leaves
    // nothing to undo.
    return queue->send(bytes.data(), size) ? 0 : error_overflow;
}

std::int32_t message_queue_receive(kernel_system *kern, std::uint32_t handle, ptr<void> destination,
    std::int32_t size) {
    auto *queue = kern->get<kernel::msg_queue>(handle);
    if (!queue) {
        return error_bad_handle;
    }
    // Receiving is stricter than sending: the size must equal the queue's exactly. For 16-byte
    // messages a buffer of 8 is refused, and so is one of 32, even if the waiting message is
    // shorter.
    if (size < 0 || static_cast<std::uint32_t>(size) != queue->message_size()) {
        LOG_ERROR(kernel, "Size of destination buffer vs size of queue mismatch ({} vs {})", size,
            queue->message_size());
        return error_argument;
    }
    kernel::process *pr = kern->current_process();
    const auto length = static_cast<std::uint32_t>(size);
    // Checked before the message leaves the queue, so that it is never lost.
    if (length > msg_queue_max_message_size || !pr || !pr->has_address_space() ||
        !pr->get_memory().accessible(destination.address, length, arm::permission_write)) {
        return error_argument;
    }
    std::array<std::uint8_t, msg_queue_max_message_size> bytes;
    if (!queue->receive(bytes.data(), length)) {
        return error_underflow;
    }
    // The result is not looked at, because the same range was found writable above.
    pr->get_memory().write(destination.address, bytes.data(), length);
    return 0;
}

std::int32_t message_queue_notify_data_available(kernel_system *kern, std::uint32_t handle,
    ptr<request_status> status) {
    return notify(kern, handle, status, true);
}

std::int32_t message_queue_notify_space_available(kernel_system *kern, std::uint32_t handle,
    ptr<request_status> status) {
    return notify(kern, handle, status, false);
}

// Cancelling goes by the calling thread and names no status address, so requests of other threads
// are not what it asks to cancel. A bad handle is ignored.
void message_queue_cancel_notify_available(kernel_system *kern, std::uint32_t handle) {
    if (auto *queue = kern->get<kernel::msg_queue>(handle)) {
        queue->cancel_notify(kern->current_thread());
    }
}

// Makes the six calls above known to the registry; notify is reached only through its two
// wrappers.
void register_msg_queue_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, message_queue_create);
    ULMARO_REGISTER_SVC(registry, message_queue_send);
    ULMARO_REGISTER_SVC(registry, message_queue_receive);
    ULMARO_REGISTER_SVC(registry, message_queue_notify_data_available);
    ULMARO_REGISTER_SVC(registry, message_queue_notify_space_available);
    ULMARO_REGISTER_SVC(registry, message_queue_cancel_notify_available);
}

}  // namespace ulmaro::epoc
