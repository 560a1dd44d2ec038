#pragma once

// A list of rectangles in the order the operations produce them; not merged
// or banded.

#include "common/vecx.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ulmaro::common {

struct region {
    std::vector<rect> rects;

    bool add_rect(const rect &r);
    bool add_region(const region &other);
    void eliminate(const rect &e);
    void eliminate_region(const region &other);
    static region intersect(const region &a, const region &b);
    void clip(const rect &r);
    void advance(const vec2 &v);
    // (found, index) of the first rect holding the point, right and bottom edges included.
    std::pair<bool, std::size_t> contains(const vec2 &point) const;
    bool equals(const region &other) const { return rects == other.rects; }
    // A size beyond the 32-bit range is cut to the largest that fits.
    rect bounding_rect() const;
    bool empty() const { return rects.empty(); }
};

} // namespace ulmaro::common
