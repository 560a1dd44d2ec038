// The OpenVG context's stencil: fills counted in the stencil and covered by one quad, the scissor
// rectangles drawn into its top bit, and clears and filled rectangles.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "drivers/graphics/command_builder.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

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
    // The cover's program first, so that making room for the counter's spares it.
    if (!env.cache->get(env.driver, paint_caps(2, 0))) {
        set_error(VG_OUT_OF_MEMORY_ERROR);
        return true;
    }
    Shader *counter = use_program(env, caps_bits::color | caps_bits::pre_translate);
    if (!counter) {
        return true;
    }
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
    if (!current_program) {
        return true;
    }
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

}  // namespace ulmaro::gnuVG
