#pragma once

// Host-side helpers over decoded bitmap pixels (32-bit, bytes red, green, blue, alpha).

#include <cstdint>
#include <string>

#include "common/epocver.h"

namespace ulmaro::epoc {

// Writes the alpha byte of width × height destination pixels from the mask pixels: by the
// mask's luminance, its inverse, its first byte or its inverted fourth byte, as the mask mode
// and the alpha source ask.
void merge_mask_into_alpha(std::uint8_t *dest, const std::uint8_t *mask, std::int32_t width, std::int32_t height,
    std::int32_t mask_mode, std::int32_t alpha_source);

struct bitwise_bitmap;

// Writes an uncompressed 8-bit grey, 256-colour or 64K-colour bitmap as a 24-bit BMP file, rows
// read from `base` + the record's data offset, 256 colours through the OS version's built-in
// palette; false (and no file) for any other bitmap or when the file cannot be written.
bool save_bitmap_as_bmp(const std::string &host_path, const bitwise_bitmap *record, const std::uint8_t *base,
    epocver version);

} // namespace ulmaro::epoc
