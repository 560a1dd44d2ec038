/*
 * Writes OpenVG mask values into the alpha channel of framebuffer records, which are either the
 * drawing surface's mask or a mask layer's own storage. Rectangle fills for both go through
 * fill_mask, while vgRenderToMask first draws a path into a temporary target and then blends that
 * coverage into the mask. These routines share the context's target stack, so a push_target is
 * matched by pop_target, or by a bare pop_back when render_to fails at once. Context state changed
 * for a mask draw is put back before the call ends.
 */
#include "dispatch/libraries/vg/gnuVG_mask.h"

#include "common/log.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "dispatch/libraries/vg/gnuVG_paint.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

namespace {

// Clears the whole of the current target's colour to (0, 0, 0, alpha).
void clear_target(Context &ctx, float alpha) {
    // All four channels are enabled first, because a narrower write mask could keep the clear from
    // reaching alpha, where the mask lives.
    ctx.builder.set_color_mask(0xF);
    ctx.builder.clear({0, 0, 0, alpha, 1, 0}, clear_colour_bit);
}

}  // namespace

void fill_mask(Context &ctx, GraphicState &env, FrameBuffer &record, std::int32_t x, std::int32_t y,
    std::int32_t width, std::int32_t height, float value) {
    const VGint blend = ctx.vgGeti(VG_BLEND_MODE);
    const VGint transform = ctx.vgGeti(VG_COLOR_TRANSFORM);
    const VGint scissoring = ctx.vgGeti(VG_SCISSORING);
    // Source blending makes the value replace what is there. Under source-over, a fill with 0
    // would have alpha 0 and leave the old mask standing.
    ctx.vgSeti(env, VG_BLEND_MODE, static_cast<VGint>(VG_BLEND_SRC));
    ctx.vgSeti(env, VG_COLOR_TRANSFORM, 0);
    ctx.vgSeti(env, VG_SCISSORING, 0);
    ctx.push_target();
    if (ctx.render_to(env, record)) {
        const float colour[4] = {0, 0, 0, value};
        ctx.fill_rectangle(env, x, y, width, height, colour);
        ctx.vgSeti(env, VG_BLEND_MODE, blend);
        ctx.vgSeti(env, VG_COLOR_TRANSFORM, transform);
        ctx.vgSeti(env, VG_SCISSORING, scissoring);
        ctx.pop_target(env);
    } else {
        // With no target to draw to, the pushed entry is dropped directly, so the stack is as deep
        // as before the call. The three settings are restored on this path too.
        ctx.target_stack.pop_back();
        ctx.vgSeti(env, VG_BLEND_MODE, blend);
        ctx.vgSeti(env, VG_COLOR_TRANSFORM, transform);
        ctx.vgSeti(env, VG_SCISSORING, scissoring);
    }
    ctx.apply_pending_state(env);
}

