/*
 * Keeps scheduled events in due order and calls their type's callback once the pausable clock
 * reaches them. Scheduling puts an event in events_ and, under its type and userdata, in by_pair_,
 * both guarded by lock_; the timing thread runs firing passes and sleeps on new_event_signal_
 * until the next due time. Callbacks run with lock_ released, so they may schedule, cancel or
 * pause. Events fire by themselves only after reset() has started the thread; without it,
 * advance_manually() fires them on the calling thread.
 */
#include "mem/ntimer.h"

#include <algorithm>

#include "common/strings.h"
#include "common/thread.h"

namespace ulmaro::mem {

namespace {

// Distances this short are not slept: the host's sleep granularity would make the event late.
constexpr std::uint64_t busy_distance_us = 32;

}  // namespace

// A null name is read as an empty one and so ends up as mid, like any unknown word.
int parse_timing_accuracy(const char *name) {
    const std::string lowered = common::lowercase_string(name ? name : "");
    if (lowered == "low") {
        return timing_accuracy_low;
    }
    if (lowered == "high") {
        return timing_accuracy_high;
    }
    return timing_accuracy_mid;
}

const char *timing_accuracy_to_string(int level) {
    switch (level) {
    case timing_accuracy_low: return "low";
    case timing_accuracy_mid: return "mid";
    case timing_accuracy_high: return "high";
    default: return nullptr;
    }
}

ntimer::ntimer(std::uint32_t cpu_hz) : teletimer_(common::make_teletimer(cpu_hz)), cpu_hz_(cpu_hz) {
    set_accuracy(timing_accuracy_mid);
}

// The loop uses the members, and destroying a std::thread that is still joinable ends the program,
// so the thread is joined first.
ntimer::~ntimer() {
    stop_thread();
}

// The product needs 128 bits: at 1,000,000,000 Hz a 64-bit one would overflow after about 18,400
// seconds, some five hours of clock time.
std::uint64_t ntimer::ticks() const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(now()) * cpu_hz_ / 1000000);
}

void ntimer::set_cpu_mhz(std::uint32_t mhz) {
    const std::uint32_t hz = mhz * 1000000u;
    // A frequency the teletimer refuses leaves cpu_hz_ alone, so ticks() and cpu_mhz() keep
    // reporting the old rate.
    if (teletimer_->set_target_frequency(hz)) {
        cpu_hz_ = hz;
    }
}

void ntimer::reset() {
    stop_thread();
    should_stop_ = false;
    // stop_thread() leaves both signals set; they are reset before the new thread exists, so that
    // it does not start on a stale wake-up.
    new_event_signal_.reset();
    pause_signal_.reset();
    teletimer_->start();
    timing_thread_ = std::thread([this] { timing_thread_loop(); });
}

// The flags change before the signals are set, so a thread woken from either wait sees that it
// must leave. lock_ is not held across the join, because the thread needs it to finish its firing
// pass. Not for use inside an event callback on the timing thread, which would then join itself.
void ntimer::stop_thread() {
    should_stop_ = true;
    paused_ = false;
    new_event_signal_.set();
    pause_signal_.set();
    if (timing_thread_.joinable()) {
        timing_thread_.join();
    }
    {
        std::lock_guard guard(lock_);
        clear_locked();
    }
    teletimer_->stop();
}

// The id is the index in event_types_, so entries are never moved or removed, only reused: after
// type 0 of three is dropped, the next definition gets id 0 again.
int ntimer::define_event_type(const std::string &name, event_callback callback, bool save_in_snapshot) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < event_types_.size(); ++i) {
        if (!event_types_[i].callback) {
            event_types_[i] = {std::move(callback), name, save_in_snapshot};
            return static_cast<int>(i);
        }
    }
    event_types_.push_back({std::move(callback), name, save_in_snapshot});
    return static_cast<int>(event_types_.size() - 1);
}

