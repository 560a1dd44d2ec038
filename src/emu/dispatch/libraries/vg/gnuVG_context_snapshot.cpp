// The OpenVG context in a snapshot: its state and objects saved and loaded, the driver objects
// it names for the snapshot, and what it gives back or binds again once a snapshot is restored.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <set>

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "drivers/graphics/command_builder.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

// Carries the context's state through a snapshot. get_driver_objects gives the addresses of the
// colour texture handles, and serialize runs one sequence of archive calls for both saving and
// loading. A load gives framebuffers and depth-stencil textures back to the free lists, to be made
// again when a record is next drawn to, and let_go_of then drops the objects the loaded state does
// not hold. on_snapshot_restored binds the surface again and sends its viewport.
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

// The texture handle itself is not written here, only whether there was one; on a load has_texture
// is overwritten with the saved answer.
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
    // Clearing the handle makes ensure_framebuffer build a new framebuffer at the next render_to,
    // attached to the record's textures of that time.
    if (record.framebuffer) {
        free_framebuffers.push_back(record.framebuffer);
        record.framebuffer = 0;
    }
    if (record.depth_stencil_texture) {
        free_textures.push_back(record.depth_stencil_texture);
        record.depth_stencil_texture = 0;
    }
    // The saved record had no texture, so the one held now is given back. When both have one, the
    // handle stays as it is.
    if (!has_texture && record.color_texture) {
        free_textures.push_back(record.color_texture);
        record.color_texture = 0;
    }
}

// The order of the calls is the layout of the saved state, so a member added, removed or moved
// here changes it for both directions.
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
    // The objects' own state follows the containers, because a load must have put the objects in
    // place before do_state can fill them.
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
        // Has to come before let_go_of, which relies on no image or scratch record being current.
        // The stack is emptied because its plain pointers may name records that are about to go.
        current_target = &surface_record;
        target_stack.clear();
        let_go_of(before);
    }
}

// Compares by address the objects held before the load with those held after it, and releases or
// defers the rest.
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
            // Something else still shares this object, so it waits in deferred_objects and its
            // resources are not taken from under that holder.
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
    // A size of 0 by 0 differs from that of a real surface, so render_to sends the viewport, the
    // projection and the scissor stencil again.
    last_viewport[0] = 0;
    last_viewport[1] = 0;
    render_to(env, surface_record);
    pending_state = 0;
}

}  // namespace ulmaro::gnuVG
