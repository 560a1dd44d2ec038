#include "kernel/msg_queue.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::kernel {

namespace {

constexpr std::int32_t error_cancelled = -3;

}  // namespace

msg_queue::msg_queue(kernel_system *kern, const std::string &name, std::uint32_t message_size,
    std::uint32_t slot_count)
    : kernel_obj(kern, name, nullptr, local_access)
    , msg_size(message_size)
    , slot_count(slot_count) {
    obj_type = kind;
}

void msg_queue::complete_all(std::vector<epoc::notify_info> &list) {
    // Taken first: a completion may run code that adds to the list.
    std::vector<epoc::notify_info> waiting;
    waiting.swap(list);
    for (epoc::notify_info &request : waiting) {
        request.complete_held(0);
    }
}

bool msg_queue::add_request(std::vector<epoc::notify_info> &list, const epoc::notify_info &info) {
    const bool waits = std::any_of(list.begin(), list.end(),
        [&info](const epoc::notify_info &r) { return r.requester == info.requester; });
    if (waits) {
        return false;
    }
    list.push_back(info);
    list.back().hold();
    return true;
}

bool msg_queue::send(const void *data, std::uint32_t length) {
    if (length > msg_size || messages.size() >= slot_count) {
        return false;
    }
    if (messages.empty()) {
        complete_all(data_available);
    }
    std::vector<std::uint8_t> message(msg_size, 0);
    if (length > 0) {
        std::memcpy(message.data(), data, length);
    }
    messages.push_back(std::move(message));
    return true;
}

bool msg_queue::receive(void *dest, std::uint32_t length) {
    if (length != msg_size || messages.empty()) {
        return false;
    }
    if (messages.size() >= slot_count) {
        complete_all(space_available);
    }
    std::memcpy(dest, messages.front().data(), msg_size);
    messages.pop_front();
    return true;
}

bool msg_queue::notify_data_available(const epoc::notify_info &info) {
    if (!messages.empty()) {
        epoc::notify_info(info).complete(0);
        return true;
    }
    return add_request(data_available, info);
}

bool msg_queue::notify_space_available(const epoc::notify_info &info) {
    if (messages.size() < slot_count) {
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
    epoc::notify_info request = *it;
    data_available.erase(it);
    request.complete_held(error_cancelled);
}

int msg_queue::destroy() {
    for (auto *list : {&data_available, &space_available}) {
        for (epoc::notify_info &request : *list) {
            request.drop_held();
        }
        list->clear();
    }
    return kernel_obj::destroy();
}

void msg_queue::do_state(state_archive &archive) {
    kernel_obj::do_state(archive);
    archive.value(messages);
    archive.value(data_available);
    archive.value(space_available);
}

}  // namespace ulmaro::kernel
