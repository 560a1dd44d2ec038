#pragma once

// Guest image decoding (0xb0, 0xb1): an encoded JPEG, PNG, BMP or GIF image in the guest's
// memory gives its dimensions, or its pixels written into a guest buffer in one of three
// layouts. No state is kept between calls. The data and the output buffer are guest ranges
// that must lie whole in the caller's memory (readable and writable), else -6.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/guest_span.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

// What 0xb0 fills: width, height and the colour components the file carries.
struct image_decode_info {
    std::int32_t width;
    std::int32_t height;
    std::int32_t components;
};
static_assert(sizeof(image_decode_info) == 12);

enum class image_pixel_format : std::uint32_t {
    bgra8888 = 0,
    rgba8888 = 1,
    rgb888 = 2,
};

// The two calls over host memory: the image's record, or its pixels written into `out` of
// `out_size` bytes; the results are the calls' own but for unmapped ranges.
int image_info(const std::uint8_t *data, std::uint32_t size, image_decode_info &out);
int image_decode(const std::uint8_t *data, std::uint32_t size, std::uint8_t *out, std::uint32_t out_size,
    std::uint32_t stride, std::uint32_t format);

// 0, -6 (null or unwritable record, empty or unmapped data) or -5 (not an image the readers know).
int eimage_get_info(system *sys, std::uint32_t number, ptr<const std::uint8_t> data, std::uint32_t size,
    guest_span<image_decode_info> out);
// 0, -6 (empty or unmapped ranges, a stride shorter than a row), -5 (format above 2), -9 (an
// output smaller than the rows need) or -20 (the data does not decode). Row r starts at
// r x stride; the bytes between rows are left alone.
int eimage_decode(system *sys, std::uint32_t number, ptr<const std::uint8_t> data, std::uint32_t size,
    ptr<std::uint8_t> output, std::uint32_t output_size, std::uint32_t stride, std::uint32_t format);

}  // namespace ulmaro::dispatch
