// Extended bitmaps carry NVG vector data in place of pixels. A duplicate request renders one
// into its own data area, in its own display mode, and makes it an ordinary bitmap.

#include <cstring>
#include <vector>

#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitmap.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/nvg_render.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

constexpr std::uint64_t raster_limit = 4194304;

// The fields of the vector header at the start of the data area.
constexpr std::uint32_t header_size_offset = 3;
constexpr std::uint32_t flags_offset = 11;
constexpr std::uint32_t fill_colour_offset = 16;
constexpr std::uint32_t vector_header_bytes = 20;
constexpr std::uint8_t fill_unused_flag = 0x20;

} // namespace

bool fbs_server::rasterize_nvg_bitmap(fbsbitmap *bmp) {
    if (!bmp || !bmp->bitmap || bmp->bitmap->uid != epoc::extended_bitmap_uid) {
        return false;
    }
    epoc::bitwise_bitmap *record = bmp->bitmap;
    // The record lies in a chunk the guest writes: where the vector data is, how much of it
    // there is and how the rows are laid out come from the server's own copy. Only data the
    // server allocated is ever written (a record in ROM is not).
    const epoc::fbs_bitmap_layout &layout = bmp->layout;
    std::uint8_t *data = bmp->serv && !layout.compressed ? layout.data : nullptr;
    if (!data) {
        return false;
    }
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    const std::int32_t mode = layout.display_mode;
    const std::uint32_t bpp = layout.bits_per_pixel;
    if (width <= 0 || height <= 0 || (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) ||
        epoc::get_bpp_from_display_mode(mode) != bpp) {
        return false;
    }
    const std::uint64_t byte_width = layout.byte_width;
    const std::uint64_t raster = byte_width * static_cast<std::uint32_t>(height);
    // The vector data is as long as the record says, which must lie inside the block.
    const std::uint64_t data_size =
        record->header.bitmap_size >= record->header.header_len ? record->data_size() : 0;
    const std::uint64_t leading = bmp->block.large ? large_data_header_size : 0;
    if (raster == 0 || raster > raster_limit || raster > data_size || data_size > layout.capacity ||
        raster + leading > layout.capacity ||
        data_size < vector_header_bytes || byte_width < epoc::get_byte_width(layout.width, bpp)) {
        return false;
    }

    const std::uint32_t header_size = data[header_size_offset];
    const std::uint8_t flags = data[flags_offset];
    std::uint32_t fill = 0;
    std::memcpy(&fill, data + fill_colour_offset, 4);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> image;
    if (!(flags & fill_unused_flag) && (fill & 0xFFFFFF)) {
        image.resize(pixels * 4);
        for (std::size_t i = 0; i < pixels; i++) {
            image[i * 4] = static_cast<std::uint8_t>(fill >> 16);
            image[i * 4 + 1] = static_cast<std::uint8_t>(fill >> 8);
            image[i * 4 + 2] = static_cast<std::uint8_t>(fill);
            image[i * 4 + 3] = 0xFF;
        }
    } else {
        const std::uint64_t vector_size = header_size < data_size ? data_size - header_size : 0;
        if (vector_size == 0 ||
            !epoc::render_nvg(data + header_size, vector_size, width, height, flags >> 6, image)) {
            return false;
        }
    }

    std::uint8_t *out = data + leading;
    std::memset(data, 0, static_cast<std::size_t>(leading));
    std::memset(out, 0, static_cast<std::size_t>(raster));
    const bool grey = mode < epoc::color16;
    const bool alpha = epoc::is_display_mode_alpha(mode);
    for (std::int32_t y = 0; y < height; y++) {
        std::uint8_t *row = out + byte_width * static_cast<std::uint32_t>(y);
        const std::uint8_t *src = image.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::int32_t x = 0; x < width; x++, src += 4) {
            switch (bpp) {
            case 8:
                row[x] = grey ? src[3] : src[0];
                break;
            case 16: {
                const auto value =
                    static_cast<std::uint16_t>(((src[0] >> 3) << 11) | ((src[1] >> 2) << 5) | (src[2] >> 3));
                row[x * 2] = static_cast<std::uint8_t>(value);
                row[x * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
                break;
            }
            case 24:
                row[x * 3] = src[2];
                row[x * 3 + 1] = src[1];
                row[x * 3 + 2] = src[0];
                break;
            default:
                row[x * 4] = src[2];
                row[x * 4 + 1] = src[1];
                row[x * 4 + 2] = src[0];
                row[x * 4 + 3] = alpha ? src[3] : 0xFF;
                break;
            }
        }
    }
    record->header.compression = 0;
    record->header.bitmap_size = static_cast<std::uint32_t>(raster + record->header.header_len);
    record->compressed_in_ram = 0;
    record->byte_width = static_cast<std::int32_t>(byte_width);
    record->uid = epoc::bitwise_bitmap_uid;
    return true;
}

} // namespace ulmaro
