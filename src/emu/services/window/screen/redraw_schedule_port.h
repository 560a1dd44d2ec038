#pragma once

// How window moves ask for a redraw of their screen: the window server's animation scheduler
// implements the port and redraws the screen at the next frame boundary from the given time.

#include <cstdint>

namespace ulmaro::drivers {
class graphics_driver;
}

namespace ulmaro::epoc {

class screen;

class redraw_schedule_port {
public:
    virtual ~redraw_schedule_port() = default;
    // `time` in microseconds of the time base.
    virtual void schedule(drivers::graphics_driver *driver, screen &scr, std::uint64_t time) = 0;
};

}  // namespace ulmaro::epoc
