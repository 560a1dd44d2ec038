/*
 * Stores, checks and reads back the parameters of a paint. Setters turn gradients and ramp stops
 * into derived values such as normals, lengths and reciprocals, and the getters work the original
 * numbers back out of them. Integer vector calls pass a single value on to the scalar versions,
 * and an unsupported parameter or wrong count in the vector calls ends in refuse, which records
 * the error on the context. Both gradient kinds share one array, so a gradient reads back
 * correctly only as the kind last set.
 */
#include "dispatch/libraries/vg/gnuVG_paint.h"

#include <algorithm>
#include <cmath>

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

void Paint::refuse() {
    context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

namespace {

// Both ends are included, so the test depends on the paint parameter codes lying in one unbroken
// run.
bool is_paint_parameter(std::int32_t param) {
    return param >= static_cast<std::int32_t>(VG_PAINT_TYPE) &&
           param <= static_cast<std::int32_t>(VG_PAINT_COLOR_RAMP_PREMULTIPLIED);
}

}  // namespace

void Paint::vgSetParameterf(std::int32_t param, float) {
    if (is_paint_parameter(param)) {
        refuse();
    }
}

// An accepted value returns from its case, while a value out of range breaks to the shared refusal
// at the end and leaves the old setting in place.
void Paint::vgSetParameteri(std::int32_t param, std::int32_t value) {
    const auto v = static_cast<VGuint>(value);
    switch (static_cast<VGuint>(param)) {
    case VG_PAINT_TYPE:
        if (v >= VG_PAINT_TYPE_COLOR && v <= VG_PAINT_TYPE_PATTERN) {
            paint_type = v;
            return;
        }
        break;
    case VG_PAINT_COLOR_RAMP_SPREAD_MODE:
        if (v >= VG_COLOR_RAMP_SPREAD_PAD && v <= VG_COLOR_RAMP_SPREAD_REFLECT) {
            spread_mode = v;
            return;
        }
        break;
    case VG_PAINT_PATTERN_TILING_MODE:
        if (v >= VG_TILE_FILL && v <= VG_TILE_REFLECT) {
            tiling_mode = v;
            return;
        }
        break;
    case VG_PAINT_COLOR_RAMP_PREMULTIPLIED:
        ramp_premultiplied = value != 0;
        return;
    default:
        break;
    }
    refuse();
}

void Paint::vgSetParameterfv(std::int32_t param, std::int32_t count, const float *values) {
    switch (static_cast<VGuint>(param)) {
    case VG_PAINT_COLOR:
        if (count == 4) {
            std::copy(values, values + 4, color);
            return;
        }
        break;
    case VG_PAINT_COLOR_RAMP_STOPS: {
        // The count is zeroed before the length is looked at, so an empty list removes the ramp
        // without an error.
        stop_count = 0;
        if (count <= 0) {
            return;
        }
        // A stop is five floats, an offset and then four colour components. A trailing partial
        // stop is dropped, so 12 values give 2 stops, and 200 values give 40, cut to 32.
        const std::int32_t n = std::min(count / 5, max_stops);
        for (std::int32_t i = 0; i < n; i++) {
            stop_offsets[i] = values[5 * i];
            std::copy(values + 5 * i + 1, values + 5 * i + 5, stop_colors + 4 * i);
        }
        // A second loop is needed because each factor reads the next stop's offset. Offsets 0,
        // 0.25 and 1 give factors 4, about 1.333 and 1.
        for (std::int32_t i = 0; i < n; i++) {
            stop_factors[i] = i + 1 < n ? 1.0f / (stop_offsets[i + 1] - stop_offsets[i]) : 1.0f;
        }
        stop_count = n;
        return;
    }
    case VG_PAINT_LINEAR_GRADIENT:
        if (count == 4) {
            // The stored normal is the unit direction turned a quarter turn. From (0, 0) to (3, 4)
            // the length is 5 and the normal (-0.8, 0.6).
            const float dx = values[2] - values[0];
            const float dy = values[3] - values[1];
            const float length = std::sqrt(dx * dx + dy * dy);
            gradient[0] = values[0];
            gradient[1] = values[1];
            gradient[2] = -dy / length;
            gradient[3] = dx / length;
            gradient[4] = length;
            return;
        }
        break;
    case VG_PAINT_RADIAL_GRADIENT:
        if (count == 5) {
            // Input order is centre, focus, radius, but the focus is stored first. Centre (0, 0),
            // focus (3, 0) and radius 5 give 3, 0, 3, 0, 25 and 1 / (25 - 9) = 0.0625.
            const float cx = values[0], cy = values[1], fx = values[2], fy = values[3], r = values[4];
            const float dx = fx - cx;
            const float dy = fy - cy;
            gradient[0] = fx;
            gradient[1] = fy;
            gradient[2] = dx;
            gradient[3] = dy;
            gradient[4] = r * r;
            gradient[5] = 1.0f / (r * r - (dx * dx + dy * dy));
            return;
        }
        break;
    default:
        break;
    }
    refuse();
}

void Paint::vgSetParameteriv(std::int32_t param, std::int32_t count, const std::int32_t *values) {
    if (count == 1) {
        vgSetParameteri(param, values[0]);
        return;
    }
    refuse();
}

float Paint::vgGetParameterf(std::int32_t) {
    refuse();
    return 0.0f;
}

std::int32_t Paint::vgGetParameteri(std::int32_t param) {
    switch (static_cast<VGuint>(param)) {
    case VG_PAINT_TYPE:
        return static_cast<std::int32_t>(paint_type);
    case VG_PAINT_COLOR_RAMP_SPREAD_MODE:
        return static_cast<std::int32_t>(spread_mode);
    case VG_PAINT_PATTERN_TILING_MODE:
        return static_cast<std::int32_t>(tiling_mode);
    case VG_PAINT_COLOR_RAMP_PREMULTIPLIED:
        return ramp_premultiplied ? 1 : 0;
    default:
        refuse();
        return 0;
    }
}

std::int32_t Paint::vgGetParameterVectorSize(std::int32_t param) {
    switch (static_cast<VGuint>(param)) {
    case VG_PAINT_TYPE:
    case VG_PAINT_COLOR_RAMP_SPREAD_MODE:
    case VG_PAINT_PATTERN_TILING_MODE:
    case VG_PAINT_COLOR_RAMP_PREMULTIPLIED:
        return 1;
    case VG_PAINT_COLOR:
    case VG_PAINT_LINEAR_GRADIENT:
        return 4;
    case VG_PAINT_RADIAL_GRADIENT:
        return 5;
    case VG_PAINT_COLOR_RAMP_STOPS:
        // Counts floats, not stops: a ramp of 3 stops answers 15.
        return 5 * stop_count;
    default:
        refuse();
        return 0;
    }
}

void Paint::vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) {
    switch (static_cast<VGuint>(param)) {
    case VG_PAINT_COLOR:
        if (count == 4) {
            std::copy(color, color + 4, values);
            return;
        }
        break;
    case VG_PAINT_COLOR_RAMP_STOPS: {
        if (count <= 0) {
            return;
        }
        // Only whole stops that both exist and fit are written; the rest of the caller's array is
        // left untouched.
        const std::int32_t k = std::min(count / 5, stop_count);
        for (std::int32_t i = 0; i < k; i++) {
            values[5 * i] = stop_offsets[i];
            std::copy(stop_colors + 4 * i, stop_colors + 4 * i + 4, values + 5 * i + 1);
        }
        return;
    }
    case VG_PAINT_LINEAR_GRADIENT:
        if (count == 4) {
            values[0] = gradient[0];
            values[1] = gradient[1];
            // The end point is the start plus length times direction, with the direction recovered
            // from the normal as (normal y, -normal x). For the normal (-0.8, 0.6) and length 5
            // from (0, 0), that is (5 * 0.6, 5 * 0.8) = (3, 4).
            values[2] = gradient[0] + gradient[4] * gradient[3];
            values[3] = gradient[1] - gradient[4] * gradient[2];
            return;
        }
        break;
    case VG_PAINT_RADIAL_GRADIENT:
        if (count == 5) {
            // The centre is the focus minus the stored offset, and the radius is the root of its
            // stored square.
            values[0] = gradient[0] - gradient[2];
            values[1] = gradient[1] - gradient[3];
            values[2] = gradient[0];
            values[3] = gradient[1];
            values[4] = std::sqrt(gradient[4]);
            return;
        }
        break;
    default:
        break;
    }
    refuse();
}

