#pragma once

// Rebuilding the device registry from the dumps installed in the data folder, without
// devices.yml: every folder of drives/{drive letter}/ is a device's dump, identified from its
// files, whose ROM image lies in roms/{code}/SYM.ROM.

#include <cstdint>

namespace ulmaro::config {
class state;
}

namespace ulmaro {

class device_manager;
class system_control;

// Registers the dumps whose ROM image is present and removes those whose ROM is missing, saves
// devices.yml, and when it found a device makes device 0 the configured one and brings it up.
// Dumps whose product cannot be told, or whose code cannot name a folder, are left alone. True
// once the scan has run, found devices or not.
bool rescan_devices(system_control &system, device_manager &devices, config::state &conf, std::int32_t drive);

} // namespace ulmaro
