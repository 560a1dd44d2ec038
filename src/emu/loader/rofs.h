#pragma once

// ROFS images, the read-only file system that accompanies the core ROM of a
// firmware: read from a stream and written out as a host folder tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/extract.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

struct rofs_header {
    char magic[4]; // "ROFS", "ROFx" or "ROLF"
    std::uint8_t header_size;
    std::uint8_t reserved;
    std::uint16_t format_version;
    std::uint32_t dir_tree_offset; // address of the root directory record
    std::uint8_t rest[36];
};

static_assert(sizeof(rofs_header) == 48);
static_assert(offsetof(rofs_header, format_version) == 6);
static_assert(offsetof(rofs_header, dir_tree_offset) == 8);

// Entries of format versions above this one carry the image's UIDs.
inline constexpr std::uint16_t rofs_last_short_entry_version = 0x1FF;
inline constexpr std::uint8_t rofs_attrib_directory = 0x10;

// A file (in a file block) or a subdirectory (in a directory record).
struct rofs_entry {
    std::uint16_t size = 0;
    std::uint32_t uids[4] = {}; // UID1-3 and their checksum; zero in the short layout
    std::uint8_t name_offset = 0;
    std::uint8_t attributes = 0;
    std::uint32_t file_size = 0;
    std::uint32_t file_address = 0; // a subdirectory's: its directory record
    std::uint8_t extra_attributes = 0;
    std::uint8_t name_length = 0;
    std::u16string name;
};

struct rofs_dir {
    std::uint16_t size = 0;
    std::uint8_t padding = 0;
    std::uint8_t first_entry_offset = 0;
    std::uint32_t file_block_address = 0;
    std::uint32_t file_block_size = 0;
    std::vector<rofs_entry> subdirs;
};

bool is_rofs_magic(const char magic[4]);

// Read one entry or one directory record at the stream's position; false on a
// short read or an entry that does not move on. An entry leaves the stream at
// the next entry.
bool read_rofs_entry(common::ro_stream &stream, std::uint16_t format_version, rofs_entry &entry);
bool read_rofs_dir(common::ro_stream &stream, std::uint16_t format_version, rofs_dir &dir);

// Writes every file of the image under the host folder, recreating its folders.
// False, with a log line naming the entry, when the image is damaged or loops,
// an entry name would leave the folder, a file cannot be written whole, or the
// cancel callback asks to stop; what was written so far stays.
bool extract_rofs(common::ro_stream &stream, const std::string &folder, const extract_progress &progress,
    const extract_cancel &cancel);

} // namespace ulmaro::loader