void Paint::vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) {
    if (count == 1) {
        values[0] = vgGetParameteri(param);
        return;
    }
    refuse();
}

void Paint::vgSetColor(std::uint32_t rgba) {
    for (int i = 0; i < 4; i++) {
        // Red sits in the top byte, so i = 0 shifts by 24 and alpha, at i = 3, by 0. The byte 0x80
        // becomes 128 / 255, about 0.502.
        color[i] = static_cast<float>((rgba >> (24 - 8 * i)) & 0xFF) / 255.0f;
    }
}

std::uint32_t Paint::vgGetColor() const {
    std::uint32_t out = 0;
    for (int i = 0; i < 4; i++) {
        const float c = color[i];
        // Zero stays for a negative component and also for NaN, which fails both comparisons and
        // so never reaches the integer conversion.
        std::uint32_t byte = 0;
        if (c > 1) {
            byte = 255;
        } else if (c >= 0) {
            // Adding a half before truncating rounds to nearest: 128 / 255 gives 128.5 and so 128
            // again, which lets a colour set from bytes read back unchanged.
            byte = static_cast<std::uint32_t>(std::trunc(c * 255.0f + 0.5f));
        }
        out |= byte << (24 - 8 * i);
    }
    return out;
}

// The order of these calls is the layout of a paint in the archive, so moving or adding a field
// changes that layout. The derived gradient and factor values are archived as they are, not
// recomputed.
void Paint::do_state(kernel::state_archive &archive) {
    archive.raw(paint_type);
    archive.raw(color);
    archive.raw(gradient);
    archive.raw(stop_offsets);
    archive.raw(stop_factors);
    archive.raw(stop_colors);
    archive.raw(spread_mode);
    archive.raw(stop_count);
    archive.raw(ramp_premultiplied);
    archive.raw(tiling_mode);
    // The pattern is a shared pointer, so it goes through value and not raw like the plain fields
    // above.
    archive.value(pattern);
}

}  // namespace ulmaro::gnuVG
