#pragma once

// Tools over a ROM image for firmware installation: turning a paged ROM into a
// plain one, and writing every file of a ROM out as a host folder tree.

#include <cstdint>
#include <string>

#include "loader/extract.h"

namespace ulmaro::common {
class ro_stream;
class wo_stream;
} // namespace ulmaro::common

namespace ulmaro::loader {

struct rom_dir;

// One record of a paged ROM's page index, per 4096-byte page.
struct rom_page_info {
    std::uint32_t data_start; // file offset of the stored bytes
    std::uint16_t data_size;  // 0: the page is all 0xFF
    std::uint8_t compression_type; // 0 stored as is, else byte-pair
    std::uint8_t paging_attrib; // bit 0: pageable
};

static_assert(sizeof(rom_page_info) == 8);

inline constexpr std::uint32_t rom_page_size = 4096;

// Writes the plain ROM of a paged one from the output's position: the unpaged
// part as it stands, then every page of the pageable range decompressed.
// 1 written; 0 nothing to do (a first-generation or unpaged ROM, an unreadable
// page record); -1 not a ROM; -2 unsupported (a wholly compressed ROM, a page in
// the range that is not pageable); -3 a short read or write or a page that does
// not decompress.
std::int32_t decompress_rom(common::ro_stream &input, common::wo_stream &output);

// Writes every file of every root directory under the host folder, folders
// included. False when the ROM does not load, an entry name would leave the
// folder, a file cannot be written whole (the log names it), or the cancel
// callback asks to stop.
bool extract_rom_files(common::ro_stream &input, const std::string &folder, const extract_progress &progress,
    const extract_cancel &cancel);

// Writes one directory tree; done counts the bytes written so far.
bool extract_rom_dir(common::ro_stream &input, const rom_dir &dir, const std::string &folder, std::uint32_t rom_base,
    std::uint64_t &done, const extract_progress &progress, const extract_cancel &cancel);

} // namespace ulmaro::loader
