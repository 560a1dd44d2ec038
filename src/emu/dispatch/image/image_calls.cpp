/*
 * Turns an encoded picture in guest memory into its dimensions or its pixels. The two eimage calls
 * check the guest's arguments and resolve its ranges, then hand them to image_info and
 * image_decode, which work on host pointers alone. A decode goes on only when the size in the
 * header fits the pixel limit, the stride and the output. stb_image then decodes into memory of
 * its own and the rows are converted into the output last, so a refused picture writes no pixels.
 */
#include "dispatch/image/image_calls.h"

#include <cstring>
#include <memory>
#include <vector>

#include <stb/stb_image.h>

#include "common/log.h"
#include "cpu/arm_interface.h"
#include "dispatch/guest_call.h"
#include "loader/image_limits.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr int error_none = 0;
constexpr int error_no_memory = -4;
constexpr int error_not_supported = -5;
constexpr int error_argument = -6;
constexpr int error_overflow = -9;
constexpr int error_corrupt = -20;
// The most pixels a decode takes on: 4096 x 4096, more than any phone screen or camera of the
// time, and 64 MiB of decoded picture.
constexpr std::uint64_t max_decoded_pixels = 4096ull * 4096ull;

struct stbi_deleter {
    void operator()(stbi_uc *pixels) const { stbi_image_free(pixels); }
};

// Writes one row of RGBA pixels in the layout.
void convert_row(const std::uint8_t *rgba, std::uint8_t *out, std::uint32_t width, image_pixel_format format) {
    switch (format) {
    case image_pixel_format::rgba8888:
        std::memcpy(out, rgba, std::size_t{width} * 4);
        break;
    case image_pixel_format::rgb888:
        for (std::uint32_t x = 0; x < width; x++) {
            out[0] = rgba[0];
            out[1] = rgba[1];
            out[2] = rgba[2];
            out += 3;
            rgba += 4;
        }
        break;
    case image_pixel_format::bgra8888:
        // The decoder's order is red, green, blue, alpha, so red and blue change places: 10 20 30
        // FF becomes 30 20 10 FF.
        for (std::uint32_t x = 0; x < width; x++) {
            out[0] = rgba[2];
            out[1] = rgba[1];
            out[2] = rgba[0];
            out[3] = rgba[3];
            out += 4;
            rgba += 4;
        }
        break;
    }
}

}  // namespace

int image_info(const std::uint8_t *data, std::uint32_t size, image_decode_info &out) {
    // Filled apart from out, so a refused picture leaves the caller's record as it was.
    image_decode_info found{};
    if (!loader::jpeg_within_bounds(data, size)) {
        return error_not_supported;
    }
    if (!stbi_info_from_memory(data, static_cast<int>(size), &found.width, &found.height, &found.components)) {
        return error_not_supported;
    }
    out = found;
    return error_none;
}

