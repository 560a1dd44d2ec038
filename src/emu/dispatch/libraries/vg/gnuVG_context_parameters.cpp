// The OpenVG context's parameters: vgSet* and vgGet* of the context, checked against each
// parameter's values and vector size.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ulmaro::gnuVG {

namespace {

// Stores and returns the context's parameters by number. A setter checks the value or the vector
// length where the parameter has limits, keeps it in a member, and records
// VG_ILLEGAL_ARGUMENT_ERROR for what it does not accept. Blend and scissor changes also raise bits
// in pending_state, so that the driver's state catches up at a later draw or change of target. The
// getters undo the form the setters chose, such as the matrix index and the corner form of the
// scissor rectangles. The scalar setters accept the parameters named in is_ignored_setting without
// storing them.
bool is_ignored_setting(VGuint param) {
    switch (param) {
    case VG_IMAGE_QUALITY:
    case VG_RENDERING_QUALITY:
    case VG_TILE_FILL_COLOR:
    case VG_GLYPH_ORIGIN:
    case VG_PIXEL_LAYOUT:
    case VG_SCREEN_LAYOUT:
    case VG_FILTER_FORMAT_LINEAR:
    case VG_FILTER_FORMAT_PREMULTIPLIED:
    case VG_FILTER_CHANNEL_MASK:
        return true;
    default:
        return false;
    }
}

// The square is taken in 64 bits because a side of 46341 or more overflows 32. The cap keeps four
// bytes a pixel within a VGint: 4 * 0x1FFFFFFF is 0x7FFFFFFC. A side of 8192 gives 67108864 pixels
// and stays below the cap; a side of 32768 is held to 536870911.
std::int64_t max_image_pixels(std::int32_t d) {
    const std::int64_t square = static_cast<std::int64_t>(d) * d;
    return std::min<std::int64_t>(square, 0x1FFFFFFF);
}

}  // namespace

