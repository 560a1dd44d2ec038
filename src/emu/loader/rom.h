#pragma once

// The ROM image: its header, the root directory list and the directory tree of
// drive Z:, read into host records; and the XIP header of one executable in it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/epocver.h"
#include "common/path.h"

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

class guest_memory;

// The header as the file stores it; an EKA1 image (linked at eka1_rom_base)
// stops after uncompressed_size at file offset 0xF0 and leaves the rest zero.
struct rom_header {
    std::uint8_t jump_area[124];
    std::uint32_t restart_vector;
    std::uint8_t field_080[12];
    std::uint32_t rom_base;
    std::uint32_t word_090;
    std::uint32_t root_directory_list;
    std::uint32_t words_098[5];
    std::uint8_t field_0ac[24];
    std::uint32_t words_0c4[9];
    std::uint8_t byte_0e8;
    std::uint8_t byte_0e9;
    std::uint16_t half_0ea;
    std::uint32_t compression_type;
    std::uint32_t word_0f0;
    std::uint32_t uncompressed_size;
    std::uint8_t field_0f8[8];
    std::uint8_t field_100[32];
    std::uint8_t field_120[32];
    std::uint32_t words_140[2];
    std::int32_t pageable_rom_start;
    std::uint32_t word_14c;
    std::int32_t rom_page_index;
    std::uint32_t words_154[3];
    std::uint8_t field_160[144];
};

static_assert(sizeof(rom_header) == 0x1F0);
static_assert(offsetof(rom_header, rom_base) == 0x8C);
static_assert(offsetof(rom_header, root_directory_list) == 0x94);
static_assert(offsetof(rom_header, byte_0e8) == 0xE8);
static_assert(offsetof(rom_header, compression_type) == 0xEC);
static_assert(offsetof(rom_header, uncompressed_size) == 0xF4);
static_assert(offsetof(rom_header, pageable_rom_start) == 0x148);
static_assert(offsetof(rom_header, rom_page_index) == 0x150);
static_assert(offsetof(rom_header, field_160) == 0x160);

inline constexpr std::uint32_t eka1_rom_base = 0x50000000;
inline constexpr std::uint8_t rom_attrib_directory = 0x10;

struct rom_entry;

// One directory. A sub-directory tree is shared between its entry and its
// parent's subdirs: the tree never changes after loading, and sharing keeps a
// deep tree from being copied once per level.
struct rom_dir {
    std::int32_t size = 0;
    std::u16string name;
    std::vector<rom_entry> entries;                      // in name order
    std::vector<std::shared_ptr<const rom_dir>> subdirs; // in name order
};

struct rom_entry {
    std::uint32_t size = 0;
    std::uint32_t address_lin = 0;
    std::uint8_t attrib = 0;
    std::uint8_t name_len = 0;
    std::u16string name;
    std::shared_ptr<const rom_dir> dir; // set for directory entries

    bool is_dir() const { return (attrib & rom_attrib_directory) != 0; }
};

// Root directories that name the same directory share its tree. Never null.
struct rom_root_dir {
    std::uint32_t hardware_variant = 0;
    std::uint32_t address_lin = 0;
    std::shared_ptr<const rom_dir> dir = std::make_shared<const rom_dir>();
};

struct rom {
    rom_header header{};
    std::int32_t num_root_dirs = 0;
    std::vector<rom_root_dir> root_dirs;

    // The directory at a path, walked from the first root directory; null for
    // the root itself and for missing components.
    const rom_dir *find_entry(const common::guest_path &path) const;

    // A copy of the file entry at a path; nothing for directories and missing names.
    std::optional<rom_entry> get_entry_info(const common::guest_path &path) const;
};

// Reads a ROM image from the stream's current position (the start of the image).
// Nothing when the image has no root directory or is damaged: the root list and
// every directory record must lie inside the file, every file's data inside the
// image (a paged image reaches as far as its page index describes), the tree must
// not loop back on itself, and all trees together may hold no more entries than
// the file has room for.
std::optional<rom> load_rom(common::ro_stream &stream);

// The XIP image header of one executable inside the ROM.
struct rom_image_header {
    std::uint32_t uid1;
    std::uint32_t uid2;
    std::uint32_t uid3;
    std::uint32_t uid_checksum;
    std::uint32_t entry_point;
    std::uint32_t code_address;
    std::uint32_t data_address;
    std::uint32_t code_size;
    std::uint32_t text_size;
    std::uint32_t data_size;
    std::uint32_t bss_size;
    std::uint32_t heap_minimum_size;
    std::uint32_t heap_maximum_size;
    std::uint32_t stack_size;
    std::uint32_t dll_ref_table_address;
    std::int32_t export_dir_count;
    std::uint32_t export_dir_address;
    std::uint8_t security_info[16];
    std::uint32_t eka1_words[2];
    std::uint32_t tools_version;
    std::uint32_t flags;
    std::uint32_t priority;
    std::uint32_t data_bss_linear_base;
    std::uint32_t next_extension;
    std::uint32_t hardware_variant;
    std::uint32_t total_data_size;
    std::uint32_t module_version;
    std::uint32_t exception_descriptor;
};

static_assert(offsetof(rom_image_header, export_dir_count) == 0x3C);
static_assert(offsetof(rom_image_header, security_info) == 0x44);
static_assert(offsetof(rom_image_header, tools_version) == 0x5C);
static_assert(sizeof(rom_image_header) == 0x80);

struct romimg {
    rom_image_header header{};
    std::vector<std::uint32_t> exports; // ordinal 1 first
};

// Reads the XIP header at the stream's position and the export table, whose
// words are read from guest memory. header_only stops after the first 60 bytes
// when the stream ends there. Nothing, with a log line, for an export count the
// image's bytes cannot hold.
std::optional<romimg> parse_romimg(common::ro_stream &stream, guest_memory &memory, epocver version,
    bool header_only);

} // namespace ulmaro::loader
