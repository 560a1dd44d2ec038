/*
 * Turns the payloads of shape requests into stored drawing commands, which leave through the shape
 * context's submit_command. The functions in the shapes namespace decode and check a payload, ask
 * the context for pen or brush, and then either submit one command or pass points to the two
 * shared workers. One worker fills polygons row by row; the other strokes a chain of points and,
 * for wide solid pens, runs the filler over one quad per segment and merges the resulting spans.
 * Points stay in context coordinates throughout, because the context adds its origin on
 * submission. Each request returns a status code, and a shape that has nothing to draw still
 * counts as success.
 */
#include "services/window/client/guest_region.h"
#include "services/window/drawing/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ulmaro::epoc {

namespace {

constexpr std::int32_t status_ok = 0;
// Returned when a payload is too short for its fixed fields, or when its point count is negative
// or exceeds the room left. Empty or negative rectangles are not errors: they draw nothing and
// return status_ok.
constexpr std::int32_t status_argument = -6;

// A rounded coordinate, halfway cases away from zero as lroundf, kept inside the 32-bit range
// however far out the value lies. Coordinates and pen widths of 2^30 and more lose no precision
// in a double as they would in a float.
std::int32_t round_coordinate(double v) {
    // The negated comparison also catches NaN, for which every ordered comparison is false. NaN
    // becomes 0 and the remaining values here become the lowest integer.
    if (!(v > -2147483648.0)) {
        return v != v ? 0 : std::numeric_limits<std::int32_t>::min();
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(std::round(v));
}

// Copies a value out of the payload with memcpy, so the offset needs no alignment. The size is
// compared by subtraction after the offset check, so a large offset cannot wrap around. On failure
// the output is left as it was.
template <typename T> bool read_at(std::span<const std::uint8_t> payload, std::size_t offset, T &out) {
    if (payload.size() < offset || payload.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, payload.data() + offset, sizeof(T));
    return true;
}

// Width and height of a guest rectangle, without 32-bit overflow.
struct extent {
    std::int64_t w, h;
};
extent extent_of(const guest_rect &r) {
    return {std::int64_t{r.right} - r.left, std::int64_t{r.bottom} - r.top};
}

// Does no bounds check of its own: the caller must have compared the count with the payload. A
// count of 0 gives an empty vector without touching the payload.
std::vector<vec2> read_points(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t count) {
    std::vector<vec2> points(count);
    if (count) {
        std::memcpy(points.data(), payload.data() + offset, count * sizeof(vec2));
    }
    return points;
}

// The most points an array at the offset can hold in the payload.
std::int64_t room_for_points(std::span<const std::uint8_t> payload, std::size_t offset) {
    // A trailing partial point is not counted: a 44-byte payload with points from offset 16 has
    // room for 3.
    return payload.size() > offset ? static_cast<std::int64_t>((payload.size() - offset) / sizeof(vec2)) : 0;
}

// One non-horizontal polygon side. The direction is 1 when the side runs towards larger y and -1
// otherwise, which is what the winding rule sums up.
struct edge {
    double x0, y0, x1, y1; // as given, y0 != y1
    double top, bottom;    // min and max y
    std::int32_t direction;
};

struct crossing {
    double x;
    std::int32_t direction;
};

// Submits the pixels from l up to but not including r in one row: l = 3 and r = 7 give a rectangle
// 4 wide and 1 high.
void submit_row(shape_context &context, const gdi_colour &colour, std::int32_t y, std::int32_t l, std::int32_t r) {
    auto command = gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, colour,
        rect{l, y, static_cast<std::int32_t>(std::int64_t{r} - l), 1});
    context.submit_command(command);
}

} // namespace

