// The OpenVG context's render targets: textures and framebuffers for images, mask layers and
// scratch records (reusing the driver objects it freed), the current target and the stack of
// them, and the surface mask.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include "common/log.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

namespace {

// Gives images, masks and scratch records their driver textures and framebuffers, and switches
// drawing between them. allocate_texture makes the colour texture alone; the framebuffer and its
// depth-stencil texture wait until render_to first needs them through ensure_framebuffer. Their
// bytes are charged to the memory budget before the driver is asked for them. Freed handles go
// into bounded lists that later allocations take from first. push_target and pop_target bracket a
// detour to another target, as ensure_mask does to clear a new mask.
struct texture_format_entry {
    std::uint16_t internal_format;
    std::uint16_t format;
    std::uint16_t data_type;
    std::uint16_t swizzle[4];
};

// Returns false for a format not listed and leaves out untouched, so callers stop before they
// create anything.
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
        // The single stored channel is read as red, so the swizzle moves it to alpha and gives one
        // for the colours: a stored 128 samples as (1, 1, 1, about 0.5).
        constexpr std::uint16_t alpha_only[4] = {swizzle_one, swizzle_one, swizzle_one, swizzle_red};
        return set(gles ? texture_format_r8 : texture_format_rgba, texture_format_r, texture_data_type_ubyte,
            alpha_only);
    }
    case VG_sXRGB_8888: {
        // The fourth byte carries no alpha in this format, so sampling gives one whatever is
        // stored there.
        constexpr std::uint16_t opaque[4] = {swizzle_red, swizzle_green, swizzle_blue, swizzle_one};
        return set(texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, opaque);
    }
    case VG_sBGRA_8888:
        return set(texture_format_bgra, texture_format_bgra, texture_data_type_ubyte, identity);
    default:
        return false;
    }
}

// A scale of -1 marks a record that keeps its plain size; other scales below 1 count as 1. A
// record of 100 by 50 at scale 1.5 gives 150 by 75, and at 0.5 it stays 100 by 50. Fractions are
// cut off.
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

// The driver bytes of one texture of the record's size: four a pixel, at the widest.
std::uint64_t texture_bytes(const FrameBuffer &record) {
    std::uint32_t size[3];
    texture_size_of(record, size);
    // Widened before multiplying, since 4 * 32768 * 32768 no longer fits in 32 bits. A record of
    // 100 by 50 at scale 1.5 takes 45000 bytes.
    return 4 * std::uint64_t(size[0]) * std::uint64_t(size[1]);
}

bool is_gles(const GraphicState &env) {
    return env.driver && env.driver->is_gles();
}

}  // namespace

float Context::surface_scale() const {
    return draw_surface && draw_surface->scale > 0 ? draw_surface->scale : 1.0f;
}

// Fills the record and makes its colour texture. The framebuffer and depth-stencil handles are
// overwritten with 0, so a record used before must have given them back first, as ensure_mask
// does. On failure color_texture keeps its old value.
bool Context::allocate_texture(GraphicState &env, FrameBuffer &record, VGuint format, std::int32_t width,
    std::int32_t height, VGbitfield quality, bool unscaled) {
    texture_format_entry f{};
    if (!texture_format_of(format, is_gles(env), f)) {
        return false;
    }
    record.format = format;
    record.width = width;
    record.height = height;
    // The mark -1 also keeps ensure_framebuffer from resizing the record when the surface's scale
    // changes.
    record.scale = unscaled ? -1.0f : surface_scale();
    record.framebuffer = 0;
    record.depth_stencil_texture = 0;
    if (!charge_targets(env, record, false)) {
        return false;
    }
    std::uint32_t size[3];
    texture_size_of(record, size);
    std::uint64_t texture = 0;
    if (free_textures.empty()) {
        texture = drivers::create_texture(env.driver, 2, 0, f.internal_format, f.format, f.data_type, nullptr, 0, size,
            0, 4);
    } else {
        // A freed handle is defined anew with this size and format, which saves making another
        // driver object.
        texture = free_textures.front();
        free_textures.pop_front();
        builder.create_texture(texture, 2, 0, f.internal_format, f.format, f.data_type, nullptr, 0, size, 0, 4);
    }
    if (!texture) {
        return false;
    }
    record.color_texture = texture;
    // A handle from the free list may have served another format or quality, so swizzle, wrapping
    // and filter are set each time.
    builder.set_swizzle(texture, f.swizzle[0], f.swizzle[1], f.swizzle[2], f.swizzle[3]);
    builder.set_texture_wrap(texture, drivers::addressing_s, drivers::addressing_clamp);
    builder.set_texture_wrap(texture, drivers::addressing_t, drivers::addressing_clamp);
    const std::uint16_t filter = quality == VG_IMAGE_QUALITY_BETTER ? drivers::filter_linear : drivers::filter_nearest;
    builder.set_texture_filter(texture, true, filter);
    builder.set_texture_filter(texture, false, filter);
    return true;
}