int ntimer::find_event_type(const std::string &name) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < event_types_.size(); ++i) {
        // A dropped entry keeps its name, so the callback is tested too. Of equal names the lowest
        // id wins.
        if (event_types_[i].callback && event_types_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ntimer::drop_event_type(int id) {
    std::lock_guard guard(lock_);
    if (id < 0 || static_cast<std::size_t>(id) >= event_types_.size()) {
        return;
    }
    event_types_[id].callback = nullptr;
    // Events of the type go with it; otherwise a later type that reuses the id would receive them.
    for (auto it = events_.begin(); it != events_.end();) {
        auto next = std::next(it);
        if (it->second.type_id == id) {
            erase_locked(it);
        }
        it = next;
    }
}

void ntimer::insert_locked(const event &item) {
    const key k{item.time, next_sequence_++};
    events_.emplace(k, item);
    // The inverted sequence makes the earlier of two equal times sort last in its pair: with
    // sequences 5 and 6, events_ puts 6 first to fire, while ~5 > ~6 puts 5 last, where
    // cancel_event() looks.
    by_pair_.insert({item.type_id, item.userdata, item.time, ~k.sequence});
}

void ntimer::erase_locked(std::map<key, event>::iterator where) {
    auto pair = by_pair_.find({where->second.type_id, where->second.userdata, where->first.time, ~where->first.sequence});
    if (pair != by_pair_.end()) {
        by_pair_.erase(pair);
    }
    events_.erase(where);
}

void ntimer::clear_locked() {
    events_.clear();
    by_pair_.clear();
}

void ntimer::add_event_at(std::uint64_t time, int type_id, std::uint64_t userdata) {
    std::lock_guard guard(lock_);
    // The thread sleeps until the earliest due time, so it is woken only when the new event comes
    // before that; an equal time needs no wake-up. The type id is not checked here but when the
    // event fires.
    const bool wake = events_.empty() || events_.begin()->first.time > time;
    insert_locked({type_id, time, userdata});
    if (wake) {
        new_event_signal_.set();
    }
}

void ntimer::add_event(std::uint64_t delay, int type_id, std::uint64_t userdata) {
    add_event_at(now() + delay, type_id, userdata);
}

bool ntimer::cancel_event(int type_id, std::uint64_t userdata) {
    std::lock_guard guard(lock_);
    // No entry of the pair can sort above the two maximum values, so the entry before this
    // position is the pair's last, if the pair has any. Otherwise it belongs to a smaller pair,
    // which the test below rejects. With events of one pair at 100 and 250, the one at 250 goes.
    auto after = by_pair_.upper_bound({type_id, userdata, ~std::uint64_t{0}, ~std::uint64_t{0}});
    if (after == by_pair_.begin()) {
        return false;
    }
    const auto found = std::prev(after);
    if (std::get<0>(*found) != type_id || std::get<1>(*found) != userdata) {
        return false;
    }
    // The latest-due event of the pair; of equal times the one scheduled first.
    events_.erase(key{std::get<2>(*found), ~std::get<3>(*found)});
    by_pair_.erase(found);
    return true;
}

void ntimer::advance_manually(std::uint64_t time) {
    // The clock steps to each event's due time as it fires, so a callback reads its own time.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (events_.empty() || events_.begin()->first.time > time) {
                // The maximum keeps the clock from stepping back. With events at 10 and 30 and a
                // target of 20, the clock goes to 10, the first event fires, and the clock then
                // stops at 20.
                teletimer_->set_elapsed(std::max(time, now()));
                return;
            }
            teletimer_->set_elapsed(std::max(events_.begin()->first.time, now()));
        }
        std::uint64_t distance = 0;
        fire_due_events(distance);
    }
}

std::uint64_t ntimer::set_paused(bool pause) {
    std::unique_lock guard(lock_);
    if (pause) {
        paused_ = true;
        teletimer_->stop();
        if (timing_thread_.joinable() && std::this_thread::get_id() != timing_thread_.get_id()) {
            // The wait releases lock_, which the firing pass must retake to clear in_callback_. A
            // callback that pauses from the timing thread skips it, as it would wait for its own
            // end.
            callback_done_.wait(guard, [this] { return !in_callback_; });
        }
        return 0;
    }
    if (!paused_) {
        return 0;
    }
    // The clock runs again before paused_ is cleared. Both signals are set because the thread may
    // have stayed in its event wait throughout the pause or have reached the pause wait.
    const std::uint64_t paused_for = teletimer_->resume();
    paused_ = false;
    new_event_signal_.set();
    pause_signal_.set();
    return paused_for;
}