namespace {

// Buffers of the scanline fill, kept across the fills of one stroke.
struct fill_scratch {
    std::vector<edge> edges;
    std::vector<const edge *> active;
    std::vector<crossing> crossings;
};

// Scanline fill of the polygon, which closes itself from the last point to the first. With a span
// map the rows are collected there and the colour goes unused; without one each span is submitted
// at once. The scratch vectors are cleared before use, so successive calls may share them but
// nested calls may not.
void fill_polygon_with(fill_scratch &scratch, shape_context &context, const vec2 *points, std::size_t count,
    bool winding, const gdi_colour &colour, span_map *spans) {
    if (count <= 2) {
        return;
    }
    std::int64_t min_y = points[0].y;
    std::int64_t max_y = points[0].y;
    for (std::size_t i = 1; i < count; i++) {
        min_y = std::min<std::int64_t>(min_y, points[i].y);
        max_y = std::max<std::int64_t>(max_y, points[i].y);
    }
    // Only the rows and columns of the window that can reach the screen are filled, in context
    // coordinates: a tall window or a huge polygon costs no more than the screen.
    const rect area = context.raster_area();
    const vec2 origin = context.origin();
    // The raster area is in window coordinates, so the origin is subtracted to compare it with the
    // points. An area starting at row 0 with 320 rows and an origin of y = 50 lets context rows
    // -50 to 269 through. The 64-bit sums keep extreme origins from overflowing.
    const std::int64_t window_top = std::int64_t{area.top.y} - origin.y;
    const std::int64_t window_bottom = window_top + std::max(area.size.y, 0);
    const std::int64_t window_left = std::int64_t{area.top.x} - origin.x;
    const std::int64_t window_right = window_left + std::max(area.size.x, 0);
    if (max_y < window_top || min_y > window_bottom) {
        return;
    }
    const std::int64_t y0 = std::max(min_y, window_top);
    const std::int64_t y1 = std::min(max_y, window_bottom);
    if (y0 >= y1 || window_left >= window_right) {
        return;
    }

    // Edges by their top; an edge is active for the sample lines in [top, bottom).
    auto &edges = scratch.edges;
    edges.clear();
    for (std::size_t i = 0; i < count; i++) {
        const vec2 &a = points[i];
        const vec2 &b = points[(i + 1) % count];
        // Horizontal sides never cross a sample line, and the slope division below would divide by
        // zero for them.
        if (a.y == b.y) {
            continue;
        }
        const auto ay = static_cast<double>(a.y);
        const auto by = static_cast<double>(b.y);
        edges.push_back({static_cast<double>(a.x), ay, static_cast<double>(b.x), by, std::min(ay, by),
            std::max(ay, by), a.y < b.y ? 1 : -1});
    }
    // The active list keeps pointers into this vector, so it must be complete and sorted before
    // the row loop starts.
    std::sort(edges.begin(), edges.end(), [](const edge &l, const edge &r) { return l.top < r.top; });

    auto &active = scratch.active;
    auto &crossings = scratch.crossings;
    active.clear();
    std::size_t next_edge = 0;
    for (std::int64_t y = y0; y < y1; y++) {
        // Rows are sampled at their centre. Corners have whole coordinates, so a sample never hits
        // one, and a square from (2, 0) to (5, 3) fills rows 0 to 2 and columns 2 to 4.
        const double s = static_cast<double>(y) + 0.5;
        // When the first visible row lies below the polygon's top, this admits every edge that
        // began above it, and the erase that follows drops those that have already ended.
        while (next_edge < edges.size() && edges[next_edge].top <= s) {
            active.push_back(&edges[next_edge++]);
        }
        std::erase_if(active, [s](const edge *e) { return !(s < e->bottom); });
        if (active.empty()) {
            if (next_edge == edges.size()) {
                break;
            }
            continue;
        }
        crossings.clear();
        for (const edge *e : active) {
            const double x = (s - e->y0) / (e->y1 - e->y0) * (e->x1 - e->x0) + e->x0;
            crossings.push_back({x, e->direction});
        }
        std::sort(crossings.begin(), crossings.end(), [](const crossing &l, const crossing &r) { return l.x < r.x; });
        const auto row = static_cast<std::int32_t>(y);
        std::int32_t counter = 0;
        for (std::size_t k = 0; k + 1 < crossings.size(); k++) {
            // The counter tells whether the stretch between crossing k and the next one is inside.
            // For crossings at x = 1, 3, 5, 7 with directions 1, 1, -1, -1, winding counts 1, 2, 1
            // and fills 1 to 7, while the even-odd rule counts 1, 2, 3 and fills 1 to 3 and 5 to
            // 7.
            counter += winding ? crossings[k].direction : 1;
            const bool inside = winding ? counter != 0 : (counter & 1) != 0;
            if (!inside) {
                continue;
            }
            // Rounding comes before clamping, so the stored bounds stay inside the window even for
            // crossings far outside it. A stretch wholly to one side collapses to l == r and is
            // dropped below.
            const auto l = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(round_coordinate(crossings[k].x), window_left, window_right));
            const auto r = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(round_coordinate(crossings[k + 1].x), window_left, window_right));
            if (l >= r) {
                continue;
            }
            if (spans) {
                spans->spans.push_back({row, l, r});
            } else {
                submit_row(context, colour, row, l, r);
            }
        }
    }
}

} // namespace

