#pragma once

// The emulated time base: a pausable clock of host microseconds, registered event types and
// scheduled events, fired in due order by a timing thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/event.h"
#include "common/teletimer.h"

namespace ulmaro::mem {

// Timing accuracy levels ("rtos-level").
inline constexpr int timing_accuracy_low = 0;
inline constexpr int timing_accuracy_mid = 1;
inline constexpr int timing_accuracy_high = 2;

// Case-insensitive whole-name match of "low", "mid" and "high"; 1 for anything else.
int parse_timing_accuracy(const char *name);
// "low", "mid", "high" for 0, 1, 2; null otherwise.
const char *timing_accuracy_to_string(int level);

class ntimer {
public:
    struct event {
        std::int32_t type_id;
        std::uint64_t time;
        std::uint64_t userdata;
        bool operator==(const event &) const = default;
    };
    // (userdata, lateness in microseconds)
    using event_callback = std::function<void(std::uint64_t, std::int32_t)>;
    struct event_type {
        event_callback callback;   // empty marks a free entry
        std::string name;
        bool save_in_snapshot = false;
    };

    // No thread runs and the clock reads 0 until reset.
    explicit ntimer(std::uint32_t cpu_hz);
    ~ntimer();
    ntimer(const ntimer &) = delete;
    ntimer &operator=(const ntimer &) = delete;

    // Restarts the clock from 0 and the timing thread.
    void reset();
    // Stops and joins the timing thread, drops every event and freezes the clock; types survive.
    void stop_thread();
    void stop() { stop_thread(); }

    std::uint64_t now() const { return teletimer_->microseconds(); }
    std::uint64_t ticks() const;
    int cpu_mhz() const { return static_cast<int>(cpu_hz_ / 1000000); }
    void set_cpu_mhz(std::uint32_t mhz);

    int define_event_type(const std::string &name, event_callback callback, bool save_in_snapshot);
    int find_event_type(const std::string &name);
    void drop_event_type(int id);

    void add_event_at(std::uint64_t time, int type_id, std::uint64_t userdata);
    void add_event(std::uint64_t delay, int type_id, std::uint64_t userdata);
    // Removes the one event of the pair due latest; false when none is scheduled.
    bool cancel_event(int type_id, std::uint64_t userdata);
    // Only while the timing thread does not run (before reset or after stop): moves the clock
    // forward to the time, firing on the calling thread, in due order and each at its own due
    // time, every event due by then, those the callbacks add included. Tests step emulated
    // time by hand with it.
    void advance_manually(std::uint64_t time);

    // Pausing waits for a running callback to finish (unless called from one) and returns 0;
    // resuming returns the host microseconds spent paused.
    std::uint64_t set_paused(bool pause);
    bool is_paused() const { return paused_; }

    void set_accuracy(int level);
    int accuracy() const { return accuracy_; }

    // The events of types kept in snapshots, latest first.
    std::vector<event> save_events();
    // Replaces the snapshot events with `saved`, re-times the others to the restored clock and
    // loads the clock (effective while paused).
    void restore_events(std::uint64_t time, const std::vector<event> &saved);

    // All scheduled events, latest first (ties in scheduling order).
    std::vector<event> scheduled_events();

private:
    // Due order: earlier time first; of equal times the one scheduled last first.
    struct key {
        std::uint64_t time;
        std::uint64_t sequence;
        bool operator<(const key &other) const {
            return time != other.time ? time < other.time : sequence > other.sequence;
        }
    };
    // (type, userdata, time, ~sequence): within one pair, the last entry is the event due latest
    // and, of equal times, the one scheduled first.
    using pair_key = std::tuple<std::int32_t, std::uint64_t, std::uint64_t, std::uint64_t>;

    void insert_locked(const event &item);
    void erase_locked(std::map<key, event>::iterator where);
    void clear_locked();
    // One firing pass; true with the distance to the next event when one is still scheduled.
    bool fire_due_events(std::uint64_t &distance);
    void timing_thread_loop();

    std::map<key, event> events_;
    // The same events ordered by (type, userdata), so cancel takes O(log n).
    std::set<pair_key> by_pair_;
    std::uint64_t next_sequence_ = 0;
    std::mutex lock_;
    common::event new_event_signal_;
    common::event pause_signal_;
    std::unique_ptr<common::teletimer> teletimer_;
    std::thread timing_thread_;
    std::vector<event_type> event_types_;
    std::uint32_t cpu_hz_;
    std::atomic<bool> should_stop_{false};
    std::atomic<bool> paused_{false};
    bool in_callback_ = false;
    std::condition_variable callback_done_;
    std::atomic<int> accuracy_{0};
};

}  // namespace ulmaro::mem
