#pragma once

// Pixels read back from a driver bitmap into a guest bitmap. The driver answers in its own
// layout (four bytes R, G, B, A per pixel at 8, 24 and 32 bits, 5-6-5 or 4-4-4-4 words at 16
// and 12 bits), which is wider than the guest's rows at 8 and 24 bits and orders colours the
// other way at 24 and 32: the read goes into a buffer of the driver's layout, and rows are then
// converted into the guest bitmap within its byte width and height.

#include "common/vecx.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ulmaro::drivers {
class graphics_driver;
}

namespace ulmaro::epoc {

// Bytes the driver writes for a read of that size at that depth; 0 for a depth it cannot read.
std::size_t driver_read_size(vec2 size, std::uint32_t bits_per_pixel);

// A guest bitmap's pixels as the destination of a read.
struct guest_pixels {
    std::uint8_t *data = nullptr;
    std::int32_t width = 0;
    std::int32_t byte_width = 0;
    std::int32_t height = 0;
    std::int32_t display_mode = 0;
    // The colours of a 256-colour bitmap; pixels take the nearest entry.
    std::span<const std::uint32_t> palette;
};

// Converts the driver's rows of a read of `size` into the guest bitmap, never writing past its
// width or byte width on a row or past its height.
void copy_read_back(const std::uint8_t *driver_pixels, vec2 size, std::uint32_t bits_per_pixel,
    const guest_pixels &dest);

// Reads the driver bitmap's top-left area of `size` into the guest bitmap at that depth; false
// when the driver could not read it (the guest bitmap is then unchanged).
bool read_back_bitmap(drivers::graphics_driver *driver, std::uint64_t bitmap, vec2 size,
    std::uint32_t bits_per_pixel, const guest_pixels &dest);

} // namespace ulmaro::epoc
