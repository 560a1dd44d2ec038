/*
 * Turns OpenVG path commands into four kinds of segment (move, line, cubic, close) and then turns
 * those into polygon contours for filling or triangles for stroking. simplify_path comes first: it
 * fills the segment list, the parallel list of command indices and the bounding box that the rest
 * works from. fill_contours and get_stroke_shape then walk the same segments, flattening cubics to
 * a tolerance taken from the context's transform and to a split depth that keeps the number of
 * curve points within a budget. Stroking feeds the flattened points to a Stroker, which builds one
 * sub-path at a time and hands its triangles to a callback. NaN in stroke lengths, line width or
 * arc parameters, and missing coordinates, end the work with CoordinateIsNaN.
 */
#include "dispatch/libraries/vg/gnuVG_simplified_path.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "dispatch/libraries/vg/gnuVG_context.h"

namespace ulmaro::gnuVG {

namespace {

constexpr float two_thirds = 0.6666667f;
constexpr double pi = 3.141592653589793;

// The unit circle in four quarters, counter-clockwise from (1, 0): control 1, control 2, end.
constexpr float k_quarter = 0.5522847f;
constexpr float quarters[4][6] = {
    {1, k_quarter, k_quarter, 1, 0, 1},
    {-k_quarter, 1, -1, k_quarter, -1, 0},
    {-1, -k_quarter, -k_quarter, -1, 0, -1},
    {k_quarter, -1, 1, -k_quarter, 1, 0},
};

Point lerp(const Point &a, const Point &b, float t) {
    return Point(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
}

}  // namespace

// Measures how long a unit step along each axis becomes under the context's transform and answers
// the user-space distance that maps to an eighth of a transformed unit. Subtracting the
// transformed origin takes the translation out. With a scale of 2, lx is 2 and t.x is 0.0625, so
// enlarged paths are flattened more finely.
Tolerance flatness_tolerance(const Context &ctx) {
    const Point o = ctx.transform_point(Point(0, 0));
    const Point ex = ctx.transform_point(Point(1, 0));
    const Point ey = ctx.transform_point(Point(0, 1));
    const float lx = std::hypot(ex.x - o.x, ex.y - o.y);
    const float ly = std::hypot(ey.x - o.x, ey.y - o.y);
    Tolerance t{0.125f / lx, 0.125f / ly};
    Point check(t.x, t.y);
    (void)check;
    return t;
}

// The first point sets all four bounds, because the zeros that simplify_path leaves there are not
// part of the path and would otherwise stretch the box to the origin.
void SimplifiedPath::report(const Point &p) {
    if (box_empty) {
        min_x = max_x = p.x;
        min_y = max_y = p.y;
        box_empty = false;
        return;
    }
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
}

// Every segment goes in through here, which keeps segments and origins the same length: origins[i]
// is the index of the command that made segment i, and an arc can give several segments one index.
// The box takes in control points too, so it encloses each cubic but may be larger than the curve.
void SimplifiedPath::append(std::int32_t kind, const Point &c1, const Point &c2, const Point &p) {
    segments.push_back({kind, c1, c2, p});
    origins.push_back(origin);
    if (kind == cubic) {
        report(c1);
        report(c2);
    }
    if (kind != close) {
        report(p);
    }
    // For a close this is the default point, so the caller has to put the sub-path's start back
    // afterwards.
    current = p;
}

// Rebuilds the segments from scratch. Bit 0 of a command byte means relative coordinates and the
// rest selects the segment, so 5 is a relative line and 4 an absolute one. If an exception leaves
// the loop, the segments appended up to then stay in place.
void SimplifiedPath::simplify_path(const std::uint8_t *commands, const float *coordinates,
    std::size_t coordinate_count, std::size_t count) {
    segments.clear();
    origins.clear();
    min_x = min_y = max_x = max_y = 0;
    box_empty = true;
    current = Point(0, 0);
    Point start(0, 0);
    // The control point a smooth segment reflects: the previous quadratic's control, or the
    // previous cubic's second control; none after any other segment.
    enum { none, quadratic, cubic_curve } last_curve = none;
    Point last_control;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; i++) {
        origin = static_cast<std::uint32_t>(i);
        const bool relative = commands[i] & 1;
        const std::uint8_t command = commands[i] & 0xFE;
        // Hands out the next n coordinates and steps past them. The check comes before the pointer
        // is formed, so a command list that asks for more than it was given throws instead of
        // reading beyond the array.
        auto take = [&](std::size_t n) -> const float * {
            if (at + n > coordinate_count) {
                throw CoordinateIsNaN();
            }
            const float *values = coordinates + at;
            at += n;
            return values;
        };
        // Relative points count from the current point, which append alone moves during a command.
        // All points of one curve are therefore offset from the curve's start, not from one
        // another, and must be computed before append is called.
        auto point = [&](const float *v) {
            return relative ? Point(current.x + v[0], current.y + v[1]) : Point(v[0], v[1]);
        };
        // Stays none unless a curve case sets it, so a line, move, close or arc in between makes a
        // following smooth segment use the current point as its control.
        auto curve_kind = none;
        switch (command) {
        case 0:
            append(close, Point(), Point(), Point());
            // The pen returns to the start of the sub-path, so a segment that follows without a
            // move begins there and relative coordinates count from there.
            current = start;
            break;
        case 2: {
            const Point p = point(take(2));
            append(move, Point(), Point(), p);
            start = p;
            break;
        }
        case 4:
            append(line, Point(), Point(), point(take(2)));
            break;
        case 6: {
            const float *v = take(1);
            append(line, Point(), Point(), Point(relative ? current.x + v[0] : v[0], current.y));
            break;
        }
        case 8: {
            const float *v = take(1);
            append(line, Point(), Point(), Point(current.x, relative ? current.y + v[0] : v[0]));
            break;
        }
        case 10:
        case 14: {
            Point q;
            Point e;
            if (command == 10) {
                const float *v = take(4);
                q = point(v);
                e = point(v + 2);
            } else {
                // Mirrors the previous control about the current point: with the current point
                // (10, 0) and the last control (5, 5) the new one is (15, -5).
                q = last_curve == quadratic
                        ? Point(2 * current.x - last_control.x, 2 * current.y - last_control.y)
                        : current;
                e = point(take(2));
            }
            const Point from = current;
            // Raises the quadratic to an identical cubic, whose controls lie two thirds of the way
            // from each end to q. From (0, 0) with q (3, 3) to (6, 0) they are (2, 2) and (4, 2).
            append(cubic, lerp(from, q, two_thirds), lerp(e, q, two_thirds), e);
            last_control = q;
            curve_kind = quadratic;
            break;
        }
        case 12:
        case 16: {
            Point c1;
            Point c2;
            Point e;
            if (command == 12) {
                const float *v = take(6);
                c1 = point(v);
                c2 = point(v + 2);
                e = point(v + 4);
            } else {
                c1 = last_curve == cubic_curve
                         ? Point(2 * current.x - last_control.x, 2 * current.y - last_control.y)
                         : current;
                const float *v = take(4);
                c2 = point(v);
                e = point(v + 2);
            }
            append(cubic, c1, c2, e);
            // A smooth cubic reflects the second control, while the quadratic case keeps its own q
            // and not a control of the raised cubic.
            last_control = c2;
            curve_kind = cubic_curve;
            break;
        }
        case 18:
        case 20:
        case 22:
        case 24: {
            const float *v = take(5);
            const Point e = point(v + 3);
            // The radii and the rotation in v[0] to v[2] are not positions, so they pass unchanged
            // even in a relative command; the end point alone is offset.
            const float values[5] = {v[0], v[1], v[2], e.x, e.y};
            add_arc(values, command == 18 || command == 22, command >= 22);
            break;
        }
        default:
            break;
        }
        last_curve = curve_kind;
    }
}

// Converts an endpoint arc to cubics: it finds the unit-circle centre whose sweep suits the flags,
// then maps quarter circles and one remainder piece back to the ellipse. An arc that ends where it
// starts adds no segment at all. Rotation is in degrees, and the sign of a radius is ignored.
void SimplifiedPath::add_arc(const float *values, bool counter_clockwise, bool large) {
    const Point end(values[3], values[4]);
    if (end.x == current.x && end.y == current.y) {
        return;
    }
    float rh = std::fabs(values[0]);
    float rv = std::fabs(values[1]);
    const float rotation = values[2];
    if (std::isnan(rh) || std::isnan(rv) || std::isnan(rotation)) {
        throw CoordinateIsNaN();
    }
    if (!(rh > 0) || !(rv > 0) || !std::isfinite(rh) || !std::isfinite(rv) || !std::isfinite(rotation)) {
        // A degenerate ellipse is a straight line to the end point.
        append(line, Point(), Point(), end);
        return;
    }
    const double angle = static_cast<double>(rotation) * pi / 180.0;
    const double S = std::sin(angle);
    const double C = std::cos(angle);
    // Into the space where the ellipse is the unit circle.
    auto to_unit = [&](const Point &p, double rx, double ry) {
        return std::pair<double, double>((p.x * C + p.y * S) / rx, (-p.x * S + p.y * C) / ry);
    };
    {
        const double dx = (current.x - end.x) * 0.5;
        const double dy = (current.y - end.y) * 0.5;
        const double x1 = dx * C + dy * S;
        const double y1 = -dx * S + dy * C;
        // lambda is the squared half chord measured in radii. Above 1 the ellipse cannot reach
        // both ends, so both radii grow by its root: radii of 1 and a chord of 4 give lambda 4 and
        // radii of 2, which makes a half ellipse centred on the chord.
        const double lambda = x1 * x1 / (double(rh) * rh) + y1 * y1 / (double(rv) * rv);
        if (lambda > 1) {
            const double grow = std::sqrt(lambda);
            rh = static_cast<float>(rh * grow);
            rv = static_cast<float>(rv * grow);
        }
    }
    const auto [u0x, u0y] = to_unit(current, rh, rv);
    const auto [u1x, u1y] = to_unit(end, rh, rv);
    const double dx = u0x - u1x;
    const double dy = u0y - u1y;
    const double q = dx * dx + dy * dy;
    // Ends that are distinct but coincide once divided by huge radii leave no chord to divide by,
    // so the arc becomes a line.
    if (!(q > 0) || !std::isfinite(q)) {
        append(line, Point(), Point(), end);
        return;
    }
    // The centre lies sqrt(1 - q/4) from the chord's middle. Dividing that by the chord's length
    // lets the unnormalised perpendicular (dy, -dx) be used below. For q = 2, s is 0.5. The clamp
    // covers radii that were just grown, where q is 4 and rounding could make the difference
    // negative.
    const double s = std::sqrt(std::max(0.0, 1.0 / q - 0.25));
    const double mx = (u0x + u1x) * 0.5;
    const double my = (u0y + u1y) * 0.5;
    // The two candidate centres; the one whose sweep in the arc's direction is the small or the
    // large one is taken.
    const double kx[2] = {mx + s * dy, mx - s * dy};
    const double ky[2] = {my - s * dx, my + s * dx};
    double best_t0 = 0;
    double best_sweep = -1;
    int chosen = 0;
    for (int c = 0; c < 2; c++) {
        const double t0 = std::atan2(u0y - ky[c], u0x - kx[c]);
        const double t1 = std::atan2(u1y - ky[c], u1x - kx[c]);
        double sweep = counter_clockwise ? t1 - t0 : t0 - t1;
        // Brings the sweep into 0 up to 2 pi, since the difference of two atan2 results can be
        // anywhere within 2 pi of zero.
        while (sweep < 0) {
            sweep += 2 * pi;
        }
        while (sweep >= 2 * pi) {
            sweep -= 2 * pi;
        }
        // The small slack lets a half circle count as both small and large despite rounding;
        // without it neither centre might fit and the arc would fall back to a line.
        const bool fits = large ? sweep >= pi - 1e-9 : sweep <= pi + 1e-9;
        if (fits && (best_sweep < 0 || (large ? sweep > best_sweep : sweep < best_sweep))) {
            best_sweep = sweep;
            best_t0 = t0;
            chosen = c;
        }
    }
    if (best_sweep < 0) {
        append(line, Point(), Point(), end);
        return;
    }
    // Unit-circle pieces, which start at angle 0 and run counter-clockwise, go to the arc by:
    // rotation to the start angle, a mirror for a clockwise arc, the radii, the ellipse's
    // rotation and the centre.
    Matrix map;
    // This is the centre taken back out of unit space, the inverse of to_unit: scaled by the radii
    // first and then rotated.
    map.translate(static_cast<float>(C * kx[chosen] * rh - S * ky[chosen] * rv),
        static_cast<float>(S * kx[chosen] * rh + C * ky[chosen] * rv));
    map.rotate(static_cast<float>(angle));
    map.scale(rh, rv);
    map.rotate(static_cast<float>(best_t0));
    // The mirror is added last so that it acts on a point first: a piece point at angle a goes to
    // -a and then to best_t0 - a, so a clockwise arc still begins at best_t0.
    if (!counter_clockwise) {
        map.scale(1, -1);
    }
    const float sweep = static_cast<float>(best_sweep);
    // Counts full quarters and leaves the remainder in rest. A sweep of 2.5 gives one quarter and
    // a rest of about 0.929.
    const int whole = std::min(4, static_cast<int>(2 * best_sweep / pi));
    float rest = sweep - static_cast<float>(whole * pi / 2);
    // A remainder this small is rounding or an invisible sliver. Zeroing it makes the last full
    // quarter finish the arc.
    if (rest > -0.0005f && rest < 0.0005f) {
        rest = 0;
    }
    if (whole == 0 && rest <= 0) {
        append(line, Point(), Point(), end);
        return;
    }
    for (int i = 0; i < whole; i++) {
        const float *qv = quarters[i];
        // The last piece takes the given end point itself instead of the mapped one, so rounding
        // in the matrix cannot leave a gap before the next segment.
        const Point e = (i == whole - 1 && rest <= 0) ? end : map.map_point(Point(qv[4], qv[5]));
        append(cubic, map.map_point(Point(qv[0], qv[1])), map.map_point(Point(qv[2], qv[3])), e);
    }
    if (rest > 0) {
        // The control distance for an arc of angle rest on the unit circle. At a full quarter it
        // gives 0.5523, the same as k_quarter, so whole and partial pieces meet smoothly.
        const float kappa = 1.3333334f * std::tan(rest * 0.25f);
        const float sr = std::sin(rest);
        const float cr = std::cos(rest);
        Matrix piece = map;
        piece.rotate(static_cast<float>(whole * pi / 2));
        append(cubic, piece.map_point(Point(1, kappa)), piece.map_point(Point(cr + kappa * sr, sr - kappa * cr)), end);
    }
}

// Finds the greatest split depth at which the cubics made by commands in [first, end) stay within
// the budget. It relies on the point count not falling as the depth grows. The full depth is tried
// first, so an ordinary path costs one count, and depth 0 is the answer when nothing deeper fits,
// even if 0 itself is over the budget.
int SimplifiedPath::split_depth(const Tolerance &tolerance, std::size_t budget, std::uint32_t first,
    std::uint32_t end) const {
    // The points the cubics give at a depth, counted only until they pass the budget.
    auto points_at = [&](int depth) {
        std::size_t n = 0;
        Point current;
        Point start;
        for (std::size_t i = 0; i < segments.size() && n <= budget; i++) {
            const Segment &s = segments[i];
            if (s.kind == cubic && origins[i] >= first && origins[i] < end) {
                flatten_cubic(tolerance, current, s.c1, s.c2, s.p, [&](const Point &) { n++; }, depth);
            }
            // The pen is followed through segments outside the range as well, because a counted
            // cubic starts wherever the segment before it ended.
            if (s.kind == move) {
                start = current = s.p;
            } else {
                current = s.kind == close ? start : s.p;
            }
        }
        return n;
    };
    if (points_at(max_split_depth) <= budget) {
        return max_split_depth;
    }
    int low = 0;
    int high = max_split_depth - 1;
    while (low < high) {
        // Rounds up so that low = middle always advances: with low 3 and high 4, rounding down
        // would test 3 for ever.
        const int middle = (low + high + 1) / 2;
        if (points_at(middle) <= budget) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// Gives x, y pairs in points and the number of points of each contour in contours, both in path
// order and in the path's own coordinates. The transform influences the flattening tolerance
// alone.
void SimplifiedPath::fill_contours(std::vector<float> &points, std::vector<std::uint32_t> &contours) const {
    points.clear();
    contours.clear();
    const Tolerance tolerance = flatness_tolerance(*context);
    const int depth = split_depth(tolerance, max_drawn_curve_points);
    std::size_t contour_start = 0;
    auto add_point = [&](const Point &p) {
        points.push_back(p.x);
        points.push_back(p.y);
    };
    walk_segments(add_point,
        [&](bool) {
            const std::size_t n = points.size() / 2 - contour_start;
            // Fewer than three points enclose no area, so they are cut off again. After a contour
            // of 4 points, a stray sub-path of 2 brings points from 12 floats back to 8, which
            // keeps the counts in step with the points.
            if (n >= 3) {
                contours.push_back(static_cast<std::uint32_t>(n));
                contour_start = points.size() / 2;
            } else {
                points.resize(contour_start * 2);
            }
        },
        [&](const Point &p0, const Point &c1, const Point &c2, const Point &p3) {
            flatten_cubic(tolerance, p0, c1, c2, p3, add_point, depth);
        });
}

// Stroking.

namespace {

constexpr float pi_f = 3.1415927f;
// Dash pieces one stroke may cut; past it the rest of the stroke is not drawn.
constexpr std::uint64_t max_dash_pieces = 1u << 20;

// Builds the triangles of one sub-path at a time. point() starts a sub-path or extends it through
// stroke_to, which adds a quad for the segment and then a join to the quad before it; close() adds
// the closing join or the caps and delivers the result. All triangles wind the same way, whichever
// way the path turns.
struct Stroker {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    bool new_sub_path = true;
    float cx = 0, cy = 0;  // current point
    float sx = 0, sy = 0;  // start point
    float w = 1;
    float miter_limit = 4;
    VGuint cap = VG_CAP_BUTT;
    int join_style = 1;
    // The join owed before the next quad: 0 none, as at the start of a sub-path or after a gap, 1
    // miter, 2 round, 3 bevel.
    int pending_join = 0;
    // Directions are not normalised: a solid stroke stores the whole segment vector and a dashed
    // one a unit vector, so users divide by the length where it matters.
    float prev_dx = 0, prev_dy = 0;
    float first_dx = 0, first_dy = 0;
    // Vertex indices of a quad: 0 and 1 are the start and end on the side of the normal, 2 and 3
    // the start and end on the opposite side.
    std::uint32_t current_quad[4] = {};
    std::uint32_t previous_quad[4] = {};
    std::uint32_t first_quad[4] = {};
    std::vector<float> pattern;
    // Even elements of the pattern are drawn and odd ones are gaps; dash_remaining is what is left
    // of the current element.
    std::size_t dash_index = 0;
    float dash_remaining = 0;
    // Where the pattern starts, and whether every sub-path starts there (VG_STROKE_DASH_PHASE_RESET)
    // or goes on where the previous one stopped.
    std::size_t dash_start_index = 0;
    float dash_start_remaining = 0;
    bool dash_reset = false;
    std::uint64_t dash_pieces = 0;
    bool dash_exhausted = false;

    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(vertices.size() / 2); }

    std::uint32_t add_vertex(float x, float y) {
        vertices.push_back(x);
        vertices.push_back(y);
        return vertex_count() - 1;
    }

    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }

    float vx(std::uint32_t i) const { return vertices[2 * i]; }
    float vy(std::uint32_t i) const { return vertices[2 * i + 1]; }

    // Must run before add_join, which expects the earlier quad in previous_quad and the new one in
    // current_quad.
    void add_segment_quad(float nx, float ny, float ax, float ay) {
        const std::uint32_t c = vertex_count();
        std::copy(current_quad, current_quad + 4, previous_quad);
        for (std::uint32_t i = 0; i < 4; i++) {
            current_quad[i] = c + i;
        }
        add_vertex(cx + nx, cy + ny);
        add_vertex(cx + nx + ax, cy + ny + ay);
        add_vertex(cx - nx, cy - ny);
        add_vertex(cx - nx + ax, cy - ny + ay);
        triangle(c, c + 1, c + 2);
        triangle(c + 1, c + 3, c + 2);
    }

    // Fans triangles around (ox, oy) from one existing vertex to another through the signed angle,
    // in steps of at most 0.2617994 radians. An angle of 1 gives 4 triangles with 3 new rim
    // vertices. The last triangle uses the vertex `to` itself, so no crack opens against the quad.
    void add_round_fan(float ox, float oy, std::uint32_t from, std::uint32_t to, float angle) {
        const float rx = vx(from) - ox;
        const float ry = vy(from) - oy;
        const float theta = std::atan2(ry, rx);
        const float radius = std::hypot(rx, ry);
        const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(angle) / 0.2617994f)));
        const std::uint32_t k = add_vertex(ox, oy);
        std::uint32_t previous = from;
        for (int i = 1; i <= n; i++) {
            std::uint32_t next = to;
            if (i != n) {
                const float a = theta + static_cast<float>(i) * angle / static_cast<float>(n);
                next = add_vertex(ox + radius * std::cos(a), oy + radius * std::sin(a));
            }
            if (angle < 0) {
                triangle(previous, next, k);
            } else {
                triangle(previous, k, next);
            }
            previous = next;
        }
    }

    // Fills the wedge on the outer side of the turn. A negative angle turns away from the normal,
    // so the gap opens on the normal's side (vertices 1 and 0); a positive one opens it on the
    // other (3 and 2).
    void add_bevel(float angle) {
        const std::uint32_t j = add_vertex(cx, cy);
        if (angle < 0) {
            triangle(previous_quad[1], current_quad[0], j);
        } else {
            triangle(previous_quad[3], j, current_quad[2]);
        }
    }

    void add_join(float dx, float dy) {
        // The first quad of a run has nothing to join. It is remembered instead, so that close()
        // can join the last quad to it or put the starting cap on it.
        if (pending_join == 0) {
            first_dx = dx;
            first_dy = dy;
            std::copy(current_quad, current_quad + 4, first_quad);
        } else {
            // The signed turn from the previous direction to this one, which does not depend on
            // their lengths: from (1, 0) to (0, 1) it is pi/2.
            const float angle = std::atan2(prev_dx * dy - prev_dy * dx, prev_dx * dx + prev_dy * dy);
            if (std::isnan(angle)) {
                throw CoordinateIsNaN();
            }
            if (angle != 0) {
                switch (pending_join) {
                case 2:
                    if (angle < 0) {
                        add_round_fan(cx, cy, previous_quad[1], current_quad[0], angle);
                    } else {
                        add_round_fan(cx, cy, previous_quad[3], current_quad[2], angle);
                    }
                    break;
                case 3:
                    add_bevel(angle);
                    break;
                default: {
                    add_bevel(angle);
                    // h is half the angle between the two edges, and 1 / sin(h) is the miter
                    // length over the line width. A right-angle turn gives h = pi/4 and ratio
                    // 1.414; with w = 2 the tip lies 1 beyond the outer corner along the previous
                    // direction. Past the limit the bevel already added remains.
                    const float h = 0.5f * (angle < 0 ? angle + pi_f : pi_f - angle);
                    const float ratio = 1.0f / std::sin(h);
                    if (ratio <= miter_limit) {
                        const float reach = std::cos(h) * (ratio * w) * 0.5f;
                        const std::uint32_t e = angle < 0 ? previous_quad[1] : previous_quad[3];
                        const float len = std::hypot(prev_dx, prev_dy);
                        const float tx = vx(e) + reach * prev_dx / len;
                        const float ty = vy(e) + reach * prev_dy / len;
                        const std::uint32_t tip = vertex_count();
                        if (angle < 0) {
                            triangle(previous_quad[1], tip, current_quad[0]);
                        } else {
                            triangle(previous_quad[3], current_quad[2], tip);
                        }
                        add_vertex(tx, ty);
                    }
                    break;
                }
                }
            }
        }
        // Applies if another dash of the same segment follows directly, where the direction is
        // unchanged and no join is needed. point() puts the context's join here once the segment
        // is done.
        pending_join = 3;
        prev_dx = dx;
        prev_dy = dy;
    }

    void stroke_to(float px, float py) {
        const float dx = px - cx;
        const float dy = py - cy;
        const float len = std::hypot(dx, dy);
        if (std::isnan(len)) {
            throw CoordinateIsNaN();
        }
        // A segment without length has no direction and an infinite one no usable normal. Both are
        // skipped and the current point stays where it was.
        if (len == 0 || !std::isfinite(len)) {
            return;
        }
        // Makes the normal half the line width long: for a segment (3, 4) with w = 2 it is (-0.8,
        // 0.6).
        const float scale = w / len * 0.5f;
        const float nx = -dy * scale;
        const float ny = dx * scale;
        if (pattern.empty()) {
            add_segment_quad(nx, ny, dx, dy);
            add_join(dx, dy);
            cx = px;
            cy = py;
            return;
        }
        const float ux = dx / len;
        const float uy = dy / len;
        // Distances along the segment in double, so that short dashes on a long segment still
        // advance; the piece budget bounds the loop whatever the lengths.
        double done = 0;
        const float ox = cx, oy = cy;
        while (done < len) {
            if (++dash_pieces > max_dash_pieces) {
                if (!dash_exhausted) {
                    LOG_WARN(hle_dispatcher, "Dashed stroke cut into too many pieces; the rest is not drawn");
                    dash_exhausted = true;
                }
                break;
            }
            // Each step ends at the end of the segment or of the dash element, whichever comes
            // first. A segment of 10 with the pattern 4, 2 is cut into 4 drawn, 2 skipped and 4
            // drawn.
            const double step = std::min(static_cast<double>(len) - done, static_cast<double>(dash_remaining));
            const float ax = static_cast<float>(ux * step);
            const float ay = static_cast<float>(uy * step);
            dash_remaining = static_cast<float>(dash_remaining - step);
            // A gap cancels the join, so the next dash starts a run of its own instead of being
            // joined across the gap.
            if (dash_index % 2 == 1) {
                pending_join = 0;
            } else if (step > 0) {
                add_segment_quad(nx, ny, ax, ay);
                add_join(ux, uy);
            }
            if (dash_remaining <= 0) {
                for (std::size_t guard = 0; dash_remaining <= 0 && guard <= pattern.size(); guard++) {
                    dash_index = (dash_index + 1) % pattern.size();
                    dash_remaining += pattern[dash_index];
                }
                if (dash_remaining <= 0) {
                    dash_remaining = pattern[dash_index] > 0 ? pattern[dash_index] : 1;
                }
            }
            done += step;
            // Computed from the segment's start each time rather than added up, so rounding does
            // not build up over many dashes; after the loop the point is set to the exact end.
            cx = static_cast<float>(ox + ux * done);
            cy = static_cast<float>(oy + uy * done);
        }
        cx = px;
        cy = py;
    }

    void point(const Point &p, int context_join) {
        if (new_sub_path) {
            cx = sx = p.x;
            cy = sy = p.y;
            // The previous sub-path's triangles are dropped here, not in close(), so the pointers
            // given to the callback must not be kept past it.
            vertices.clear();
            indices.clear();
            new_sub_path = false;
            if (dash_reset) {
                dash_index = dash_start_index;
                dash_remaining = dash_start_remaining;
            }
            return;
        }
        if (dash_exhausted) {
            return;
        }
        stroke_to(p.x, p.y);
        // Set after the segment, so the join belongs to the corner now reached. While nothing has
        // been drawn it is left alone, and the first quad gets no join.
        if (vertex_count() != 0) {
            pending_join = context_join;
        }
    }

    void close(bool closed, const std::function<void(const SimplifiedPath::StrokeData &)> &callback) {
        new_sub_path = true;
        if (closed) {
            if (!dash_exhausted) {
                stroke_to(sx, sy);
            }
            if (vertex_count() != 0 && pattern.empty()) {
                pending_join = join_style;
                // Puts the last quad in the place of the previous one and the first in that of the
                // current one, so add_join fills the corner at the start point like any other.
                std::copy(current_quad, current_quad + 4, previous_quad);
                std::copy(first_quad, first_quad + 4, current_quad);
                add_join(first_dx, first_dy);
            }
        } else if (pattern.empty() && vertex_count() != 0 && (first_dx != 0 || first_dy != 0) &&
                   (prev_dx != 0 || prev_dy != 0)) {
            if (cap == VG_CAP_ROUND) {
                // Both caps run half a turn counter-clockwise around the end point, from one
                // corner of the quad to the other by way of the outside of the line.
                add_round_fan(sx, sy, first_quad[0], first_quad[2], pi_f);
                add_round_fan(cx, cy, current_quad[3], current_quad[1], pi_f);
            } else if (cap == VG_CAP_SQUARE) {
                const float fl = std::hypot(first_dx, first_dy);
                const float pl = std::hypot(prev_dx, prev_dy);
                const float fx = -(w * 0.5f) * first_dx / fl, fy = -(w * 0.5f) * first_dy / fl;
                const float px = (w * 0.5f) * prev_dx / pl, py = (w * 0.5f) * prev_dy / pl;
                // A square cap moves the end corners outward by half the width and adds no
                // triangles. Joins in an open sub-path never use these four corners, so moving
                // them leaves the joins intact. With w = 2 and a first direction of (3, 0), the
                // start moves by -1 in x.
                for (std::uint32_t v : {first_quad[0], first_quad[2]}) {
                    vertices[2 * v] += fx;
                    vertices[2 * v + 1] += fy;
                }
                for (std::uint32_t v : {current_quad[1], current_quad[3]}) {
                    vertices[2 * v] += px;
                    vertices[2 * v + 1] += py;
                }
            }
        }
        pending_join = 0;
        if (!indices.empty()) {
            SimplifiedPath::StrokeData data;
            data.vertices = vertices.data();
            data.indices = indices.data();
            data.vertex_count = vertex_count();
            data.index_count = static_cast<std::uint32_t>(indices.size());
            callback(data);
        }
    }
};

}  // namespace

