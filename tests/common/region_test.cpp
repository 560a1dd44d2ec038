#include "common/region.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

using namespace ulmaro;
using namespace ulmaro::common;

namespace {

constexpr int grid = 26;

using raster = std::vector<bool>;

raster rasterise(const std::vector<rect> &rects) {
    raster g(grid * grid, false);
    for (const auto &r : rects) {
        for (int y = std::max(r.top.y, 0); y < std::min<std::int64_t>(r.bottom(), grid); y++) {
            for (int x = std::max(r.top.x, 0); x < std::min<std::int64_t>(r.right(), grid); x++) {
                g[y * grid + x] = true;
            }
        }
    }
    return g;
}

long area(const std::vector<rect> &rects) {
    long a = 0;
    for (const auto &r : rects) {
        a += static_cast<long>(r.size.x) * r.size.y;
    }
    return a;
}

long count(const raster &g) {
    return std::count(g.begin(), g.end(), true);
}

std::vector<rect> random_rects(std::mt19937 &rng, int n) {
    std::vector<rect> out;
    for (int i = 0; i < n; i++) {
        const int x = static_cast<int>(rng() % 18), y = static_cast<int>(rng() % 18);
        out.push_back({x, y, 1 + static_cast<int>(rng() % 8), 1 + static_cast<int>(rng() % 8)});
    }
    return out;
}

region from(const std::vector<rect> &rects) {
    region r;
    for (const auto &x : rects) {
        r.add_rect(x);
    }
    return r;
}

} // namespace

TEST(region, matches_a_raster_oracle) {
    std::mt19937 rng(42);
    for (int round = 0; round < 300; round++) {
        const auto ra = random_rects(rng, 1 + round % 7);
        const auto rb = random_rects(rng, 1 + round % 5);
        const region a = from(ra);
        const region b = from(rb);
        const auto ga = rasterise(ra);
        const auto gb = rasterise(rb);

        // Union: the same cells, held by disjoint rects.
        EXPECT_EQ(rasterise(a.rects), ga);
        EXPECT_EQ(area(a.rects), count(ga));

        raster both(grid * grid), minus(grid * grid);
        for (int i = 0; i < grid * grid; i++) {
            both[i] = ga[i] && gb[i];
            minus[i] = ga[i] && !gb[i];
        }
        EXPECT_EQ(rasterise(region::intersect(a, b).rects), both);

        region e = a;
        e.eliminate_region(b);
        EXPECT_EQ(rasterise(e.rects), minus);
        EXPECT_EQ(area(e.rects), count(minus));

        region c = a;
        c.clip(rb[0]);
        EXPECT_EQ(rasterise(c.rects), rasterise(region::intersect(a, from({rb[0]})).rects));
        for (const auto &r : c.rects) {
            EXPECT_TRUE(rb[0].contains(r));
        }

        region u = a;
        u.add_region(b);
        raster either(grid * grid);
        for (int i = 0; i < grid * grid; i++) {
            either[i] = ga[i] || gb[i];
        }
        EXPECT_EQ(rasterise(u.rects), either);
        EXPECT_EQ(area(u.rects), count(either));
    }
}

TEST(region, exact_rect_lists) {
    region r;
    EXPECT_TRUE(r.add_rect({0, 0, 10, 10}));
    EXPECT_TRUE(r.add_rect({5, 0, 10, 10}));
    EXPECT_EQ(r.rects, (std::vector<rect>{{0, 0, 10, 10}, {10, 0, 5, 10}}));
    EXPECT_FALSE(r.add_rect({0, 0, 0, 0}));
    EXPECT_FALSE(r.add_rect({2, 2, 3, 3}));
    EXPECT_TRUE(r.add_rect({-5, -5, 30, 30}));
    EXPECT_EQ(r.rects, (std::vector<rect>{{-5, -5, 30, 30}}));

    region single = from({{0, 0, 10, 10}});
    EXPECT_FALSE(single.add_rect({2, 2, 3, 3}));
    single.eliminate({3, 3, 4, 4});
    EXPECT_EQ(single.rects, (std::vector<rect>{{0, 0, 10, 3}, {0, 7, 10, 3}, {0, 3, 3, 4}, {7, 3, 3, 4}}));

    // Touching rects do not overlap.
    region a = from({{0, 0, 10, 10}});
    region b = from({{10, 0, 5, 5}});
    EXPECT_TRUE(region::intersect(a, b).empty());
    a.eliminate({10, 0, 5, 5});
    EXPECT_EQ(a.rects, (std::vector<rect>{{0, 0, 10, 10}}));
    EXPECT_EQ(a.contains({10, 10}), std::make_pair(true, std::size_t{0}));
    EXPECT_FALSE(a.contains({11, 10}).first);

    region two = from({{0, 0, 2, 2}, {5, 5, 2, 2}});
    region swapped = from({{5, 5, 2, 2}, {0, 0, 2, 2}});
    EXPECT_FALSE(two.equals(swapped));
    EXPECT_EQ(two.bounding_rect(), (rect{0, 0, 7, 7}));
    two.advance({1, -1});
    EXPECT_EQ(two.rects[1], (rect{6, 4, 2, 2}));
    two.clip({0, 0, 10, 0});
    EXPECT_TRUE(two.empty());
}

TEST(region, rects_reaching_past_the_coordinate_range) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // A rect whose right edge lies beyond 2^31 - 1 is not swallowed by a smaller one added after it.
    region r;
    EXPECT_TRUE(r.add_rect({100, 0, max, 10}));
    EXPECT_TRUE(r.add_rect({0, 0, 200, 10}));
    EXPECT_EQ(r.rects, (std::vector<rect>{{100, 0, max, 10}, {0, 0, 100, 10}}));
    EXPECT_EQ(r.contains({max, 5}), (std::pair<bool, std::size_t>{true, 0}));
    EXPECT_EQ(r.bounding_rect(), (rect{0, 0, max, 10}));

    // Cutting a hole keeps the parts inside the range; what lies beyond it holds no point.
    region wide;
    wide.add_rect({min, min, max, max});
    wide.add_rect({0, 0, max, max});
    wide.eliminate({-5, -5, 10, 10});
    for (const vec2 p : {vec2{-6, -6}, vec2{-1, -6}, vec2{6, 6}, vec2{0, 6}, vec2{max, max}, vec2{min, min}}) {
        EXPECT_TRUE(wide.contains(p).first) << p.x << "," << p.y;
    }
    for (const vec2 p : {vec2{-4, -4}, vec2{-1, -1}, vec2{0, 0}, vec2{4, 4}}) {
        EXPECT_FALSE(wide.contains(p).first) << p.x << "," << p.y;
    }
    region clipped = wide;
    clipped.clip({max - 1, max - 1, max, max});
    EXPECT_EQ(clipped.rects, (std::vector<rect>{{max - 1, max - 1, 1, 1}}));

    // Moving wraps like the guest's arithmetic.
    region moved;
    moved.add_rect({max, 0, 1, 1});
    moved.advance({1, 0});
    EXPECT_EQ(moved.rects.front().top.x, min);
}
