#pragma once

// A paint as the context and its drawing pipeline see it: its type, colour, gradient values,
// colour ramp and pattern. Setting and reading its parameters through the object calls, and the
// paint entry points, belong to the paint code; until it lands, the parameter calls record
// VG_ILLEGAL_ARGUMENT_ERROR and a paint keeps the values it was made with.

#include <memory>
#include <vector>

#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/openvg_values.h"

namespace ulmaro::gnuVG {

class Paint : public Object {
public:
    explicit Paint(Context *context)
        : Object(context) {}

    void vgSetParameterf(std::int32_t, float) override { refuse(); }
    void vgSetParameteri(std::int32_t, std::int32_t) override { refuse(); }
    void vgSetParameterfv(std::int32_t, std::int32_t, const float *) override { refuse(); }
    void vgSetParameteriv(std::int32_t, std::int32_t, const std::int32_t *) override { refuse(); }
    float vgGetParameterf(std::int32_t) override { return refuse(), 0.0f; }
    std::int32_t vgGetParameteri(std::int32_t) override { return refuse(), 0; }
    std::int32_t vgGetParameterVectorSize(std::int32_t) override { return refuse(), 0; }
    void vgGetParameterfv(std::int32_t, std::int32_t, float *) override { refuse(); }
    void vgGetParameteriv(std::int32_t, std::int32_t, std::int32_t *) override { refuse(); }

    VGuint paint_type = VG_PAINT_TYPE_COLOR;
    float color[4] = {0, 0, 0, 1};
    VGuint spread_mode = VG_COLOR_RAMP_SPREAD_PAD;
    VGuint tiling_mode = VG_TILE_FILL;
    // Start (2), normal (2) and length of a linear gradient.
    float linear[5] = {0, 0, 1, 0, 1};
    // Centre and focus terms (4), radius squared and denominator of a radial gradient.
    float radial[6] = {0, 0, 0, 0, 1, 1};
    std::vector<float> stop_offsets;
    std::vector<float> stop_factors;
    std::vector<float> stop_colors;

private:
    void refuse();
};

}  // namespace ulmaro::gnuVG
