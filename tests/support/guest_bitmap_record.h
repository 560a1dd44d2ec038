#pragma once

// Hand-made guest bitmap records for the window server's drawing tests: the 76-byte record
// with its pixel data right after it, as the font and bitmap server lays them out.

#include "services/window/bitmap_cache.h"
#include "services/window/display_mode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ulmaro::test {

struct bitmap_spec {
    std::int32_t width = 4;
    std::int32_t height = 4;
    std::uint32_t mode = 12;
    std::uint32_t bpp = 32;
    std::int32_t byte_width = 0; // 0: the guest's rows for the width and depth
    std::uint32_t compression = 0;
    std::uint32_t uid = epoc::bitmap_record::uid_bitmap;
};

inline std::int32_t guest_byte_width(std::int32_t width, std::uint32_t bpp) {
    return static_cast<std::int32_t>(epoc::get_byte_width(static_cast<std::uint32_t>(width), bpp));
}

inline std::int32_t byte_width_of(const bitmap_spec &s) {
    return s.byte_width ? s.byte_width : guest_byte_width(s.width, s.bpp);
}

template <typename T> void put_field(std::uint8_t *record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof(T));
}

// Writes the record and then its data at the address (room for 76 + data bytes); both display
// mode fields hold the spec's mode.
inline void write_bitmap_record(std::uint8_t *record, const bitmap_spec &s, const std::vector<std::uint8_t> &data) {
    namespace rec = epoc::bitmap_record;
    std::memset(record, 0, rec::size);
    put_field(record, rec::uid_offset, s.uid);
    put_field(record, rec::settings_offset, s.mode | (s.mode << 8));
    put_field(record, rec::byte_width_offset, byte_width_of(s));
    put_field(record, rec::bitmap_size_offset, static_cast<std::uint32_t>(40 + data.size()));
    put_field(record, rec::header_size_offset, 40u);
    put_field(record, rec::width_offset, s.width);
    put_field(record, rec::height_offset, s.height);
    put_field(record, rec::bits_per_pixel_offset, s.bpp);
    put_field(record, rec::compression_offset, s.compression);
    put_field(record, rec::data_offset_offset, static_cast<std::int32_t>(rec::size));
    if (!data.empty()) {
        std::memcpy(record + rec::size, data.data(), data.size());
    }
}

// Records with their data in host memory, for a cache without a server (which checks no chunk).
struct bitmap_record_store {
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;

    std::uint8_t *make(const bitmap_spec &s, const std::vector<std::uint8_t> &data) {
        blocks.push_back(std::make_unique<std::uint8_t[]>(epoc::bitmap_record::size + data.size()));
        write_bitmap_record(blocks.back().get(), s, data);
        return blocks.back().get();
    }
    // Rows of the spec's byte width, every byte the fill value.
    std::uint8_t *make_plain(const bitmap_spec &s, std::uint8_t fill) {
        return make(s, std::vector<std::uint8_t>(static_cast<std::size_t>(byte_width_of(s)) * s.height, fill));
    }
};

} // namespace ulmaro::test