// Sets the record's whole charge and does not add to it. At 45000 bytes a texture the colour alone
// is 45000, and with depth-stencil 90000. When record.pixels already holds a charge, the colour
// texture is left out so that it is not counted twice.
bool Context::charge_targets(GraphicState &env, FrameBuffer &record, bool with_depth_stencil) {
    const std::uint64_t each = texture_bytes(record);
    const std::uint64_t bytes = (record.pixels.bytes() ? 0 : each) + (with_depth_stencil ? each : 0);
    if (!record.targets.budget()) {
        record.targets = common::budget_charge(memory);
    }
    // The copies queued lists hold may be what is missing (make_room waits them out).
    const std::uint64_t more = bytes > record.targets.bytes() ? bytes - record.targets.bytes() : 0;
    // A refused charge is tried once more, and only if make_room succeeds in finding the missing
    // bytes.
    if (record.targets.set(bytes) || (make_room(env.controller, env.driver, more) && record.targets.set(bytes))) {
        return true;
    }
    // Logged once for the context, so that a program which keeps asking does not flood the log.
    if (!memory_refusal_logged) {
        LOG_ERROR(hle_dispatcher, "OpenVG render targets would pass the graphics memory budget of {} bytes",
            memory->limit());
        memory_refusal_logged = true;
    }
    return false;
}

