#pragma once

// The simplified form of a path: absolute moves, lines, cubic Béziers and closes only, with the
// bounding box of every point reported while building it. From it come the fill contours (for
// the GLU tessellator), the stroke geometry (one indexed triangle list per sub-path) and the
// measurements of vgPathLength and vgPointAlongPath. Curves are flattened adaptively with a
// tolerance taken from the current transformation.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dispatch/libraries/vg/gnuVG_matrix.h"

namespace ulmaro::gnuVG {

class Context;

// Largest squared deviation terms a flat piece may have, in user units along x and y.
struct Tolerance {
    float x = 0.125f;
    float y = 0.125f;
};

// An eighth of a surface pixel, measured through the current matrix; throws for a NaN matrix.
Tolerance flatness_tolerance(const Context &ctx);

// The deepest level a curve is split to: one curve flattens into at most 2^15 points.
inline constexpr int max_split_depth = 15;
// Points the curves of one fill or stroke may flatten into together, and those of one
// measurement (vgPathLength, vgPointAlongPath), whose tolerance is finer. A path whose curves
// would give more has them all split less deeply: a fill's tessellation can take time growing
// with the square of its points, and a huge curve needs its 2^15 points only off the surface.
inline constexpr std::size_t max_drawn_curve_points = 1u << 12;
inline constexpr std::size_t max_measured_curve_points = 1u << 18;

// Reports the end points of the flat pieces of the cubic, in order, its start excluded. A curve
// is split at most `max_depth` levels deep (at most 15), so at most 2^max_depth points come out;
// a NaN throws.
template <typename PointFunction>
void flatten_cubic(const Tolerance &tolerance, const Point &start, const Point &c1, const Point &c2,
    const Point &end, PointFunction &&point, int max_depth = max_split_depth) {
    // A cubic with its depth: it covers 2^-depth of the curve. Splitting puts both halves one
    // level deeper, so the stack never holds more than 16 and a curve gives at most 2^15 points.
    struct Cubic {
        float x[4];
        float y[4];
        int depth;
    };
    max_depth = std::min(max_depth, max_split_depth);
    Cubic stack[16];
    stack[0] = {{start.x, c1.x, c2.x, end.x}, {start.y, c1.y, c2.y, end.y}, 0};
    int top = 0;
    for (;;) {
        Cubic &c = stack[top];
        const float ux = 3 * c.x[1] - 2 * c.x[0] - c.x[3];
        const float uy = 3 * c.y[1] - 2 * c.y[0] - c.y[3];
        const float vx = 3 * c.x[2] - 2 * c.x[3] - c.x[0];
        const float vy = 3 * c.y[2] - 2 * c.y[3] - c.y[0];
        const bool flat = std::max(ux * ux, vx * vx) <= tolerance.x && std::max(uy * uy, vy * vy) <= tolerance.y;
        if (flat || c.depth >= max_depth) {
            point(Point(c.x[3], c.y[3]));
            if (top == 0) {
                return;
            }
            top--;
            continue;
        }
        // de Casteljau at one half: the first half goes on top, the second stays below it.
        Cubic &first = stack[top + 1];
        for (int axis = 0; axis < 2; axis++) {
            float *p = axis == 0 ? c.x : c.y;
            float *q = axis == 0 ? first.x : first.y;
            const float p01 = (p[0] + p[1]) * 0.5f, p12 = (p[1] + p[2]) * 0.5f, p23 = (p[2] + p[3]) * 0.5f;
            const float p012 = (p01 + p12) * 0.5f, p123 = (p12 + p23) * 0.5f;
            const float mid = (p012 + p123) * 0.5f;
            q[0] = p[0];
            q[1] = p01;
            q[2] = p012;
            q[3] = mid;
            p[0] = mid;
            p[1] = p123;
            p[2] = p23;
        }
        c.depth++;
        first.depth = c.depth;
        top++;
    }
}

class SimplifiedPath {
public:
    enum Kind : std::int32_t { close = 0, move = 1, line = 2, cubic = 3 };

    struct Segment {
        std::int32_t kind = close;
        Point c1;
        Point c2;
        Point p;
    };

    // One sub-path's stroke: valid only during the callback.
    struct StrokeData {
        const float *vertices = nullptr;
        const std::uint32_t *indices = nullptr;
        std::uint32_t vertex_count = 0;
        std::uint32_t index_count = 0;
    };

    explicit SimplifiedPath(Context *context)
        : context(context) {}

    // Rebuilds the segment list and the bounding box from the path's command bytes and its
    // (scaled and biased) coordinates. Throws CoordinateIsNaN for a NaN coordinate.
    void simplify_path(const std::uint8_t *commands, const float *coordinates, std::size_t coordinate_count,
        std::size_t count);

    // Reports the segments as sub-paths: every sub-path starts with point(p) at its first point,
    // goes on with point(p) for lines and cubic(start, c1, c2, end) for curves, and ends with
    // close(true) when a close segment ended it, else close(false). Sub-paths that draw nothing
    // (lone moves) are not reported.
    template <typename PointFn, typename CloseFn, typename CubicFn>
    void walk_segments(PointFn &&point, CloseFn &&close_fn, CubicFn &&cubic_fn) const {
        Point current;
        Point start;
        bool drawn = false;
        for (const Segment &s : segments) {
            switch (s.kind) {
            case close:
                if (drawn) {
                    close_fn(true);
                    drawn = false;
                }
                current = start;
                break;
            case move:
                if (drawn) {
                    close_fn(false);
                    drawn = false;
                }
                start = current = s.p;
                break;
            case line:
                if (!drawn) {
                    point(current);
                    drawn = true;
                }
                point(s.p);
                current = s.p;
                break;
            default:
                if (!drawn) {
                    point(current);
                    drawn = true;
                }
                cubic_fn(current, s.c1, s.c2, s.p);
                current = s.p;
                break;
            }
        }
        if (drawn) {
            close_fn(false);
        }
    }

    // Appends the cubics of one elliptical arc from the current point (the five values rh, rv,
    // rotation in degrees, end x, end y; the end already absolute).
    void add_arc(const float *values, bool counter_clockwise, bool large);

    // The deepest split level, at most 15, at which the cubics of the segments that came from path
    // segments [first, end) flatten with the tolerance into at most `budget` points together; 0
    // when one point per cubic is already more.
    int split_depth(const Tolerance &tolerance, std::size_t budget, std::uint32_t first = 0,
        std::uint32_t end = UINT32_MAX) const;

    // The contours of the fill: x, y pairs in `points`, the point count of each contour in
    // `contours`. Both are emptied first.
    void fill_contours(std::vector<float> &points, std::vector<std::uint32_t> &contours) const;

    // Strokes the whole segment list with the context's stroke parameters, one callback per
    // sub-path that produced triangles.
    void get_stroke_shape(const std::function<void(const StrokeData &)> &callback) const;

    std::vector<Segment> segments;
    // For each segment, the index of the path segment it came from.
    std::vector<std::uint32_t> origins;
    float min_x = 0;
    float min_y = 0;
    float max_x = 0;
    float max_y = 0;

private:
    void append(std::int32_t kind, const Point &c1, const Point &c2, const Point &p);
    void report(const Point &p);

    Context *context;
    Point current;
    std::uint32_t origin = 0;
    bool box_empty = true;
};

}  // namespace ulmaro::gnuVG
