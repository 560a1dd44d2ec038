#pragma once

// What the device installers share: their result codes, and telling which device an extracted
// firmware dump is.

#include <cstdint>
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
};

struct detected_product {
    epocver version = epoc94;
    std::string manufacturer;
    std::string firmware_code;
    std::string model;
};

// Detects the OS version and the product of a dump. product_undetermined when the product
// cannot be told or its code cannot name the device's folders, already_installed when the
// registry has the code; none otherwise. Logs why it refuses; removes nothing.
device_installation_error identify_dump(device_manager &devices, const common::host_path &dump,
    detected_product &out);

// The folder of a dump or a ROM image below its root, by the code in lower case.
common::host_path device_folder(const common::host_path &root, const std::string &firmware_code);

// {Z root}/temp/, where a dump is extracted until its product is known.
common::host_path extraction_folder(const common::host_path &z_root);

// Moves the extracted dump into its device folder (replacing the dump of a device no longer
// registered) and registers the device; general_failure, with what was extracted removed,
// when either fails.
device_installation_error register_dump(device_manager &devices, const common::host_path &z_root,
    const detected_product &product, std::uint32_t machine_uid, bool isolated_drives);

} // namespace ulmaro
