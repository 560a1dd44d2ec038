/*
 * Turns redraw requests into timed events in two stages. schedule notes one request per screen and
 * starts a short event; on_callback then sees that each active slot has an early enough due event,
 * or draws at once if its time has come; on_due does the drawing. Requests, slot states and
 * drivers are shared under one non-recursive mutex, which is not held while a screen is drawn.
 */
#include "services/window/screen/animation_scheduler.h"

#include "kernel/kernel.h"
#include "mem/ntimer.h"
#include "services/window/screen/screen.h"

namespace ulmaro::epoc {

namespace {

// How long after the first request of a batch the requests are looked at.
constexpr std::uint64_t coalescing_delay_us = 500;

}  // namespace

animation_scheduler::animation_scheduler(kernel_system *kern, mem::ntimer *timing, std::int32_t screen_count)
    : timing(timing)
    , kern(kern) {
    const auto count = static_cast<std::size_t>(screen_count > 0 ? screen_count : 0);
    requests.resize(count);
    states.resize(count);
    slot_drivers.resize(count, nullptr);
    // The driver is copied under the mutex and the mutex let go, as on_due locks it again.
    due_type = timing->define_event_type(
        "anim_sched_anim_due_evt",
        [this](std::uint64_t slot, std::int32_t) {
            drivers::graphics_driver *driver = nullptr;
            {
                const std::lock_guard guard(mutex);
                if (slot < slot_drivers.size()) {
                    driver = slot_drivers[slot];
                }
            }
            on_due(driver, static_cast<std::int32_t>(slot));
        },
        false);
    callback_type = timing->define_event_type(
        "anim_sched_callback_evt", [this](std::uint64_t, std::int32_t) { on_callback(); }, false);
}

animation_scheduler::~animation_scheduler() {
    stop();
}

void animation_scheduler::schedule(drivers::graphics_driver *driver, screen *scr, std::uint64_t due) {
    const std::lock_guard guard(mutex);
    if (!scr || scr->number >= requests.size()) {
        return;
    }
    // A new request overwrites the due time, even with a later one: 5000 and then 9000 in one
    // batch leaves 9000. The driver of the batch's first request serves the whole batch.
    request &req = requests[scr->number];
    req.scr = scr;
    req.active = true;
    req.due = due;
    if (!callback_pending && callback_type >= 0) {
        callback_driver = driver;
        timing->add_event(coalescing_delay_us, callback_type, 0);
        callback_pending = true;
    }
}

void animation_scheduler::cancel_all() {
    const std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < requests.size(); i++) {
        if (states[i].state == slot_state::scheduled) {
            if (due_type >= 0) {
                timing->cancel_event(due_type, i);
            }
            states[i].state = slot_state::idle;
        }
        requests[i].active = false;
    }
}

bool animation_scheduler::stop() {
    const std::lock_guard guard(mutex);
    if (callback_type < 0) {
        return false;
    }
    if (callback_pending) {
        timing->cancel_event(callback_type, 0);
    }
    for (std::size_t i = 0; i < states.size(); i++) {
        if (states[i].state == slot_state::scheduled) {
            timing->cancel_event(due_type, i);
        }
    }
    timing->drop_event_type(callback_type);
    timing->drop_event_type(due_type);
    // The -1 keeps schedule from adding events and makes a second stop, such as the destructor's,
    // return false.
    callback_type = -1;
    due_type = -1;
    return true;
}

void animation_scheduler::unschedule(std::int32_t slot) {
    const std::lock_guard guard(mutex);
    if (slot >= 0 && static_cast<std::size_t>(slot) < requests.size()) {
        requests[static_cast<std::size_t>(slot)].active = false;
    }
}

void animation_scheduler::on_callback() {
    std::unique_lock guard(mutex);
    // Cleared before the slots are gone through, so a request made while process_slot has let the
    // mutex go starts a new batch.
    callback_pending = false;
    drivers::graphics_driver *driver = callback_driver;
    for (std::size_t i = 0; i < requests.size(); i++) {
        process_slot(guard, driver, static_cast<std::int32_t>(i));
    }
}

void animation_scheduler::process_slot(std::unique_lock<std::mutex> &guard, drivers::graphics_driver *driver,
    std::int32_t slot) {
    const auto index = static_cast<std::size_t>(slot);
    if (!driver || !requests[index].active) {
        return;
    }
    // At time 1000 a request due at 5000 has a delay of 4000. An event already set for 8000 is
    // 7000 away, so it is cancelled and set again for 5000; one set for 3000 stays.
    const std::uint64_t now = timing->now();
    const std::uint64_t due = requests[index].due;
    const std::uint64_t delay = due > now ? due - now : 0;
    slot_status &status = states[index];
    if (status.state == slot_state::scheduled) {
        // A request for a later time never postpones the event; an earlier one moves it.
        const std::uint64_t scheduled_in = status.time > now ? status.time - now : 0;
        if (delay >= scheduled_in) {
            return;
        }
        timing->cancel_event(due_type, index);
    }
    slot_drivers[index] = driver;
    if (delay > 0) {
        status.state = slot_state::scheduled;
        status.time = now + delay;
        timing->add_event(delay, due_type, index);
        return;
    }
    status.time = now;
    // on_due takes this mutex itself, so calling it with the guard held would deadlock.
    guard.unlock();
    on_due(driver, slot);
    guard.lock();
}

void animation_scheduler::on_due(drivers::graphics_driver *driver, std::int32_t slot) {
    if (!driver || slot < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(slot);
    screen *scr = nullptr;
    {
        const std::lock_guard guard(mutex);
        if (index >= requests.size() || !requests[index].active) {
            return;
        }
        // Cleared before drawing, so that a request made during the redraw is not wiped along with
        // this one.
        requests[index].active = false;
        scr = requests[index].scr;
    }
    {
        const std::lock_guard kernel_guard(kern->lock());
        bool full_redraw = false;
        {
            const std::lock_guard screen_guard(scr->screen_mutex);
            // Read before the redraw, so the choice below rests on the flags as they were when it
            // began.
            full_redraw = (scr->flags & screen_flag_full_redraw) != 0;
            scr->redraw_and_notify(driver);
        }
        // Comes after the screen mutex is released, because redraw_direct_framebuffer locks it
        // itself. The kernel lock stays held, because that function unlocks and retakes it when it
        // has to make a bitmap. With active_dsa_count above 0 the whole screen is passed and cut
        // to the DSA region there; otherwise the null rectangles lead to the observer's dirty
        // lines.
        if (full_redraw && (scr->active_dsa_count > 0 || scr->framebuffer_observer_on)) {
            scr->framebuffer_observer.mark_all_dirty();
            if (scr->active_dsa_count > 0) {
                const vec2 size = scr->current_mode().size;
                const guest_rect whole{0, 0, size.x, size.y};
                scr->redraw_direct_framebuffer(driver, kern, &whole, 1);
            } else {
                scr->redraw_direct_framebuffer(driver, kern, nullptr, 0);
            }
        }
    }
    const std::lock_guard guard(mutex);
    states[index].state = slot_state::idle;
}

}  // namespace ulmaro::epoc
