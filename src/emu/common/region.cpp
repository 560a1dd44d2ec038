/*
 * Keeps an area as a list of rectangles that can be added to, cut, intersected, clipped and moved.
 * Subtraction is the base: cut_out splits one rectangle around another, eliminate_from does so for
 * a whole list, and add_rect and the eliminate methods go through it. Since add_rect appends only
 * what the list does not cover yet, a list built with it holds no overlaps. Far edges are worked
 * out in 64 bits and narrowed only when a rectangle is stored.
 */
#include "common/region.h"

#include <algorithm>
#include <limits>

namespace ulmaro::common {

namespace {

// Held in 64 bits so that far edges are compared with it before any narrowing.
constexpr std::int64_t coordinate_max = std::numeric_limits<std::int32_t>::max();

// The parts of r outside e, appended to out. Each part is no larger than r; a part below or
// right of e can only start beyond the 32-bit range when e reaches past it, and then no point
// lies in it.
void cut_out(const rect &r, const rect &e, std::vector<rect> &out) {
    if (!r.overlaps(e)) {
        out.push_back(r);
        return;
    }
    const rect i = r.intersection(e);
    const auto narrow = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    // The strips above and below take r's full width, those at the sides only the height of the
    // overlap, so no two parts overlap. Cutting (2,3,4,5) out of (0,0,10,10), as x, y, width,
    // height, gives (0,0,10,3), (0,8,10,2), (0,3,2,5) and (6,3,4,5).
    if (r.top.y < i.top.y) {
        out.push_back({r.top.x, r.top.y, r.size.x, narrow(std::int64_t{i.top.y} - r.top.y)});
    }
    if (i.bottom() < r.bottom() && i.bottom() <= coordinate_max) {
        out.push_back({r.top.x, narrow(i.bottom()), r.size.x, narrow(r.bottom() - i.bottom())});
    }
    if (r.top.x < i.top.x) {
        out.push_back({r.top.x, i.top.y, narrow(std::int64_t{i.top.x} - r.top.x), i.size.y});
    }
    if (i.right() < r.right() && i.right() <= coordinate_max) {
        out.push_back({narrow(i.right()), i.top.y, narrow(r.right() - i.right()), i.size.y});
    }
}

// The region's extent, with far edges that may lie beyond the 32-bit range.
struct extent {
    std::int64_t x0, y0, x1, y1;
};

// Starts from rects[0], so the list must not be empty; both callers test that first.
extent extent_of(const std::vector<rect> &rects) {
    extent e{rects[0].top.x, rects[0].top.y, rects[0].right(), rects[0].bottom()};
    for (const auto &r : rects) {
        e.x0 = std::min<std::int64_t>(e.x0, r.top.x);
        e.y0 = std::min<std::int64_t>(e.y0, r.top.y);
        e.x1 = std::max(e.x1, r.right());
        e.y1 = std::max(e.y1, r.bottom());
    }
    return e;
}

void eliminate_from(std::vector<rect> &list, const rect &e) {
    if (e.empty()) {
        return;
    }
    std::vector<rect> next;
    next.reserve(list.size() + 4);
    for (const auto &r : list) {
        cut_out(r, e, next);
    }
    list = std::move(next);
}

} // namespace

bool region::add_rect(const rect &r) {
    if (r.empty()) {
        return false;
    }
    if (rects.empty()) {
        rects.push_back(r);
        return true;
    }
    if (rects.size() == 1 && rects[0].contains(r)) {
        return false;
    }
    const extent all = extent_of(rects);
    // An r that covers the whole extent replaces the list, which keeps it short.
    if (r.top.x <= all.x0 && r.top.y <= all.y0 && r.right() >= all.x1 && r.bottom() >= all.y1) {
        rects = {r};
        return true;
    }
    // What remains of r once each listed rectangle is cut from it is the new area. With
    // (0,0,10,10) listed, adding (5,0,10,10) appends (10,0,5,10).
    std::vector<rect> scratch = {r};
    for (const auto &existing : rects) {
        eliminate_from(scratch, existing);
        if (scratch.empty()) {
            return false;
        }
    }
    rects.insert(rects.end(), scratch.begin(), scratch.end());
    return true;
}

bool region::add_region(const region &other) {
    bool changed = false;
    for (const auto &r : other.rects) {
        // The call stands before || so that it still runs once changed is true.
        changed = add_rect(r) || changed;
    }
    return changed;
}

void region::eliminate(const rect &e) {
    eliminate_from(rects, e);
}

void region::eliminate_region(const region &other) {
    for (const auto &r : other.rects) {
        eliminate(r);
    }
}

// Where neither input overlaps itself the pieces cannot overlap either, so they are stored without
// add_rect.
region region::intersect(const region &a, const region &b) {
    region out;
    for (const auto &ra : a.rects) {
        for (const auto &rb : b.rects) {
            if (ra.overlaps(rb)) {
                out.rects.push_back(ra.intersection(rb));
            }
        }
    }
    return out;
}

void region::clip(const rect &r) {
    if (r.size.x <= 0 || r.size.y <= 0) {
        rects.clear();
        return;
    }
    std::vector<rect> kept;
    for (const auto &existing : rects) {
        if (existing.overlaps(r)) {
            kept.push_back(existing.intersection(r));
        }
    }
    rects = std::move(kept);
}

void region::advance(const vec2 &v) {
    for (auto &r : rects) {
        r.top = r.top + v;
    }
}

std::pair<bool, std::size_t> region::contains(const vec2 &p) const {
    for (std::size_t i = 0; i < rects.size(); i++) {
        const auto &r = rects[i];
        // On an edge shared by two rectangles the earlier one in the list wins.
        if (r.top.x <= p.x && p.x <= r.right() && r.top.y <= p.y && p.y <= r.bottom()) {
            return {true, i};
        }
    }
    return {false, 0};
}

rect region::bounding_rect() const {
    if (rects.empty()) {
        return {};
    }
    // A size beyond the 32-bit range is cut to the largest that fits.
    const extent e = extent_of(rects);
    const auto size = [](std::int64_t v) { return static_cast<std::int32_t>(std::min(v, coordinate_max)); };
    return {static_cast<std::int32_t>(e.x0), static_cast<std::int32_t>(e.y0), size(e.x1 - e.x0), size(e.y1 - e.y0)};
}

} // namespace ulmaro::common
