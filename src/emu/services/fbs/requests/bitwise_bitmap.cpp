#include "services/fbs/requests/bitwise_bitmap.h"

#include <cstring>

#include "services/fbs/fbs_server.h"
#include "services/window/display_mode.h"

namespace ulmaro::epoc {

std::uint32_t get_bitmap_color_from_display_mode(std::int32_t mode) {
    if (mode < color16) {
        return 0;
    }
    if (mode == color16map) {
        return 3;
    }
    return mode == color16ma ? 2 : 1;
}

std::int32_t bitwise_bitmap::display_mode() const {
    const std::int32_t current = settings_.current_display_mode();
    return current ? current : settings_.initial_display_mode();
}

std::uint32_t bitwise_bitmap::compression_type() const {
    return header.compression >= 50 ? header.compression - 50 : header.compression;
}

void bitwise_bitmap::construct(const loader::sbm_header &info, std::int32_t mode, std::uint8_t *data,
    const std::uint8_t *base, bool set_current_mode, bool white_fill, std::uint32_t header_bytes) {
    uid = bitwise_bitmap_uid;
    heap = bitmap_heap_marker;
    pile = bitmap_pile_marker;
    byte_width = 0;
    header = info;
    spare1 = 0;
    compressed_in_ram = info.compression != 0 ? 1 : 0;
    offset_from_me = 0;
    if (data) {
        // The guest adds the offset to a 32-bit base, so it is kept in 32 bits.
        data_offset = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data) - reinterpret_cast<std::uintptr_t>(base)) -
            header_bytes);
        std::memset(data - header_bytes, 0, header_bytes);
    } else {
        data_offset = 0;
    }
    settings_.set_initial_display_mode(mode);
    if (set_current_mode) {
        settings_.set_current_display_mode(mode);
    }
    byte_width = static_cast<std::int32_t>(get_byte_width(header.size_pixels_x, header.bit_per_pixels));
    if (white_fill && data_offset != 0 && header.bitmap_size > 40) {
        const std::uint32_t n = header.bitmap_size - 40;
        if (mode == color4k) {
            for (std::uint32_t i = 0; i + 1 < n; i += 2) {
                data[i] = 0xFF;
                data[i + 1] = 0x0F;
            }
            if (n & 1) {
                data[n - 1] = 0xFF;
            }
        } else {
            std::memset(data, 0xFF, n);
        }
    }
}

void bitwise_bitmap::post_construct(fbs_server &serv) {
    switch (serv.legacy_level()) {
    case 4:
    case 5:
        if (header.compression == 1 || header.compression == 2) {
            header.compression += 50;
        }
        break;
    case 1:
        settings_.set_large(offset_from_me == 0);
        break;
    case 2: {
        const std::uint64_t rounded = (std::uint64_t{data_size()} + 3) & ~std::uint64_t{3};
        settings_.set_large(header.compression == 0 || rounded > 0xFFF);
        compressed_in_ram = header.compression != 0 ? 1 : 0;
        break;
    }
    case 3:
        settings_.set_high_word(static_cast<std::uint16_t>(header.size_pixels_x & 0xFFFF));
        break;
    default:
        break;
    }
}

std::uint8_t *bitwise_bitmap::raw_data_pointer(const fbs_server &serv) {
    const bool server_record = heap != 0 && pile != 0;
    if (server_record && serv.is_large_bitmap(static_cast<std::uint64_t>(header.bitmap_size) - 40) &&
        serv.large_chunk_base) {
        return serv.large_chunk_base + static_cast<std::int64_t>(data_offset);
    }
    return reinterpret_cast<std::uint8_t *>(this) + static_cast<std::int64_t>(data_offset);
}

std::uint8_t *bitwise_bitmap::data_pointer(const fbs_server &serv) {
    std::uint8_t *raw = raw_data_pointer(serv);
    if (uid == bitwise_bitmap_uid && serv.large_chunk_base &&
        raw == serv.large_chunk_base + static_cast<std::int64_t>(data_offset)) {
        return raw + serv.large_data_header_size;
    }
    return raw;
}

} // namespace ulmaro::epoc
