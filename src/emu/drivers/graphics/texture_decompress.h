#pragma once

// Software decoders for the compressed texture formats a host may lack: ETC2 RGB8 (which
// decodes ETC1 data alike) and PVRTC version 1 at 4 and 2 bits per pixel. Plain functions over
// memory; short data is refused.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::drivers {

// Bytes of ETC2 RGB8 data for an image: 8 per started 4x4 block.
std::size_t etc2_rgb8_data_size(std::uint32_t width, std::uint32_t height);

// Decodes an ETC2 RGB8 image into width x height RGB bytes, rows from the top. Blocks that reach
// past the right or bottom edge are decoded too, keeping the pixels inside the image. False,
// with a log line and the output left empty, when the data is shorter than the image needs.
bool decode_etc2_rgb8_image(std::vector<std::uint8_t> &output, const std::uint8_t *data, std::size_t data_size,
    std::uint32_t width, std::uint32_t height);

// Decodes one block (two big-endian words, the high one first) into the pixels of the 4x4 block
// at (x, y) of an RGB image that lie inside it.
void decode_etc2_block(std::uint32_t high, std::uint32_t low, std::uint8_t *image, std::uint32_t width,
    std::uint32_t height, std::uint32_t x, std::uint32_t y);

// Bytes of PVRTC data for an image: the padded image (width at least 8 at 4 bits per pixel or 16
// at 2, height at least 8) at 4 or 2 bits per pixel.
std::size_t pvrtc_data_size(bool is_2bpp, std::uint32_t width, std::uint32_t height);

// Decodes a PVRTC image into the output of width x height RGBA bytes, rows from the top. Returns
// the size of the compressed data it read, or 0, with a log line and nothing written, when the
// data is shorter than that.
std::size_t decode_pvrtc_image(const std::uint8_t *data, std::size_t data_size, bool is_2bpp, std::uint32_t width,
    std::uint32_t height, std::uint8_t *output);

} // namespace ulmaro::drivers
