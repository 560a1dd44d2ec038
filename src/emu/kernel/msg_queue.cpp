/*
 * Stores fixed-size messages in one byte queue and tells waiting threads when it stops being empty
 * or full. A request is held only while its condition is false, so send completes data requests
 * only on the empty queue and receive completes space requests only on the full one. The
 * constructor adds the queue's room to a kernel-wide total, which room_available checks beforehand
 * and destroy reduces again.
 */
#include "kernel/msg_queue.h"

#include <algorithm>

#include "kernel/error_codes.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

msg_queue::msg_queue(kernel_system *kern, const std::string &name, std::uint32_t message_size,
    std::uint32_t slot_count)
    : kernel_obj(kern, name, nullptr, local_access)
    , msg_size(message_size)
    , slot_count(slot_count) {
    obj_type = kind;
    kern->message_queue_room() += std::uint64_t{message_size} * slot_count;
}

bool msg_queue::room_available(kernel_system *kern, std::uint64_t message_size, std::uint64_t slot_count) {
    // Sizes below 2^32 cannot overflow the product. Both limits are inclusive: 16384 slots of 256
    // bytes make exactly 4 MiB and still pass the first.
    const std::uint64_t room = message_size * slot_count;
    return room <= msg_queue_room_limit && kern->message_queue_room() + room <= msg_queue_total_room_limit;
}

bool msg_queue::add_request(std::vector<epoc::notify_info> &list, const epoc::notify_info &info) {
    const bool waits = std::any_of(list.begin(), list.end(),
        [&info](const epoc::notify_info &r) { return r.requester == info.requester; });
    if (waits) {
        return false;
    }
    list.push_back(info);
    // The hold is put on the stored copy, the one completed or dropped later.
    list.back().hold();
    return true;
}

bool msg_queue::send(const void *data, std::uint32_t length) {
    if (length > msg_size || message_count >= slot_count) {
        return false;
    }
    if (message_count == 0) {
        epoc::complete_held_requests(data_available, 0);
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    messages.insert(messages.end(), bytes, bytes + length);
    // Padding keeps every message msg_size long, which receive relies on to cut at the front: 5
    // bytes given to a queue of 8 gain 3 zeros.
    messages.insert(messages.end(), msg_size - length, 0);
    message_count++;
    return true;
}

bool msg_queue::receive(void *dest, std::uint32_t length) {
    if (length != msg_size || message_count == 0) {
        return false;
    }
    if (message_count >= slot_count) {
        epoc::complete_held_requests(space_available, 0);
    }
    const auto end = messages.begin() + msg_size;
    std::copy(messages.begin(), end, static_cast<std::uint8_t *>(dest));
    messages.erase(messages.begin(), end);
    message_count--;
    return true;
}

bool msg_queue::notify_data_available(const epoc::notify_info &info) {
    if (message_count > 0) {
        epoc::notify_info(info).complete(0);
        return true;
    }
    return add_request(data_available, info);
}

bool msg_queue::notify_space_available(const epoc::notify_info &info) {
    if (message_count < slot_count) {
        epoc::notify_info(info).complete(0);
        return true;
    }
    return add_request(space_available, info);
}

void msg_queue::cancel_notify(thread *thr) {
    if (!thr) {
        return;
    }
    auto it = std::find_if(data_available.begin(), data_available.end(),
        [thr](const epoc::notify_info &r) { return r.requester == thr; });
    if (it == data_available.end()) {
        return;
    }
    // Copied out first, since erasing invalidates the iterator. add_request allows one entry per
    // requester, so no second one remains.
    epoc::notify_info request = *it;
    data_available.erase(it);
    request.complete_held(epoc::error_cancel);
}

int msg_queue::destroy() {
    epoc::drop_held_requests(data_available);
    epoc::drop_held_requests(space_available);
    kern->message_queue_room() -= std::uint64_t{msg_size} * slot_count;
    return kernel_obj::destroy();
}

void msg_queue::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.value(messages);
    archive.raw(message_count);
    archive.value(data_available);
    archive.value(space_available);
}

}  // namespace ulmaro::kernel
