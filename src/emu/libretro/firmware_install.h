#pragma once

// Installing a device from a firmware dump dropped into the data folder's firmware folder, the
// first time the core starts without any device.

#include <functional>
#include <string>
#include <vector>

#include "common/path.h"
#include "loader/extract.h"

namespace ulmaro {
class device_manager;
}

namespace ulmaro::libretro {

// The two installers of the emulated system; tests put recording ones in. Each answers 0 on
// success, an error code otherwise.
struct device_installers {
    // A VPL variant list: device manager, VPL, data folder, ROM folder, isolated drives, the
    // variant chooser, progress and cancel.
    std::function<int(device_manager &devices, const common::host_path &vpl, const common::host_path &data_folder,
        const common::host_path &rom_folder, bool isolated, const std::function<std::int32_t(const std::vector<std::string> &)> &choose,
        const loader::extract_progress &progress, const loader::extract_cancel &cancel)>
        firmware;
    // A ROM image with its RPKG archive (empty when there is none): device manager, ROM, RPKG,
    // ROM folder, drive Z folder, isolated drives, progress and cancel.
    std::function<int(device_manager &devices, const common::host_path &rom, const common::host_path &rpkg,
        const common::host_path &rom_folder, const common::host_path &z_folder, bool isolated,
        const loader::extract_progress &progress, const loader::extract_cancel &cancel)>
        rom;
};

// The system's own installers.
device_installers system_device_installers();

// What the firmware folder offers: the ".vpl", the ".rom" or ".fpsx", and the ".rpkg" files
// directly in it (extensions in any case), each kind sorted by name.
struct firmware_files {
    std::vector<std::string> vpls;
    std::vector<std::string> roms;
    std::vector<std::string> rpkgs;
};
firmware_files find_firmware_files(const std::string &folder);

} // namespace ulmaro::libretro
