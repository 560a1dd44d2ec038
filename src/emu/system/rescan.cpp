#include "system/rescan.h"

#include "common/dir_iterator.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/names.h"
#include "common/strings.h"
#include "config/state.h"
#include "system/device_manager.h"
#include "system/software.h"
#include "system/system_control.h"

namespace ulmaro {

bool rescan_devices(system_control &system, device_manager &devices, config::state &conf, std::int32_t drive) {
    bool found = false;
    {
        const paused_system paused(system);
        devices.clear();
        const common::host_path data = data_folder_of(conf);
        std::unique_ptr<common::dir_iterator> it;
        common::host_path scanned;
        if (drive >= 0 && drive <= 25) {
            const std::string letter = common::lowercase_string(std::string(1, static_cast<char>(drive_to_char16(drive))));
            scanned = data / "drives" / common::host_path(letter + "/");
            it = common::make_directory_iterator(scanned);
            it->detail = true;
        } else {
            LOG_ERROR(system, "No drive {} to scan for devices", drive);
        }
        common::dir_entry entry;
        while (it && it->next_entry(entry) == 0) {
            const std::string name = entry.name.string();
            if (entry.type != static_cast<std::int32_t>(common::file_type::directory) || name == "." || name == "..") {
                continue;
            }
            const common::host_path dump = scanned / entry.name;
            const epocver version = loader::determine_symbian_version(dump.string());
            std::string manufacturer, code, model;
            loader::determine_product(dump.string(), manufacturer, code, model);
            // The code names the folders removed below; an empty one would name the ROM root.
            if (!is_valid_firmware_code(code)) {
                LOG_ERROR(system, "Skipping the dump {}, whose firmware code cannot be told or named ({})",
                    dump.string(), code);
                continue;
            }
            const common::host_path rom_folder = data / "roms" / common::host_path(common::lowercase_string(code) + "/");
            if (common::exists(rom_folder / "SYM.ROM")) {
                LOG_INFO(system, "Found a device: {} ({})", model, code);
                const bool isolated = common::is_dir(data / *get_private_drives_root(code));
                if (devices.add_new_device(code, model, manufacturer, version, 0, isolated) == device_added) {
                    found = true;
                } else {
                    LOG_ERROR(system, "Unable to add this device, silently ignore!");
                }
            } else {
                LOG_ERROR(system, "Removing broken device: {} ({})", model, code);
                common::delete_folder(rom_folder);
                common::delete_folder(dump);
            }
        }
        devices.save_devices();
    }
    if (!found) {
        return true;
    }
    conf.device = 0;
    conf.serialize(false);
    const paused_system paused(system);
    system.set_device(0);
    return true;
}

} // namespace ulmaro
