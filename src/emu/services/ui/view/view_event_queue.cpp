/*
 * Passes view events to a session one request at a time, keeping those that come early in a
 * bounded queue. pending and destination describe the outstanding request, and the current_
 * members the event delivered last. The public methods take the lock; deliver and make_current
 * rely on their caller holding it.
 */
#include "services/ui/view/view_event_queue.h"

#include "kernel/error_codes.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "mem/guest_memory.h"

namespace ulmaro::service {

// Takes no lock, so no other thread may still use the queue.
view_event_queue::~view_event_queue() {
    pending.drop_held();
    current_waiter.drop_held();
    for (entry &waiting : entries) {
        waiting.extras.waiter.drop_held();
    }
}

bool view_event_queue::has_outstanding_request() const {
    const std::lock_guard guard(lock);
    return !pending.empty() || destination != 0;
}

std::size_t view_event_queue::waiting_count() const {
    const std::lock_guard guard(lock);
    return entries.size();
}

// Uses up the request on every path. On false the event was not delivered and remains the caller's
// to keep.
bool view_event_queue::deliver(const view_event &event) {
    kernel::thread *thr = pending.requester;
    if (!thr || thr->current_state() == kernel::thread_state::stopped) {
        pending.drop_held();
        destination = 0;
        return false;
    }
    kernel::process *pr = thr->owning_process();
    const bool written = pr && pr->has_address_space() && pr->get_memory().write(destination, &event, sizeof(event));
    destination = 0;
    pending.complete_held(written ? 0 : epoc::error_bad_descriptor);
    return written;
}

void view_event_queue::make_current(view_event_extras &&extras) {
    current_waiter.drop_held();
    // The hold passes over with the copy; clearing the source leaves it one owner.
    current_waiter = extras.waiter;
    extras.waiter = {};
    current_message_data = std::move(extras.message);
    current_message_uid = extras.message_uid;
    current_source = extras.source;
    current_source_valid = extras.source_valid;
}

// False means only that a request is already outstanding; true does not promise an event.
bool view_event_queue::request(std::uint32_t dest, const epoc::notify_info &request) {
    const std::lock_guard guard(lock);
    if (!pending.empty() || destination != 0) {
        return false;
    }
    // The session has dealt with the event it took last.
    current_waiter.complete_held(0);
    current_source_valid = false;
    pending = request;
    pending.hold();
    destination = dest;
    if (entries.empty()) {
        return true;
    }
    if (deliver(entries.front().event)) {
        // Subtracted before the move takes the message away.
        waiting_message_bytes -= entries.front().extras.message.size();
        make_current(std::move(entries.front().extras));
        entries.pop_front();
    }
    return true;
}

bool view_event_queue::has_room(std::size_t events, std::uint64_t message_bytes) const {
    const std::lock_guard guard(lock);
    return entries.size() + events <= view_max_waiting_events &&
        waiting_message_bytes + message_bytes <= view_max_waiting_message_bytes;
}

bool view_event_queue::queue_event(const view_event &event, view_event_extras extras) {
    const std::lock_guard guard(lock);
    // Held first, because both delivery and queueing keep the waiter; only the refusal below gives
    // it back.
    extras.waiter.hold();
    // Direct delivery overtakes nothing: request() tries the front event at once, so a request
    // stays outstanding only while no events wait.
    if ((!pending.empty() || destination != 0) && deliver(event)) {
        make_current(std::move(extras));
        return true;
    }
    if (entries.size() >= view_max_waiting_events ||
        waiting_message_bytes + extras.message.size() > view_max_waiting_message_bytes) {
        extras.waiter.drop_held();
        return false;
    }
    waiting_message_bytes += extras.message.size();
    entries.push_back(entry{event, std::move(extras)});
    return true;
}

// Waiting events stay queued for the next request.
void view_event_queue::cancel() {
    const std::lock_guard guard(lock);
    if (pending.empty() && destination == 0) {
        return;
    }
    destination = 0;
    pending.complete_held(epoc::error_cancel);
}

const epoc::security_info &view_event_queue::current_source_info(bool &valid) const {
    const std::lock_guard guard(lock);
    valid = current_source_valid;
    return current_source;
}

// Returns a copy, which later deliveries can't change.
std::vector<std::uint8_t> view_event_queue::current_message() const {
    const std::lock_guard guard(lock);
    return current_message_data;
}

} // namespace ulmaro::service