void fill_polygon(shape_context &context, const vec2 *points, std::size_t count, bool winding,
    const gdi_colour &colour, span_map *spans) {
    fill_scratch scratch;
    fill_polygon_with(scratch, context, points, count, winding, colour, spans);
}

// Strokes the segments between consecutive points. The chain is not closed here: callers wanting
// an outline repeat the first point at the end. Nothing is drawn for fewer than two points or when
// the context refuses the pen.
void stroke_points(shape_context &context, const vec2 *points, std::size_t count) {
    gdi_colour colour;
    std::uint8_t style = 0;
    if (count <= 1 || !context.prepare_pen(colour, style)) {
        return;
    }
    const vec2 pen = context.pen_size();
    // Wider pens are drawn as a pen of 2^30, which already covers any window several times.
    constexpr std::int32_t widest_pen = 1 << 30;
    const std::int32_t thickness = std::min(std::max(pen.x, pen.y), widest_pen);
    // Thin or styled pens go out as a single polygon command with the points as given; solid pens
    // wider than 1 are rasterised below.
    if (style != 1 || thickness <= 1) {
        auto command = gdi_store_command::polygon(colour, style, points, static_cast<std::uint32_t>(count));
        context.submit_command(command);
        return;
    }

    // Half the pen width, used both sideways and to lengthen each segment past its ends so that
    // neighbouring quads overlap at the joints. A line from (10, 10) to (20, 10) with thickness 4
    // gives h = 2 and the quad (8, 12), (22, 12), (22, 8), (8, 8), filling rows 8 to 11 and
    // columns 8 to 21.
    const double h = static_cast<double>(thickness) * 0.5;
    span_map rows;
    fill_scratch scratch;
    for (std::size_t i = 0; i + 1 < count; i++) {
        const vec2 &a = points[i];
        const vec2 &b = points[i + 1];
        const auto dx = static_cast<double>(std::int64_t{b.x} - a.x);
        const auto dy = static_cast<double>(std::int64_t{b.y} - a.y);
        const double length = std::sqrt(dx * dx + dy * dy);
        // Repeated points have no direction to normalise and would divide by zero.
        if (length == 0.0) {
            continue;
        }
        const double ux = dx / length * h;
        const double uy = dy / length * h;
        const double ex = -dy / length * h;
        const double ey = dx / length * h;
        const auto ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
        const auto bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
        const vec2 quad[4] = {
            {round_coordinate(ax - ux + ex), round_coordinate(ay - uy + ey)},
            {round_coordinate(bx + ux + ex), round_coordinate(by + uy + ey)},
            {round_coordinate(bx + ux - ex), round_coordinate(by + uy - ey)},
            {round_coordinate(ax - ux - ex), round_coordinate(ay - uy - ey)},
        };
        // The spans are gathered over all segments instead of being submitted here. Otherwise
        // pixels shared by two quads would be drawn twice, which would show with a translucent
        // pen.
        fill_polygon_with(scratch, context, quad, 4, true, colour, &rows);
    }

    // Rows ascending, each row's spans by start then end; touching or overlapping spans merge.
    // The rows lie inside the window, so a bucket per row orders them in one pass.
    auto &raw = rows.spans;
    if (raw.empty()) {
        return;
    }
    const auto [low, high] = std::minmax_element(raw.begin(), raw.end(),
        [](const span &l, const span &r) { return l.y < r.y; });
    const std::int32_t first_row = low->y;
    // Counting sort by row, with one extra slot so that row i occupies starts[i] up to starts[i +
    // 1]. Spans in rows 5, 7, 5 give counts 0, 2, 0, 1, which sum up to 0, 2, 2, 3: two spans for
    // row 5, none for row 6, one for row 7.
    std::vector<std::uint32_t> starts(static_cast<std::size_t>(std::int64_t{high->y} - first_row) + 2, 0);
    for (const span &s : raw) {
        starts[static_cast<std::size_t>(s.y - first_row) + 1]++;
    }
    for (std::size_t i = 1; i < starts.size(); i++) {
        starts[i] += starts[i - 1];
    }
    std::vector<span> list(raw.size());
    {
        // The write positions advance in a copy, because starts is needed unchanged for sorting
        // within the rows.
        std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
        for (const span &s : raw) {
            list[fill[static_cast<std::size_t>(s.y - first_row)]++] = s;
        }
    }
    const auto by_start = [](const span &l, const span &r) {
        return l.start != r.start ? l.start < r.start : l.end < r.end;
    };
    for (std::size_t row = 0; row + 1 < starts.size(); row++) {
        std::sort(list.begin() + starts[row], list.begin() + starts[row + 1], by_start);
    }
    span current = list.front();
    for (std::size_t i = 1; i < list.size(); i++) {
        // The ends are exclusive, so 2 to 5 and 5 to 9 merely touch and become 2 to 9. This relies
        // on the ordering by start within a row.
        if (list[i].y == current.y && list[i].start <= current.end) {
            current.end = std::max(current.end, list[i].end);
            continue;
        }
        submit_row(context, colour, current.y, current.start, current.end);
        current = list[i];
    }
    // The loop submits a span when the next one does not join it, so the last one is still pending
    // here.
    submit_row(context, colour, current.y, current.start, current.end);
}

