#include "common/region.h"

#include <algorithm>

namespace ulmaro::common {

namespace {

// The parts of r outside e, appended to out.
void cut_out(const rect &r, const rect &e, std::vector<rect> &out) {
    if (!r.overlaps(e)) {
        out.push_back(r);
        return;
    }
    const rect i = r.intersection(e);
    if (r.top.y < i.top.y) {
        out.push_back({r.top.x, r.top.y, r.size.x, i.top.y - r.top.y});
    }
    if (i.bottom() < r.bottom()) {
        out.push_back({r.top.x, i.bottom(), r.size.x, r.bottom() - i.bottom()});
    }
    if (r.top.x < i.top.x) {
        out.push_back({r.top.x, i.top.y, i.top.x - r.top.x, i.size.y});
    }
    if (i.right() < r.right()) {
        out.push_back({i.right(), i.top.y, r.right() - i.right(), i.size.y});
    }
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
    if (r.contains(bounding_rect())) {
        rects = {r};
        return true;
    }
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
    std::int32_t x0 = rects[0].top.x, y0 = rects[0].top.y;
    std::int32_t x1 = rects[0].right(), y1 = rects[0].bottom();
    for (const auto &r : rects) {
        x0 = std::min(x0, r.top.x);
        y0 = std::min(y0, r.top.y);
        x1 = std::max(x1, r.right());
        y1 = std::max(y1, r.bottom());
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace ulmaro::common
