#pragma once

// The events of one view server session. The guest keeps at most one request for the next
// event outstanding; an event that arrives while one is outstanding completes it at once,
// otherwise the event waits here. The event the session took last is the current one: its
// custom message, the security information of the process that caused it and a waiter, a guest
// request completed once the session asks for its next event.
//
// Requests are kept as the guest address of the request status and of the 28-byte destination,
// with the requesting thread held open, and the event is written through the thread's process's
// checked memory only when it is delivered: a destination that no longer resolves completes the
// request with the bad-descriptor error and the event stays queued.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kernel/request_status.h"
#include "utils/security.h"

namespace ulmaro::service {

// The guest's view event record.
struct view_event {
    std::int32_t type = 0;
    std::uint32_t view_app_uid = 0;
    std::uint32_t view_uid = 0;
    std::uint32_t other_app_uid = 0;
    std::uint32_t other_view_uid = 0;
    std::uint32_t message_uid = 0;
    std::int32_t message_length = 0;
};
static_assert(sizeof(view_event) == 28);
static_assert(offsetof(view_event, other_app_uid) == 12);
static_assert(offsetof(view_event, message_length) == 24);

inline constexpr std::int32_t view_event_activate = 0;
inline constexpr std::int32_t view_event_deactivate = 1;
inline constexpr std::int32_t view_event_deactivation_notification = 3;
inline constexpr std::int32_t view_event_activation_notification = 4;

// What goes with an event besides its record.
struct view_event_extras {
    std::vector<std::uint8_t> message;
    std::uint32_t message_uid = 0;
    // Completed with 0 at the request after the one that took the event; empty for none.
    epoc::notify_info waiter;
    epoc::security_info source;
    bool source_valid = false;
};

// A session that never asks for its events must not grow the host: at most this many events wait
// in its queue, holding at most this many bytes of custom messages together.
inline constexpr std::size_t view_max_waiting_events = 256;
inline constexpr std::uint64_t view_max_waiting_message_bytes = 2u << 20;

class view_event_queue {
public:
    view_event_queue() = default;
    // Held threads are let go; no request and no waiter is completed.
    ~view_event_queue();
    view_event_queue(const view_event_queue &) = delete;
    view_event_queue &operator=(const view_event_queue &) = delete;

    // The request for the next event, which is written at the guest address in the requesting
    // thread's process. False, changing nothing, while another request is outstanding.
    bool request(std::uint32_t destination, const epoc::notify_info &request);
    // Whether that many more events carrying that many bytes of messages fit below the limits.
    bool has_room(std::size_t events, std::uint64_t message_bytes) const;
    // False, queueing nothing and letting the waiter go uncompleted, when the queue is full.
    bool queue_event(const view_event &event, view_event_extras extras);
    // Completes the outstanding request with the cancel error; nothing without one.
    void cancel();

    const epoc::security_info &current_source_info(bool &valid) const;
    std::vector<std::uint8_t> current_message() const;
    bool has_outstanding_request() const;
    std::size_t waiting_count() const;

private:
    struct entry {
        view_event event;
        view_event_extras extras;
    };

    // Writes the event for the pending request and completes it: 0 when written, the
    // bad-descriptor error when the destination does not resolve. Whether it was written.
    bool deliver(const view_event &event);
    void make_current(view_event_extras &&extras);

    mutable std::mutex lock;
    std::deque<entry> entries;
    std::uint64_t waiting_message_bytes = 0;
    epoc::notify_info pending;
    std::uint32_t destination = 0;
    epoc::notify_info current_waiter;
    std::vector<std::uint8_t> current_message_data;
    std::uint32_t current_message_uid = 0;
    epoc::security_info current_source;
    bool current_source_valid = false;
};

} // namespace ulmaro::service