namespace shapes {

// Reads two points and sends one line command that carries the pen size, whatever the width; the
// quad rasteriser is not involved. A refused pen still returns status_ok.
std::int32_t draw_line(shape_context &context, std::span<const std::uint8_t> payload) {
    vec2 a, b;
    if (!read_at(payload, 0, a) || !read_at(payload, 8, b)) {
        return status_argument;
    }
    gdi_store_command command;
    gdi_colour colour;
    std::uint8_t style = 0;
    if (context.prepare_pen(colour, style)) {
        command.kind = gdi_store_command_kind::line;
        command.payload.line = {colour, style, a, b, context.pen_size()};
        context.submit_command(command);
    }
    return status_ok;
}

// Fills a single pixel with the pen colour. It bypasses prepare_pen, so neither pen size nor style
// is consulted here.
std::int32_t plot(shape_context &context, std::span<const std::uint8_t> payload) {
    vec2 at;
    if (!read_at(payload, 0, at)) {
        return status_argument;
    }
    gdi_colour colour = context.pen_colour();
    // On a screen without alpha the colour's alpha byte is made opaque.
    if (!context.screen_has_alpha()) {
        colour.c[3] = 255;
    }
    auto command = gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, colour, rect{at.x, at.y, 1, 1});
    context.submit_command(command);
    return status_ok;
}

