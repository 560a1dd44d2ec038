#pragma once

// The guest bitmap record: 76 bytes in the font and bitmap server's shared chunk (or in ROM)
// that the guest's graphics libraries read in place. Its header has the layout of an MBM
// bitmap header; the pixel data lies in the shared heap (found from the record itself) or in
// the large chunk (found from the chunk's base). Which fields are set depends on the server's
// layout level, 5 for the oldest OS versions down to 0 for the newest.

#include <cstddef>
#include <cstdint>

#include "loader/mbm.h"

namespace ulmaro {
class fbs_server;
}

namespace ulmaro::epoc {

inline constexpr std::uint32_t bitwise_bitmap_uid = 0x10000040;
inline constexpr std::uint32_t extended_bitmap_uid = 0x39B9273E;
inline constexpr std::uint32_t bitmap_heap_marker = 0xDEADFB88;
inline constexpr std::uint32_t bitmap_pile_marker = 0xDEADFB55;

// The header's colour value for a display mode: 0 for the grey modes, 2 for 16MA, 3 for 16MAP.
std::uint32_t get_bitmap_color_from_display_mode(std::int32_t mode);

struct bitwise_bitmap {
    // The settings word: initial display mode in bits 0-7, current display mode in bits 8-15,
    // and a flag in bit 16 (large data at level 1, replaced by a clean bitmap at levels 0-1);
    // at level 3 the low half of the width fills bits 16-31 instead.
    struct settings {
        std::uint32_t flags;

        std::int32_t initial_display_mode() const { return static_cast<std::int32_t>(flags & 0xFF); }
        std::int32_t current_display_mode() const { return static_cast<std::int32_t>((flags >> 8) & 0xFF); }
        void set_initial_display_mode(std::int32_t mode) { flags = (flags & ~0xFFu) | (mode & 0xFF); }
        void set_current_display_mode(std::int32_t mode) {
            flags = (flags & ~0xFF00u) | (static_cast<std::uint32_t>(mode & 0xFF) << 8);
        }
        void set_flag_bit(bool on) { flags = on ? (flags | 0x10000u) : (flags & ~0x10000u); }
        void set_large(bool large) { set_flag_bit(large); }
        void set_dirty(bool dirty) { set_flag_bit(dirty); }
        bool flag_bit() const { return (flags >> 16) & 1; }
        void set_high_word(std::uint16_t word) { flags = (flags & 0xFFFF) | (static_cast<std::uint32_t>(word) << 16); }
    };

    std::uint32_t uid;
    settings settings_;
    std::uint32_t heap;
    std::uint32_t pile;
    std::int32_t byte_width;
    loader::sbm_header header;
    std::uint32_t spare1;
    std::int32_t data_offset;
    std::int32_t compressed_in_ram;
    std::uint8_t offset_from_me;
    std::uint8_t padding[3];

    // The current display mode, or the initial one when no current one is set.
    std::int32_t display_mode() const;
    // The header's compression, less 50 for the 51/52 form of the oldest layouts.
    std::uint32_t compression_type() const;
    std::uint32_t data_size() const { return header.bitmap_size - header.header_len; }

    // Fills a zeroed record. The data offset is taken from `base`, less the `header_bytes`
    // that precede the data (which are zeroed); with `white_fill` the data becomes white.
    void construct(const loader::sbm_header &info, std::int32_t mode, std::uint8_t *data, const std::uint8_t *base,
        bool set_current_mode, bool white_fill, std::uint32_t header_bytes);
    // The layout level's adjustments after construct.
    void post_construct(fbs_server &serv);

    // Where data_offset points: into the large chunk for large data of a server record, else
    // relative to the record itself.
    std::uint8_t *raw_data_pointer(const fbs_server &serv);
    // The first pixel: past the large chunk's header bytes for large data.
    std::uint8_t *data_pointer(const fbs_server &serv);
};

static_assert(sizeof(bitwise_bitmap) == 76);
static_assert(offsetof(bitwise_bitmap, settings_) == 4);
static_assert(offsetof(bitwise_bitmap, heap) == 8);
static_assert(offsetof(bitwise_bitmap, pile) == 12);
static_assert(offsetof(bitwise_bitmap, byte_width) == 16);
static_assert(offsetof(bitwise_bitmap, header) == 20);
static_assert(offsetof(bitwise_bitmap, spare1) == 60);
static_assert(offsetof(bitwise_bitmap, data_offset) == 64);
static_assert(offsetof(bitwise_bitmap, compressed_in_ram) == 68);
static_assert(offsetof(bitwise_bitmap, offset_from_me) == 72);

} // namespace ulmaro::epoc
