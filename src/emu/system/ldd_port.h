#pragma once

// What the executive calls and the logical device drivers reach of the system: the kernel,
// the time base, the HAL, the window server's first screen and the host's sensor and audio
// drivers. The system hands one to its kernel when the kernel is made.

#include "ldd/system_port.h"

namespace ulmaro {

class system;

class ldd_port final : public ldd::system_port {
public:
    explicit ldd_port(system *sys)
        : sys(sys) {}

    kernel_system *get_kernel_system() override;
    mem::ntimer *get_ntimer() override;
    bool is_uiq3_device() override;
    std::int32_t do_hal(std::uint32_t category_word, std::int32_t function, std::int32_t *a1,
        std::int32_t *a2) override;
    std::int32_t get_hal_info(std::uint32_t key, std::uint8_t *destination) override;
    ldd::screen_port *get_window_server_screen() override;
    drivers::sensor_driver *get_sensor_driver() override;
    drivers::audio_driver *get_audio_driver() override;

private:
    system *sys;
};

}  // namespace ulmaro
