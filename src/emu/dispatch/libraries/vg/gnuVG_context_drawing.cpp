// The OpenVG context's draws: the paint's generated program and uniforms, vertex and index
// uploads through the context's pools, and images drawn as textured quads (blurred in two
// passes through a scratch target).

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

namespace ulmaro::gnuVG {

using namespace caps_bits;
using namespace driver_codes;

namespace {

// Default block sizes, 4 MiB for vertices and 2 MiB for indices. A pool gets its default at an
// upload that finds its block size still zero, so a size set earlier stays.
constexpr std::uint64_t vertex_block_size = 0x400000;
constexpr std::uint64_t index_block_size = 0x200000;

}  // namespace

// Makes the program for these capability bits the current one. current_program is assigned before
// the null test, so a failed lookup leaves it null with VG_OUT_OF_MEMORY_ERROR set; draw_triangles
// and the painted branch of render_texture test that null, as use_paint_program returns nothing.
Shader *Context::use_program(GraphicState &env, std::int32_t caps) {
    Shader *shader = env.cache->get(env.driver, caps);
    current_program = shader;
    if (!shader) {
        set_error(VG_OUT_OF_MEMORY_ERROR);
        return nullptr;
    }
    shader->builder = &builder;
    shader->use();
    if (env.controller) {
        env.controller->note_program_use(*this, env.controller->program_uses);
    }
    return shader;
}

// Adds to base_caps what the paint and the context's state need from the program. Mode 2 reads the
// fill paint, any other value the stroke paint. A plain colour adds no bit of its own;
// use_paint_program just sends the colour.
std::int32_t Context::paint_caps(std::int32_t mode, std::int32_t base_caps) const {
    const std::shared_ptr<Paint> &paint = mode == 2 ? fill_paint : stroke_paint;
    std::int32_t caps = base_caps;
    // Image draws go without the translation: render_texture maps the corners itself and has
    // already added glyph_adjustment to them for a glyph, so the program would shift them a second
    // time.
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
        // The qualification is needed: inside a member function the plain name is the context's
        // own flag, which hides the capability bit of the same name.
        caps |= caps_bits::color_transform;
    }
    return caps;
}

// Selects the paint's program and sends its uniforms and stencil state. prepare_matrices must have
// run for the geometry about to be drawn, since the matrices sent here are the ones it left
// behind. Pass mode 1 for stroke or 2 for fill: the paint is chosen by testing for 2 and its
// matrix by testing for 1, so only these values give a matching pair.
void Context::use_paint_program(GraphicState &env, std::int32_t, std::int32_t mode, std::int32_t base_caps) {
    const std::shared_ptr<Paint> &paint = mode == 2 ? fill_paint : stroke_paint;
    paint_mode = mode;
    const std::int32_t caps = paint_caps(mode, base_caps);
    Shader *shader = use_program(env, caps);
    if (!shader) {
        return;
    }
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
    // With scissoring on, a pixel is drawn only where the stencil's top bit is set: a stored 0x85
    // masked with 0x80 equals the reference 0x80 and passes, while 0x05 masks to 0 and fails. The
    // keep actions below leave the marks in place for later draws.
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
            // Overwrites texture_matrix_uniform, which render_texture may have filled for the
            // image itself. Its painted branch samples the image by texture coordinates, so it no
            // longer needs the earlier value.
            prepare_texture_matrix(*image.storage, image.sub(), mode == 2 ? 2 : 3);
            // Clamping also serves the tiling modes not tested below.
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

// Uploads positions and optional texture coordinates, two floats per vertex each, then binds them
// as attributes 0 and 1. Without vertices it only logs, and the earlier bindings stay.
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
        // Both pieces usually share one pool buffer and differ only in their offsets, so one
        // binding is enough. When the pool has moved on to another buffer between the two calls,
        // the coordinates need a second binding and their descriptor must name slot 1.
        if (tex_buffer != buffers[0]) {
            buffers[1] = tex_buffer;
            slot = 1;
            buffer_count = 2;
        }
        descriptors[1] = {1, static_cast<std::int32_t>(tex_offset), two_floats, texcoord_stride, slot};
        count = 2;
    }
    // A piece the pool had no room for leaves its slot empty, which the driver does not draw
    // from.
    if (!buffers[0] || (texcoords && !buffers[buffer_count - 1])) {
        set_error(VG_OUT_OF_MEMORY_ERROR);
    }
    // The offsets change from upload to upload, so the layout is rewritten each time. Only the
    // first is made directly on the driver; later rewrites go through the builder, to keep their
    // place among its draws.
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
    // The 64-bit factor keeps the size from wrapping: 0x40000000 indices take 0x100000000 bytes,
    // which would be 0 in 32 bits.
    const std::uint64_t buffer = index_pool.allocate(driver, indices, 4ull * count, offset);
    if (!buffer) {
        set_error(VG_OUT_OF_MEMORY_ERROR);
    }
    return buffer;
}

