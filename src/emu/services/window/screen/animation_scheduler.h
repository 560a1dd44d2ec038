#pragma once

// Coalesces the window server's redraw requests per screen on the emulated time base: every
// change that needs a screen drawn again names the time it should be drawn at, and the screen
// is drawn once, from the timing thread, when the earliest of the times asked for comes.

#include <cstdint>
#include <mutex>
#include <vector>

#include "services/window/screen/redraw_schedule_port.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::mem {
class ntimer;
}
namespace ulmaro::epoc {

class screen;

class animation_scheduler : public redraw_schedule_port {
public:
    // One slot per screen number below the count.
    animation_scheduler(kernel_system *kern, mem::ntimer *timing, std::int32_t screen_count);
    ~animation_scheduler() override;
    animation_scheduler(const animation_scheduler &) = delete;
    animation_scheduler &operator=(const animation_scheduler &) = delete;

    // Asks for the screen to be drawn at the absolute due time (the latest request wins); the
    // requests are looked at 500 microseconds after the first of a batch. A screen without a
    // slot is ignored.
    void schedule(drivers::graphics_driver *driver, screen *scr, std::uint64_t due);
    void schedule(drivers::graphics_driver *driver, screen &scr, std::uint64_t due) override {
        schedule(driver, &scr, due);
    }
    // Drops every request and scheduled redraw; a pending look at the requests stays.
    void cancel_all();
    // Cancels every event and unregisters both event types; false when already stopped. Later
    // requests are recorded but never drawn.
    bool stop();
    void unschedule(std::int32_t slot);

    // The event callbacks, public for the timing thread's sake.
    void on_callback();
    void on_due(drivers::graphics_driver *driver, std::int32_t slot);

    std::int32_t due_event_type() const { return due_type; }
    std::int32_t callback_event_type() const { return callback_type; }

private:
    enum class slot_state : std::uint8_t { idle, scheduled };
    struct request {
        screen *scr = nullptr;
        bool active = false;
        std::uint64_t due = 0;
    };
    struct slot_status {
        slot_state state = slot_state::idle;
        // The scheduled event's time, or the time of the last immediate redraw.
        std::uint64_t time = 0;
    };

    // With the mutex held (it is let go around an immediate redraw).
    void process_slot(std::unique_lock<std::mutex> &guard, drivers::graphics_driver *driver, std::int32_t slot);

    std::vector<request> requests;
    std::vector<slot_status> states;
    std::vector<drivers::graphics_driver *> slot_drivers;
    mem::ntimer *timing;
    kernel_system *kern;
    drivers::graphics_driver *callback_driver = nullptr;
    // -1 while not registered: the time base numbers its types from 0.
    std::int32_t due_type = -1;
    std::int32_t callback_type = -1;
    bool callback_pending = false;
    std::mutex mutex;
};

}  // namespace ulmaro::epoc
