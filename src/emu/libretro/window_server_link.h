#pragma once

// The running window server as the frontend sees it: one presented screen over each of the
// server's screens, redraw callbacks on the screens' own callback lists, and host input handed
// to the server's input path.

#include "libretro/screen.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ulmaro {
class kernel_system;
class window_server;
} // namespace ulmaro

namespace ulmaro::epoc {
class screen;
}

namespace ulmaro::libretro {

// Reads and sets the window server's screen directly: its callers (the redraw callbacks) run
// under the kernel lock and the screen's mutex already, so none of these takes a lock.
class window_server_screen final : public presented_screen {
public:
    explicit window_server_screen(epoc::screen &scr)
        : scr_(scr) {}

    epoc::screen &target() const { return scr_; }

    std::int32_t orientation() const override;
    vec2 mode_size() const override;
    drivers::handle bitmap() const override;
    float display_scale() const override;
    bool uses_upscale_shader() const override;
    void set_scale_factor(drivers::graphics_driver *driver, float x, float y) override;
    void set_host_offset(vec2 offset) override;

private:
    epoc::screen &scr_;
};

class window_server_adapter final : public window_server_link {
public:
    window_server_adapter(window_server &server, kernel_system &kern);
    // Takes the callbacks it added off the screens, unless detached.
    ~window_server_adapter() override;
    window_server_adapter(const window_server_adapter &) = delete;
    window_server_adapter &operator=(const window_server_adapter &) = delete;

    window_server &server() const { return server_; }
    // Forgets the callbacks it added without touching the screens: for a server that is gone.
    void detach();

    // Starts the server up (under the kernel lock) when its screens are not made yet; the
    // caller must not hold the kernel lock.
    std::vector<presented_screen *> screens() override;
    // The screen must be one of this adapter's; another is refused with a log line.
    void add_redraw_callback(presented_screen &screen, std::function<void(presented_screen &)> callback) override;
    void queue_input_from_driver(const drivers::input_event &event) override;

private:
    struct added_callback {
        epoc::screen *scr;
        std::uint32_t id;
    };

    window_server &server_;
    kernel_system &kern_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<window_server_screen>> screens_;
    std::vector<added_callback> callbacks_;
};

} // namespace ulmaro::libretro