// An accepted case returns at once; a value out of range breaks out of the switch to the error at
// the end, and the member keeps its old value. The range checks use the unsigned form, so a
// negative value turns into a huge one and fails them.
void Context::vgSeti(GraphicState &env, VGuint param, VGint value) {
    const auto v = static_cast<VGuint>(value);
    switch (param) {
    case VG_MATRIX_MODE:
        if (v >= VG_MATRIX_PATH_USER_TO_SURFACE && v <= VG_MATRIX_GLYPH_USER_TO_SURFACE) {
            // The mode is kept as an offset from the path matrix: the path mode gives 0 and the
            // image mode, the next enumerator, gives 1. vgGeti adds the base back.
            matrix_index = static_cast<std::int32_t>(v - VG_MATRIX_PATH_USER_TO_SURFACE);
            return;
        }
        break;
    case VG_BLEND_MODE:
        if (v >= VG_BLEND_SRC && v <= VG_BLEND_ADDITIVE) {
            // The mode is kept in its encoded form, which vgClear also saves and swaps for a
            // moment; the pending bit must go with each change or the driver keeps blending the
            // old way.
            blend_code = blend_code_of(v);
            pending_state |= pending_blend;
            return;
        }
        break;
    case VG_IMAGE_MODE:
        if (v >= VG_DRAW_IMAGE_NORMAL && v <= VG_DRAW_IMAGE_STENCIL) {
            image_mode = v;
            return;
        }
        break;
    case VG_FILL_RULE:
        if (v == VG_EVEN_ODD || v == VG_NON_ZERO) {
            fill_rule = v;
            return;
        }
        break;
    case VG_STROKE_CAP_STYLE:
        if (v >= VG_CAP_BUTT && v <= VG_CAP_SQUARE) {
            cap_style = v;
            return;
        }
        break;
    case VG_STROKE_JOIN_STYLE:
        if (v >= VG_JOIN_MITER && v <= VG_JOIN_BEVEL) {
            join_style = v;
            return;
        }
        break;
    case VG_STROKE_DASH_PHASE_RESET:
        dash_phase_reset = value != 0;
        return;
    case VG_MASKING:
        // The mask has to exist before masking is turned on. When it cannot be made, ensure_mask
        // has already recorded the error and masking stays as it was.
        if (value == 1 && !ensure_mask(env)) {
            return;
        }
        masking = value != 0;
        return;
    case VG_SCISSORING:
        scissoring = value != 0;
        pending_state |= pending_scissoring;
        return;
    case VG_COLOR_TRANSFORM:
        color_transform = value != 0;
        return;
    default:
        if (is_ignored_setting(param)) {
            return;
        }
        break;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

// Takes the parameters that are real numbers. The enumerated ones below are accepted as floats
// without an error, but they change nothing.
void Context::vgSetf(VGuint param, float value) {
    switch (param) {
    case VG_STROKE_LINE_WIDTH:
        line_width = value;
        return;
    case VG_STROKE_MITER_LIMIT:
        // A limit below 1 is raised to 1, so 0.25 is stored as 1. The order of the arguments
        // matters: a NaN compares false and also gives 1.
        miter_limit = std::max(1.0f, value);
        return;
    case VG_STROKE_DASH_PHASE:
        dash_phase = value;
        return;
    case VG_BLEND_MODE:
    case VG_IMAGE_MODE:
    case VG_FILL_RULE:
        return;
    default:
        if (is_ignored_setting(param)) {
            return;
        }
        break;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

// Each fixed-size vector needs its exact length, and a wrong one changes nothing but the error.
// The dash pattern takes any length, and an empty one turns dashing off.
void Context::vgSetfv(VGuint param, VGint count, const float *values) {
    switch (param) {
    case VG_STROKE_DASH_PATTERN: {
        dash_pattern.clear();
        // Values past the limit are dropped without an error, and a count of zero or less leaves
        // the pattern empty.
        const VGint kept = std::min(count, vg_max_dash_count);
        double sum = 0;
        // Tracked apart from the sum because an infinite value still gives a positive sum. A
        // pattern of 4 and 2 sums to 6 and is kept; 0 and 0 is not.
        bool finite = true;
        for (VGint i = 0; i < kept; i++) {
            dash_pattern.push_back(values[i]);
            sum += values[i];
            finite = finite && std::isfinite(values[i]);
        }
        // A pattern of no positive length, or with values that are not numbers, disables dashing.
        if (!finite || !(sum > 0)) {
            dash_pattern.clear();
        }
        return;
    }
    case VG_CLEAR_COLOR:
        if (count == 4) {
            std::copy(values, values + 4, clear_color);
            return;
        }
        break;
    case VG_GLYPH_ORIGIN:
        if (count == 2) {
            std::copy(values, values + 2, glyph_origin);
            return;
        }
        break;
    case VG_COLOR_TRANSFORM_VALUES:
        if (count == 8) {
            std::copy(values, values + 8, color_transform_values);
            return;
        }
        break;
    default:
        break;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

// Replaces the whole list of scissor rectangles, each given as x, y, width and height, and stores
// them as corners and indices ready for render_scissor_stencil to draw.
void Context::vgSetiv(VGuint param, VGint count, const VGint *values) {
    if (param != VG_SCISSOR_RECTS) {
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // At most 32 rectangles are read, and an incomplete last group is dropped: a count of 10 gives
    // 2 rectangles.
    const VGint n = std::min(count, 128) / 4;
    scissor_count = 0;
    for (VGint i = 0; i < n; i++) {
        const VGint x = values[4 * i];
        const VGint y = values[4 * i + 1];
        const VGint w = values[4 * i + 2];
        const VGint h = values[4 * i + 3];
        // An empty rectangle takes no slot, so the stored ones stay packed and scissor_count can
        // be lower than n.
        if (w == 0 || h == 0) {
            continue;
        }
        scissor_quad &q = scissor_geometry[scissor_count];
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        // The corners run round the rectangle: 10, 20, 100, 50 becomes (10,20), (110,20),
        // (110,70), (10,70). vgGetiv relies on this order to work out the size again.
        const float v[8] = {fx, fy, fx + fw, fy, fx + fw, fy + fh, fx, fy + fh};
        std::copy(v, v + 8, q.vertices);
        // The indices count from the start of the joined vertex list, since render_scissor_stencil
        // appends the rectangles into one array. The second stored rectangle has base 4 and
        // indices 4, 5, 6, 6, 7, 4. The base must follow scissor_count and not i, or a skipped
        // rectangle would shift it.
        const auto base = static_cast<std::uint32_t>(4 * scissor_count);
        const std::uint32_t idx[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
        std::copy(idx, idx + 6, q.indices);
        scissor_count++;
    }
    pending_state |= pending_scissor_rects;
}

// An unknown parameter gives -1 and sets the error; vgGetiv tells failure by the error and not by
// the value.
VGint Context::vgGeti(VGuint param) {
    switch (param) {
    case VG_MATRIX_MODE:
        return static_cast<VGint>(VG_MATRIX_PATH_USER_TO_SURFACE) + matrix_index;
    case VG_BLEND_MODE:
        return static_cast<VGint>(blend_mode_of(blend_code));
    case VG_IMAGE_MODE:
        return static_cast<VGint>(image_mode);
    case VG_FILL_RULE:
        return static_cast<VGint>(fill_rule);
    case VG_STROKE_CAP_STYLE:
        return static_cast<VGint>(cap_style);
    case VG_STROKE_JOIN_STYLE:
        return static_cast<VGint>(join_style);
    case VG_STROKE_DASH_PHASE_RESET:
        return dash_phase_reset ? 1 : 0;
    case VG_MASKING:
        return masking ? 1 : 0;
    case VG_SCISSORING:
        return scissoring ? 1 : 0;
    case VG_COLOR_TRANSFORM:
        return color_transform ? 1 : 0;
    case VG_MAX_SCISSOR_RECTS:
        return vg_max_scissor_rects;
    case VG_MAX_DASH_COUNT:
        return vg_max_dash_count;
    case VG_MAX_KERNEL_SIZE:
        return vg_max_kernel_size;
    case VG_MAX_SEPARABLE_KERNEL_SIZE:
        return vg_max_separable_kernel_size;
    case VG_MAX_COLOR_RAMP_STOPS:
        return vg_max_color_ramp_stops;
    case VG_MAX_IMAGE_WIDTH:
    case VG_MAX_IMAGE_HEIGHT:
        return max_image_dimension;
    case VG_MAX_IMAGE_PIXELS:
        return static_cast<VGint>(max_image_pixels(max_image_dimension));
    case VG_MAX_IMAGE_BYTES:
        return static_cast<VGint>(4 * max_image_pixels(max_image_dimension));
    case VG_MAX_GAUSSIAN_STD_DEVIATION:
        return vg_max_gaussian_std_deviation;
    default:
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return -1;
    }
}

// Float reads of the real-valued parameters and of some of the limits; what is not listed here
// sets the error and gives 0.
float Context::vgGetf(VGuint param) {
    switch (param) {
    case VG_STROKE_LINE_WIDTH:
        return line_width;
    case VG_STROKE_MITER_LIMIT:
        return miter_limit;
    case VG_STROKE_DASH_PHASE:
        return dash_phase;
    case VG_MAX_DASH_COUNT:
        return static_cast<float>(vg_max_dash_count);
    case VG_MAX_KERNEL_SIZE:
        return static_cast<float>(vg_max_kernel_size);
    case VG_MAX_SEPARABLE_KERNEL_SIZE:
        return static_cast<float>(vg_max_separable_kernel_size);
    case VG_MAX_IMAGE_WIDTH:
    case VG_MAX_IMAGE_HEIGHT:
        return static_cast<float>(max_image_dimension);
    case VG_MAX_IMAGE_PIXELS:
        return static_cast<float>(max_image_pixels(max_image_dimension));
    case VG_MAX_IMAGE_BYTES:
        return static_cast<float>(4 * max_image_pixels(max_image_dimension));
    case VG_MAX_FLOAT:
        return std::numeric_limits<float>::max();
    case VG_MAX_GAUSSIAN_STD_DEVIATION:
        return static_cast<float>(vg_max_gaussian_std_deviation);
    default:
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return 0.0f;
    }
}

// Gives the number of values a vector read can ask for, and 0 for an unknown parameter without
// touching the error.
VGint Context::vgGetVectorSize(VGuint param) {
    switch (param) {
    case VG_SCISSOR_RECTS:
        // Counts the stored rectangles, so empty ones passed to vgSetiv are not included.
        return 4 * scissor_count;
    case VG_STROKE_DASH_PATTERN:
        return static_cast<VGint>(dash_pattern.size());
    case VG_TILE_FILL_COLOR:
    case VG_CLEAR_COLOR:
        return 4;
    case VG_GLYPH_ORIGIN:
        return 2;
    case VG_COLOR_TRANSFORM_VALUES:
        return 8;
    case VG_MATRIX_MODE:
    case VG_FILL_RULE:
    case VG_IMAGE_QUALITY:
    case VG_RENDERING_QUALITY:
    case VG_BLEND_MODE:
    case VG_IMAGE_MODE:
    case VG_STROKE_LINE_WIDTH:
    case VG_STROKE_CAP_STYLE:
    case VG_STROKE_JOIN_STYLE:
    case VG_STROKE_MITER_LIMIT:
    case VG_STROKE_DASH_PHASE:
    case VG_STROKE_DASH_PHASE_RESET:
    case VG_MASKING:
    case VG_SCISSORING:
    case VG_PIXEL_LAYOUT:
    case VG_SCREEN_LAYOUT:
    case VG_FILTER_FORMAT_LINEAR:
    case VG_FILTER_FORMAT_PREMULTIPLIED:
    case VG_FILTER_CHANNEL_MASK:
    case VG_MAX_SCISSOR_RECTS:
    case VG_MAX_DASH_COUNT:
    case VG_MAX_KERNEL_SIZE:
    case VG_MAX_SEPARABLE_KERNEL_SIZE:
    case VG_MAX_COLOR_RAMP_STOPS:
    case VG_MAX_IMAGE_WIDTH:
    case VG_MAX_IMAGE_HEIGHT:
    case VG_MAX_IMAGE_PIXELS:
    case VG_MAX_IMAGE_BYTES:
    case VG_MAX_FLOAT:
    case VG_MAX_GAUSSIAN_STD_DEVIATION:
    case VG_COLOR_TRANSFORM:
        return 1;
    default:
        return 0;
    }
}

void Context::vgGetfv(VGuint param, VGint count, float *values) {
    switch (param) {
    case VG_STROKE_DASH_PATTERN:
        // A read may ask for fewer values than are stored but not for more, and the sign is
        // checked before the cast, which would turn a negative count into a large one.
        if (count > 0 && static_cast<std::size_t>(count) <= dash_pattern.size()) {
            std::copy(dash_pattern.begin(), dash_pattern.begin() + count, values);
            return;
        }
        break;
    case VG_CLEAR_COLOR:
        if (count > 0 && count <= 4) {
            std::copy(clear_color, clear_color + count, values);
            return;
        }
        break;
    case VG_GLYPH_ORIGIN:
        if (count == 2) {
            std::copy(glyph_origin, glyph_origin + 2, values);
        }
        return;
    case VG_COLOR_TRANSFORM_VALUES:
        if (count == 8) {
            std::copy(color_transform_values, color_transform_values + 8, values);
        }
        return;
    default:
        break;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

void Context::vgGetiv(VGuint param, VGint count, VGint *values) {
    switch (param) {
    case VG_SCISSOR_RECTS:
        if (count <= 0 || count > 4 * scissor_count) {
            break;
        }
        for (VGint i = 0; i < count; i++) {
            const scissor_quad &q = scissor_geometry[i / 4];
            // Corner 0 is the origin and corner 2 the opposite one, so the size is their
            // difference: 110 - 10 gives the width 100. A count of 6 reads one whole rectangle and
            // the x and y of the next.
            const float rect[4] = {q.vertices[0], q.vertices[1], q.vertices[4] - q.vertices[0],
                q.vertices[5] - q.vertices[1]};
            values[i] = static_cast<VGint>(rect[i % 4]);
        }
        return;
    case VG_GLYPH_ORIGIN:
    case VG_COLOR_TRANSFORM_VALUES: {
        const VGint size = param == VG_GLYPH_ORIGIN ? 2 : 8;
        if (count != size) {
            break;
        }
        const float *from = param == VG_GLYPH_ORIGIN ? glyph_origin : color_transform_values;
        for (VGint i = 0; i < size; i++) {
            // Rounds towards minus infinity, so -0.5 reads as -1 where a plain cast would give 0.
            values[i] = static_cast<VGint>(std::floor(from[i]));
        }
        return;
    }
    default: {
        if (count != 1) {
            break;
        }
        // The error is cleared for the call so that a failure inside vgGeti can be told from an
        // older one. After a success the older error is put back; after a failure values is left
        // untouched.
        const VGuint before = error;
        error = VG_NO_ERROR;
        const VGint value = vgGeti(param);
        if (error == VG_NO_ERROR) {
            values[0] = value;
            error = before;
        }
        return;
    }
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

}  // namespace ulmaro::gnuVG
