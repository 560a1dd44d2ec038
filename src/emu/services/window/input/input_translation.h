#pragma once

// The pure steps of host input translation (the window server runs them on the frontend's
// input thread): the device scan-code remaps, the pointer type of a host button and action,
// and the rotation of a pointer position back onto the guest screen. The state the
// translation keeps between events sits in one record of the window server.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "common/vecx.h"
#include "services/window/window_device.h"

namespace ulmaro::epoc {

// Mouse buttons are bound in the key bindings under this base plus the button number.
inline constexpr std::uint32_t mouse_bind_base = 0x10000000;
// The shortest repeat interval: an interval of 0 would reschedule a held key at once, again
// and again, and keep the timing thread busy.
inline constexpr std::uint64_t min_key_repeat_interval = 10000;
// Pointer numbers whose repeated positions are suppressed.
inline constexpr std::size_t tracked_pointer_count = 8;
// Set in the modifiers of every pointer event the host makes.
inline constexpr std::uint32_t pointer_modifier_host = 0x10000000;

enum class uiq_key_remap : std::uint8_t {
    none = 0,
    uiq2 = 2,
    uiq3 = 3,
};

// The arrows and select of a UIQ device; every other code, and every code without UIQ, as it is.
std::uint32_t remap_uiq_scan_code(uiq_key_remap mode, std::uint32_t scan_code);
// The listed products' select and its neighbour; other codes as they are.
std::uint32_t remap_listed_product_scan_code(std::uint32_t scan_code);
// The guest pointer type of a host button (-1 none, 0, 1, 2) and action (0 press, 1 move,
// 2 release); none for other buttons or actions.
std::optional<std::uint32_t> pointer_type_for(std::int32_t button, std::int32_t action);
// A position on a screen turned by the angle, as the unturned mode of that size sees it.
vec2 rotate_pointer_position(vec2 position, std::int32_t rotation, vec2 mode_size);

// What translation remembers between host events.
struct input_translation_state {
    // The device's facts and its UIQ remap, found on first use.
    std::optional<window_device_info> device;
    uiq_key_remap uiq_mode = uiq_key_remap::none;
    std::array<std::optional<vec2>, tracked_pointer_count> last_pointer_positions;
    // Keys with a repeat scheduled or being delivered, one repeat each (kernel lock).
    std::set<std::uint64_t> active_repeat_keys;
    // Repeats whose key came up while their event was being delivered (kernel lock).
    std::set<std::uint64_t> released_repeat_keys;
    // "WsRepeatableKeyEvent" on the time base; -1 until start-up defines it.
    int repeat_event_type = -1;
};

}  // namespace ulmaro::epoc
