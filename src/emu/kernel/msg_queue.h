#pragma once

// A message queue: a bounded first-in-first-out queue of messages of one
// size, with pending requests to learn when data or space becomes available.

#include <cstdint>
#include <deque>
#include <vector>

#include "kernel/kernel_obj.h"
#include "kernel/request_status.h"

namespace ulmaro::kernel {

class thread;

// The room one queue may take (slots times message size) and all queues together: a queue past
// either is refused with no memory, as a kernel whose heap cannot hold it refuses it.
inline constexpr std::uint64_t msg_queue_room_limit = 4u << 20;
inline constexpr std::uint64_t msg_queue_total_room_limit = 64u << 20;

class msg_queue : public kernel_obj {
public:
    static constexpr object_type kind = object_type::msg_queue;

    // No checks on the sizes: the executive calls make them, with room_available.
    msg_queue(kernel_system *kern, const std::string &name, std::uint32_t message_size, std::uint32_t slot_count);

    // Whether a new queue of these sizes fits the limits beside the room the kernel's queues take.
    static bool room_available(kernel_system *kern, std::uint64_t message_size, std::uint64_t slot_count);

    // Queues a message of message-size bytes (the bytes given, zero-filled);
    // false when the length exceeds the message size or the queue is full.
    bool send(const void *data, std::uint32_t length);
    // Copies the oldest message out and removes it; false when the length is
    // not the message size or the queue is empty.
    bool receive(void *dest, std::uint32_t length);
    // Completed at once when there is data (space), else kept until there is;
    // false, with nothing kept or completed, when the requester already waits.
    bool notify_data_available(const epoc::notify_info &info);
    bool notify_space_available(const epoc::notify_info &info);
    // Ends the thread's data-available request with -3.
    void cancel_notify(thread *thr);

    // Pending requests are dropped without completion.
    int destroy() override;
    void do_state(state_archive &archive) override;

    std::uint32_t message_size() const { return msg_size; }
    std::uint32_t slots() const { return slot_count; }
    std::size_t count() const { return message_count; }

private:
    static bool add_request(std::vector<epoc::notify_info> &list, const epoc::notify_info &info);

    std::uint32_t msg_size;
    std::uint32_t slot_count;
    // The queued messages end to end, oldest first, message-size bytes each.
    std::deque<std::uint8_t> messages;
    std::size_t message_count = 0;
    std::vector<epoc::notify_info> data_available;
    std::vector<epoc::notify_info> space_available;
};

}  // namespace ulmaro::kernel