// Draws the outline first and then the interior. The fill is attempted even when the pen is
// refused, in which case it covers the whole box.
std::int32_t draw_rect(shape_context &context, std::span<const std::uint8_t> payload) {
    guest_rect r;
    if (!read_at(payload, 0, r)) {
        return status_argument;
    }
    const auto [w64, h64] = extent_of(r);
    if (w64 <= 0 || h64 <= 0 || r.left < 0 || r.top < 0) {
        return status_ok;
    }
    // Both fit: left and top are non-negative.
    const auto w = static_cast<std::int32_t>(w64);
    const auto h = static_cast<std::int32_t>(h64);
    rect box{r.left, r.top, w, h};

    gdi_colour colour;
    std::uint8_t style = 0;
    if (context.prepare_pen(colour, style)) {
        // The draw mode is asked last because it receives the colour by reference and may alter
        // it; other pens must reach the polygon command without that call.
        if (style == 1 && context.pen_size() == vec2{1, 1} && context.apply_draw_mode(colour)) {
            const auto edge = [&](const rect &area) {
                auto command = gdi_store_command::rect_fill(gdi_store_command_kind::xor_rect, colour, area);
                context.submit_command(command);
            };
            // The four strips share no pixel, since an xor applied twice would cancel itself. For
            // a box 5 wide and 4 high, the top and bottom rows take 5 pixels each and the two
            // sides 2 each, together the 14 border pixels.
            edge({r.left, r.top, w, 1});
            // A box 1 wide has the same column as left and right side, so the left strip alone
            // draws it. Likewise a box 1 high skips the bottom strip.
            if (h > 2 && w > 1) {
                edge({r.right - 1, r.top + 1, 1, h - 2});
            }
            if (h > 1) {
                edge({r.left, r.bottom - 1, w, 1});
            }
            if (h > 2) {
                edge({r.left, r.top + 1, 1, h - 2});
            }
            // The fill must stay clear of the xor border: the 5 by 4 box leaves 3 by 2. With a
            // side of 2 or less no interior remains and the box becomes empty.
            box = (w > 2 && h > 2) ? rect{r.left + 1, r.top + 1, w - 2, h - 2} : rect{};
        } else {
            const vec2 outline[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                {r.left, r.top}};
            auto command = gdi_store_command::polygon(colour, style, outline, 5);
            context.submit_command(command);
        }
    }
    gdi_store_command fill;
    if (context.prepare_fill(box, fill)) {
        context.submit_command(fill);
    }
    return status_ok;
}

namespace {

// The count is at offset 0 and the counted points start at offset 16. A continued polyline also
// takes the point at offset 8 as its start, so n points give n segments instead of n - 1.
std::int32_t do_draw_polyline(shape_context &context, std::span<const std::uint8_t> payload, bool with_start) {
    std::int32_t n = 0;
    if (!read_at(payload, 0, n)) {
        return status_argument;
    }
    if (n < 0 || n > room_for_points(payload, 16)) {
        return status_argument;
    }
    const auto points = with_start ? read_points(payload, 8, static_cast<std::size_t>(n) + 1)
                                   : read_points(payload, 16, static_cast<std::size_t>(n));
    stroke_points(context, points.data(), points.size());
    return status_ok;
}

} // namespace

std::int32_t draw_polyline(shape_context &context, std::span<const std::uint8_t> payload) {
    return do_draw_polyline(context, payload, false);
}

std::int32_t draw_polyline_continued(shape_context &context, std::span<const std::uint8_t> payload) {
    return do_draw_polyline(context, payload, true);
}

// The payload holds the count, the fill rule and then the points. Rule 1 selects winding and any
// other value even-odd. The fill is submitted before the outline, so the outline lies on top.
std::int32_t draw_polygon(shape_context &context, std::span<const std::uint8_t> payload) {
    std::int32_t n = 0;
    std::int32_t rule = 0;
    if (!read_at(payload, 0, n) || !read_at(payload, 4, rule)) {
        return status_argument;
    }
    if (n < 0 || n > room_for_points(payload, 8)) {
        return status_argument;
    }
    auto points = read_points(payload, 8, static_cast<std::size_t>(n));
    gdi_colour colour;
    if (context.prepare_brush(colour)) {
        fill_polygon(context, points.data(), points.size(), rule == 1, colour, nullptr);
    }
    // The filler closes the polygon itself but the stroker does not, so the first point is
    // appended only now. A single point has no outline, and front() needs a non-empty vector.
    if (n > 1) {
        points.push_back(points.front());
        stroke_points(context, points.data(), points.size());
    }
    return status_ok;
}

