#pragma once

// Installing a device from a vendor's update package: a VPL variant list (XML) naming, for each
// product variant, the FPSX images that make it up. The CORE image gives the ROM image and the
// start of the Z: drive, ROFS images the rest of the Z: drive, FAT images the C: drive.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/path.h"
#include "loader/extract.h"
#include "system/installation/installation.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader::firmware {
struct fpsx_header;
}

namespace ulmaro {

class device_manager;

struct vpl_variant {
    std::string name;
    std::vector<std::string> files;
    // Parallel to files: 2 for the main (Mcu) image, 1 for the others.
    std::vector<std::int32_t> weights;
};

// A variant list names a few files for each of a few dozen variants: tens of kilobytes. A
// larger one is refused before it is read.
inline constexpr std::uint64_t max_vpl_bytes = std::uint64_t{1} << 20;

// Picks a variant by index from their names.
using variant_chooser = std::function<std::int32_t(const std::vector<std::string> &names)>;

// Installs the variant the chooser picks (the first when it is empty). The ROM image goes to
// {ROM root}/{code}/SYM.ROM, the Z: drive to {data}/drives/z/{code}/ and the C: drive content
// to the device's C: drive folder; {data}/drives/z/temp/, {data}/drives/temp_c/ and working files
// in the ROM root serve while it runs.
device_installation_error install_firmware(device_manager &devices, const common::host_path &vpl,
    const common::host_path &data_folder, const common::host_path &rom_root, bool isolated_drives,
    const variant_chooser &choose, const loader::extract_progress &progress, const loader::extract_cancel &cancel);

// Reads the variants of a VPL file (the list is cleared first); vpl_unusable when it is not one.
device_installation_error parse_vpl(const std::string &bytes, std::vector<vpl_variant> &variants);

// Extracts one parsed FPSX file read from the stream: a CORE image into ROMS/SYM.ROM and the Z
// folder, a ROFS or ROFX image into the Z folder, a FAT image into the C folder.
device_installation_error dump_fpsx(const loader::firmware::fpsx_header &fpsx, common::ro_stream &stream,
    const common::host_path &c_folder, const common::host_path &z_folder, const common::host_path &rom_root,
    const loader::extract_progress &progress, const loader::extract_cancel &cancel);

} // namespace ulmaro
