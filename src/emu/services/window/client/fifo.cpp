/*
 * Queues events and repaint requests for a client, each operation under its queue's lock. Events
 * sit in a vector in arrival order; adding one may first purge entries, overwrite a matching
 * pointer position or meet the cap, and an entry that is added completes the waiting request.
 * Repaint requests sit in lists by priority, with two indexes of list iterators, by handle and by
 * canvas. Removing single requests goes through forget, which keeps lists, indexes and count in
 * step.
 */
#include "services/window/client/fifo.h"

#include <algorithm>

#include "common/log.h"
#include "common/time.h"

namespace ulmaro::epoc {

event::event(std::uint32_t handle, event_code code)
    : type(static_cast<std::uint32_t>(code))
    , handle(handle)
    , time(common::get_current_utc_time_in_microseconds_since_0ad()) {}

namespace {

bool is_focus_change(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(event_code::focus_lost) ||
           type == static_cast<std::uint32_t>(event_code::focus_gained);
}

// Code 12 collapses into its last repeat during a purge.
constexpr std::uint32_t repeated_code = 12;
// Code 13 stays in the queue without a word.
constexpr std::uint32_t kept_code = 13;

}  // namespace

void event_fifo::purge() {
    std::size_t i = 0;
    while (i < entries.size()) {
        const std::uint32_t type = entries[i].evt.type;
        const bool has_next = i + 1 < entries.size();
        switch (type) {
        case 0:
        case 1:
        case 5:
        case 6:
        case 7:
            // The next entry slides into this index, so i must not advance or that entry would be
            // skipped.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        case 10:
        case 11:
            // Adjacent focus changes go in pairs, so a run of 10, 11, 10 leaves its last entry,
            // while a run of two leaves nothing.
            if (has_next && is_focus_change(entries[i + 1].evt.type)) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i),
                    entries.begin() + static_cast<std::ptrdiff_t>(i + 2));
                continue;
            }
            break;
        case repeated_code:
            if (has_next && entries[i + 1].evt.type == repeated_code) {
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            LOG_ERROR(service_window, "Unhandled purge of event type: {}", type);
            break;
        case kept_code:
            break;
        default:
            LOG_ERROR(service_window, "Unhandled purge of event type: {}", type);
            break;
        }
        i++;
    }
}

std::uint32_t event_fifo::queue_event(const event &evt) {
    std::lock_guard guard(lock);
    // Equality, not "at least": a queue the purge could not shrink grows past 32 without a fresh
    // scan, and its error lines, on each further event.
    if (entries.size() == event_queue_purge_length) {
        purge();
    }
    if (evt.code() == event_code::pointer &&
        (evt.pointer_evt.evtype == pointer_drag || evt.pointer_evt.evtype == pointer_move) && !entries.empty()) {
        // Only the newest entry is replaced, so a move never jumps over a button or key event
        // queued after an earlier move. This comes before the cap check, so a full queue still
        // takes the latest position.
        event &newest = entries.back().evt;
        if (newest.type == evt.type && newest.handle == evt.handle &&
            newest.pointer_evt.evtype == evt.pointer_evt.evtype &&
            newest.pointer_evt.pointer_number == evt.pointer_evt.pointer_number) {
            newest = evt;
            return static_cast<std::uint32_t>(entries.size());
        }
    }
    if (entries.size() >= event_queue_hard_cap) {
        if (const common::log_turn turn = full_log.note()) {
            LOG_WARN(service_window, "Event queue holds {} events; dropping new ones until the client fetches{}",
                entries.size(), turn.end());
        }
        return static_cast<std::uint32_t>(entries.size());
    }
    // Ids come from the current length and can repeat: with 1, 2, 3 queued and one fetched, the
    // next entry is 3 again.
    entries.push_back({static_cast<std::uint32_t>(entries.size() + 1), 0, evt});
    notification.complete_held(0);
    return static_cast<std::uint32_t>(entries.size());
}

event event_fifo::get_event() {
    std::lock_guard guard(lock);
    if (entries.empty()) {
        return event(0, event_code::none);
    }
    const event oldest = entries.front().evt;
    entries.erase(entries.begin());
    return oldest;
}

void event_fifo::remove_events_of(std::uint32_t handle) {
    std::lock_guard guard(lock);
    std::erase_if(entries, [handle](const fifo_element<event> &entry) { return entry.evt.handle == handle; });
}

void redraw_entries::push(const element &entry) {
    bucket &into = buckets_[entry.priority];
    // List iterators stay valid while other entries come and go, which lets both indexes keep
    // them.
    const place where{entry.priority, into.insert(into.end(), entry)};
    by_handle_[entry.evt.evt.handle].push_back(where);
    by_canvas_[entry.evt.canvas].push_back(where);
    size_++;
}

void redraw_entries::forget(const place &where) {
    const auto drop = [&where](auto &index, auto key) {
        const auto found = index.find(key);
        auto &places = found->second;
        places.erase(std::find_if(places.begin(), places.end(), [&where](const place &p) { return p.at == where.at; }));
        if (places.empty()) {
            index.erase(found);
        }
    };
    // Both keys are read through the iterator, so the indexes must be updated before the list
    // entry is erased.
    drop(by_handle_, where.at->evt.evt.handle);
    drop(by_canvas_, static_cast<const canvas_base *>(where.at->evt.canvas));
    const auto found = buckets_.find(where.priority);
    found->second.erase(where.at);
    // An empty bucket must go, since pop_front takes the first bucket's front without looking.
    if (found->second.empty()) {
        buckets_.erase(found);
    }
    size_--;
}

redraw_entries::element redraw_entries::pop_front() {
    bucket &first = buckets_.begin()->second;
    // Copied out before forget destroys the list node. Entries pushed with priorities 2, 1, 2, 1
    // come out as the second, fourth, first and third.
    const element oldest = first.front();
    forget({buckets_.begin()->first, first.begin()});
    return oldest;
}

void redraw_entries::erase_of_canvas(const canvas_base *canvas) {
    const auto found = by_canvas_.find(canvas);
    if (found == by_canvas_.end()) {
        return;
    }
    // A copy, because forget erases from the indexed vector and drops it with its last place.
    const std::vector<place> places = found->second;
    for (const place &p : places) {
        forget(p);
    }
}

void redraw_entries::clear() {
    buckets_.clear();
    by_handle_.clear();
    by_canvas_.clear();
    size_ = 0;
}

std::uint32_t redraw_fifo::queue_event(canvas_base *canvas, const redraw_event &evt, std::uint16_t priority) {
    std::lock_guard guard(lock);
    // Coverage ignores priority. A new (0,0)-(30,30) drops a queued (10,10)-(20,20) but keeps
    // (10,10)-(40,20), whose right edge lies outside.
    entries.erase_of_handle(evt.handle, [&evt](const fifo_element<redraw_event_full> &entry) {
        const redraw_event &queued = entry.evt.evt;
        return queued.left >= evt.left && queued.top >= evt.top && queued.right <= evt.right &&
               queued.bottom <= evt.bottom;
    });
    entries.push({static_cast<std::uint32_t>(entries.size() + 1), priority, {evt, canvas}});
    return static_cast<std::uint32_t>(entries.size());
}

void redraw_fifo::cancel_events_of(canvas_base *canvas) {
    std::lock_guard guard(lock);
    entries.erase_of_canvas(canvas);
}

redraw_event redraw_fifo::get_redraw() {
    std::lock_guard guard(lock);
    if (entries.empty()) {
        return {};
    }
    return entries.pop_front().evt.evt;
}

}  // namespace ulmaro::epoc