// Draws triangles in one colour, with vertices in target pixels: only the projection applies, no
// user matrix. float_count counts floats, so four corners are 8 floats or 32 bytes, whereas
// draw_triangles counts whole vertices of 8 bytes. It replaces current_program, so a paint program
// must be selected again afterwards.
void Context::draw_colored(GraphicState &env, const float *vertices, std::uint32_t float_count,
    const std::uint32_t *indices, std::uint32_t index_count, const float (&colour)[4]) {
    const std::int32_t caps = color | (color_transform ? caps_bits::color_transform : 0);
    Shader *shader = use_program(env, caps);
    if (!shader) {
        return;
    }
    // A local array leaves vertex_matrix_uniform as prepare_matrices filled it.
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

// Draws with whatever program was selected last, normally by use_paint_program. A null program
// means that selection failed and has already set the error, so the draw is dropped quietly.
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

// Draws the source as a quad whose corners are mapped to clip space here, so the programs get an
// identity matrix. One pass serves painted images, glyphs and plain images; a kernel above 1 on a
// plain image blurs horizontally into a scratch target, then vertically into the destination.
void Context::render_texture(GraphicState &env, FrameBuffer &source, std::int32_t kernel_width,
    std::int32_t kernel_height, const SubRect *sub, bool glyph, bool with_paint) {
    // Decided before with_paint can be cleared below, so a painted image that loses its paint
    // there is still drawn in one pass.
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
    // The corner order must match the texture coordinates below and the quad's indices, 0-1-2 and
    // 0-2-3.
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
        // For a region at (64, 32) of size 64 by 32 in a 256 by 128 texture, x runs from 0.25 to
        // 0.5 and y from 0.25 to 0.5.
        const float x0 = static_cast<float>(sub->x) / sw, y0 = static_cast<float>(sub->y) / sh;
        const float x1 = static_cast<float>(sub->x + sub->width) / sw;
        const float y1 = static_cast<float>(sub->y + sub->height) / sh;
        const float t[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
        std::copy(t, t + 8, texcoords);
    }
    // Comes before the program is chosen, because the pending state may include drawing the
    // scissor stencil.
    apply_pending_state(env);
    if (with_paint) {
        // Must precede use_paint_program, which sends these matrices and, for a pattern, builds on
        // the matrix index recorded here.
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
        Shader *shader = use_program(env, caps);
        if (!shader) {
            return shader;
        }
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
            if (!shader) {
                return;
            }
            // Replaces the matrix that use_paint_program has just set; the corners are already in
            // clip space and would be transformed twice.
            shader->set_modelview_projection(identity);
            shader->set_image_texture(source.color_texture);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, texcoords, sizeof(texcoords), 0);
        } else if (glyph) {
            shader = start(texture | transform);
            if (!shader) {
                return;
            }
            shader->set_image_texture(source.color_texture);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, texcoords, sizeof(texcoords), 0);
        } else {
            shader = start(pattern | transform);
            if (!shader) {
                return;
            }
            shader->set_pattern_texture(source.color_texture, drivers::addressing_clamp);
            shader->set_paint_projection(texture_matrix_uniform);
            shader->set_pixel_size(source.width, source.height);
            setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, nullptr, 0, 0);
        }
        draw_quad(shader);
        return;
    }
    // The scratch has the source's full size, so texture coordinates mean the same in both and
    // texture_matrix_uniform fits the second pass too. Each exit from here on must hand it back
    // once.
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
    // Source mode makes the clear overwrite what the scratch held. Under source over, a
    // transparent fill gives 0·0 + (1 − 0)·cd = cd and would change nothing.
    blend_code = blend_code_of(VG_BLEND_SRC);
    pending_state |= pending_blend;
    const float transparent[4] = {0, 0, 0, 0};
    fill_rectangle(env, 0, 0, scratch->width, scratch->height, transparent);
    blend_code = saved;
    pending_state |= pending_blend;
    // A size of 1 or less gives no blur bits, so that pass is a plain copy. The size field has
    // eight bits, hence the clamp: 300 becomes 255, where masking alone would leave 44.
    auto kernel_bits = [](std::int32_t size, std::int32_t direction) {
        if (size <= 1) {
            return 0;
        }
        const std::int32_t clamped = std::min(size, 255);
        return direction | ((clamped & 0xFF) << gauss_kernel_shift);
    };
    {
        Shader *shader = start(pattern | kernel_bits(kernel_width, gauss_horizontal) | transform);
        if (!shader) {
            pop_target(env);
            return_temporary_framebuffer(scratch);
            return;
        }
        shader->set_pattern_texture(source.color_texture, drivers::addressing_clamp);
        // Clip space (-1..1) to texture space (0..1).
        static constexpr float clip_to_texture[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
        shader->set_paint_projection(clip_to_texture);
        shader->set_pixel_size(source.width, source.height);
        static constexpr float whole[8] = {-1, -1, -1, 1, 1, 1, 1, -1};
        setup_vertex_buffers(env.driver, whole, sizeof(whole), 0, nullptr, 0, 0);
        draw_quad(shader);
    }
    // The scratch must stop being the target before the second pass samples it. From here a
    // failure only has to return it.
    pop_target(env);
    {
        Shader *shader = start(pattern | kernel_bits(kernel_height, gauss_vertical) | transform);
        if (!shader) {
            return_temporary_framebuffer(scratch);
            return;
        }
        shader->set_pattern_texture(scratch->color_texture, drivers::addressing_clamp);
        // This matrix and the corners were computed with the destination's projection, before the
        // target was switched, so nothing in between may overwrite them.
        shader->set_paint_projection(texture_matrix_uniform);
        shader->set_pixel_size(scratch->width, scratch->height);
        setup_vertex_buffers(env.driver, corners, sizeof(corners), 0, nullptr, 0, 0);
        draw_quad(shader);
    }
    return_temporary_framebuffer(scratch);
}

}  // namespace ulmaro::gnuVG