// Loads the stroke settings from the context, then sends every sub-path through the Stroker; the
// callback runs once for each sub-path that gave triangles. The Stroker is static, so its vectors
// keep their storage between calls, its settings and counters must be set again here, and the
// callback must not start another stroke.
void SimplifiedPath::get_stroke_shape(const std::function<void(const StrokeData &)> &callback) const {
    static Stroker s;
    s.new_sub_path = true;
    s.w = context->get_line_width();
    if (std::isnan(s.w)) {
        throw CoordinateIsNaN();
    }
    s.miter_limit = context->get_miter_limit();
    s.cap = context->get_cap_style();
    switch (context->get_join_style()) {
    case VG_JOIN_MITER:
        s.join_style = 1;
        break;
    case VG_JOIN_ROUND:
        s.join_style = 2;
        break;
    case VG_JOIN_BEVEL:
        s.join_style = 3;
        break;
    default:
        break;
    }
    // The dash pattern as drawing uses it: negative elements count as 0, an odd count drops its
    // last element, and a pattern without a positive finite length means no dashing. The phase
    // runs modulo the pattern's length.
    s.pattern = context->get_dash_pattern();
    if (s.pattern.size() % 2 == 1) {
        s.pattern.pop_back();
    }
    double total = 0;
    for (float &e : s.pattern) {
        e = std::max(e, 0.0f);
        total += e;
    }
    // Written as a negated comparison so that a NaN element, which makes the total NaN, also turns
    // dashing off.
    if (!(total > 0) || !std::isfinite(total)) {
        s.pattern.clear();
    }
    s.dash_index = 0;
    s.dash_pieces = 0;
    s.dash_exhausted = false;
    if (!s.pattern.empty()) {
        double phase = context->get_dash_phase();
        if (!std::isfinite(phase)) {
            phase = 0;
        }
        phase = std::fmod(phase, total);
        if (phase < 0) {
            phase += total;
        }
        // Walks forward from the first element until the phase is used up. With the pattern 4, 2
        // and phase -1, the phase wraps to 5, remaining goes from -1 to 1, and the stroke begins
        // in the gap with 1 left of it.
        double remaining = s.pattern[0] - phase;
        for (std::size_t guard = 0; remaining <= 0 && guard < 2 * s.pattern.size(); guard++) {
            s.dash_index = (s.dash_index + 1) % s.pattern.size();
            remaining += s.pattern[s.dash_index];
        }
        s.dash_remaining = remaining > 0 ? static_cast<float>(remaining) : s.pattern[s.dash_index];
    }
    // Saved before any drawing, because stroke_to moves the live position on; point() returns to
    // it at each new sub-path when the phase resets.
    s.dash_start_index = s.dash_index;
    s.dash_start_remaining = s.dash_remaining;
    s.dash_reset = context->dash_phase_reset;
    s.vertices.clear();
    s.indices.clear();
    s.pending_join = 0;
    s.prev_dx = s.prev_dy = s.first_dx = s.first_dy = 0;
    const Tolerance tolerance = flatness_tolerance(*context);
    const int depth = split_depth(tolerance, max_drawn_curve_points);
    const int join = s.join_style;
    try {
        walk_segments([&](const Point &p) { s.point(p, join); }, [&](bool closed) { s.close(closed, callback); },
            [&](const Point &p0, const Point &c1, const Point &c2, const Point &p3) {
                // Flattened points pass through the same join as real corners, which closes the
                // small wedges between a curve's pieces.
                flatten_cubic(tolerance, p0, c1, c2, p3, [&](const Point &p) { s.point(p, join); }, depth);
            });
    } catch (...) {
        // Drops the half-built sub-path before the exception goes on. Sub-paths already delivered
        // to the callback are not taken back.
        s.vertices.clear();
        s.indices.clear();
        throw;
    }
}

}  // namespace ulmaro::gnuVG
