/*
 * Turns a firmware dump already extracted below the Z root into a registered device, and puts a
 * device's ROM image and user data in place as one unit. install_dump drives the sequence:
 * identify the dump, let the caller's callback place the other files, then move the folder and
 * register it. Registration is the last step, so a failure before it leaves the device manager
 * without an entry, and the dump is removed from whichever folder it is in at that moment.
 */
#include "system/installation/installation.h"

#include "common/file_transaction.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "system/device_manager.h"
#include "system/software.h"

namespace ulmaro {

namespace {

device_installation_error identify_dump(device_manager &devices, const common::host_path &dump,
    detected_product &out) {
    // out is written even when an error is returned; its fields count only after none.
    out.version = loader::determine_symbian_version(dump.string());
    if (!loader::determine_product(dump.string(), out.manufacturer, out.firmware_code, out.model)) {
        LOG_ERROR(system, "Revert all changes");
        return device_installation_error::product_undetermined;
    }
    // The code names the device's folders, which are removed again on failure.
    if (!is_valid_firmware_code(out.firmware_code)) {
        LOG_ERROR(system, "The firmware code {} cannot name a device; revert all changes", out.firmware_code);
        return device_installation_error::product_undetermined;
    }
    // register_dump deletes whatever lies in the code's folder, so a registered code has to be
    // turned away here or its files would be lost.
    if (devices.get(out.firmware_code)) {
        LOG_ERROR(system, "The device already exists, revert all changes");
        return device_installation_error::already_installed;
    }
    return device_installation_error::none;
}

// Moves the extracted dump into its device folder and registers it; what was extracted is
// removed again when either fails.
device_installation_error register_dump(device_manager &devices, const common::host_path &z_root,
    const detected_product &product, std::uint32_t machine_uid, bool isolated_drives) {
    const common::host_path temp = extraction_folder(z_root);
    const common::host_path dump = device_folder(z_root, product.firmware_code);
    // A dump left by a device that is no longer registered gives way to the new one.
    common::delete_folder(dump);
    if (!common::move_file(temp, dump)) {
        LOG_ERROR(system, "Unable to move the extracted dump to {}, revert all changes", dump.string());
        common::delete_folder(temp);
        return device_installation_error::general_failure;
    }
    if (devices.add_new_device(product.firmware_code, product.model, product.manufacturer, product.version,
            machine_uid, isolated_drives) != device_added) {
        LOG_ERROR(system, "This device ({}) failed to be install, revert all changes", product.firmware_code);
        // The files left temp with the move above, so on this path the device folder is the one to
        // remove.
        common::delete_folder(dump);
        return device_installation_error::general_failure;
    }
    return device_installation_error::none;
}

} // namespace

common::host_path device_folder(const common::host_path &root, const std::string &firmware_code) {
    // Codes that differ only in case share a folder: RM-36 below root gives root/rm-36/.
    return root / common::host_path(common::lowercase_string(firmware_code) + "/");
}

common::host_path extraction_folder(const common::host_path &z_root) {
    return z_root / "temp/";
}

device_installation_error install_dump(device_manager &devices, const common::host_path &z_root,
    std::optional<std::uint32_t> machine_uid, bool isolated_drives, detected_product &product,
    const before_registering &place) {
    const common::host_path temp = extraction_folder(z_root);
    const auto identified = identify_dump(devices, temp, product);
    if (identified != device_installation_error::none) {
        common::delete_folder(temp);
        return identified;
    }
    // The lookup reads files inside temp and so has to come before the move. Only an absent UID is
    // looked up; a given 0 is kept.
    if (!machine_uid) {
        machine_uid = loader::get_machine_uid_from_hal_dll(temp.string());
    }
    if (place) {
        if (const auto placed = place(product); placed != device_installation_error::none) {
            common::delete_folder(temp);
            return placed;
        }
    }
    return register_dump(devices, z_root, product, *machine_uid, isolated_drives);
}

device_installation_error place_device_files(const std::string &firmware_code, const device_files &files) {
    common::file_transaction placed(files.journal);
    const common::host_path rom_folder = device_folder(files.rom_root, firmware_code);
    if (!placed.add_file(files.rom, rom_folder / "SYM.ROM", files.move_rom, true)) {
        LOG_ERROR(system, "Unable to put the ROM image {} into {}: {}; revert all changes", files.rom.string(),
            rom_folder.string(), placed.failure());
        return device_installation_error::rom_copy_failed;
    }
    // User data is optional: with an empty path or no such folder just the ROM image is placed.
    // Passing the transaction makes the copied files part of the same commit.
    if (!files.user_data.empty() && common::is_dir(files.user_data)
        && !common::copy_folder(files.user_data, files.user_drive, 0, {}, {}, &placed)) {
        LOG_ERROR(system, "Unable to copy the firmware's user data into {}; revert all changes",
            files.user_drive.string());
        return device_installation_error::general_failure;
    }
    // ROM image and user data are committed together, so a failure here answers rom_copy_failed
    // whichever of the two caused it.
    if (!placed.commit()) {
        LOG_ERROR(system, "Unable to put the device's files in place: {}; revert all changes", placed.failure());
        return device_installation_error::rom_copy_failed;
    }
    return device_installation_error::none;
}

} // namespace ulmaro
