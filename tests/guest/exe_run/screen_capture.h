#pragma once

// The graphics driver of a run that keeps a picture of the screen: the OpenGL driver on Mesa's
// headless EGL context (surfaceless), executing its lists on a thread of its own that holds the
// context, as a frontend's host thread would. Watching a window server's screen 0, it reads the
// screen texture back after each composition, until told to stop, and writes the last picture as
// a PNG file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/vecx.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::drivers {
class graphics_driver;
}
namespace ulmaro::epoc {
class screen;
}

namespace ulmaro::guest {

class screen_capture {
public:
    screen_capture() = default;
    ~screen_capture();
    screen_capture(const screen_capture &) = delete;
    screen_capture &operator=(const screen_capture &) = delete;

    // Starts the driver's thread; the driver loads its shaders from "resources" under the base
    // directory. False, with the reason, when no headless context or driver could be made.
    bool start(std::string &error);
    drivers::graphics_driver *driver() const { return graphics; }

    // Reads the screen texture of the kernel's window server's screen 0 after every composition
    // from now on. False when the kernel has no window server.
    bool watch(kernel_system &kern, std::string &error);
    // Keeps the picture it has: later compositions are not read. Call under the kernel lock, as
    // compositions run under it.
    void freeze() { frozen = true; }

    // Writes the last picture read as an 8-bit RGB PNG file; false when no composition was read
    // or the file could not be written.
    bool write_png(const std::string &path, std::string &error) const;

    // Ends the driver's thread and destroys the driver on it. The system must no longer use the
    // driver.
    void stop();

private:
    void on_composed(epoc::screen &scr);

    std::thread thread;
    std::mutex state_mutex;
    std::condition_variable state_changed;
    bool thread_ready = false;
    bool destroy_requested = false;
    std::string thread_error;
    drivers::graphics_driver *graphics = nullptr;

    epoc::screen *watched = nullptr;
    std::atomic<bool> frozen = false;
    // The last picture, RGBA rows from the top, and its size.
    std::vector<std::uint8_t> pixels;
    vec2 size{0, 0};
};

}  // namespace ulmaro::guest
