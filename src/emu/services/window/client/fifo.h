#pragma once

// The queues of a window-server client: events, redraw requests and priority keys. Each has
// its own lock and its own notification slot, the guest request to complete when something
// is waiting. Producers run on the emulator, timer and input threads; the guest takes
// records out on the emulator thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/log_limit.h"
#include "kernel/request_status.h"
#include "services/window/client/event.h"

namespace ulmaro::kernel {
class state_archive;
}

namespace ulmaro::epoc {

// A full event queue is purged when it holds this many entries.
inline constexpr std::size_t event_queue_purge_length = 32;
// Past this many entries new events are dropped, so that a client that never fetches (or a
// sender that floods a group) cannot grow the queue without bound.
inline constexpr std::size_t event_queue_hard_cap = 1024;

template <typename T>
struct fifo_element {
    // The number of entries right after this one was added.
    std::uint32_t id = 0;
    // Redraw queue only.
    std::uint16_t priority = 0;
    T evt;
};

// Entries in a vector by default; the redraw queue keeps its own container.
template <typename T, typename Entries = std::vector<fifo_element<T>>>
class base_fifo {
public:
    base_fifo() = default;
    // A stored request is let go by its owner (release_notification), which knows whether its
    // thread still exists.
    ~base_fifo() = default;
    base_fifo(const base_fifo &) = delete;
    base_fifo &operator=(const base_fifo &) = delete;

    // Stores the request when the queue is empty (replacing one stored before), and completes
    // it with 0 at once when something is waiting.
    void request_notification(const notify_info &info) {
        std::lock_guard guard(lock);
        if (entries.empty()) {
            notification.drop_held();
            notification = info;
            notification.hold();
            return;
        }
        notify_info now = info;
        now.complete(0);
    }
    // Completes a stored request with -3.
    void cancel_notification() {
        std::lock_guard guard(lock);
        notification.complete_held(cancelled);
    }
    // Completes a stored request with 0 when something is waiting.
    void notify_if_waiting() {
        std::lock_guard guard(lock);
        if (!entries.empty()) {
            notification.complete_held(0);
        }
    }
    // Lets a stored request go without completing it.
    void release_notification() {
        std::lock_guard guard(lock);
        notification.drop_held();
    }
    bool has_notification() const {
        std::lock_guard guard(lock);
        return !notification.empty();
    }
    std::size_t size() const {
        std::lock_guard guard(lock);
        return entries.size();
    }
    bool empty() const { return size() == 0; }
    // Under the lock: the entries, then the notification slot, so that a request pending when
    // the snapshot was taken is pending again after a load (snapshot.cpp).
    void do_state(kernel::state_archive &archive);

    static constexpr std::int32_t cancelled = -3;

protected:
    mutable std::mutex lock;
    Entries entries;
    notify_info notification;
};

class event_fifo : public base_fifo<event> {
public:
    // Purges a full queue, coalesces pointer moves and drags, and completes the notification
    // when an entry was added; the number of entries afterwards.
    std::uint32_t queue_event(const event &evt);
    // The oldest event; on an empty queue an event of code none with handle 0.
    event get_event();
    // Drops every queued event addressed to the handle (a window being hidden).
    void remove_events_of(std::uint32_t handle);

private:
    // Called under the lock when the queue holds exactly the purge length.
    void purge();

    common::log_limit full_log{1};
};

// Redraw requests by priority, smallest first, each priority's in order of arrival, with the
// requests of each client handle and each window at hand: adding, taking the oldest and
// dropping one window's requests cost no more than the priorities in use and that window's own
// requests, however long the queue grows.
class redraw_entries {
public:
    using element = fifo_element<redraw_event_full>;

    redraw_entries() = default;
    redraw_entries(const redraw_entries &) = delete;
    redraw_entries &operator=(const redraw_entries &) = delete;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // After every entry of its priority.
    void push(const element &entry);
    // The oldest entry of the smallest priority; the queue must not be empty.
    element pop_front();
    // Removes the entries of the client handle that the predicate holds for.
    template <typename Predicate>
    void erase_of_handle(std::uint32_t handle, Predicate predicate) {
        const auto found = by_handle_.find(handle);
        if (found == by_handle_.end()) {
            return;
        }
        const std::vector<place> places = found->second;
        for (const place &p : places) {
            if (predicate(*p.at)) {
                forget(p);
            }
        }
    }
    void erase_of_canvas(const canvas_base *canvas);
    void clear();
    // Every entry in queue order.
    template <typename Visit>
    void for_each(Visit visit) const {
        for (const auto &[priority, bucket] : buckets_) {
            for (const element &entry : bucket) {
                visit(entry);
            }
        }
    }

private:
    using bucket = std::list<element>;
    struct place {
        std::uint16_t priority;
        bucket::iterator at;
    };
    // Takes the entry out of its bucket and both indexes.
    void forget(const place &where);

    std::map<std::uint16_t, bucket> buckets_;
    std::unordered_map<std::uint32_t, std::vector<place>> by_handle_;
    std::unordered_map<const canvas_base *, std::vector<place>> by_canvas_;
    std::size_t size_ = 0;
};

class redraw_fifo : public base_fifo<redraw_event_full, redraw_entries> {
public:
    // Drops the window's queued requests that the new one covers, then queues it after every
    // request of its priority or a smaller one (the order of a stable sort by priority); the
    // number of entries afterwards. The notification is the caller's to complete.
    std::uint32_t queue_event(canvas_base *canvas, const redraw_event &evt, std::uint16_t priority);
    void cancel_events_of(canvas_base *canvas);
    // The oldest request; a zero record when there is none.
    redraw_event get_redraw();
    // Under the lock: the entries in queue order, then the notification slot (as base_fifo).
    void do_state(kernel::state_archive &archive);
};

}  // namespace ulmaro::epoc
