#pragma once

// The drive and volume records the drive requests answer with. No real volume stands behind
// a drive: the records are made from the virtual file system's drive description (media and
// attribute bits), with fixed sizes, labels and file-system parameters.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vfs/vfs.h"

namespace ulmaro::epoc {

// Clients of version 2 and later take the longer records.
inline constexpr std::uint8_t long_records_version = 2;

struct guest_drive_info {
    std::uint32_t media_type = 0;
    std::uint32_t battery = 0;
    std::uint32_t drive_attributes = 0;
    std::uint32_t media_attributes = 0;
    std::uint32_t spare = 0;  // the long form only
};
static_assert(sizeof(guest_drive_info) == 20);
inline constexpr std::size_t short_drive_info_size = 16;

// The long form; the short one has the 16-byte drive part and no reserved tail.
struct guest_volume_info {
    guest_drive_info drive;
    std::uint32_t unique_id = 0;
    std::uint32_t size[2] = {};
    std::uint32_t free[2] = {};
    std::uint32_t label_header = 0;
    char16_t label[256] = {};
    std::uint8_t reserved[16] = {};
};
static_assert(sizeof(guest_volume_info) == 572);
static_assert(offsetof(guest_volume_info, unique_id) == 20);
static_assert(offsetof(guest_volume_info, size) == 24);
static_assert(offsetof(guest_volume_info, free) == 32);
static_assert(offsetof(guest_volume_info, label_header) == 40);
static_assert(offsetof(guest_volume_info, label) == 44);

struct guest_volume_info_short {
    std::uint32_t drive[4] = {};
    std::uint32_t unique_id = 0;
    std::uint32_t size[2] = {};
    std::uint32_t free[2] = {};
    std::uint32_t label_header = 0;
    char16_t label[256] = {};
};
static_assert(sizeof(guest_volume_info_short) == 552);
static_assert(offsetof(guest_volume_info_short, unique_id) == 16);
static_assert(offsetof(guest_volume_info_short, size) == 20);
static_assert(offsetof(guest_volume_info_short, label_header) == 36);
static_assert(offsetof(guest_volume_info_short, label) == 40);

struct volume_io_param_record {
    std::uint32_t block_size = 512;
    std::uint32_t cluster_size = 4096;
    std::uint32_t read_buffer_size = 8192;
    std::uint32_t write_buffer_size = 16384;
    std::uint64_t max_file_size = 0xFFFFFFFF;
};
static_assert(sizeof(volume_io_param_record) == 24);
static_assert(offsetof(volume_io_param_record, max_file_size) == 16);

// The drive record of a drive description, or of no drive (media type 1, nothing else).
guest_drive_info fill_drive_info(const std::optional<drive> &drv);

}  // namespace ulmaro::epoc
