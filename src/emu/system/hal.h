#pragma once

// The hardware abstraction layer: how the guest asks for machine facts (memory sizes, page
// size, tick period, screen, digitiser, keyboard). EKA2 asks a category by function number;
// EKA1 asks by key. The system keeps one object per category, made at every device bring-up.

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "common/epocver.h"

namespace ulmaro {
class system;
class window_server_port;
}  // namespace ulmaro

namespace ulmaro::epoc {

// HAL results: 0 success, -1 not found (also what is not implemented), -2 general, -6 argument.
inline constexpr int hal_not_found = -1;
inline constexpr int hal_general_error = -2;
inline constexpr int hal_bad_argument = -6;

// The RAM the HAL reports for a device of the OS version, in bytes: what the guest's own memory
// may commit in all.
std::uint32_t device_ram_size(epocver version);

class hal {
public:
    // (first argument, second argument, device number) -> the guest error code or value.
    using function = std::function<int(int *a1, int *a2, std::uint16_t device)>;

    explicit hal(system *sys)
        : sys(sys) {}
    // Categories are kept and destroyed through this base.
    virtual ~hal() = default;

    // The function's handler, or -1 when there is none.
    int do_hal(std::uint32_t func, int *a1, int *a2, std::uint16_t device);

    std::unordered_map<std::uint32_t, function> functions;
    system *sys;
};

// Category 0.
class kern_hal : public hal {
public:
    explicit kern_hal(system *sys);
    int get_memory_info(int *a1, int *a2, std::uint16_t device);
    int get_page_size(int *a1, int *a2, std::uint16_t device);
    int get_tick_period(int *a1, int *a2, std::uint16_t device);
    int get_fpu_type(int *a1, int *a2, std::uint16_t device);
};

// Category 1.
class variant_hal : public hal {
public:
    explicit variant_hal(system *sys);
    int get_variant_info(int *a1, int *a2, std::uint16_t device);
};

// Category 4: the window server's screens.
class display_hal : public hal {
public:
    explicit display_hal(system *sys);
    int get_screen_info(int *a1, int *a2, std::uint16_t device);
    int get_backlight_state(int *a1, int *a2, std::uint16_t device);
    int get_display_mode(int *a1, int *a2, std::uint16_t device);
    int get_display_colors(int *a1, int *a2, std::uint16_t device);
    int get_current_video_info(int *a1, int *a2, std::uint16_t device);
    int get_video_info(int *a1, int *a2, std::uint16_t device);

    window_server_port *winserv;
};

// Category 5.
class digitiser_hal : public hal {
public:
    explicit digitiser_hal(system *sys);
    int get_digitiser_info(int *a1, int *a2, std::uint16_t device);
    int get_digitiser_3d_info(int *a1, int *a2, std::uint16_t device);

    window_server_port *winserv;
};

// Category 9.
class keyboard_hal : public hal {
public:
    explicit keyboard_hal(system *sys);
    int get_keyboard_info(int *a1, int *a2, std::uint16_t device);
};

// Makes the five categories and registers them with the system in the order 0, 1, 4, 5, 9.
void init_hal(system *sys);
// The EKA2 form: the category is the low 16 bits of the word, the device number the high ones.
int do_hal(system *sys, std::uint32_t category_word, int func, int *a1, int *a2);
// The EKA1 form, by key.
int get_hal_info(system *sys, std::uint32_t key, int *buffer);

}  // namespace ulmaro::epoc
