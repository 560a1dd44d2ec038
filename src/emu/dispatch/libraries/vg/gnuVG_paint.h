#pragma once

// The OpenVG paint: a flat colour, a linear or radial gradient with a colour ramp of up to 32
// stops, or an image pattern. Every value is kept in the form the drawing programs take it in,
// so that setting a paint up before a fill or stroke copies fields straight into uniforms.

#include <cstdint>
#include <memory>

#include "dispatch/libraries/vg/gnuVG_object.h"
#include "dispatch/libraries/vg/openvg_values.h"

namespace ulmaro::gnuVG {

class Image;

class Paint : public Object {
public:
    static constexpr std::int32_t max_stops = 32;

    explicit Paint(Context *context)
        : Object(context, sizeof(Paint)) {}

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

    // The pattern image, or none.
    void vgPaintPattern(std::shared_ptr<Image> image) { pattern = std::move(image); }
    // 0xRRGGBBAA to and from the colour; reading clamps to 0..255 and rounds.
    void vgSetColor(std::uint32_t rgba);
    std::uint32_t vgGetColor() const;

    VGuint paint_type = VG_PAINT_TYPE_COLOR;
    // As given: not clamped, not premultiplied.
    float color[4] = {0, 0, 0, 0};
    // Linear: start (2), normal (2), length. Radial: focus (2), focus - centre (2), r * r and
    // 1 / (r * r - |focus - centre|^2). The last gradient set wins.
    float gradient[6] = {};
    float stop_offsets[max_stops] = {};
    // 1 / (offset[i + 1] - offset[i]); 1 for the last stop.
    float stop_factors[max_stops] = {};
    float stop_colors[max_stops * 4] = {};
    VGuint spread_mode = VG_COLOR_RAMP_SPREAD_PAD;
    std::int32_t stop_count = 0;
    bool ramp_premultiplied = true;
    VGuint tiling_mode = VG_TILE_FILL;
    std::shared_ptr<Image> pattern;

private:
    void refuse();
};

}  // namespace ulmaro::gnuVG
