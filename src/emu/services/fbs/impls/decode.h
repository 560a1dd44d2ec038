#pragma once

// Host-side helpers over decoded bitmap pixels (32-bit, bytes red, green, blue, alpha).

#include <cstdint>

namespace ulmaro::epoc {

// Writes the alpha byte of width × height destination pixels from the mask pixels: by the
// mask's luminance, its inverse, its first byte or its inverted fourth byte, as the mask mode
// and the alpha source ask.
void merge_mask_into_alpha(std::uint8_t *dest, const std::uint8_t *mask, std::int32_t width, std::int32_t height,
    std::int32_t mask_mode, std::int32_t alpha_source);

} // namespace ulmaro::epoc
