#pragma once

// The four core options the frontend registers and reads. They are registered only once a
// device is installed, since the device option lists the installed devices.

#include <cstdint>
#include <string>

namespace ulmaro {
class device_manager;
struct device;
} // namespace ulmaro

namespace ulmaro::libretro {

// Model, " (", firmware code, ")", with every '|' and ';' made a blank (the host's option syntax
// uses both).
std::string device_label(const device &d);

// With an environment callback and at least one device: registers the options and answers the
// index of the device that the device option names, setting device-choice-pending unless it
// names one. Otherwise registers nothing and answers 0.
std::int32_t build_core_options(device_manager &devices);

} // namespace ulmaro::libretro
