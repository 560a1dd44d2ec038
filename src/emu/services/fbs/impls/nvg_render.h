#pragma once

// The one render of NVG vector data: converted to SVG text, drawn by librsvg into a cairo
// image, and turned from cairo's premultiplied colour into straight bytes red, green, blue,
// alpha. The font and bitmap server renders extended bitmaps with it and the window server's
// bitmap cache its vector icons.

#include <cstdint>
#include <vector>

namespace ulmaro::epoc {

// Renders `size` bytes of NVG data into width × height pixels over a transparent image; the
// aspect mode (0-3) is the converter's. False, with `rgba` empty, when the sizes are not
// positive or the data cannot be converted or drawn.
bool render_nvg(const std::uint8_t *nvg, std::uint64_t size, std::int32_t width, std::int32_t height,
    std::uint32_t aspect_mode, std::vector<std::uint8_t> &rgba);

} // namespace ulmaro::epoc
