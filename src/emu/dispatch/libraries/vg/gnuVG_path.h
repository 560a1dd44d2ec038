#pragma once

// The OpenVG path: the guest's segment commands as bytes and every coordinate as a float with
// the path's scale and bias applied, so that nothing past appending needs the datatype. Its
// simplified form (contours and bounds) is rebuilt lazily after a change. Fills go through the
// GLU tessellator with the context's fill rule, or through the stencil when the tessellator
// would take too long over them; strokes go through the stroker; all draw with the current fill
// or stroke paint.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/log_limit.h"
#include "dispatch/libraries/vg/gnuVG_matrix.h"
#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/gnuVG_simplified_path.h"
#include "dispatch/libraries/vg/openvg_values.h"

struct GLUtesselator;

namespace ulmaro::gnuVG {

// Segments one path may hold: an append past it records VG_OUT_OF_MEMORY_ERROR and appends
// nothing, so appending a path to itself cannot double it without end.
inline constexpr std::size_t max_path_segments = 1u << 18;
// What a path holds for each segment (its command byte, where its coordinates start, its
// simplified form) and for each coordinate, as its context's budget counts them.
inline constexpr std::uint64_t path_segment_bytes = 1 + sizeof(std::size_t) + sizeof(SimplifiedPath::Segment);
inline constexpr std::uint64_t path_coordinate_bytes = sizeof(float);

// The number of coordinates a segment command byte takes (its relative bit ignored); 0 for an
// unknown command.
std::int32_t segment_coordinates(std::uint8_t segment);

// A coordinate as the datatype holds it: (c - bias) / scale, rounded half up and saturated for
// the integer datatypes; then stored back as value * scale + bias.
float grid_coordinate(VGuint datatype, float scale, float bias, float c);

class Path : public Object {
public:
    Path(Context *context, VGuint datatype, VGuint capabilities, float scale, float bias);
    ~Path() override;

    void vgSetParameterf(std::int32_t param, float value) override;
    void vgSetParameteri(std::int32_t param, std::int32_t value) override;
    void vgSetParameterfv(std::int32_t param, std::int32_t count, const float *values) override;
    void vgSetParameteriv(std::int32_t param, std::int32_t count, const std::int32_t *values) override;
    float vgGetParameterf(std::int32_t param) override;
    std::int32_t vgGetParameteri(std::int32_t param) override;
    std::int32_t vgGetParameterVectorSize(std::int32_t param) override;
    void vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) override;
    void vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) override;
    void do_state(kernel::state_archive &archive) override;

    // Appends numSegments segments whose coordinates are read from `data` as T, each converted as
    // value * scale + bias. `data` holds exactly the coordinates the segments take.
    template <typename T>
    void vgAppendPathData(std::int32_t count, const std::uint8_t *segment_bytes, const T *data) {
        if (!make_room(count)) {
            return;
        }
        changed = true;
        for (std::int32_t i = 0; i < count; i++) {
            segments.push_back(segment_bytes[i]);
            segment_starts.push_back(coordinates.size());
            const std::int32_t n = segment_coordinates(segment_bytes[i]);
            for (std::int32_t k = 0; k < n; k++) {
                coordinates.push_back(static_cast<float>(*data++) * scale + bias);
            }
        }
        charge_data();
    }
    // Whether `count` more segments fit, in the path and in the budget (charged for the most
    // coordinates they can take); VG_OUT_OF_MEMORY_ERROR when they do not.
    bool make_room(std::int64_t count);
    // The charge of the segments and coordinates the path holds.
    void charge_data();
    // Appends coordinates already in user space, put on this path's datatype grid.
    void append_user(std::int32_t count, const std::uint8_t *segment_bytes, const float *user);
    template <typename T>
    void vgModifyPathCoords(std::int32_t start, std::int32_t count, const T *data) {
        changed = true;
        for (std::int32_t i = start; i < start + count; i++) {
            const std::size_t first = segment_starts[static_cast<std::size_t>(i)];
            const std::size_t end = static_cast<std::size_t>(i) + 1 < segment_starts.size()
                                        ? segment_starts[static_cast<std::size_t>(i) + 1]
                                        : coordinates.size();
            for (std::size_t k = first; k < end; k++) {
                coordinates[k] = static_cast<float>(*data++) * scale + bias;
            }
        }
    }
    // The number of coordinates segments [start, start + count) take.
    std::size_t coordinates_of(std::int32_t start, std::int32_t count) const;
    void vgClearPath(VGuint new_capabilities);
    void vgAppendPath(const Path &source);
    // Appends the source mapped through the path-user-to-surface matrix.
    void vgTransformPath(const Path &source, const Matrix &m);
    // Whether the two paths can be interpolated (same commands after normalising); then appends
    // the interpolation at the amount.
    bool vgInterpolatePath(const Path &start, const Path &end, float amount);
    // Length of segments [start, start + count); the range is checked by the caller.
    float vgPathLength(std::int32_t start, std::int32_t count);
    // The point and unit tangent at the distance along segments [start, start + count).
    void vgPointAlongPath(std::int32_t start, std::int32_t count, float distance, float (&point)[2],
        float (&tangent)[2]);
    void vgPathBounds(float (&out)[4]);
    void vgPathTransformedBounds(float (&out)[4]);
    void vgDrawPath(GraphicState &env, VGbitfield modes);

    const SimplifiedPath &simplified_path() {
        refresh();
        return simplified;
    }

    std::vector<std::uint8_t> segments;
    std::vector<float> coordinates;
    std::vector<std::size_t> segment_starts;
    VGuint datatype;
    float scale;
    float bias;
    VGuint capabilities;
    bool changed = false;

private:
    void refresh();
    void refuse();
    // The path's segments as absolute lines and cubics with their source segment numbers, for
    // measuring: polyline points and the segment each point's piece belongs to.
    void measure_polyline(std::int32_t start, std::int32_t count, std::vector<float> &points,
        std::vector<std::uint8_t> &starts_piece);

    SimplifiedPath simplified;
    Point corners[4];
    GLUtesselator *tessellator = nullptr;
    // A fill refused (too dear to tessellate, on a target without stencil) is logged once until
    // the path changes.
    common::log_limit large_fill_log{1};
};

}  // namespace ulmaro::gnuVG
