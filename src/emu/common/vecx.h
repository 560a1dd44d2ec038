#pragma once

// Points, sizes and rectangles of signed 32-bit coordinates.

#include <algorithm>
#include <cstdint>

namespace ulmaro {

struct vec2 {
    std::int32_t x = 0;
    std::int32_t y = 0;

    constexpr vec2() = default;
    constexpr vec2(std::int32_t nx, std::int32_t ny)
        : x(nx)
        , y(ny) {}

    // Coordinates wrap as the guest's 32-bit arithmetic does.
    constexpr vec2 operator+(const vec2 &o) const { return {wrap(std::int64_t{x} + o.x), wrap(std::int64_t{y} + o.y)}; }
    constexpr vec2 operator-(const vec2 &o) const { return {wrap(std::int64_t{x} - o.x), wrap(std::int64_t{y} - o.y)}; }
    constexpr bool operator==(const vec2 &o) const = default;

private:
    static constexpr std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
};

struct rect {
    vec2 top;
    vec2 size;

    constexpr rect() = default;
    constexpr rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
        : top(x, y)
        , size(w, h) {}
    constexpr rect(vec2 t, vec2 s)
        : top(t)
        , size(s) {}

    // The far edges, which may lie beyond the 32-bit coordinate range.
    constexpr std::int64_t right() const { return std::int64_t{top.x} + size.x; }
    constexpr std::int64_t bottom() const { return std::int64_t{top.y} + size.y; }
    // Empty only when both width and height are 0.
    constexpr bool empty() const { return size.x == 0 && size.y == 0; }
    // Whether other lies inside, edges included.
    constexpr bool contains(const rect &o) const {
        return o.top.x >= top.x && o.top.y >= top.y && o.right() <= right() && o.bottom() <= bottom();
    }
    // Whether the two share area.
    constexpr bool overlaps(const rect &o) const {
        return !empty() && !o.empty() && o.top.x < right() && o.top.y < bottom() && top.x < o.right() &&
               top.y < o.bottom();
    }
    // Of two overlapping rects: its size fits, being no larger than either's.
    constexpr rect intersection(const rect &o) const {
        const std::int32_t x = std::max(top.x, o.top.x);
        const std::int32_t y = std::max(top.y, o.top.y);
        return {x, y, static_cast<std::int32_t>(std::min(right(), o.right()) - x),
            static_cast<std::int32_t>(std::min(bottom(), o.bottom()) - y)};
    }
    // Moves the top-left corner so that a drawing rotated by the angle (degrees) about the
    // corner covers the same area: 90, 180 and 270 shift it; any other angle changes nothing.
    constexpr void rotate(std::int32_t angle) {
        if (angle == 90 || angle == 180) {
            top.x += size.x;
        }
        if (angle == 180 || angle == 270) {
            top.y += size.y;
        }
    }
    constexpr bool operator==(const rect &o) const = default;
};

} // namespace ulmaro
