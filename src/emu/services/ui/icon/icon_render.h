#pragma once

// How the icon server turns a request into pixels: the icon file is looked for by name, read as
// an icon container (vector icons, drawn by librsvg at the output size) or else as a
// multi-bitmap file (decoded by the font and bitmap server and scaled by nearest neighbour), and
// the straight red, green, blue, alpha pixels are packed into the two bitmaps' own layouts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/path.h"
#include "loader/svg_cost.h"

namespace ulmaro {
class fbs_server;
class io_system;
class file;
} // namespace ulmaro

namespace ulmaro::service {

// The largest side of an icon, asked for or read from a file.
inline constexpr std::int32_t icon_max_side = 4096;

struct icon_size {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const icon_size &) const = default;
};

// The pixels of one icon: width × height, four bytes each in the order red, green, blue, alpha
// with straight alpha. Not rendered: no pixels, and the size is the one asked for (1 for a side
// not asked for).
struct icon_image {
    icon_size size;
    std::vector<std::uint8_t> rgba;
    bool rendered = false;
};

// A side counts as asked for from 1 to 4096.
bool icon_side_given(std::int32_t side);
// The output size for an icon of the natural size, by the sides asked for; each side ends
// between 1 and 4096.
icon_size icon_output_size(icon_size natural, std::int32_t width, std::int32_t height);

// Opens the path; a bare file name (no drive, no folder) is looked for in \resource\apps\ and
// then \resource\ of every drive from Z: down to A:.
std::unique_ptr<file> open_icon_file(io_system &io, const common::guest_path &path);

// Reads and renders entry `index` of the icon file for the sides asked for (0 or out of range
// for a side not asked for). Any failure to find or read it gives an image that is not rendered.
icon_image render_icon(io_system *io, fbs_server *fbs, const std::u16string &name, std::int32_t index,
    std::int32_t width, std::int32_t height);

// A vector icon as it is to be drawn: the document as read for its cost, its natural size (the
// document's intrinsic size in pixels, else the hint's), the output size for the sides asked
// for, and whether its load and draw there fit the budget.
struct svg_icon_layout {
    loader::svg_document document;
    icon_size natural;
    icon_size output;
    bool within_budget = false;

    // Where the document is drawn: a viewport of its natural size stretched to the output.
    loader::svg_view view() const;
};

// Lays the SVG text out; null when it cannot be read or its load alone is past the budget.
std::unique_ptr<svg_icon_layout> lay_out_svg_icon(const std::string &svg, icon_size hint, std::int32_t width,
    std::int32_t height);

// Draws a layout at its output size, whatever its cost; not rendered when librsvg cannot load or
// draw it.
icon_image draw_svg_icon(const svg_icon_layout &layout);

// The vector step alone, on SVG text: laid out, and drawn when it fits the budget. Not rendered
// when it cannot be read, does not fit, or librsvg cannot load or draw it.
icon_image render_svg_icon(const std::string &svg, icon_size hint, std::int32_t width, std::int32_t height);

// Output pixel (x, y) takes source pixel (x × sw / dw, y × sh / dh).
std::vector<std::uint8_t> resample_nearest(const std::vector<std::uint8_t> &rgba, icon_size from, icon_size to);

// Packs the image into a colour bitmap's rows of `bpp` bits (16, 24 or 32, alpha kept only when
// the bitmap's mode has alpha; other depths are left as they are).
void pack_icon_colour(const icon_image &image, std::uint8_t *data, std::uint32_t byte_width, std::uint32_t bpp,
    bool alpha);
// Packs the image's alpha into a mask bitmap's rows: 1 bit per pixel (set from alpha 128 on,
// the rows cleared first) or 8 bits; other depths are left as they are.
void pack_icon_mask(const icon_image &image, std::uint8_t *data, std::uint32_t byte_width, std::uint32_t bpp);

} // namespace ulmaro::service
