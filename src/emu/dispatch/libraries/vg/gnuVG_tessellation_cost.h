#pragma once

// What a fill would cost the GLU tessellator, told before it runs: its time grows with the
// square of what a guest can give it in a few kilobytes (a comb whose teeth all cross the sweep
// line, contours whose splits each walk a long face, lines that all cross each other), and one
// call of it cannot be interrupted. The estimate lets a fill that would take too long go another
// way.

#include <cstddef>
#include <cstdint>

namespace ulmaro::gnuVG {

// Units of the estimate: about 2.5 ns of the tessellator's time on a desktop x86-64 core, one step
// along its sorted list of active edges.
//
// Each point costs that many steps on its own (allocation, sorting, the mesh and the output).
inline constexpr std::uint64_t tessellation_point_cost = 320;
// A vertex whose neighbours both lie on one side of it in the sweep order splits or joins the
// regions the sweep keeps; the tessellator's mesh then walks the loop of a face, which may be
// every edge: so many steps per edge.
inline constexpr std::uint64_t tessellation_split_cost = 2;
// A crossing adds a vertex and splits two edges, and its event walks the faces and active edges
// about it: so many steps per edge.
inline constexpr std::uint64_t tessellation_crossing_cost = 7;
// A fill this many steps dear takes the tessellator some 20 ms.
inline constexpr std::uint64_t tessellation_budget = 8u << 20;
// Up to this many points no arrangement of them costs more than the budget, so no estimate is
// made.
inline constexpr std::size_t tessellation_free_points = 64;

// The estimated steps of tessellating the closed contours (`sizes[i]` points each, one after
// another in `points` as x, y pairs; none NaN): the points, the active edges the sweep passes at
// each vertex (sorted by x, then y, as the tessellator sweeps), each splitting vertex times the
// edges, each pair of edges whose x ranges overlap tested for a crossing and each crossing times
// the edges. It stops counting as soon as the sum passes `budget` and then answers a value
// above it, so its own time is O(n log n) plus at most `budget` pair tests.
std::uint64_t tessellation_cost(const float *points, const std::uint32_t *sizes, std::size_t contours,
    std::uint64_t budget);

}  // namespace ulmaro::gnuVG
