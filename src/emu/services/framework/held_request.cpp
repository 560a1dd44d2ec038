/*
 * Completes a held request only while its sending thread is still in the kernel's list, and drops
 * it uncompleted otherwise.
 */
#include "services/framework/held_request.h"

#include <algorithm>

#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace ulmaro::service {

void held_request::complete_if_sender_alive(std::int32_t code) {
    if (sender_alive()) {
        complete(code);
    }
    release();
}

bool held_request::sender_alive() const {
    if (!ctx_.kern || !ctx_.msg || !ctx_.msg->sender) {
        return false;
    }
    const auto &threads = ctx_.kern->objects_of(kernel::object_type::thread);
    // Compares addresses only, so a sender that is gone is not dereferenced.
    return std::ranges::any_of(threads, [&](const auto &thr) { return thr.get() == ctx_.msg->sender; });
}

}  // namespace ulmaro::service
