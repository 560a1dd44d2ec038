#pragma once

// An installed package as the registry keeps it: its head (UID, names, index), what it installed
// and what it claims, and the controllers it stored. One routine moves a record through the
// state serializer, so the same code writes a registry file (and a registry server reply),
// reads it back, or measures it. Little-endian, no padding; texts are descriptor strings
// compressed with SCSU, hashes descriptor strings of bytes. A record of format 5.4 or later also
// carries its languages, a name list and its vendor names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"

namespace ulmaro::common {
struct chunkyseri;
}

namespace ulmaro::manager {

struct package_version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint16_t build = 0;
};
static_assert(sizeof(package_version) == 4);
static_assert(offsetof(package_version, build) == 2);

struct package_entry {
    std::uint32_t uid = 0;
    std::u16string package_name;
    std::u16string vendor_name;
    // 0 for a base installation; augmentations count up from 1; all ones for a partial upgrade
    // merged into its base.
    std::int32_t index = 0;

    void absorb(common::chunkyseri &seri);
};

struct package_hash {
    // Every write stores 1.
    std::uint32_t algorithm = 0;
    std::string data;

    void absorb(common::chunkyseri &seri);
};

struct controller_info {
    package_version version;
    // The number in the controller file's name.
    std::uint32_t number = 0;
    package_hash hash;

    void absorb(common::chunkyseri &seri);
};

struct package_dependency {
    std::uint32_t uid = 0;
    package_version from_version;
    package_version to_version;

    void absorb(common::chunkyseri &seri);
};

struct package_property {
    std::int32_t key = 0;
    std::int32_t value = 0;

    void absorb(common::chunkyseri &seri);
};

// File operations: installed from the package, run, text shown at installation, made at run time.
inline constexpr std::uint32_t file_operation_install = 1;
inline constexpr std::uint32_t file_operation_run = 2;
inline constexpr std::uint32_t file_operation_text = 4;
inline constexpr std::uint32_t file_operation_null = 8;

struct file_description {
    common::guest_path target;
    std::u16string mime_type;
    package_hash hash;
    std::uint32_t operation = 0;
    std::uint32_t operation_options = 0;
    std::uint64_t length = 0;
    std::uint32_t index = 0;
    // The secure id of an executable; 0 for other files.
    std::uint32_t sid = 0;

    void absorb(common::chunkyseri &seri);
    // Whether the target may be installed to or deleted: a drive, a colon and a separator, no
    // doubled separators or components starting "..", and ASCII file names under \sys\bin.
    bool has_valid_target() const;
};

// 40 bytes in memory, as the registry server hands it to the guest; 36 in the registry file.
struct status_block {
    std::uint32_t status_1 = 0;
    std::uint32_t status_2 = 0;
    std::uint64_t time_1 = 0;
    std::uint64_t time_2 = 0;
    std::uint32_t flag = 0;
    std::uint32_t padding = 0;
    std::uint64_t time_3 = 0;

    void absorb(common::chunkyseri &seri);
};
static_assert(sizeof(status_block) == 40);
static_assert(offsetof(status_block, flag) == 24);
static_assert(offsetof(status_block, time_3) == 32);

// Whether a target lies on the ROM drive Z:, whose files no installation writes or removes.
bool is_rom_drive_target(const common::guest_path &target);

// A package's text as a guest path; nothing when it holds a NUL, which no path may.
std::optional<common::guest_path> package_path(std::u16string_view text);

// Install types.
inline constexpr std::uint32_t install_type_installation = 0;
inline constexpr std::uint32_t install_type_augmentation = 1;
inline constexpr std::uint32_t install_type_partial_upgrade = 2;

struct package_record : package_entry {
    std::vector<std::uint32_t> sids;
    // Bit n: drive n holds files of the package.
    std::uint32_t drives = 0;
    std::uint32_t drive_state = 0;
    std::vector<controller_info> controllers;
    package_version version;
    std::uint32_t token_flag = 0;
    std::uint32_t install_drive_mask = 0;
    std::uint32_t token_reserved_1 = 0;
    std::uint32_t token_reserved_2 = 0;
    std::u16string vendor_text;
    std::uint32_t install_type = install_type_installation;
    std::vector<package_dependency> dependencies;
    std::vector<package_entry> embedded_packages;
    std::vector<package_property> properties;
    std::vector<file_description> files;
    // 1: a stub, or a package that was only registered; such a package is not uninstalled.
    std::uint32_t in_rom = 0;
    std::uint32_t status_flag_1 = 0;
    std::uint32_t status_flag_2 = 0;
    std::uint32_t status_flag_3 = 0;
    std::uint16_t format_major = 5;
    std::uint16_t format_minor = 3;
    std::uint32_t status_level = 0;
    std::uint32_t status_word = 0;
    // Microseconds since 1 January of year 0.
    std::uint64_t install_time = 0;
    manager::status_block status_block;
    std::vector<std::uint32_t> index_list;
    std::vector<std::uint32_t> languages;
    std::vector<std::u16string> name_list;
    std::vector<std::u16string> vendor_names;
    // 0 refuses uninstallation.
    std::uint32_t removable = 0;

    // Not stored: the body of the package's controller, which registering writes to its
    // controller file, and the records of the embedded packages the same installation installed.
    const std::uint8_t *controller_data = nullptr;
    std::size_t controller_size = 0;
    std::vector<package_record> children;

    void absorb(common::chunkyseri &seri);
    // The head and the items up to the vendor text.
    void absorb_token(common::chunkyseri &seri);
    // The sum of the files' lengths.
    std::uint64_t files_size() const;
    // Whether the languages, name list and vendor names are stored: format above 5.3.
    bool has_extended_lists() const;
};

// The whole record in its stored form (measured, then written).
std::vector<std::uint8_t> serialize_record(package_record &record);

} // namespace ulmaro::manager
