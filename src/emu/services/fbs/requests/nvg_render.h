#pragma once

// The one render of NVG vector data: converted to SVG text, drawn by librsvg into a cairo
// image, and turned from cairo's premultiplied colour into straight bytes red, green, blue,
// alpha. The font and bitmap server renders extended bitmaps with it and the window server's
// bitmap cache its vector icons.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::loader {
class svg_document;
struct svg_view;
} // namespace ulmaro::loader

namespace ulmaro::epoc {

// SVG text as librsvg is to be given it: read for its cost, and false (with one log line) when
// it cannot be read or its load alone would cost past the budget. Only the document's text()
// goes to the renderer.
bool read_bounded_svg(loader::svg_document &document, const std::string &svg);

// Whether the document's draw in the view stays within the budget; one log line says why not.
bool svg_draw_within_budget(const loader::svg_document &document, const loader::svg_view &view);

// Renders `size` bytes of NVG data into width × height pixels over a transparent image; the
// aspect mode (0-3) is the converter's. False, with `rgba` empty, when the sizes are not
// positive or the data cannot be converted or drawn, or its draw would cost past the budget.
bool render_nvg(const std::uint8_t *nvg, std::uint64_t size, std::int32_t width, std::int32_t height,
    std::uint32_t aspect_mode, std::vector<std::uint8_t> &rgba);

// Turns cairo's native premultiplied words 0xAARRGGBB into straight bytes red, green, blue,
// alpha; `out` may be `native` itself.
void cairo_argb_to_rgba(const std::uint8_t *native, std::size_t pixels, std::uint8_t *out);

} // namespace ulmaro::epoc
