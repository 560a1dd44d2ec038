/*
 * Turns firmware dumps found in a folder into installed devices when the emulated system has none.
 * The folder is listed into three sorted kinds, and either each variant list or, without any, the
 * first ROM image goes through the matching function in installers. Results are gathered per dump:
 * a notice goes to the user when several files were involved, and firmware_failure keeps the
 * reasons when nothing was installed. The device list is saved and the device started only after
 * at least one success.
 */
#include "libretro/firmware_install.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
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

// The lambdas turn the installers' own result types into plain int, so that the caller can test
// for 0 and recording installers need not know those types.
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

// Subfolders are not searched. A folder that cannot be opened sets ec and gives three empty lists
// instead of an exception; an error halfway keeps what was found so far.
firmware_files find_firmware_files(const std::string &folder) {
    firmware_files found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, so that one entry whose status cannot be read is skipped and does
        // not end the loop.
        std::error_code status_error;
        if (!it->is_regular_file(status_error)) {
            continue;
        }
        const std::string path = it->path().string();
        const std::string extension = lowercase_extension(path);
        if (extension == ".vpl") {
            found.vpls.push_back(path);
        } else if (extension == ".rom" || extension == ".fpsx") {
            found.roms.push_back(path);
        } else if (extension == ".rpkg") {
            found.rpkgs.push_back(path);
        }
    }
    // Directory order is the file system's: by name, the same folder installs the same way.
    for (std::vector<std::string> *kind : {&found.vpls, &found.roms, &found.rpkgs}) {
        std::sort(kind->begin(), kind->end());
    }
    return found;
}

namespace {

// For messages: "/fw/a.vpl" and "/fw/b.vpl" become "a.vpl, b.vpl". An empty list gives an empty
// string.
std::string file_names(const std::vector<std::string> &paths) {
    std::string names;
    for (const std::string &path : paths) {
        names += (names.empty() ? "" : ", ") + std::filesystem::path(path).filename().string();
    }
    return names;
}

} // namespace

// True means that a device is there, whether it was found or has just been installed. With one
// already present the folder is not even looked at, so dumps added later install nothing.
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
    // An RPKG archive alone does not count, since it is only used together with a ROM image.
    if (files.vpls.empty() && files.roms.empty()) {
        LOG_INFO(frontend_cmdline,
            "Nothing to install in {} - expected a firmware .vpl, or a .rom (with its .rpkg beside it)", firmware_dir);
        return false;
    }

    const common::host_path data(conf.data_storage);
    const common::host_path z_folder = data / common::host_path("drives/z/");
    const common::host_path rom_folder = data / common::host_path("roms/");
    common::create_directories(rom_folder);

    // Every variant list is a device of its own (a user may keep several phones' dumps there),
    // and each is installed. A ROM image is one only when no variant list is there: a ROM beside
    // a variant list is most often the same phone's, and which RPKG archive goes with which of
    // several ROMs the folder does not say.
    std::vector<std::string> installed;
    std::vector<std::string> failures;
    std::vector<std::string> left;
    // Sorts one dump by its result, so a failure does not keep the next variant list from being
    // tried. The error code goes to the log in every case, while the stored text is written for
    // the user. The shift by 10 turns bytes into KiB.
    const auto install = [&](const std::string &dump, int result) {
        if (result == 0) {
            installed.push_back(dump);
            return;
        }
        LOG_ERROR(frontend_cmdline, "Device installation failed (error {}): {}", result, dump);
        failures.push_back(result == static_cast<int>(device_installation_error::vpl_too_large)
                               ? fmt::format("its variant list {} is larger than the {} KiB a variant list takes",
                                     dump, max_vpl_bytes >> 10)
                               : fmt::format("installing {} failed (error {})", dump, result));
    };
    if (!files.vpls.empty()) {
        // Nobody is asked: the first variant is installed.
        const auto first_variant = [](const std::vector<std::string> &) { return std::int32_t{0}; };
        for (const std::string &vpl : files.vpls) {
            LOG_INFO(frontend_cmdline, "Installing device from {}", vpl);
            // An empty installer function counts as error -1, because calling an empty
            // std::function would throw.
            install(vpl, installers.firmware ? installers.firmware(devices, common::host_path(vpl), data, rom_folder,
                                                   false, first_variant, {}, {})
                                             : -1);
        }
        // FPSX images beside variant lists are theirs.
        std::copy_if(files.roms.begin(), files.roms.end(), std::back_inserter(left),
            [](const std::string &path) { return lowercase_extension(path) == ".rom"; });
        left.insert(left.end(), files.rpkgs.begin(), files.rpkgs.end());
    } else {
        // There is a first ROM: the variant lists are empty here, and the check above returned
        // when both lists were. As the lists are sorted, it is the first by name.
        const std::string &rom = files.roms.front();
        // An empty path tells the installer that there is no archive.
        const std::string rpkg = files.rpkgs.empty() ? std::string() : files.rpkgs.front();
        LOG_INFO(frontend_cmdline, "Installing device from {}", rom);
        install(rom, installers.rom ? installers.rom(devices, common::host_path(rom), common::host_path(rpkg),
                                          rom_folder, z_folder, false, {}, {})
                                    : -1);
        left.insert(left.end(), files.roms.begin() + 1, files.roms.end());
        // The guard is needed because begin() + 1 is not valid on an empty list; for the ROMs one
        // entry is certain.
        if (files.rpkgs.size() > 1) {
            left.insert(left.end(), files.rpkgs.begin() + 1, files.rpkgs.end());
        }
    }
    // More than one dump: the user is told which became devices and which did not.
    if (installed.size() + failures.size() + left.size() > 1) {
        std::string notice = installed.empty()
                                 ? fmt::format("No device was installed from {}", firmware_dir)
                                 : fmt::format("Installed devices from {} in {}", file_names(installed), firmware_dir);
        for (const std::string &failure : failures) {
            notice += "; " + failure;
        }
        if (!left.empty()) {
            notice += fmt::format("; not installed: {} ({})", file_names(left),
                files.vpls.empty() ? "only the first ROM image is installed, with the first RPKG archive"
                                   : "with variant lists there, ROM images and RPKG archives are not installed");
        }
        LOG_WARN(frontend_cmdline, "{}", notice);
        post_message(notice);
    }
    // The reasons are kept only when no device came out of it, and load_game puts them in its
    // refusal. After a partial success they appear in the log and the notice alone.
    if (installed.empty()) {
        for (const std::string &failure : failures) {
            firmware_failure += (firmware_failure.empty() ? "" : "; ") + failure;
        }
        return false;
    }
    // Done once, after all the dumps, so the saved list holds every new device before one is
    // started.
    devices.save_devices();
    start_device();
    LOG_INFO(frontend_cmdline, "Device installed");
    return true;
}

} // namespace ulmaro::libretro
