#pragma once

// What the logical device drivers need of the emulated system, the window server and the host
// media drivers. The drivers reach them only through these ports, which the system hands to
// the kernel (kernel_system::set_ldd_system_port) and the kernel hands to every factory.

#include <cstddef>
#include <cstdint>

#include "common/vecx.h"

namespace ulmaro {
class kernel_system;
namespace mem {
class ntimer;
}
namespace kernel {
class chunk;
}
namespace drivers {
class audio_driver;
class sensor_driver;
}
}  // namespace ulmaro

namespace ulmaro::ldd {

// The screen mode in use: size in pixels and rotation in degrees (a multiple of 90).
struct screen_mode_info {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rotation = 0;
};

// The window server's first screen, as the LCD driver shows the guest's framebuffer on it.
class screen_port {
public:
    virtual ~screen_port() = default;

    // 1 to 13.
    virtual std::int32_t display_mode() = 0;
    virtual kernel::chunk *framebuffer_chunk() = 0;
    virtual screen_mode_info current_mode() = 0;
    // Puts the screen in direct-framebuffer mode with its refresh every 16666 microseconds.
    virtual void map_direct_framebuffer() = 0;
    // Takes the guest's palette when it changed; true when the screen must be redrawn.
    virtual bool sync_direct_framebuffer(bool flag) = 0;
    // Uploads the parts of the guest framebuffer and draws them.
    virtual void redraw_direct_framebuffer(const rect *rects, std::size_t count) = 0;
};

class system_port {
public:
    virtual ~system_port() = default;

    virtual kernel_system *get_kernel_system() = 0;
    virtual mem::ntimer *get_ntimer() = 0;
    // OS version 9 with Z:\sys\bin\qikctl.dll on the drives.
    virtual bool is_uiq3_device() = 0;
    // The HAL: a category word (category in the low 16 bits, device number above) with a
    // function, and the key query writing into host memory of the guest; guest status codes.
    virtual std::int32_t do_hal(std::uint32_t category_word, std::int32_t function, std::int32_t *a1,
        std::int32_t *a2) = 0;
    virtual std::int32_t get_hal_info(std::uint32_t key, std::uint8_t *destination) = 0;
    // The first screen of the window server registered under the OS version's name; null while
    // there is no window server or it has no screen yet.
    virtual screen_port *get_window_server_screen() = 0;
    // Null when the machine has no sensors.
    virtual drivers::sensor_driver *get_sensor_driver() = 0;
    // Null while no audio driver has been created.
    virtual drivers::audio_driver *get_audio_driver() = 0;
};

}  // namespace ulmaro::ldd
