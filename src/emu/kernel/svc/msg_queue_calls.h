#pragma once

// Executive calls on message queues: create one, send into it, receive the
// oldest message, and ask to be told when data or space becomes available.

#include <cstdint>

#include "kernel/object_ix.h"
#include "kernel/ptr.h"
#include "kernel/request_status.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// The largest message a queue carries, in bytes.
inline constexpr std::int32_t msg_queue_max_message_size = 256;

std::int32_t message_queue_create(kernel_system *kern, ptr<desc<char>> name, std::int32_t slots,
    std::int32_t message_size, kernel::owner_type owner);
std::int32_t message_queue_send(kernel_system *kern, std::uint32_t handle, ptr<void> data, std::int32_t length);
std::int32_t message_queue_receive(kernel_system *kern, std::uint32_t handle, ptr<void> destination,
    std::int32_t size);
std::int32_t message_queue_notify_data_available(kernel_system *kern, std::uint32_t handle,
    ptr<request_status> status);
std::int32_t message_queue_notify_space_available(kernel_system *kern, std::uint32_t handle,
    ptr<request_status> status);
void message_queue_cancel_notify_available(kernel_system *kern, std::uint32_t handle);

void register_msg_queue_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