// Approximates the ellipse by 8 to 128 points and repeats the first at the end. The radii use the
// size minus 1, so the extreme points land on the box's first and last pixels: an 11 by 11 box at
// (0, 0) has radii and centre 5, gets 20 points and starts at (10, 5).
std::vector<vec2> ellipse_points(const rect &box) {
    const float rx = static_cast<float>(box.size.x - 1) * 0.5f;
    const float ry = static_cast<float>(box.size.y - 1) * 0.5f;
    const float cx = static_cast<float>(box.top.x) + rx;
    const float cy = static_cast<float>(box.top.y) + ry;
    const float radii = rx + ry;
    // Beyond 64 the count is capped anyway; the float never reaches the integer conversion.
    std::int32_t m = radii >= 64.0f ? 128 : static_cast<std::int32_t>(radii) * 2;
    m = std::clamp(m, 8, 128);
    std::vector<vec2> points;
    points.reserve(static_cast<std::size_t>(m) + 1);
    for (std::int32_t k = 0; k < m; k++) {
        const float angle = static_cast<float>(k) * 6.2831855f / static_cast<float>(m);
        points.push_back({round_coordinate(std::cos(angle) * rx + cx), round_coordinate(std::sin(angle) * ry + cy)});
    }
    points.push_back(points.front());
    return points;
}

// Brush fill first, pen outline second, both from the same points, so the two follow the same
// edge.
std::int32_t draw_ellipse(shape_context &context, std::span<const std::uint8_t> payload) {
    guest_rect r;
    if (!read_at(payload, 0, r)) {
        return status_argument;
    }
    const auto [w, h] = extent_of(r);
    if (w <= 0 || h <= 0 || r.left < 0 || r.top < 0) {
        return status_ok;
    }
    const auto points =
        ellipse_points({r.left, r.top, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
    gdi_colour colour;
    if (context.prepare_brush(colour)) {
        // Leaves out the repeated last point, which the filler does not need; the stroke below
        // does need it to close the outline.
        fill_polygon(context, points.data(), points.size() - 1, true, colour, nullptr);
    }
    stroke_points(context, points.data(), points.size());
    return status_ok;
}

namespace {

// Fills with the brush colour directly, without asking prepare_brush. The alpha byte is forced to
// 255 unless the screen has alpha or its flags ask to keep the brush's alpha.
std::int32_t clear_area(shape_context &context, const rect &area) {
    gdi_colour colour = context.brush_colour();
    if (!context.screen_has_alpha() && !(context.screen_flags() & screen_flag_keep_brush_alpha)) {
        colour.c[3] = 255;
    }
    auto command = gdi_store_command::rect_fill(gdi_store_command_kind::fill_rect, colour, area);
    context.submit_command(command);
    return status_ok;
}

} // namespace

std::int32_t clear_rect(shape_context &context, std::span<const std::uint8_t> payload) {
    guest_rect r;
    if (!read_at(payload, 0, r)) {
        return status_argument;
    }
    const auto [w, h] = extent_of(r);
    if (w <= 0 || h <= 0 || r.left < 0 || r.top < 0) {
        return status_ok;
    }
    return clear_area(context, {r.left, r.top, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
}

// Takes no payload: the area comes from the target's size, and a size without any pixels submits
// nothing.
std::int32_t clear(shape_context &context) {
    const vec2 size = context.target_size();
    if (size.x <= 0 || size.y <= 0) {
        return status_ok;
    }
    return clear_area(context, {0, 0, size.x, size.y});
}

} // namespace shapes

} // namespace ulmaro::epoc