void ntimer::set_accuracy(int level) {
    std::lock_guard guard(lock_);
    if (accuracy_ != level) {
        accuracy_ = level;
    }
}

std::vector<ntimer::event> ntimer::save_events() {
    std::lock_guard guard(lock_);
    std::vector<event> saved;
    // Walking backwards gives latest first and, since events_ puts the last scheduled of equal
    // times first, ties in scheduling order. A negative type id turns into a huge index and fails
    // the bound test.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        const auto type = static_cast<std::size_t>(it->second.type_id);
        if (type < event_types_.size() && event_types_[type].save_in_snapshot) {
            saved.push_back(it->second);
        }
    }
    return saved;
}

std::vector<ntimer::event> ntimer::scheduled_events() {
    std::lock_guard guard(lock_);
    std::vector<event> list;
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        list.push_back(it->second);
    }
    return list;
}

void ntimer::restore_events(std::uint64_t time, const std::vector<event> &saved) {
    std::lock_guard guard(lock_);
    const std::uint64_t current = now();
    std::vector<event> kept;
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        const auto type = static_cast<std::size_t>(it->second.type_id);
        if (type < event_types_.size() && event_types_[type].save_in_snapshot) {
            continue;
        }
        event item = it->second;
        // The remaining delay is kept: with the clock at 100 and a restored time of 1000, an event
        // due at 150 moves to 1050, and one overdue since 90 becomes due at 1000. Saved events
        // already carry times of the restored clock and go in unchanged.
        item.time = current < item.time ? time + (item.time - current) : time;
        kept.push_back(item);
    }
    clear_locked();
    // List order (latest first, ties in scheduling order) is kept by scheduling in that order;
    // the saved events count as scheduled after the kept ones.
    for (const event &item : kept) {
        insert_locked(item);
    }
    for (const event &item : saved) {
        insert_locked(item);
    }
    teletimer_->set_elapsed(time);
}

bool ntimer::fire_due_events(std::uint64_t &distance) {
    std::unique_lock guard(lock_);
    // One reading serves the whole pass: events that callbacks add fire in it if due by this
    // reading, and later ones only count towards the distance.
    const std::uint64_t reading = now();
    while (!paused_ && !events_.empty() && events_.begin()->first.time <= reading) {
        const event item = events_.begin()->second;
        erase_locked(events_.begin());
        const auto type = static_cast<std::size_t>(item.type_id);
        if (item.type_id < 0 || type >= event_types_.size() || !event_types_[type].callback) {
            continue;
        }
        // Event and callback are copied because, once the lock is released, the callback may drop
        // its own type or define new ones, which can move event_types_. Lateness is measured from
        // the pass's reading: due at 1000 and read at 1040 gives 40.
        event_callback callback = event_types_[type].callback;
        in_callback_ = true;
        guard.unlock();
        callback(item.userdata, static_cast<std::int32_t>(reading - item.time));
        guard.lock();
        in_callback_ = false;
        callback_done_.notify_all();
    }
    if (paused_ || events_.empty()) {
        return false;
    }
    distance = events_.begin()->first.time - reading;
    return true;
}

// Every level waits until the next due time, so no event fires late for want of a wake-up.
void ntimer::timing_thread_loop() {
    common::set_thread_name("Timing thread");
    common::set_thread_priority(3);
    while (!should_stop_) {
        while (!should_stop_ && !paused_) {
            std::uint64_t distance = 0;
            if (fire_due_events(distance)) {
                // A shorter distance goes straight into another pass, so the thread spins until
                // the event is due.
                if (distance > busy_distance_us) {
                    new_event_signal_.wait_for(distance);
                }
            } else {
                new_event_signal_.wait();
            }
        }
        if (paused_ && !should_stop_) {
            pause_signal_.wait();
        }
    }
}

}  // namespace ulmaro::mem