void vgMask(Context &ctx, GraphicState &env, VGuint op, std::int32_t x, std::int32_t y, std::int32_t width,
    std::int32_t height) {
    // Arguments are checked before ensure_mask, so a refused call does not touch the mask. The
    // range test relies on the operation codes running without gaps from VG_CLEAR_MASK to
    // VG_SUBTRACT_MASK.
    if (width < 1 || height < 1 || op < VG_CLEAR_MASK || op > VG_SUBTRACT_MASK) {
        ctx.set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (!ctx.ensure_mask(env)) {
        return;
    }
    if (op != VG_CLEAR_MASK && op != VG_FILL_MASK) {
        LOG_ERROR(hle_dispatcher, "vgMask() only supports VG_CLEAR_MASK and VG_FILL_MASK.");
        ctx.set_error(VG_BAD_HANDLE_ERROR);
        return;
    }
    fill_mask(ctx, env, *ctx.get_internal_framebuffer(3), x, y, width, height, op == VG_FILL_MASK ? 1.0f : 0.0f);
}

MaskLayer::MaskLayer(Context *ctx, GraphicState &env, std::int32_t width, std::int32_t height)
    : Object(ctx, sizeof(MaskLayer) + FrameBuffer::host_bytes) {
    const std::int32_t max = ctx->vgGeti(VG_MAX_IMAGE_WIDTH);
    // The product is taken in 64 bits, since two sides that each pass their own limit could still
    // overflow 32 bits when multiplied.
    if (width <= 0 || height <= 0 || width > max || height > ctx->vgGeti(VG_MAX_IMAGE_HEIGHT) ||
        static_cast<std::int64_t>(width) * height > ctx->vgGeti(VG_MAX_IMAGE_PIXELS)) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        throw FailedToCreateMaskLayerException();
    }
    // Counted at the guest's size, as images are, whatever the surface scale.
    storage.pixels = common::budget_charge(ctx->memory);
    // Four bytes a pixel: a 256 x 128 layer is charged 131072 bytes. This comes on top of the
    // object's own charge, and a refusal of either one ends in the same error.
    if (!charged() || !storage.pixels.set(4 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height))) {
        ctx->set_error(VG_OUT_OF_MEMORY_ERROR);
        throw FailedToCreateMaskLayerException();
    }
    if (!ctx->allocate_texture(env, storage, VG_sRGBA_8888, width, height, VG_IMAGE_QUALITY_BETTER, false)) {
        throw FailedToCreateMaskLayerException();
    }
    // A recycled texture keeps its old pixels: a new layer lets everything through.
    ctx->push_target();
    if (!ctx->render_to(env, storage)) {
        ctx->target_stack.pop_back();
        // A throwing constructor leaves no object on which free_resources could be called, so the
        // texture has to be released here.
        ctx->release_framebuffer(env, storage);
        throw FailedToCreateMaskLayerException();
    }
    clear_target(*ctx, 1);
    ctx->pop_target(env);
}

void MaskLayer::free_resources(GraphicState &env) {
    if (context) {
        context->release_framebuffer(env, storage);
        // The empty record keeps the layer from naming a framebuffer that has already been
        // released.
        storage = FrameBuffer{};
    }
}

void MaskLayer::do_state(kernel::state_archive &archive) {
    context->framebuffer_do_state(archive, storage);
}

void MaskLayer::vgFillMaskLayer(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width,
    std::int32_t height, float value) {
    fill_mask(*context, env, storage, x, y, width, height, value);
}

void MaskLayer::vgCopyMask(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
    std::int32_t width, std::int32_t height) {
    if (!context->ensure_mask(env)) {
        return;
    }
    // The layer is the destination and the surface mask the source, matching the order of the (dx,
    // dy) and (sx, sy) pairs.
    context->copy_pixels(env, storage, *context->get_internal_framebuffer(3), dx, dy, sx, sy, width, height, nullptr,
        nullptr);
}

