#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

using namespace caps_bits;

namespace {

// Driver codes of the set-feature, blend, stencil and clear commands.
constexpr std::uint32_t feature_depth_test = 0;
constexpr std::uint32_t feature_stencil_test = 1;
constexpr std::uint32_t feature_scissor_test = 2;
constexpr std::uint32_t feature_blend = 3;
constexpr std::uint32_t feature_cull_face = 4;
constexpr std::uint32_t blend_add = 0;
constexpr std::uint32_t factor_one = 0;
constexpr std::uint32_t factor_zero = 1;
constexpr std::uint32_t factor_src_alpha = 2;
constexpr std::uint32_t factor_one_minus_src_alpha = 3;
constexpr std::uint32_t factor_dst_alpha = 4;
constexpr std::uint16_t stencil_both_faces = 0;
constexpr std::uint16_t stencil_back_faces = 1;
constexpr std::uint16_t stencil_front_faces = 2;
constexpr std::uint16_t compare_less = 1;
constexpr std::uint16_t compare_equal = 5;
constexpr std::uint16_t compare_always = 7;
constexpr std::uint16_t action_keep = 0;
constexpr std::uint16_t action_replace = 1;
constexpr std::uint16_t action_invert = 2;
constexpr std::uint16_t action_increment_wrap = 4;
constexpr std::uint16_t action_decrement_wrap = 6;
// The stencil's top bit marks the scissor rectangles; a stencil fill counts its winding in the
// seven bits below (increments carry upwards only, so the count wraps without touching the top
// bit), or its parity in the lowest.
constexpr std::uint32_t stencil_scissor_bit = 0x80;
constexpr std::uint32_t stencil_winding_bits = 0x7F;
constexpr std::uint32_t stencil_parity_bit = 1;
constexpr std::uint8_t clear_colour_bit = 1;
constexpr std::uint8_t clear_stencil_bit = 4;

constexpr std::uint64_t vertex_block_size = 0x400000;
constexpr std::uint64_t index_block_size = 0x200000;

struct texture_format_entry {
    std::uint16_t internal_format;
    std::uint16_t format;
    std::uint16_t data_type;
    std::uint16_t swizzle[4];
};

bool texture_format_of(VGuint format, bool gles, texture_format_entry &out) {
    using namespace drivers;
    constexpr std::uint16_t identity[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_alpha};
    auto set = [&](std::uint16_t internal, std::uint16_t pixel, std::uint16_t type, const std::uint16_t (&swz)[4]) {
        out = {internal, pixel, type, {swz[0], swz[1], swz[2], swz[3]}};
        return true;
    };
    switch (format) {
    case VG_sRGBA_8888:
    case VG_sRGBA_8888_PRE:
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
        return set(texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, identity);
    case VG_sRGB_565:
        return set(gles ? texture_format_rgb : texture_format_rgba, texture_format_rgb, texture_data_type_ushort_565,
            identity);
    case VG_sRGBA_5551:
        return set(texture_format_rgba, texture_format_rgba, texture_data_type_ushort_5551, identity);
    case VG_A_8: {
        constexpr std::uint16_t alpha_only[4] = {swizzle_one, swizzle_one, swizzle_one, swizzle_red};
        return set(gles ? texture_format_r8 : texture_format_rgba, texture_format_r, texture_data_type_ubyte,
            alpha_only);
    }
    case VG_sXRGB_8888: {
        constexpr std::uint16_t opaque[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_one};
        return set(texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, opaque);
    }
    case VG_sBGRA_8888:
        return set(texture_format_bgra, texture_format_bgra, texture_data_type_ubyte, identity);
    default:
        return false;
    }
}

void texture_size_of(const FrameBuffer &record, std::uint32_t (&size)[3]) {
    if (record.scale == -1) {
        size[0] = static_cast<std::uint32_t>(record.width);
        size[1] = static_cast<std::uint32_t>(record.height);
    } else {
        const float s = record.scale < 1 ? 1.0f : record.scale;
        size[0] = static_cast<std::uint32_t>(static_cast<float>(record.width) * s);
        size[1] = static_cast<std::uint32_t>(static_cast<float>(record.height) * s);
    }
    size[2] = 1;
}

bool is_gles(const GraphicState &env) {
    return env.driver && env.driver->is_gles();
}

}  // namespace

std::uint32_t blend_code_of(VGuint mode) {
    switch (mode) {
    case VG_BLEND_SRC_OVER:
        return 0;
    case VG_BLEND_SRC:
        return 0x1000;
    default:
        return (mode >= VG_BLEND_DST_OVER && mode <= VG_BLEND_ADDITIVE) ? (mode - VG_BLEND_SRC) << 12 : 0xFFFFFFFFu;
    }
}

VGuint blend_mode_of(std::uint32_t code) {
    if (code == 0) {
        return VG_BLEND_SRC_OVER;
    }
    if (code == 0x1000) {
        return VG_BLEND_SRC;
    }
    return VG_BLEND_SRC + (code >> 12);
}

Context::Context(ShaderCache *programs)
    : shared_programs(programs) {
    current_target = &surface_record;
    Object::create<Paint>(*this);
    Object::create<Paint>(*this);
    default_fill_paint = std::static_pointer_cast<Paint>(objects.at(1));
    default_stroke_paint = std::static_pointer_cast<Paint>(objects.at(2));
    // The default paints are opaque black, where a paint the guest creates starts transparent.
    default_fill_paint->color[3] = 1;
    default_stroke_paint->color[3] = 1;
    fill_paint = default_fill_paint;
    stroke_paint = default_stroke_paint;
}

Context::~Context() {
    clear_shader_cache(own_programs);
}

// Objects.

Object::Object(Context *context, std::uint64_t own_size)
    : context(context)
    , charge_record(context->memory) {
    charge(own_size + object_overhead);
}

bool Object::charge(std::uint64_t bytes) {
    if (charge_record.set(bytes)) {
        return true;
    }
    if (!context->memory_refusal_logged) {
        LOG_ERROR(hle_dispatcher, "OpenVG objects would pass the context's memory budget of {} bytes",
            context->memory->limit());
        context->memory_refusal_logged = true;
    }
    context->set_error(VG_OUT_OF_MEMORY_ERROR);
    return false;
}

void Context::register_object(const std::shared_ptr<Object> &object) {
    const std::uint32_t id = ids.allocate();
    object->set_handle(id);
    objects[id] = object;
}

std::shared_ptr<Object> Context::get_object(std::uint32_t handle_value) {
    const auto found = objects.find(handle_value);
    if (found == objects.end()) {
        set_error(VG_BAD_HANDLE_ERROR);
        return nullptr;
    }
    return found->second;
}

