/*
 * Offers the installed devices to the host as choices and turns the host's answer back into an
 * index. The choice texts and the comparison use the same label function, so an answer matches the
 * device it was built from. The texts and the pending flag live in the shared frontend state.
 */
#include "libretro/core_options.h"

#include "libretro/frontend_state.h"
#include "system/device_manager.h"

#include <algorithm>

namespace ulmaro::libretro {

std::string device_label(const device &d) {
    std::string label = d.model + " (" + d.firmware_code + ")";
    std::replace(label.begin(), label.end(), '|', ' ');
    std::replace(label.begin(), label.end(), ';', ' ');
    return label;
}

std::int32_t build_core_options(device_manager &devices) {
    retro_environment_t environment = host().environment;
    if (!environment || devices.devices.empty()) {
        return 0;
    }
    frontend_state &s = state();
    // The host keeps pointers into the texts, so they live as long as the library.
    s.device_option = "Device (Restart Required); Automatic";
    for (const device &d : devices.devices) {
        s.device_option += "|" + device_label(d);
    }
    // The pointer is taken only after the loop, since appending can move the string's buffer.
    s.core_options = {{
        {"ulmaro_device_choice", s.device_option.c_str()},
        {"ulmaro_internal_resolution", "Internal Resolution (Restart Required); 1x|2x|3x|4x|5x|6x"},
        {"ulmaro_touch_map", "Touch Mapping (pad to touch screen); On|Bind|Off"},
        {"ulmaro_touch_stick_radius", "Touch Stick Radius (% of screen height); 15|10|20|25|30|40"},
        {nullptr, nullptr},
    }};
    environment(RETRO_ENVIRONMENT_SET_VARIABLES, s.core_options.data());
    s.device_choice_pending = true;

    retro_variable choice{"ulmaro_device_choice", nullptr};
    if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &choice) || !choice.value) {
        return 0;
    }
    // "Automatic" equals no label, as a label ends in ")", so that choice stays pending and
    // answers 0. Of two equal labels the first wins.
    for (std::size_t i = 0; i < devices.devices.size(); i++) {
        if (device_label(devices.devices[i]) == choice.value) {
            s.device_choice_pending = false;
            return static_cast<std::int32_t>(i);
        }
    }
    return 0;
}

} // namespace ulmaro::libretro
