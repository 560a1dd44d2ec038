/*
 * Answers the drivers' requests by passing them to the system or the HAL functions, holding no
 * state but the system pointer. The plain getters hand on the system's pointer unchanged, so a
 * null there reaches the caller.
 */
#include "system/ldd_port.h"

#include "kernel/kernel.h"
#include "kernel/server.h"
#include "system/hal.h"
#include "system/system.h"
#include "system/window_server_port.h"

namespace ulmaro {

kernel_system *ldd_port::get_kernel_system() {
    return sys->get_kernel_system();
}

mem::ntimer *ldd_port::get_ntimer() {
    return sys->get_ntimer();
}

bool ldd_port::is_uiq3_device() {
    return sys->is_uiq3_device();
}

std::int32_t ldd_port::do_hal(std::uint32_t category_word, std::int32_t function, std::int32_t *a1,
    std::int32_t *a2) {
    return epoc::do_hal(sys, category_word, function, a1, a2);
}

std::int32_t ldd_port::get_hal_info(std::uint32_t key, std::uint8_t *destination) {
    return epoc::get_hal_info(sys, key, reinterpret_cast<int *>(destination));
}

ldd::screen_port *ldd_port::get_window_server_screen() {
    // The window server shows its first screen to the drivers by offering the screen port.
    kernel_system *kern = sys->get_kernel_system();
    if (!kern) {
        return nullptr;
    }
    // The server's name depends on the system version. The cast gives null both for a null server
    // and for one that does not offer the port.
    return dynamic_cast<ldd::screen_port *>(
        kern->get_by_name<service::server>(epoc::get_window_server_name(kern->get_epoc_version())));
}

drivers::sensor_driver *ldd_port::get_sensor_driver() {
    return sys->get_sensor_driver();
}

drivers::audio_driver *ldd_port::get_audio_driver() {
    return sys->get_audio_driver();
}

}  // namespace ulmaro