int image_decode(const std::uint8_t *data, std::uint32_t size, std::uint8_t *out, std::uint32_t out_size,
    std::uint32_t stride, std::uint32_t format) {
    std::uint32_t bytes_per_pixel = 0;
    switch (format) {
    case 0:
    case 1:
        bytes_per_pixel = 4;
        break;
    case 2:
        bytes_per_pixel = 3;
        break;
    // Values above 2 stop here: the later cast to image_pixel_format and convert_row's switch,
    // which has no default, count on one of the three layouts.
    default:
        return error_not_supported;
    }
    // The declared size is checked before decoding: the reader allocates the whole picture (a
    // GIF several times over) however little data follows the header. A picture whose header
    // cannot be read has no size to check, and is not decoded.
    int width = 0;
    int height = 0;
    int components = 0;
    if (!loader::jpeg_within_bounds(data, size)) {
        return error_corrupt;
    }
    if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &components)) {
        LOG_ERROR(hle_dispatcher, "Unable to decode a {} byte image (its header: {})", size, stbi_failure_reason());
        return error_corrupt;
    }
    // Widened before multiplying, since 65536 x 65536 would come out as 0 in 32 bits and pass the
    // limit.
    const std::uint64_t declared =
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    if (declared > max_decoded_pixels) {
        LOG_ERROR(hle_dispatcher, "An image of {}x{} pixels is too large to decode", width, height);
        return error_no_memory;
    }
    const std::uint64_t declared_row = std::uint64_t{static_cast<std::uint32_t>(width)} * bytes_per_pixel;
    if (declared_row > stride) {
        return error_argument;
    }
    // The last row needs only its pixels, not a whole stride: 100 x 10 in rgb888 with a stride of
    // 320 needs 9 x 320 + 300 = 3180 bytes. A height of 0 is kept out because height - 1 would
    // wrap.
    if (height > 0 && (std::uint64_t(height) - 1) * stride + declared_row > out_size) {
        return error_overflow;
    }
    if (!loader::png_data_within_declared(data, size) || !loader::gif_data_within_declared(data, size) ||
        !loader::jpeg_decode_within_budget(data, size)) {
        return error_corrupt;
    }
    // Asks for four components whatever the file carries, which convert_row relies on; components
    // still receives the file's own count.
    const std::unique_ptr<stbi_uc, stbi_deleter> pixels(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &components, 4));
    if (!pixels) {
        LOG_ERROR(hle_dispatcher, "Unable to decode a {} byte image ({})", size, stbi_failure_reason());
        return error_corrupt;
    }
    // The size is checked again from what the decoder returned, because the loop below writes by
    // these values and not by the header's.
    const auto w = static_cast<std::uint32_t>(width);
    const std::uint64_t row_bytes = std::uint64_t{w} * bytes_per_pixel;
    if (row_bytes > stride) {
        return error_argument;
    }
    const std::int64_t needed = (std::int64_t{height} - 1) * std::int64_t{stride} + static_cast<std::int64_t>(row_bytes);
    if (std::int64_t{out_size} < needed) {
        return error_overflow;
    }
    const auto layout = static_cast<image_pixel_format>(format);
    // Source rows are packed at w x 4 bytes while output rows start a stride apart; the 64-bit y
    // keeps both products from wrapping.
    for (std::int64_t y = 0; y < height; y++) {
        convert_row(pixels.get() + static_cast<std::size_t>(y) * w * 4, out + static_cast<std::size_t>(y * stride), w,
            layout);
    }
    return error_none;
}

int eimage_get_info(system *sys, std::uint32_t, ptr<const std::uint8_t> data, std::uint32_t size,
    guest_span<image_decode_info> out) {
    // Made without a range error, so a bad range reaches the guest only as the -6 result.
    const guest_call guest(sys);
    if (!out.accessible(1, true) || size == 0 || !data || !guest.has_process()) {
        return error_argument;
    }
    guest_bytes bytes;
    if (!guest.bytes(data.address, size, false, bytes)) {
        return error_argument;
    }
    image_decode_info found{};
    const int result = image_info(bytes.data(), size, found);
    if (result == error_none && !out.write(found)) {
        return error_argument;
    }
    return result;
}

int eimage_decode(system *sys, std::uint32_t, ptr<const std::uint8_t> data, std::uint32_t size,
    ptr<std::uint8_t> output, std::uint32_t output_size, std::uint32_t stride, std::uint32_t format) {
    const guest_call guest(sys);
    if (size == 0 || output_size == 0 || !output || !data || !guest.has_process()) {
        return error_argument;
    }
    // Comes before the ranges are resolved, so an unknown format gives -5 even when a buffer is
    // unmapped.
    if (format > 2) {
        return error_not_supported;
    }
    // The output is decoded in place when its pages are adjacent in host memory, else over a copy
    // of the guest's bytes that goes back only when the decode succeeds, so that the bytes between
    // rows come back as they were.
    guest_bytes pixels;
    guest_bytes bytes;
    if (!guest.bytes(output.address, output_size, true, pixels) || !guest.bytes(data.address, size, false, bytes)) {
        return error_argument;
    }
    // The encoded data is used up before the first output byte is written, so the two guest ranges
    // may overlap.
    const int result = image_decode(bytes.data(), size, pixels.data(), output_size, stride, format);
    if (result == error_none) {
        pixels.commit();
    }
    return result;
}

}  // namespace ulmaro::dispatch
