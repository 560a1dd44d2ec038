#pragma once

// Installing a device from a ROM image, alone or with an RPKG archive (a dump of the phone's Z:
// drive). The Z: drive content goes to {Z root}/{code}/ and the ROM image to
// {ROM root}/{code}/SYM.ROM; {Z root}/temp/ is the extraction folder while an installation runs.

#include <cstdint>
#include <set>
#include <string>

#include "common/path.h"
#include "loader/extract.h"
#include "system/installation/installation.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro {
class device_manager;
}

namespace ulmaro::loader {

// The header of an RPKG archive. Version 2 ("RPK2") has all fields; version 1 ("RPKG") ends
// after the entry count.
struct rpkg_header {
    std::uint32_t magic[4]; // 'R', 'P', 'K', then 'G' or '2', one letter a word
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t build;
    std::uint32_t count;
    std::uint32_t header_size;
    std::uint32_t machine_uid;
};

static_assert(sizeof(rpkg_header) == 32);
static_assert(offsetof(rpkg_header, count) == 20);
static_assert(offsetof(rpkg_header, machine_uid) == 28);

// The fixed start of an entry; the path (UTF-16LE, path_length units, starting with the drive,
// a colon and a backslash), the 64-bit data size and the data follow.
struct rpkg_entry_start {
    std::uint64_t attributes;
    std::uint64_t time;
    std::uint64_t path_length;
};

static_assert(sizeof(rpkg_entry_start) == 24);

struct rpkg_entry {
    rpkg_entry_start start{};
    std::u16string path;
    std::uint64_t data_size = 0;
};

inline constexpr std::uint32_t eka1_rom_base_address = 0x50000000;

// Installs from the ROM image and the archive when one is given; without one, from the ROM alone
// when the ROM holds its own Z: content, else rpkg_missing.
device_installation_error install_rom_with_optional_rpkg(device_manager &devices, const common::host_path &rom,
    const common::host_path &rpkg, const common::host_path &rom_root, const common::host_path &z_root,
    bool isolated_drives, const extract_progress &progress, const extract_cancel &cancel);

// Installs from a ROM image whose files are the Z: drive.
device_installation_error install_rom(device_manager &devices, const common::host_path &rom,
    const common::host_path &rom_root, const common::host_path &z_root, bool isolated_drives,
    const extract_progress &progress, const extract_cancel &cancel);

// Installs the archive's Z: drive, `place` putting the device's other files in place before it
// is registered (install_dump); on success the code, lower-cased, goes to firmware_code.
device_installation_error install_rpkg(device_manager &devices, const common::host_path &rpkg,
    const common::host_path &z_root, std::string &firmware_code, bool isolated_drives,
    const extract_progress &progress, const extract_cancel &cancel, const before_registering &place = {});

// Whether the ROM image needs an archive: not when it is a first-generation ROM holding one of
// the version files. False for an image that cannot be read.
bool rom_needs_rpkg(const common::host_path &rom);

// Writes one entry's file below {Z root}/temp/ from the archive's position; false, with a log
// line, when its path would leave the folder or the file cannot be written whole.
bool extract_rpkg_entry(const common::host_path &z_root, common::ro_stream &archive, const rpkg_entry &entry,
    std::uint64_t progress_total, std::set<std::string> &created_folders, const extract_progress &progress,
    const extract_cancel &cancel);

} // namespace ulmaro::loader