void Context::destroy_object(GraphicState &env, std::uint32_t handle_value) {
    const auto found = objects.find(handle_value);
    if (found == objects.end()) {
        set_error(VG_BAD_HANDLE_ERROR);
        return;
    }
    if (found->second.use_count() == 1) {
        found->second->free_resources(env);
    } else {
        deferred_objects.push_back(found->second);
    }
    objects.erase(found);
    ids.free(handle_value);
}

bool Context::owns_object(const Object &object) const {
    const std::uint32_t h = object.get_handle();
    const auto found = objects.find(h);
    return found != objects.end() && found->second.get() == &object;
}

void Context::set_paint(const std::shared_ptr<Paint> &paint, VGbitfield modes) {
    if (modes & VG_FILL_PATH) {
        fill_paint = paint ? paint : default_fill_paint;
    }
    if (modes & VG_STROKE_PATH) {
        stroke_paint = paint ? paint : default_stroke_paint;
    }
}

std::shared_ptr<Paint> Context::get_paint(VGuint mode) {
    if (mode == VG_FILL_PATH) {
        return fill_paint == default_fill_paint ? nullptr : fill_paint;
    }
    if (mode == VG_STROKE_PATH) {
        return stroke_paint == default_stroke_paint ? nullptr : stroke_paint;
    }
    set_error(VG_ILLEGAL_ARGUMENT_ERROR);
    return nullptr;
}

// Parameters.

namespace {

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

std::int64_t max_image_pixels(std::int32_t d) {
    const std::int64_t square = static_cast<std::int64_t>(d) * d;
    return std::min<std::int64_t>(square, 0x1FFFFFFF);
}

}  // namespace

