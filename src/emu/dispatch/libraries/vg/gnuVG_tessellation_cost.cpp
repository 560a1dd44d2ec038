#include "dispatch/libraries/vg/gnuVG_tessellation_cost.h"

#include <algorithm>
#include <vector>

namespace ulmaro::gnuVG {

namespace {

struct Edge {
    float min_x, max_x, min_y, max_y;
    // The indices of its two points.
    std::uint32_t a, b;
};

// The tessellator's sweep order: by x, then by y.
bool sweeps_before(const float *p, const float *q) {
    return p[0] < q[0] || (p[0] == q[0] && p[1] < q[1]);
}

double orientation(const float *a, const float *b, const float *c) {
    return (static_cast<double>(b[0]) - a[0]) * (static_cast<double>(c[1]) - a[1]) -
           (static_cast<double>(b[1]) - a[1]) * (static_cast<double>(c[0]) - a[0]);
}

// Whether the segments pq and rs, whose boxes overlap, touch or cross; a value that is not a
// number (from infinite coordinates) counts as a crossing.
bool segments_meet(const float *p, const float *q, const float *r, const float *s) {
    const double o1 = orientation(p, q, r), o2 = orientation(p, q, s);
    if ((o1 > 0 && o2 > 0) || (o1 < 0 && o2 < 0)) {
        return false;
    }
    const double o3 = orientation(r, s, p), o4 = orientation(r, s, q);
    return !((o3 > 0 && o4 > 0) || (o3 < 0 && o4 < 0));
}

}  // namespace

std::uint64_t tessellation_cost(const float *points, const std::uint32_t *sizes, std::size_t contours,
    std::uint64_t budget) {
    std::size_t n = 0;
    for (std::size_t c = 0; c < contours; c++) {
        n += sizes[c];
    }
    std::uint64_t steps = static_cast<std::uint64_t>(n) * tessellation_point_cost;
    if (steps > budget) {
        return steps;
    }
    std::vector<Edge> edges;
    std::vector<float> xs, starts, ends;
    edges.reserve(n);
    xs.reserve(n);
    starts.reserve(n);
    ends.reserve(n);
    std::uint64_t splits = 0;
    std::size_t first = 0;
    for (std::size_t c = 0; c < contours; c++) {
        const std::size_t k = sizes[c];
        for (std::size_t i = 0; i < k; i++) {
            const std::size_t at = first + i, next = first + (i + 1) % k, previous = first + (i + k - 1) % k;
            const float *p = points + 2 * at, *q = points + 2 * next;
            splits += sweeps_before(q, p) == sweeps_before(points + 2 * previous, p);
            const Edge e{std::min(p[0], q[0]), std::max(p[0], q[0]), std::min(p[1], q[1]), std::max(p[1], q[1]),
                static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(next)};
            edges.push_back(e);
            xs.push_back(p[0]);
            starts.push_back(e.min_x);
            ends.push_back(e.max_x);
        }
        first += k;
    }
    steps += splits * n * tessellation_split_cost;
    if (steps > budget) {
        return steps;
    }
    // The active edges at each vertex: those begun at or before its x and not ended before it.
    std::sort(xs.begin(), xs.end());
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    std::size_t begun = 0, ended = 0;
    for (const float x : xs) {
        while (begun < n && starts[begun] <= x) {
            begun++;
        }
        while (ended < n && ends[ended] < x) {
            ended++;
        }
        steps += begun - ended;
    }
    if (steps > budget) {
        return steps;
    }
    // Crossings: each edge tested against the edges whose x ranges overlap its own, in x order.
    std::sort(edges.begin(), edges.end(), [](const Edge &l, const Edge &r) { return l.min_x < r.min_x; });
    const std::uint64_t crossing = static_cast<std::uint64_t>(n) * tessellation_crossing_cost;
    std::vector<const Edge *> active;
    for (const Edge &e : edges) {
        for (std::size_t j = 0; j < active.size();) {
            const Edge &f = *active[j];
            if (f.max_x < e.min_x) {
                active[j] = active.back();
                active.pop_back();
                continue;
            }
            j++;
            steps++;
            const bool adjacent = e.a == f.a || e.a == f.b || e.b == f.a || e.b == f.b;
            if (!adjacent && std::max(e.min_y, f.min_y) <= std::min(e.max_y, f.max_y) &&
                segments_meet(points + 2 * e.a, points + 2 * e.b, points + 2 * f.a, points + 2 * f.b)) {
                steps += crossing;
            }
            if (steps > budget) {
                return steps;
            }
        }
        active.push_back(&e);
    }
    return steps;
}

}  // namespace ulmaro::gnuVG