// Makes the record ready to be drawn to: its textures are resized if the surface's scale has
// changed, and missing parts are made. It needs a colour texture and fails without one.
bool Context::ensure_framebuffer(GraphicState &env, FrameBuffer &record) {
    if (!record.color_texture) {
        return false;
    }
    const float f = surface_scale();
    // Unscaled records hold -1 and are passed over.
    if (record.scale > 0 && record.scale != f) {
        texture_format_entry fmt{};
        if (!texture_format_of(record.format, is_gles(env), fmt)) {
            return false;
        }
        // Stored before the charge and the size are worked out, as both read the scale from the
        // record.
        record.scale = f;
        if (!charge_targets(env, record, record.depth_stencil_texture != 0)) {
            return false;
        }
        std::uint32_t size[3];
        texture_size_of(record, size);
        builder.create_texture(record.color_texture, 2, 0, fmt.internal_format, fmt.format, fmt.data_type, nullptr, 0,
            size, 0, 4);
        // The depth-stencil texture is resized along with the colour one so that the two
        // attachments keep the same size.
        if (record.depth_stencil_texture) {
            builder.create_texture(record.depth_stencil_texture, 2, 0, drivers::texture_format_depth24_stencil8,
                drivers::texture_format_depth_stencil, drivers::texture_data_type_uint_24_8, nullptr, 0, size, 0, 4);
        }
    }
    if (!record.framebuffer) {
        std::uint32_t size[3];
        texture_size_of(record, size);
        if (!record.depth_stencil_texture) {
            if (!charge_targets(env, record, true)) {
                return false;
            }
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
            // A framebuffer from the free list still names the textures of its former record, so
            // both attachments are replaced before it is used.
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

// The caller owns the returned record and hands it back through return_temporary_framebuffer;
// nullptr means that no texture could be made. A reused record is not cleared and may still hold
// an earlier drawing.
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

// Takes ownership of the record. Past the limit the oldest one goes, and its handles are given
// back before the erase, which destroys the record that names them.
void Context::return_temporary_framebuffer(FrameBuffer *record) {
    free_temporaries.emplace_back(record);
    if (free_temporaries.size() > max_free_temporaries) {
        free_record_handles(*free_temporaries.front());
        free_temporaries.erase(free_temporaries.begin());
    }
}

// Gives the handles back but does not zero them in the record, so a caller that goes on using the
// record has to do that itself.
void Context::free_record_handles(FrameBuffer &record) {
    if (record.framebuffer) {
        if (free_framebuffers.size() < max_free_framebuffers) {
            free_framebuffers.push_back(record.framebuffer);
        } else {
            builder.destroy_object(record.framebuffer);
        }
    }
    for (const std::uint64_t texture : {record.color_texture, record.depth_stencil_texture}) {
        if (texture) {
            pool_texture(texture);
        }
    }
    // The memory stays charged until the driver has run the commands that let it go.
    builder.hold_until_run(record.targets);
    builder.hold_until_run(record.pixels);
}

void Context::pool_texture(std::uint64_t texture) {
    // The pixels go now, after the commands that drew with them; a pooled framebuffer that
    // still names the texture keeps no more than a pixel of it either.
    constexpr std::uint32_t one_pixel[3] = {1, 1, 1};
    builder.create_texture(texture, 2, 0, drivers::texture_format_rgba, drivers::texture_format_rgba,
        drivers::texture_data_type_ubyte, nullptr, 0, one_pixel, 0, 4);
    if (free_textures.size() < max_free_textures) {
        free_textures.push_back(texture);
    } else {
        builder.destroy_object(texture);
    }
}

// Drawing moves to the surface before the handles go, so that the current target never names a
// framebuffer already given back.
void Context::release_framebuffer(GraphicState &env, FrameBuffer &record) {
    if (current_target == &record) {
        render_to(env, surface_record);
    }
    free_record_handles(record);
}

// The surface is bound as a bitmap and other records by their framebuffer. With the surface
// current but none attached, the binding is left as it is.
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
    // The height is passed negated: a record of 100 by 50 at a surface scale of 1.5 gives 150 by
    // -75.
    builder.set_viewport(rect(0, 0, static_cast<std::int32_t>(static_cast<float>(record.width) * f),
        -static_cast<std::int32_t>(static_cast<float>(record.height) * f)));
}

// Makes the record the current target and brings the state that depends on it up to date. The
// surface's size is read again on each call, since it comes from draw_surface.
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
    // Must precede bind_current, which binds whatever current_target names.
    current_target = &record;
    bind_current();
    if (record.width != last_viewport[0] || record.height != last_viewport[1]) {
        last_viewport[0] = record.width;
        last_viewport[1] = record.height;
        set_viewport_for(record);
        set_projection(record.width, record.height);
        // Drawing the scissor rectangles needs the new target bound and its projection set, so
        // this comes last. The pending bits are then cleared, as their work is done.
        render_scissor_stencil(env);
        pending_state &= ~(pending_scissor_rects | pending_scissoring);
    } else if (changed && scissoring && scissor_count > 0) {
        // The size is the same but the stencil belongs to the target, so the new one does not yet
        // hold the scissor rectangles.
        render_scissor_stencil(env);
        pending_state &= ~(pending_scissor_rects | pending_scissoring);
    }
    return true;
}

// Remembers the target without changing it. The stack holds plain pointers, so a pushed record has
// to outlive its entry.
void Context::push_target() {
    target_stack.push_back(current_target);
}

// Does nothing on an empty stack. The entry is removed even if render_to then fails to bring the
// target back.
void Context::pop_target(GraphicState &env) {
    if (target_stack.empty()) {
        return;
    }
    FrameBuffer *previous = target_stack.back();
    target_stack.pop_back();
    render_to(env, *previous);
}

// Maps 0 to the current target, 1 and 2 to the scratch records and 3 to the mask; another number
// is logged and gives nullptr, which the caller has to expect.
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

// Makes the mask and the two scratch records at the size of the surface, or of the current target
// when there is no surface. A mask already of that size is kept with its content; a new one is
// cleared.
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
            // Release leaves the old handles in the record. Without these zeros a failed
            // allocation would still look like a texture to the check after the loop.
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
        // A failed render_to has left the former target current and bound, so its entry is just
        // dropped and nothing needs binding again.
        target_stack.pop_back();
        return false;
    }
    // The clear has to reach every channel of the mask, whatever colour mask was set before.
    builder.set_color_mask(0xF);
    builder.clear({0, 0, 0, 1, 1, 0}, clear_colour_bit);
    pop_target(env);
    return true;
}

}  // namespace ulmaro::gnuVG