void Context::vgSeti(GraphicState &env, VGuint param, VGint value) {
    const auto v = static_cast<VGuint>(value);
    switch (param) {
    case VG_MATRIX_MODE:
        if (v >= VG_MATRIX_PATH_USER_TO_SURFACE && v <= VG_MATRIX_GLYPH_USER_TO_SURFACE) {
            matrix_index = static_cast<std::int32_t>(v - VG_MATRIX_PATH_USER_TO_SURFACE);
            return;
        }
        break;
    case VG_BLEND_MODE:
        if (v >= VG_BLEND_SRC && v <= VG_BLEND_ADDITIVE) {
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

void Context::vgSetf(VGuint param, float value) {
    switch (param) {
    case VG_STROKE_LINE_WIDTH:
        line_width = value;
        return;
    case VG_STROKE_MITER_LIMIT:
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

void Context::vgSetfv(VGuint param, VGint count, const float *values) {
    switch (param) {
    case VG_STROKE_DASH_PATTERN: {
        dash_pattern.clear();
        const VGint kept = std::min(count, vg_max_dash_count);
        double sum = 0;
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

void Context::vgSetiv(VGuint param, VGint count, const VGint *values) {
    if (param != VG_SCISSOR_RECTS) {
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const VGint n = std::min(count, 128) / 4;
    scissor_count = 0;
    for (VGint i = 0; i < n; i++) {
        const VGint x = values[4 * i];
        const VGint y = values[4 * i + 1];
        const VGint w = values[4 * i + 2];
        const VGint h = values[4 * i + 3];
        if (w == 0 || h == 0) {
            continue;
        }
        scissor_quad &q = scissor_geometry[scissor_count];
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const float v[8] = {fx, fy, fx + fw, fy, fx + fw, fy + fh, fx, fy + fh};
        std::copy(v, v + 8, q.vertices);
        const auto base = static_cast<std::uint32_t>(4 * scissor_count);
        const std::uint32_t idx[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
        std::copy(idx, idx + 6, q.indices);
        scissor_count++;
    }
    pending_state |= pending_scissor_rects;
}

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

VGint Context::vgGetVectorSize(VGuint param) {
    switch (param) {
    case VG_SCISSOR_RECTS:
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
            values[i] = static_cast<VGint>(std::floor(from[i]));
        }
        return;
    }
    default: {
        if (count != 1) {
            break;
        }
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

// Matrices.

void Context::vgLoadIdentity() {
    current_matrix().set_identity();
}

void Context::vgLoadMatrix(const float *m) {
    Matrix &target = current_matrix();
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            target.m[r * 3 + c] = m[c * 3 + r];
        }
    }
}

void Context::vgGetMatrix(float *m) const {
    const Matrix &source = user_matrix[matrix_index];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            m[c * 3 + r] = source.m[r * 3 + c];
        }
    }
}

void Context::vgMultMatrix(const float *m) {
    Matrix other;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            other.m[r * 3 + c] = m[c * 3 + r];
        }
    }
    Matrix &target = current_matrix();
    Matrix::multiply(target, target, other);
}

void Context::vgTranslate(float tx, float ty) {
    current_matrix().translate(tx, ty);
}

void Context::vgScale(float sx, float sy) {
    current_matrix().scale(sx, sy);
}

void Context::vgShear(float shx, float shy) {
    current_matrix().shear(shx, shy);
}

void Context::vgRotate(float degrees) {
    const float theta = (degrees * static_cast<float>(M_PI)) * 0.0055555557f;
    current_matrix().rotate(theta);
}

std::array<float, 4> Context::transformed_bounds(const Point (&points)[4]) const {
    std::array<float, 4> out = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (const Point &p : points) {
        const Point q = user_matrix[0].map_point(p);
        out[0] = std::min(out[0], q.x);
        out[1] = std::min(out[1], q.y);
        out[2] = std::max(out[2], q.x);
        out[3] = std::max(out[3], q.y);
    }
    return out;
}

// Render targets.

float Context::surface_scale() const {
    return draw_surface && draw_surface->scale > 0 ? draw_surface->scale : 1.0f;
}

bool Context::allocate_texture(GraphicState &env, FrameBuffer &record, VGuint format, std::int32_t width,
    std::int32_t height, VGbitfield quality, bool unscaled) {
    texture_format_entry f{};
    if (!texture_format_of(format, is_gles(env), f)) {
        return false;
    }
    record.format = format;
    record.width = width;
    record.height = height;
    record.scale = unscaled ? -1.0f : surface_scale();
    std::uint32_t size[3];
    texture_size_of(record, size);
    std::uint64_t texture = 0;
    if (free_textures.empty()) {
        texture = drivers::create_texture(env.driver, 2, 0, f.internal_format, f.format, f.data_type, nullptr, 0, size,
            0, 4);
    } else {
        texture = free_textures.front();
        free_textures.pop_front();
        builder.create_texture(texture, 2, 0, f.internal_format, f.format, f.data_type, nullptr, 0, size, 0, 4);
    }
    if (!texture) {
        return false;
    }
    record.color_texture = texture;
    builder.set_swizzle(texture, f.swizzle[0], f.swizzle[1], f.swizzle[2], f.swizzle[3]);
    builder.set_texture_wrap(texture, drivers::addressing_s, drivers::addressing_clamp);
    builder.set_texture_wrap(texture, drivers::addressing_t, drivers::addressing_clamp);
    const std::uint16_t filter = quality == VG_IMAGE_QUALITY_BETTER ? drivers::filter_linear : drivers::filter_nearest;
    builder.set_texture_filter(texture, true, filter);
    builder.set_texture_filter(texture, false, filter);
    record.framebuffer = 0;
    record.depth_stencil_texture = 0;
    return true;
}

bool Context::ensure_framebuffer(GraphicState &env, FrameBuffer &record) {
    if (!record.color_texture) {
        return false;
    }
    const float f = surface_scale();
    if (record.scale > 0 && record.scale != f) {
        texture_format_entry fmt{};
        if (!texture_format_of(record.format, is_gles(env), fmt)) {
            return false;
        }
        record.scale = f;
        std::uint32_t size[3];
        texture_size_of(record, size);
        builder.create_texture(record.color_texture, 2, 0, fmt.internal_format, fmt.format, fmt.data_type, nullptr, 0,
            size, 0, 4);
        if (record.depth_stencil_texture) {
            builder.create_texture(record.depth_stencil_texture, 2, 0, drivers::texture_format_depth24_stencil8,
                drivers::texture_format_depth_stencil, drivers::texture_data_type_uint_24_8, nullptr, 0, size, 0, 4);
        }
    }
    if (!record.framebuffer) {
        std::uint32_t size[3];
        texture_size_of(record, size);
        if (!record.depth_stencil_texture) {
            if (!free_textures.empty()) {
                record.depth_stencil_texture = free_textures.front();
                free_textures.pop_front();
                builder.create_texture(record.depth_stencil_texture, 2, 0, drivers::texture_format_depth24_stencil8,
                    drivers::texture_format_depth_stencil, drivers::texture_data_type_uint_24_8, nullptr, 0, size, 0,
                    4);
            } else {
                record.depth_stencil_texture = drivers::create_texture(env.driver, 2, 0,
                    drivers::texture_format_depth24_stencil8, drivers::texture_format_depth_stencil,
                    drivers::texture_data_type_uint_24_8, nullptr, 0, size, 0, 4);
            }
            if (!record.depth_stencil_texture) {
                return false;
            }
        }
        if (!free_framebuffers.empty()) {
            record.framebuffer = free_framebuffers.front();
            free_framebuffers.pop_front();
            builder.set_framebuffer_color_buffer(record.framebuffer, record.color_texture, -1, 0);
            builder.set_framebuffer_depth_stencil_buffer(record.framebuffer, record.depth_stencil_texture, 0,
                record.depth_stencil_texture, 0);
        } else {
            const drivers::handle colour = record.color_texture;
            const std::int32_t face = -1;
            record.framebuffer = drivers::create_framebuffer(env.driver, &colour, &face, 1,
                record.depth_stencil_texture, 0, record.depth_stencil_texture, 0);
        }
    }
    return record.framebuffer != 0;
}

FrameBuffer *Context::get_temporary_framebuffer(GraphicState &env, VGuint format, std::int32_t width,
    std::int32_t height, VGbitfield quality) {
    for (auto it = free_temporaries.begin(); it != free_temporaries.end(); ++it) {
        if ((*it)->width == width && (*it)->height == height) {
            FrameBuffer *found = it->release();
            free_temporaries.erase(it);
            return found;
        }
    }
    auto made = std::make_unique<FrameBuffer>();
    if (!allocate_texture(env, *made, format, width, height, quality, false)) {
        return nullptr;
    }
    return made.release();
}

void Context::return_temporary_framebuffer(FrameBuffer *record) {
    free_temporaries.emplace_back(record);
    if (free_temporaries.size() > max_free_temporaries) {
        free_record_handles(*free_temporaries.front());
        free_temporaries.erase(free_temporaries.begin());
    }
}

void Context::free_record_handles(FrameBuffer &record) {
    if (record.framebuffer) {
        free_framebuffers.push_back(record.framebuffer);
    }
    if (record.color_texture) {
        free_textures.push_back(record.color_texture);
    }
    if (record.depth_stencil_texture) {
        free_textures.push_back(record.depth_stencil_texture);
    }
}

void Context::release_framebuffer(GraphicState &env, FrameBuffer &record) {
    if (current_target == &record) {
        render_to(env, surface_record);
    }
    free_record_handles(record);
}

void Context::bind_current() {
    if (current_target == &surface_record) {
        if (draw_surface) {
            builder.bind_bitmap(draw_surface->bitmap);
        }
    } else {
        builder.bind_framebuffer(current_target->framebuffer, drivers::framebuffer_draw_read);
    }
}

void Context::set_viewport_for(const FrameBuffer &record) {
    const float f = surface_scale();
    builder.set_viewport(rect(0, 0, static_cast<std::int32_t>(static_cast<float>(record.width) * f),
        -static_cast<std::int32_t>(static_cast<float>(record.height) * f)));
}

bool Context::render_to(GraphicState &env, FrameBuffer &record) {
    const bool changed = current_target != &record;
    if (&record == &surface_record) {
        if (draw_surface) {
            record.width = draw_surface->size.x;
            record.height = draw_surface->size.y;
            record.scale = surface_scale();
        }
    } else if (!ensure_framebuffer(env, record)) {
        // The previous target stays current and bound, so nothing is drawn where it should not.
        set_error(VG_OUT_OF_MEMORY_ERROR);
        return false;
    }
    current_target = &record;
    bind_current();
    if (record.width != last_viewport[0] || record.height != last_viewport[1]) {
        last_viewport[0] = record.width;
        last_viewport[1] = record.height;
        set_viewport_for(record);
        set_projection(record.width, record.height);
        render_scissor_stencil(env);
        pending_state &= ~(pending_scissor_rects | pending_scissoring);
    } else if (changed && scissoring && scissor_count > 0) {
        render_scissor_stencil(env);
        pending_state &= ~(pending_scissor_rects | pending_scissoring);
    }
    return true;
}

void Context::push_target() {
    target_stack.push_back(current_target);
}

void Context::pop_target(GraphicState &env) {
    if (target_stack.empty()) {
        return;
    }
    FrameBuffer *previous = target_stack.back();
    target_stack.pop_back();
    render_to(env, *previous);
}

FrameBuffer *Context::get_internal_framebuffer(std::uint32_t kind) {
    switch (kind) {
    case 0:
        return current_target;
    case 1:
        return &temporary_a;
    case 2:
        return &temporary_b;
    case 3:
        return &mask_record;
    default:
        LOG_ERROR(hle_dispatcher, "Context::get_internal_framebuffer() returning nullptr\n");
        return nullptr;
    }
}

bool Context::ensure_mask(GraphicState &env) {
    const std::int32_t width = draw_surface ? draw_surface->size.x : current_target->width;
    const std::int32_t height = draw_surface ? draw_surface->size.y : current_target->height;
    if (mask_record.color_texture && mask_record.width == width && mask_record.height == height) {
        return true;
    }
    struct named {
        FrameBuffer *record;
        const char *message;
    };
    const named records[] = {{&mask_record, "failed to create framebuffer for mask.\n"},
        {&temporary_a, "failed to create framebuffer for temporary_a.\n"},
        {&temporary_b, "failed to create framebuffer for temporary_b.\n"}};
    for (const named &n : records) {
        if (n.record->color_texture) {
            release_framebuffer(env, *n.record);
            n.record->color_texture = 0;
            n.record->framebuffer = 0;
            n.record->depth_stencil_texture = 0;
        }
        if (!allocate_texture(env, *n.record, VG_sRGBA_8888, width, height, VG_IMAGE_QUALITY_FASTER, false)) {
            LOG_ERROR(hle_dispatcher, "{}", n.message);
        }
    }
    if (!mask_record.color_texture || !temporary_a.color_texture || !temporary_b.color_texture) {
        set_error(VG_OUT_OF_MEMORY_ERROR);
        return false;
    }
    push_target();
    if (!render_to(env, mask_record)) {
        target_stack.pop_back();
        return false;
    }
    builder.set_color_mask(0xF);
    builder.clear({0, 0, 0, 1, 1, 0}, clear_colour_bit);
    pop_target(env);
    return true;
}

void Context::on_surface_changed(drivers::graphics_driver *driver, dispatch::egl_surface *,
    dispatch::egl_surface *) {
    GraphicState env{driver, program_cache()};
    if (driver) {
        const std::int32_t max = driver->get_max_texture_size();
        max_image_dimension = max < 0 ? 2147483647 : max;
    }
    if (!draw_surface) {
        return;
    }
    surface_record.framebuffer = draw_surface->bitmap;
    surface_record.color_texture = draw_surface->bitmap;
    surface_record.scale = surface_scale();
    surface_record.width = draw_surface->size.x;
    surface_record.height = draw_surface->size.y;
    if (current_target == &surface_record) {
        render_to(env, surface_record);
    }
    if (mask_record.color_texture) {
        ensure_mask(env);
    }
}

void Context::on_surface_resized(drivers::graphics_driver *driver) {
    on_surface_changed(driver, read_surface, draw_surface);
}

void Context::on_made_current() {
    for (bool &d : matrix_dirty) {
        d = true;
    }
}

void Context::init_context_state() {
    bind_current();
    builder.set_feature(feature_depth_test, false);
    builder.set_feature(feature_scissor_test, false);
    builder.set_feature(feature_stencil_test, scissoring && scissor_count > 0);
    apply_blend_mode();
}

void Context::flush(GraphicState &env, bool reset_pools) {
    drivers::graphics_command_builder uploads;
    vertex_pool.flush(&uploads);
    index_pool.flush(&uploads);
    flush_to_driver(env.driver, uploads);
    for (auto it = deferred_objects.begin(); it != deferred_objects.end();) {
        if (it->use_count() == 1) {
            (*it)->free_resources(env);
            it = deferred_objects.erase(it);
        } else {
            ++it;
        }
    }
    flush_to_driver(env.driver, builder);
    init_context_state();
    if (reset_pools) {
        vertex_pool.reset();
        index_pool.reset();
    }
}

void Context::flush(egl_controller *controller, drivers::graphics_driver *driver, bool reset_pools) {
    GraphicState env{driver, controller ? &controller->vg_shader_cache : program_cache()};
    flush(env, reset_pools);
}

void Context::free(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) {
    vertex_pool.free_all(&commands);
    index_pool.free_all(&commands);
    for (auto &temporary : free_temporaries) {
        free_record_handles(*temporary);
    }
    free_temporaries.clear();
    for (FrameBuffer *record : {&mask_record, &temporary_a, &temporary_b}) {
        free_record_handles(*record);
        *record = FrameBuffer{};
    }
    GraphicState env{driver, nullptr};
    for (auto &[id, object] : objects) {
        object->free_resources(env);
    }
    for (auto &object : deferred_objects) {
        object->free_resources(env);
    }
    for (const std::uint64_t fb : free_framebuffers) {
        commands.destroy_object(fb);
    }
    free_framebuffers.clear();
    for (const std::uint64_t texture : free_textures) {
        commands.destroy_object(texture);
    }
    free_textures.clear();
    if (input_layout) {
        commands.destroy_object(input_layout);
        input_layout = 0;
    }
    egl_context::free(driver, commands);
}

std::vector<std::uint64_t *> Context::get_driver_objects() {
    std::vector<std::uint64_t *> out = {
        &mask_record.color_texture, &temporary_a.color_texture, &temporary_b.color_texture};
    // Images sharing one record (a parent and its children) name it once.
    std::set<std::uint64_t *> listed;
    auto add = [&](Object &object) {
        std::uint64_t *texture = object.get_framebuffer();
        if (texture && listed.insert(texture).second) {
            out.push_back(texture);
        }
    };
    for (auto &[id, object] : objects) {
        add(*object);
    }
    for (auto &object : deferred_objects) {
        add(*object);
    }
    return out;
}

void Context::framebuffer_do_state(kernel::state_archive &archive, FrameBuffer &record) {
    archive.raw(record.width);
    archive.raw(record.height);
    archive.raw(record.scale);
    archive.raw(record.format);
    std::uint8_t has_texture = record.color_texture ? 1 : 0;
    archive.raw(has_texture);
    if (!archive.loading) {
        return;
    }
    if (record.framebuffer) {
        free_framebuffers.push_back(record.framebuffer);
        record.framebuffer = 0;
    }
    if (record.depth_stencil_texture) {
        free_textures.push_back(record.depth_stencil_texture);
        record.depth_stencil_texture = 0;
    }
    if (!has_texture && record.color_texture) {
        free_textures.push_back(record.color_texture);
        record.color_texture = 0;
    }
}

void Context::serialize(kernel::state_archive &archive) {
    egl_context::serialize(archive);
    // The objects held before a load, kept alive until the whole state is back.
    std::vector<std::shared_ptr<Object>> before;
    if (archive.loading) {
        for (const auto &[handle, object] : objects) {
            before.push_back(object);
        }
        before.insert(before.end(), deferred_objects.begin(), deferred_objects.end());
    }
    archive.value(objects);
    archive.value(deferred_objects);
    archive.value(ids);
    for (auto &[id, object] : objects) {
        object->do_state(archive);
    }
    for (auto &object : deferred_objects) {
        object->do_state(archive);
    }
    archive.raw(paint_mode);
    archive.raw(blend_code);
    archive.raw(image_mode);
    archive.raw(error);
    archive.raw(matrix_index);
    archive.raw(last_prepared_matrix);
    for (Matrix &m : user_matrix) {
        archive.raw(m.m);
    }
    archive.raw(glyph_adjustment);
    archive.raw(glyph_origin);
    archive.value(dash_pattern);
    archive.raw(line_width);
    archive.raw(dash_phase);
    archive.raw(dash_phase_reset);
    archive.raw(miter_limit);
    archive.raw(cap_style);
    archive.raw(join_style);
    archive.raw(fill_rule);
    archive.raw(clear_color);
    archive.value(default_fill_paint);
    archive.value(default_stroke_paint);
    archive.value(fill_paint);
    archive.value(stroke_paint);
    archive.raw(color_transform);
    archive.raw(color_transform_values);
    archive.raw(scissor_geometry);
    archive.raw(scissor_count);
    archive.raw(scissoring);
    archive.raw(masking);
    framebuffer_do_state(archive, mask_record);
    framebuffer_do_state(archive, temporary_a);
    framebuffer_do_state(archive, temporary_b);
    if (archive.loading) {
        current_program = nullptr;
        current_target = &surface_record;
        target_stack.clear();
        let_go_of(before);
    }
}

void Context::let_go_of(std::vector<std::shared_ptr<Object>> &before) {
    std::set<const Object *> held;
    for (const auto &[handle, object] : objects) {
        held.insert(object.get());
    }
    for (const auto &object : deferred_objects) {
        held.insert(object.get());
    }
    // No target is current but the surface's, so a freed record only goes back to the free lists
    // and nothing is drawn.
    GraphicState env;
    for (std::shared_ptr<Object> &object : before) {
        if (held.contains(object.get())) {
            continue;
        }
        if (object.use_count() == 1) {
            object->free_resources(env);
        } else {
            deferred_objects.push_back(std::move(object));
        }
    }
}

void Context::on_snapshot_restored(egl_controller *controller, drivers::graphics_driver *driver) {
    GraphicState env{driver, controller ? &controller->vg_shader_cache : program_cache()};
    if (draw_surface) {
        surface_record.framebuffer = draw_surface->bitmap;
        surface_record.color_texture = draw_surface->bitmap;
    }
    init_context_state();
    last_viewport[0] = 0;
    last_viewport[1] = 0;
    render_to(env, surface_record);
    pending_state = 0;
}

// The pipeline.

void Context::set_projection(std::int32_t width, std::int32_t height) {
    Matrix &p = derived[5];
    p.set_identity();
    p.translate(-1, -1);
    p.scale(2, 2);
    p.scale(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    for (bool &d : matrix_dirty) {
        d = true;
    }
}

namespace {

// The inverse, or the matrix itself when it is singular.
Matrix inverted(const Matrix &m) {
    Matrix out = m;
    out.invert();
    return out;
}

}  // namespace

void Context::prepare_matrices(std::int32_t index) {
    if (index != last_prepared_matrix || matrix_dirty[index] || matrix_dirty[2] || matrix_dirty[3]) {
        matrix_dirty[index] = false;
        matrix_dirty[2] = false;
        matrix_dirty[3] = false;
        Matrix::multiply(derived[6 + index], derived[5], user_matrix[index]);
        Matrix product;
        Matrix::multiply(product, derived[6 + index], user_matrix[2]);
        derived[8] = inverted(product);
        Matrix::multiply(product, derived[6 + index], user_matrix[3]);
        derived[9] = inverted(product);
    }
    last_prepared_matrix = index;
    derived[6 + index].to_uniform(vertex_matrix_uniform);
    derived[8].to_uniform(fill_paint_matrix_uniform);
    derived[9].to_uniform(stroke_paint_matrix_uniform);
}

void Context::prepare_texture_matrix(const FrameBuffer &record, const SubRect *sub, std::int32_t index) {
    Matrix m = user_matrix[index];
    if (index == 2 || index == 3) {
        Matrix::multiply(m, user_matrix[last_prepared_matrix], user_matrix[index]);
    }
    Matrix p;
    Matrix::multiply(p, derived[5], m);
    Matrix s;
    if (sub && sub->x >= 0) {
        s.translate(static_cast<float>(-sub->x), static_cast<float>(-sub->y));
    }
    s.scale(static_cast<float>(record.width), static_cast<float>(record.height));
    Matrix t;
    Matrix::multiply(t, p, s);
    inverted(t).to_uniform(texture_matrix_uniform);
}

void Context::use_paint_program(GraphicState &env, std::int32_t, std::int32_t mode, std::int32_t base_caps) {
    const std::shared_ptr<Paint> &paint = mode == 2 ? fill_paint : stroke_paint;
    paint_mode = mode;
    std::int32_t caps = base_caps;
    if (!(caps & (image_multiply | image_stencil))) {
        caps |= pre_translate;
    }
    auto spread_bits = [&]() {
        switch (paint->spread_mode) {
        case VG_COLOR_RAMP_SPREAD_REPEAT:
            return spread_repeat;
        case VG_COLOR_RAMP_SPREAD_REFLECT:
            return spread_reflect;
        default:
            return spread_pad;
        }
    };
    switch (paint->paint_type) {
    case VG_PAINT_TYPE_LINEAR_GRADIENT:
        caps |= linear_gradient | spread_bits();
        break;
    case VG_PAINT_TYPE_RADIAL_GRADIENT:
        caps |= radial_gradient | spread_bits();
        break;
    case VG_PAINT_TYPE_PATTERN:
        caps |= pattern;
        break;
    default:
        break;
    }
    if (masking) {
        caps |= mask;
    }
    if (color_transform) {
        caps |= caps_bits::color_transform;
    }
    Shader *shader = get_shader(*env.cache, env.driver, caps);
    current_program = shader;
    shader->builder = &builder;
    shader->use();
    shader->set_modelview_projection(vertex_matrix_uniform);
    if (caps & pre_translate) {
        shader->set_pre_translation(glyph_adjustment.data());
    }
    if (color_transform) {
        shader->set_color_transform(color_transform_values, color_transform_values + 4);
    }
    shader->set_surf2paint(mode == 1 ? stroke_paint_matrix_uniform : fill_paint_matrix_uniform);
    if (masking) {
        shader->set_mask_texture(mask_record.color_texture);
    }
    if (scissoring) {
        builder.set_feature(feature_stencil_test, true);
        builder.set_stencil_mask(stencil_both_faces, 0);
        builder.set_stencil_func(stencil_both_faces, compare_equal, stencil_scissor_bit, stencil_scissor_bit);
    } else {
        builder.set_feature(feature_stencil_test, false);
        builder.set_stencil_func(stencil_both_faces, compare_always, stencil_scissor_bit, stencil_scissor_bit);
    }
    builder.set_stencil_action(stencil_both_faces, action_keep, action_keep, action_keep);
    switch (paint->paint_type) {
    case VG_PAINT_TYPE_LINEAR_GRADIENT:
    case VG_PAINT_TYPE_RADIAL_GRADIENT: {
        if (paint->paint_type == VG_PAINT_TYPE_LINEAR_GRADIENT) {
            shader->set_linear_gradient(paint->gradient);
        } else {
            shader->set_radial_gradient(paint->gradient);
        }
        const auto n = static_cast<std::uint32_t>(paint->stop_count);
        shader->set_color_ramp(n, paint->stop_offsets, paint->stop_factors, paint->stop_colors);
        break;
    }
    case VG_PAINT_TYPE_PATTERN:
        // Without an image the paint sets nothing.
        if (paint->pattern) {
            const Image &image = *paint->pattern;
            prepare_texture_matrix(*image.storage, image.sub(), mode == 2 ? 2 : 3);
            std::uint16_t wrap = drivers::addressing_clamp;
            if (paint->tiling_mode == VG_TILE_REPEAT) {
                wrap = drivers::addressing_repeat;
            } else if (paint->tiling_mode == VG_TILE_REFLECT) {
                wrap = drivers::addressing_mirrored;
            }
            shader->set_pattern_texture(image.storage->color_texture, wrap);
            shader->set_paint_projection(texture_matrix_uniform);
        }
        break;
    default:
        shader->set_color(paint->color);
        break;
    }
}

void Context::setup_vertex_buffers(drivers::graphics_driver *driver, const void *vertices,
    std::uint64_t vertex_bytes, std::uint32_t vertex_stride, const void *texcoords, std::uint64_t texcoord_bytes,
    std::uint32_t texcoord_stride) {
    if (!vertices || vertex_bytes == 0) {
        LOG_ERROR(hle_dispatcher, "No vertex buffer data to setup!");
        return;
    }
    if (vertex_pool.block_size() == 0) {
        vertex_pool.set_buffer_size(vertex_block_size);
    }
    constexpr std::uint32_t two_floats = 2 | (drivers::data_format_float << 4);
    drivers::handle buffers[2] = {};
    std::uint64_t offset = 0;
    buffers[0] = vertex_pool.allocate(driver, vertices, vertex_bytes, &offset);
    drivers::input_descriptor descriptors[2] = {};
    descriptors[0] = {0, static_cast<std::int32_t>(offset), two_floats, vertex_stride, 0};
    std::uint32_t count = 1;
    std::uint32_t buffer_count = 1;
    if (texcoords) {
        std::uint64_t tex_offset = 0;
        const drivers::handle tex_buffer = vertex_pool.allocate(driver, texcoords, texcoord_bytes, &tex_offset);
        std::int32_t slot = 0;
        if (tex_buffer != buffers[0]) {
            buffers[1] = tex_buffer;
            slot = 1;
            buffer_count = 2;
        }
        descriptors[1] = {1, static_cast<std::int32_t>(tex_offset), two_floats, texcoord_stride, slot};
        count = 2;
    }
    if (input_layout) {
        builder.create_input_descriptors(input_layout, descriptors, count);
    } else {
        input_layout = drivers::create_input_descriptors(driver, descriptors, count);
    }
    builder.bind_vertex_buffers(buffers, 0, buffer_count);
    builder.bind_input_descriptors(input_layout);
}

std::uint64_t Context::upload_indices(drivers::graphics_driver *driver, const std::uint32_t *indices,
    std::uint32_t count, std::uint64_t *offset) {
    if (index_pool.block_size() == 0) {
        index_pool.set_buffer_size(index_block_size);
    }
    return index_pool.allocate(driver, indices, 4ull * count, offset);
}

void Context::draw_colored(GraphicState &env, const float *vertices, std::uint32_t float_count,
    const std::uint32_t *indices, std::uint32_t index_count, const float (&colour)[4]) {
    const std::int32_t caps = color | (color_transform ? caps_bits::color_transform : 0);
    Shader *shader = get_shader(*env.cache, env.driver, caps);
    current_program = shader;
    shader->builder = &builder;
    shader->use();
    float projection[16];
    derived[5].to_uniform(projection);
    shader->set_modelview_projection(projection);
    shader->set_color(colour);
    if (color_transform) {
        shader->set_color_transform(color_transform_values, color_transform_values + 4);
    }
    setup_vertex_buffers(env.driver, vertices, 4ull * float_count, 0, nullptr, 0, 0);
    std::uint64_t offset = 0;
    const std::uint64_t buffer = upload_indices(env.driver, indices, index_count, &offset);
    shader->draw_indexed(buffer, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(index_count));
}

void Context::draw_triangles(GraphicState &env, const float *vertices, std::uint32_t vertex_count,
    const std::uint32_t *indices, std::uint32_t index_count) {
    if (!current_program || vertex_count == 0 || index_count == 0) {
        return;
    }
    setup_vertex_buffers(env.driver, vertices, 8ull * vertex_count, 0, nullptr, 0, 0);
    std::uint64_t offset = 0;
    const std::uint64_t buffer = upload_indices(env.driver, indices, index_count, &offset);
    // A draw detaches the program from the builder; one set-up serves every sub-path's draw.
    current_program->builder = &builder;
    current_program->draw_indexed(buffer, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(index_count));
}

bool Context::has_stencil(const FrameBuffer &record) const {
    // Every framebuffer of the context gets a depth-stencil texture; a surface has stencil bits
    // by its configuration.
    if (&record != &surface_record) {
        return true;
    }
    return draw_surface && dispatch::egl_config(draw_surface->config).stencil_bits() > 0;
}

bool Context::stencil_fill(GraphicState &env, const std::vector<float> &points, const std::vector<std::uint32_t> &sizes) {
    if (!has_stencil(*current_target)) {
        return false;
    }
    const auto count = static_cast<std::uint32_t>(points.size() / 2);
    std::vector<std::uint32_t> fan;
    fan.reserve(3 * static_cast<std::size_t>(count));
    std::uint32_t first = 0;
    for (const std::uint32_t n : sizes) {
        for (std::uint32_t i = 1; i + 1 < n; i++) {
            fan.insert(fan.end(), {first, first + i, first + i + 1});
        }
        first += n;
    }
    // The box of the points in clip space, two pixels wider on each side so that it holds every
    // pixel the fans reach; the whole target when a point maps to no finite place in front.
    float box[4] = {-1, -1, 1, 1};
    {
        const float *m = vertex_matrix_uniform;
        float low_x = std::numeric_limits<float>::max(), low_y = low_x;
        float high_x = std::numeric_limits<float>::lowest(), high_y = high_x;
        bool bounded = true;
        for (std::uint32_t i = 0; i < count && bounded; i++) {
            const float x = points[2 * i] + glyph_adjustment[0], y = points[2 * i + 1] + glyph_adjustment[1];
            const float w = m[3] * x + m[7] * y + m[15];
            const float cx = (m[0] * x + m[4] * y + m[12]) / w, cy = (m[1] * x + m[5] * y + m[13]) / w;
            bounded = w > 0 && std::isfinite(cx) && std::isfinite(cy);
            low_x = std::min(low_x, cx);
            low_y = std::min(low_y, cy);
            high_x = std::max(high_x, cx);
            high_y = std::max(high_y, cy);
        }
        if (bounded && count > 0) {
            const float margin_x = 4.0f / static_cast<float>(std::max(current_target->width, 1));
            const float margin_y = 4.0f / static_cast<float>(std::max(current_target->height, 1));
            box[0] = std::clamp(low_x - margin_x, -1.0f, 1.0f);
            box[1] = std::clamp(low_y - margin_y, -1.0f, 1.0f);
            box[2] = std::clamp(high_x + margin_x, -1.0f, 1.0f);
            box[3] = std::clamp(high_y + margin_y, -1.0f, 1.0f);
        }
    }
    // The count: every contour's fan into the winding bits (up for one facing, down for the
    // other) or the parity bit, where the scissor rectangles allow; colours stay as they are.
    Shader *counter = get_shader(*env.cache, env.driver, caps_bits::color | caps_bits::pre_translate);
    current_program = counter;
    counter->builder = &builder;
    counter->use();
    counter->set_modelview_projection(vertex_matrix_uniform);
    counter->set_pre_translation(glyph_adjustment.data());
    builder.set_feature(feature_cull_face, false);
    builder.set_feature(feature_stencil_test, true);
    builder.set_color_mask(0);
    builder.set_stencil_mask(stencil_both_faces, stencil_winding_bits);
    builder.clear({0, 0, 0, 0, 1, 0}, clear_stencil_bit);
    if (scissoring) {
        builder.set_stencil_func(stencil_both_faces, compare_equal, stencil_scissor_bit, stencil_scissor_bit);
    } else {
        builder.set_stencil_func(stencil_both_faces, compare_always, 0, 0);
    }
    if (fill_rule == VG_NON_ZERO) {
        builder.set_stencil_action(stencil_front_faces, action_keep, action_keep, action_increment_wrap);
        builder.set_stencil_action(stencil_back_faces, action_keep, action_keep, action_decrement_wrap);
    } else {
        builder.set_stencil_mask(stencil_both_faces, stencil_parity_bit);
        builder.set_stencil_action(stencil_both_faces, action_keep, action_keep, action_invert);
    }
    draw_triangles(env, points.data(), count, fan.data(), static_cast<std::uint32_t>(fan.size()));
    builder.set_color_mask(0xF);
    // The cover: the box in the fill paint where the count is not zero (and the scissor bit is
    // set, when scissoring); its clip-space corners give every pixel the paint a fill's
    // triangles would give it.
    use_paint_program(env, 0, 2, 0);
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static constexpr float no_translation[2] = {0, 0};
    current_program->set_modelview_projection(identity);
    current_program->set_pre_translation(no_translation);
    builder.set_feature(feature_stencil_test, true);
    builder.set_stencil_mask(stencil_both_faces, 0);
    if (scissoring) {
        builder.set_stencil_func(stencil_both_faces, compare_less, stencil_scissor_bit, 0xFF);
    } else {
        builder.set_stencil_func(stencil_both_faces, compare_less, 0, stencil_winding_bits);
    }
    const float quad[8] = {box[0], box[1], box[2], box[1], box[2], box[3], box[0], box[3]};
    static constexpr std::uint32_t quad_indices[6] = {0, 1, 2, 0, 2, 3};
    draw_triangles(env, quad, 4, quad_indices, 6);
    // Back to the stencil state of an ordinary draw.
    if (scissoring) {
        builder.set_stencil_func(stencil_both_faces, compare_equal, stencil_scissor_bit, stencil_scissor_bit);
    } else {
        builder.set_feature(feature_stencil_test, false);
        builder.set_stencil_func(stencil_both_faces, compare_always, stencil_scissor_bit, stencil_scissor_bit);
    }
    return true;
}

void Context::render_scissor_stencil(GraphicState &env) {
    if (!scissoring || scissor_count == 0) {
        builder.set_feature(feature_depth_test, false);
        builder.set_feature(feature_stencil_test, false);
        return;
    }
    builder.set_feature(feature_depth_test, false);
    builder.set_feature(feature_stencil_test, true);
    builder.set_color_mask(0);
    builder.set_stencil_mask(stencil_both_faces, 255);
    builder.clear({0, 0, 0, 0, 1, 0}, clear_stencil_bit);
    builder.set_stencil_func(stencil_both_faces, compare_always, stencil_scissor_bit, stencil_scissor_bit);
    builder.set_stencil_action(stencil_both_faces, action_replace, action_replace, action_replace);
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (std::int32_t i = 0; i < scissor_count; i++) {
        vertices.insert(vertices.end(), scissor_geometry[i].vertices, scissor_geometry[i].vertices + 8);
        indices.insert(indices.end(), scissor_geometry[i].indices, scissor_geometry[i].indices + 6);
    }
    const float colour[4] = {1, 0, 0, 0.5f};
    draw_colored(env, vertices.data(), static_cast<std::uint32_t>(vertices.size()), indices.data(),
        static_cast<std::uint32_t>(indices.size()), colour);
    builder.set_stencil_func(stencil_both_faces, compare_equal, stencil_scissor_bit, stencil_scissor_bit);
    builder.set_stencil_action(stencil_both_faces, action_keep, action_keep, action_keep);
    builder.set_color_mask(0xF);
    builder.set_stencil_mask(stencil_both_faces, 0);
}

void Context::apply_blend_mode() {
    switch (blend_code) {
    case 0x1000:
        builder.set_feature(feature_blend, false);
        return;
    case 0x3000:
        // Source in: the source colour where the destination has coverage, alpha αs·αd.
        builder.set_feature(feature_blend, true);
        builder.blend_formula(blend_add, blend_add, factor_one, factor_zero, factor_dst_alpha, factor_zero);
        return;
    case 0:
        break;
    default:
        LOG_ERROR(hle_dispatcher, "Unsupported blend mode {}", blend_code);
        break;
    }
    // Source over: αs·cs + (1 − αs)·cd, alpha αs + αd·(1 − αs).
    builder.set_feature(feature_blend, true);
    builder.blend_formula(blend_add, blend_add, factor_src_alpha, factor_one_minus_src_alpha, factor_one,
        factor_one_minus_src_alpha);
}

void Context::apply_pending_state(GraphicState &env) {
    if (!pending_state) {
        return;
    }
    if (pending_state & pending_scissor_rects) {
        render_scissor_stencil(env);
    } else if (pending_state & pending_scissoring) {
        builder.set_feature(feature_stencil_test, scissoring && scissor_count > 0);
    }
    if (pending_state & pending_blend) {
        apply_blend_mode();
    }
    pending_state = 0;
}

void Context::fill_rectangle(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width,
    std::int32_t height, const float (&colour)[4]) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    const float vertices[8] = {fx, fy, fx + fw, fy, fx + fw, fy + fh, fx, fy + fh};
    const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    apply_pending_state(env);
    draw_colored(env, vertices, 8, indices, 6, colour);
}

void Context::vgClear(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    const std::uint32_t saved = blend_code;
    blend_code = blend_code_of(VG_BLEND_SRC);
    pending_state |= pending_blend;
    fill_rectangle(env, x, y, width, height, clear_color);
    blend_code = saved;
    pending_state |= pending_blend;
}

void Context::render_texture(GraphicState &env, FrameBuffer &source, std::int32_t kernel_width,
    std::int32_t kernel_height, const SubRect *sub, bool glyph, bool with_paint) {
    const bool two_pass = !with_paint && !glyph && (kernel_width > 1 || kernel_height > 1);
    const bool use_sub = sub && sub->width >= 0;
    const float w = static_cast<float>(use_sub ? sub->width : source.width);
    const float h = static_cast<float>(use_sub ? sub->height : source.height);
    const std::int32_t index = glyph ? 4 : 1;
    const Matrix &chosen = user_matrix[index];
    const float ox = glyph ? glyph_adjustment[0] : 0.0f;
    const float oy = glyph ? glyph_adjustment[1] : 0.0f;
    if (with_paint && !chosen.is_affine()) {
        with_paint = false;
    }
    const Point corners_in[4] = {Point(ox, oy), Point(ox, oy + h), Point(ox + w, oy + h), Point(ox + w, oy)};
    float corners[8];
    for (int i = 0; i < 4; i++) {
        const Point clip = derived[5].map_point(chosen.map_point(corners_in[i]));
        corners[2 * i] = clip.x;
        corners[2 * i + 1] = clip.y;
    }
    float texcoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    // A child image (glyph or coverage) samples only its own region of the shared texture.
    if ((with_paint || glyph) && sub && sub->x >= 0) {
        const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
        const float x0 = static_cast<float>(sub->x) / sw, y0 = static_cast<float>(sub->y) / sh;
        const float x1 = static_cast<float>(sub->x + sub->width) / sw;
        const float y1 = static_cast<float>(sub->y + sub->height) / sh;
        const float t[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
        std::copy(t, t + 8, texcoords);
    }
    apply_pending_state(env);
    if (with_paint) {
        prepare_matrices(index);
    }
    prepare_texture_matrix(source, sub, index);
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static constexpr std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    const std::int32_t transform = color_transform ? caps_bits::color_transform : 0;
    auto draw_quad = [&](Shader *shader) {
        std::uint64_t offset = 0;
        const std::uint64_t buffer = upload_indices(env.driver, quad, 6, &offset);
        shader->builder = &builder;
        shader->draw_indexed(buffer, static_cast<std::int32_t>(offset), 6);
    };
    auto start = [&](std::int32_t caps) {
        Shader *shader = get_shader(*env.cache, env.driver, caps);
        current_program = shader;
        shader->builder = &builder;
        shader->use();
        shader->set_modelview_projection(identity);
        if (color_transform) {
            shader->set_color_transform(color_transform_values, color_transform_values + 4);
        }
        return shader;
    };
    if (!two_pass) {
        Shader *shader = nullptr;
        if (with_paint) {
            use_paint_program(env, 0, 2, image_mode == VG_DRAW_IMAGE_STENCIL ? image_stencil : image_multiply);
            shader = current_program;
            shader->set_modelview_projection(identity);
            shader->set_image_texture(source.color_texture);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, texcoords, sizeof(texcoords), 0);
        } else if (glyph) {
            shader = start(texture | transform);
            shader->set_image_texture(source.color_texture);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, texcoords, sizeof(texcoords), 0);
        } else {
            shader = start(pattern | transform);
            shader->set_pattern_texture(source.color_texture, drivers::addressing_clamp);
            shader->set_paint_projection(texture_matrix_uniform);
            shader->set_pixel_size(source.width, source.height);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, nullptr, 0, 0);
        }
        draw_quad(shader);
        return;
    }
    FrameBuffer *scratch =
        get_temporary_framebuffer(env, VG_sRGBA_8888, source.width, source.height, VG_IMAGE_QUALITY_BETTER);
    if (!scratch) {
        return;
    }
    push_target();
    if (!render_to(env, *scratch)) {
        target_stack.pop_back();
        return_temporary_framebuffer(scratch);
        return;
    }
    const std::uint32_t saved = blend_code;
    blend_code = blend_code_of(VG_BLEND_SRC);
    pending_state |= pending_blend;
    const float transparent[4] = {0, 0, 0, 0};
    fill_rectangle(env, 0, 0, scratch->width, scratch->height, transparent);
    blend_code = saved;
    pending_state |= pending_blend;
    auto kernel_bits = [](std::int32_t size, std::int32_t direction) {
        if (size <= 1) {
            return 0;
        }
        const std::int32_t clamped = std::min(size, 255);
        return direction | ((clamped & 0xFF) << gauss_kernel_shift);
    };
    {
        Shader *shader = start(pattern | kernel_bits(kernel_width, gauss_horizontal) | transform);
        shader->set_pattern_texture(source.color_texture, drivers::addressing_clamp);
        // Clip space (-1..1) to texture space (0..1).
        static constexpr float clip_to_texture[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
        shader->set_paint_projection(clip_to_texture);
        shader->set_pixel_size(source.width, source.height);
        static constexpr float whole[8] = {-1, -1, -1, 1, 1, 1, 1, -1};
        setup_vertex_buffers(env.driver, whole, sizeof(whole), 0, nullptr, 0, 0);
        draw_quad(shader);
    }
    pop_target(env);
    {
        Shader *shader = start(pattern | kernel_bits(kernel_height, gauss_vertical) | transform);
        shader->set_pattern_texture(scratch->color_texture, drivers::addressing_clamp);
        shader->set_paint_projection(texture_matrix_uniform);
        shader->set_pixel_size(scratch->width, scratch->height);
        setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, nullptr, 0, 0);
        draw_quad(shader);
    }
    return_temporary_framebuffer(scratch);
}

// The context lookup.

Context *get_current_context(system *sys, GraphicState *env) {
    egl_controller *controller = dispatch::get_egl_controller(sys);
    const std::uint64_t thread = dispatch::current_thread_id(sys);
    if (!controller || thread == 0) {
        return nullptr;
    }
    dispatch::egl_context *current = controller->current_context(thread);
    if (!current || current->context_type() != dispatch::egl_context_type_vg) {
        controller->set_api_error(thread, VG_NO_CONTEXT_ERROR);
        return nullptr;
    }
    auto *context = static_cast<Context *>(current);
    GraphicState state{controller->get_graphics_driver(), &controller->vg_shader_cache};
    if (context->builder.size() >= Context::auto_flush_commands) {
        context->flush(state, false);
    }
    if (env) {
        *env = state;
    }
    return context;
}

}  // namespace ulmaro::gnuVG