// Combines a path's coverage with the surface mask. Each requested mode is a separate pass, fill
// before stroke, so with both set the stroke works on the mask the fill has just left.
void Context::vgRenderToMask(GraphicState &env, Path &path, VGbitfield modes, VGuint operation) {
    if ((modes & ~(VG_STROKE_PATH | VG_FILL_PATH)) || operation < VG_CLEAR_MASK || operation > VG_SUBTRACT_MASK) {
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (modes == 0 || !ensure_mask(env)) {
        return;
    }
    apply_pending_state(env);
    push_target();
    // These two operations ignore the path's shape and set the whole mask to one value, so no
    // paint or matrix state needs saving.
    if (operation == VG_CLEAR_MASK || operation == VG_FILL_MASK) {
        if (render_to(env, mask_record)) {
            clear_target(*this, operation == VG_FILL_MASK ? 1.0f : 0.0f);
            pop_target(env);
        } else {
            target_stack.pop_back();
        }
        return;
    }
    const std::shared_ptr<Paint> saved_fill = fill_paint;
    const std::shared_ptr<Paint> saved_stroke = stroke_paint;
    const std::uint32_t saved_blend = blend_code;
    const std::int32_t saved_matrix = last_prepared_matrix;
    const bool saved_masking = masking;
    const bool saved_transform = color_transform;
    const std::array<float, 2> saved_adjustment = glyph_adjustment;
    // An opaque flat paint makes the alpha drawn equal to the path's coverage. It is not made
    // through Object::create, so it has no handle, and it goes away once the saved paints are back
    // and this function returns.
    auto coverage = std::make_shared<Paint>(this);
    coverage->color[3] = 1;
    fill_paint = coverage;
    stroke_paint = coverage;
    // The current mask must not scale the coverage while it is drawn; it takes part only in the
    // blend further down.
    masking = false;
    color_transform = false;
    prepare_matrices(0);
    reset_glyph_adjustment();
    std::uint32_t source_factor = factor_one;
    std::uint32_t destination_factor = factor_zero;
    // The new mask is coverage * source factor + old mask * destination factor. With coverage 0.25
    // over an old value of 0.8, union gives 0.25 + 0.8 * 0.75 = 0.85, intersect 0.8 * 0.25 = 0.2
    // and subtract 0.8 * 0.75 = 0.6. The default, VG_SET_MASK, keeps one and zero and so replaces
    // the old value.
    switch (operation) {
    case VG_UNION_MASK:
        destination_factor = factor_one_minus_src_alpha;
        break;
    case VG_INTERSECT_MASK:
        source_factor = factor_zero;
        destination_factor = factor_src_alpha;
        break;
    case VG_SUBTRACT_MASK:
        source_factor = factor_zero;
        destination_factor = factor_one_minus_src_alpha;
        break;
    default:
        break;
    }
    for (const VGbitfield mode : {VG_FILL_PATH, VG_STROKE_PATH}) {
        if (!(modes & mode)) {
            continue;
        }
        // A failure inside the loop breaks out instead of returning, so that the restoring code
        // below it still runs.
        if (!render_to(env, temporary_a)) {
            break;
        }
        // The temporary target is emptied for each mode, or the stroke pass would also carry the
        // fill's coverage.
        clear_target(*this, 0);
        pending_state |= pending_scissor_rects | pending_blend;
        blend_code = blend_code_of(VG_BLEND_SRC);
        apply_pending_state(env);
        path.vgDrawPath(env, mode);
        if (!render_to(env, mask_record)) {
            break;
        }
        builder.set_feature(feature_stencil_test, false);
        builder.set_feature(feature_blend, true);
        // Set straight on the builder, past blend_code, which is why pending_blend is raised again
        // after the loop and in the next pass.
        builder.blend_formula(blend_add, blend_add, source_factor, destination_factor, source_factor,
            destination_factor);
        Shader *shader = use_program(env, caps_bits::texture);
        if (!shader) {
            break;
        }
        static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        shader->set_modelview_projection(identity);
        shader->set_image_texture(temporary_a.color_texture);
        // Two triangles cover all of clip space, and the texture coordinates run from (0, 0) at
        // (-1, -1) to (1, 1) at (1, 1), so the temporary target lands on the mask at full extent.
        static constexpr float vertices[12] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
        static constexpr float texcoords[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
        setup_vertex_buffers(env.driver, vertices, sizeof(vertices), 0, texcoords, sizeof(texcoords), 0);
        static constexpr std::uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
        std::uint64_t offset = 0;
        const std::uint64_t buffer = upload_indices(env.driver, indices, 6, &offset);
        shader->builder = &builder;
        shader->draw_indexed(buffer, static_cast<std::int32_t>(offset), 6);
    }
    fill_paint = saved_fill;
    stroke_paint = saved_stroke;
    blend_code = saved_blend;
    masking = saved_masking;
    color_transform = saved_transform;
    prepare_matrices(saved_matrix);
    glyph_adjustment = saved_adjustment;
    pop_target(env);
    // The restored blend_code is only a stored value until this flag makes apply_pending_state
    // send it again.
    pending_state |= pending_scissoring | pending_blend;
    apply_pending_state(env);
}

}  // namespace ulmaro::gnuVG
