// Writing an uncompressed shared bitmap as a Windows BMP file, for looking at guest bitmaps on
// the host: 8-bit grey, 256-colour and 64K-colour bitmaps become 24-bit rows.

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/palette.h"
#include "services/window/display_mode.h"

namespace ulmaro::epoc {

namespace {

// Appends the value's bytes as the host holds them, which gives the little-endian fields of a BMP
// on a little-endian host. Callers name T explicitly because it fixes the field's width: 0x4D42 as
// 16 bits comes out as the letters "BM".
template <typename T>
void put(std::vector<std::uint8_t> &out, T value) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

} // namespace

// The pixels are read at `base` plus the record's data_offset, so `base` must be the address that
// offset counts from. Each refusal comes before the file is opened, so a bitmap that can't be
// written leaves an existing file at the path untouched.
bool save_bitmap_as_bmp(const std::string &host_path, const bitwise_bitmap *record, const std::uint8_t *base,
    epocver version) {
    if (!record || record->header.compression != 0) {
        return false;
    }
    const std::uint32_t bpp = record->header.bit_per_pixels;
    const std::int32_t mode = record->settings_.current_display_mode();
    // Only these have rows this writer knows how to lay out; other depths write no file rather
    // than a file of headers without rows.
    if (!((bpp == 8 || bpp == 16) && (mode == gray256 || mode == color256 || mode == color64k))) {
        return false;
    }
    const std::uint32_t width = record->header.size_pixels_x;
    const std::uint32_t height = record->header.size_pixels_y;
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    // The 64-bit arithmetic keeps a large width from wrapping.
    const std::uint64_t row_bytes = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
    const std::uint64_t image_size = width && height ? row_bytes * height : 0;
    // The file header holds the total size in 32 bits, and the 54 bytes of headers count towards
    // it.
    if (image_size + 54 > 0xFFFFFFFFull) {
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(host_path.c_str(), "wb"), std::fclose);
    if (!file) {
        return false;
    }
    std::vector<std::uint8_t> out;
    put<std::uint16_t>(out, 0x4D42);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(54 + image_size));
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 54);
    put<std::uint32_t>(out, 40);
    put<std::int32_t>(out, static_cast<std::int32_t>(width));
    // A negative height marks the rows as stored top to bottom, so the loop below can append them
    // in the bitmap's own order.
    put<std::int32_t>(out, -static_cast<std::int32_t>(height));
    put<std::uint16_t>(out, 1);
    put<std::uint16_t>(out, 24);
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(image_size));
    put<std::uint32_t>(out, record->header.size_twips_x);
    put<std::uint32_t>(out, record->header.size_twips_y);
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 0);

    const std::span<const std::uint32_t, 256> palette = builtin_palette(version);
    // Source rows are stepped by the width rounded for the bitmap's depth, which differs from the
    // 24-bit row size of the output.
    const std::uint64_t stride = get_byte_width(width, bpp);
    const std::uint8_t *rows = base + record->data_offset;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(row_bytes));
    for (std::uint32_t y = 0; y < height && width; y++) {
        std::fill(line.begin(), line.end(), 0);
        const std::uint8_t *src = rows + stride * y;
        for (std::uint32_t x = 0; x < width; x++) {
            std::uint8_t *px = line.data() + 3 * x;
            if (mode == color256) {
                const std::uint32_t entry = palette[src[x]];
                // BMP pixels are stored blue, green, red, so the palette entry's bits 16 to 23 go
                // first and its low byte last.
                px[0] = static_cast<std::uint8_t>(entry >> 16);
                px[1] = static_cast<std::uint8_t>(entry >> 8);
                px[2] = static_cast<std::uint8_t>(entry);
            } else if (mode == color64k) {
                const std::uint16_t word = static_cast<std::uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
                const std::uint8_t r5 = (word >> 11) & 0x1F;
                const std::uint8_t g6 = (word >> 5) & 0x3F;
                const std::uint8_t b5 = word & 0x1F;
                // The top bits are repeated in the low ones so that the full range is reached: 31
                // becomes 248 | 7 = 255, where a plain shift would stop at 248.
                px[0] = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
                px[1] = static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4));
                px[2] = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
            } else {
                px[0] = px[1] = px[2] = src[x];
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return std::fwrite(out.data(), 1, out.size(), file.get()) == out.size();
}

} // namespace ulmaro::epoc
