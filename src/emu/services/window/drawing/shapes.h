#pragma once

// The shape opcodes of a graphics context (lines, points, rectangles, polylines, polygons,
// ellipses, clears) and the two rasterisers they share: a scanline polygon fill and a thick-pen
// polyline stroker. Filled shapes and thick outlines become rows of one-pixel-high fill_rect
// commands; thin outlines stay vector commands.

#include "services/window/drawing/gdi_store.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ulmaro::epoc {

// What the shapes need of the graphics context that draws them.
class shape_context {
public:
    virtual ~shape_context() = default;

    virtual vec2 origin() const = 0;
    virtual vec2 pen_size() const = 0;
    virtual std::uint32_t pen_style() const = 0;
    // The target window's size.
    virtual vec2 target_size() const = 0;
    // The part of the target window, in window coordinates, whose pixels can ever be shown:
    // fills and thick outlines leave every row and column outside it out.
    virtual rect raster_area() const = 0;
    // The stored pen and brush colour words, expanded.
    virtual gdi_colour pen_colour() const = 0;
    virtual gdi_colour brush_colour() const = 0;
    // Whether the display mode of the window's screen has alpha.
    virtual bool screen_has_alpha() const = 0;
    // The screen's flags word.
    virtual std::uint32_t screen_flags() const = 0;

    virtual bool prepare_pen(gdi_colour &colour, std::uint8_t &style) = 0;
    virtual bool prepare_brush(gdi_colour &colour) = 0;
    // True when the caller must use xor_rect; may change the colour.
    virtual bool apply_draw_mode(gdi_colour &colour) = 0;
    virtual bool prepare_fill(const rect &box, gdi_store_command &out) = 0;
    // Adds the origin and hands the command to the canvas.
    virtual void submit_command(gdi_store_command &command) = 0;
};

// Screen flag: the brush keeps its alpha even when the screen has none.
inline constexpr std::uint32_t screen_flag_keep_brush_alpha = 0x40;

// Spans [start, end) of rows, collected from several fills before they are emitted; kept flat
// and ordered by row only when read.
struct span {
    std::int32_t y;
    std::int32_t start;
    std::int32_t end;
    constexpr bool operator==(const span &) const = default;
};
struct span_map {
    std::vector<span> spans;
};

// Fills the polygon (context coordinates) within the raster area: fill_rect rows in the colour,
// or, with a span map, spans added to it. winding: the non-zero rule, else even-odd.
void fill_polygon(shape_context &context, const vec2 *points, std::size_t count, bool winding,
    const gdi_colour &colour, span_map *spans);
// Draws the open polyline through the points with the pen.
void stroke_points(shape_context &context, const vec2 *points, std::size_t count);

// The opcode handlers: each takes the record's payload and answers the completion code.
namespace shapes {
std::int32_t draw_line(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t plot(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t draw_rect(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t draw_polyline(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t draw_polyline_continued(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t draw_polygon(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t draw_ellipse(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t clear_rect(shape_context &context, std::span<const std::uint8_t> payload);
std::int32_t clear(shape_context &context);

// The polygon the ellipse of the box is drawn as, point 0 repeated at the end.
std::vector<vec2> ellipse_points(const rect &box);
} // namespace shapes

} // namespace ulmaro::epoc
