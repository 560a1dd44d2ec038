#pragma once

// The one render of NVG vector data: converted to SVG text, drawn by librsvg into a cairo
// image, and turned from cairo's premultiplied colour into straight bytes red, green, blue,
// alpha. The font and bitmap server renders extended bitmaps with it and the window server's
// bitmap cache its vector icons.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::epoc {

// Renders `size` bytes of NVG data into width × height pixels over a transparent image; the
// aspect mode (0-3) is the converter's. False, with `rgba` empty, when the sizes are not
// positive or the data cannot be converted or drawn.
bool render_nvg(const std::uint8_t *nvg, std::uint64_t size, std::int32_t width, std::int32_t height,
    std::uint32_t aspect_mode, std::vector<std::uint8_t> &rgba);

// Turns cairo's native premultiplied words 0xAARRGGBB into straight bytes red, green, blue,
// alpha; `out` may be `native` itself.
void cairo_argb_to_rgba(const std::uint8_t *native, std::size_t pixels, std::uint8_t *out);

} // namespace ulmaro::epoc
