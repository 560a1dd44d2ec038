#include "libretro/firmware_install.h"

#include <filesystem>
#include <system_error>

#include "common/host_fs.h"
#include "common/log.h"
#include "libretro/content.h"
#include "libretro/emulator.h"
#include "system/device_manager.h"
#include "system/installation/firmware.h"
#include "system/installation/rpkg.h"

#include <fmt/format.h>

namespace ulmaro::libretro {

device_installers system_device_installers() {
    device_installers installers;
    installers.firmware = [](device_manager &devices, const common::host_path &vpl, const common::host_path &data_folder,
                              const common::host_path &rom_folder, bool isolated,
                              const std::function<std::int32_t(const std::vector<std::string> &)> &choose,
                              const loader::extract_progress &progress, const loader::extract_cancel &cancel) {
        return static_cast<int>(
            install_firmware(devices, vpl, data_folder, rom_folder, isolated, choose, progress, cancel));
    };
    installers.rom = [](device_manager &devices, const common::host_path &rom, const common::host_path &rpkg,
                         const common::host_path &rom_folder, const common::host_path &z_folder, bool isolated,
                         const loader::extract_progress &progress, const loader::extract_cancel &cancel) {
        return static_cast<int>(
            loader::install_rom_with_optional_rpkg(devices, rom, rpkg, rom_folder, z_folder, isolated, progress, cancel));
    };
    return installers;
}

firmware_files find_firmware_files(const std::string &folder) {
    firmware_files found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code status_error;
        if (!it->is_regular_file(status_error)) {
            continue;
        }
        const std::string path = it->path().string();
        const std::string extension = lowercase_extension(path);
        if (extension == ".vpl") {
            if (found.vpl.empty()) {
                found.vpl = path;
            }
        } else if (extension == ".rom" || extension == ".fpsx") {
            if (found.rom.empty()) {
                found.rom = path;
            }
        } else if (extension == ".rpkg" && found.rpkg.empty()) {
            found.rpkg = path;
        }
    }
    return found;
}

bool emulator::install_device_if_needed(const std::string &firmware_dir) {
    if (!sys) {
        return false;
    }
    device_manager &devices = sys->devices();
    if (!devices.devices.empty()) {
        return true;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(firmware_dir, ec)) {
        LOG_INFO(frontend_cmdline, "No firmware directory at {}", firmware_dir);
        return false;
    }
    const firmware_files files = find_firmware_files(firmware_dir);
    if (files.vpl.empty() && files.rom.empty()) {
        LOG_INFO(frontend_cmdline,
            "Nothing to install in {} - expected a firmware .vpl, or a .rom (with its .rpkg beside it)", firmware_dir);
        return false;
    }

    const common::host_path data(conf.data_storage);
    const common::host_path z_folder = data / common::host_path("drives/z/");
    const common::host_path rom_folder = data / common::host_path("roms/");
    common::create_directories(rom_folder);

    int result = 0;
    if (!files.vpl.empty()) {
        LOG_INFO(frontend_cmdline, "Installing device from {}", files.vpl);
        // Nobody is asked: the first variant is installed.
        const auto first_variant = [](const std::vector<std::string> &) { return std::int32_t{0}; };
        result = installers.firmware ? installers.firmware(devices, common::host_path(files.vpl), data, rom_folder, false,
                                           first_variant, {}, {})
                                     : -1;
    } else {
        LOG_INFO(frontend_cmdline, "Installing device from {}", files.rom);
        result = installers.rom ? installers.rom(devices, common::host_path(files.rom), common::host_path(files.rpkg),
                                      rom_folder, z_folder, false, {}, {})
                                : -1;
    }
    if (result != 0) {
        LOG_ERROR(frontend_cmdline, "Device installation failed (error {})", result);
        firmware_failure = result == static_cast<int>(device_installation_error::vpl_too_large)
                               ? fmt::format("its variant list {} is larger than the {} KiB a variant list takes",
                                     files.vpl, max_vpl_bytes >> 10)
                               : fmt::format("installing {} failed (error {})",
                                     files.vpl.empty() ? files.rom : files.vpl, result);
        return false;
    }
    devices.save_devices();
    sys->startup();
    sys->set_device(0);
    LOG_INFO(frontend_cmdline, "Device installed");
    return true;
}

} // namespace ulmaro::libretro
