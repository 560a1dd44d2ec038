#pragma once

// What the device installers share: their result codes, and telling which device an extracted
// firmware dump is.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/epocver.h"
#include "common/path.h"

namespace ulmaro {

class device_manager;

// The result of every device installer; callers log the number.
enum class device_installation_error : std::int32_t {
    none = 0,
    file_not_found = 1,
    archive_too_short = 2,
    archive_corrupted = 3,
    product_undetermined = 4,
    already_installed = 5,
    general_failure = 6,
    rom_copy_failed = 7,
    vpl_unusable = 8,
    rofs_dump_failed = 9,
    rom_dump_failed = 10,
    fpsx_corrupted = 11,
    rpkg_missing = 12,
    // The variant list is larger than max_vpl_bytes.
    vpl_too_large = 13,
};

struct detected_product {
    epocver version = epoc94;
    std::string manufacturer;
    std::string firmware_code;
    std::string model;
};

// The folder of a dump or a ROM image below its root, by the code in lower case.
common::host_path device_folder(const common::host_path &root, const std::string &firmware_code);

// {Z root}/temp/, where a dump is extracted until its product is known.
common::host_path extraction_folder(const common::host_path &z_root);

// Puts in place what a device needs besides its dump, once the dump is identified and before the
// device is registered, so that a registered device has all of it; anything but none stops the
// installation.
using before_registering = std::function<device_installation_error(const detected_product &)>;

// Identifies the dump extracted into {Z root}/temp/, moves it into its device folder (replacing
// the dump of a device no longer registered) and registers it with the given machine UID or,
// without one, the UID its HAL library holds, once `place` (when given) has put the device's
// other files in place. product_undetermined when the product cannot be told or its code cannot
// name the device's folders, already_installed when the code is registered, what `place`
// answered when it fails, general_failure when the move or the registration fails; then nothing
// of the dump stays.
device_installation_error install_dump(device_manager &devices, const common::host_path &z_root,
    std::optional<std::uint32_t> machine_uid, bool isolated_drives, detected_product &product,
    const before_registering &place = {});

// What a device needs besides its dump: its ROM image, and the user data of its firmware for
// drive C.
struct device_files {
    // The ROM image, moved into place when move_rom (a working file of the installation), else
    // copied (the user's own file).
    common::host_path rom;
    bool move_rom = false;
    common::host_path rom_root;
    // A folder of user data to copy onto the device's drive C; none when empty.
    common::host_path user_data;
    common::host_path user_drive;
    // The journal of the copy (none: a host process that ends midway leaves its staged names).
    common::host_path journal;
};

// Puts the ROM image into {ROM root}/{code}/SYM.ROM and the user data onto drive C through one
// file transaction (common/file_transaction.h), whole or not at all: rom_copy_failed when the
// ROM image cannot be put in place, general_failure when the user data cannot, and then every
// file is as it was.
device_installation_error place_device_files(const std::string &firmware_code, const device_files &files);

} // namespace ulmaro
