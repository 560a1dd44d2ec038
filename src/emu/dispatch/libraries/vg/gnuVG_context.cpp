// The OpenVG context's life: its making, what EGL asks of it when its surfaces change or it is
// made current, its flush and free, and the look-up of the calling thread's current context. The
// context's other concerns each have a file of their own: gnuVG_context_<concern>.cpp.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

Context::Context(ShaderCache *programs, std::shared_ptr<common::memory_budget> memory)
    : dispatch::egl_context(std::move(memory))
    , shared_programs(programs)
    , own_programs(this->memory) {
    vertex_pool.charge_to(this->memory);
    index_pool.charge_to(this->memory);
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

Context::~Context() = default;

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
    // Other contexts' lists may run between two of this context's and leave their viewport, so
    // each list sets the current target's own before its first draw.
    if (current_target && current_target->width > 0 && current_target->height > 0) {
        set_viewport_for(*current_target);
    }
    builder.set_feature(feature_depth_test, false);
    builder.set_feature(feature_scissor_test, false);
    builder.set_feature(feature_stencil_test, scissoring && scissor_count > 0);
    apply_blend_mode();
}

void Context::flush(GraphicState &env, bool reset_pools) {
    drivers::graphics_command_builder uploads;
    uploads.charge_data_to(memory);
    vertex_pool.flush(&uploads);
    index_pool.flush(&uploads);
    flush_to_driver(env.driver, uploads);
    free_unheld_objects(env);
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
    // What the objects give back lands in the free lists, which go to the driver with the
    // context's own records.
    GraphicState env{driver, nullptr};
    for (auto &[id, object] : objects) {
        object->free_resources(env);
    }
    for (auto &object : deferred_objects) {
        object->free_resources(env);
    }
    // What that recorded (pixels let go, handles past the free lists destroyed) runs first.
    if (&commands != &builder) {
        drivers::graphics_command_list recorded = builder.retrieve_command_list();
        commands.append_all(recorded);
    }
    std::vector<FrameBuffer *> records = {&mask_record, &temporary_a, &temporary_b};
    for (auto &temporary : free_temporaries) {
        records.push_back(temporary.get());
    }
    for (FrameBuffer *record : records) {
        for (const std::uint64_t handle : {record->framebuffer, record->color_texture, record->depth_stencil_texture}) {
            if (handle) {
                commands.destroy_object(handle);
            }
        }
        *record = FrameBuffer{};
    }
    free_temporaries.clear();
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
    current_program = nullptr;
    own_programs.destroy_retired(commands);
    egl_context::free(driver, commands);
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
    // Before anything is recorded, so that no program this call draws with is retired.
    controller->begin_call(context);
    GraphicState state{controller->get_graphics_driver(), &controller->vg_shader_cache, controller};
    context->room_driver = state.driver;
    context->room_controller = controller;
    if (context->builder.size() >= Context::auto_flush_commands ||
        context->builder.data_bytes() + context->vertex_pool.pending_bytes() + context->index_pool.pending_bytes() >=
            Context::auto_flush_bytes ||
        context->vertex_pool.wants_flush() || context->index_pool.wants_flush()) {
        context->flush(state, false);
    }
    if (env) {
        *env = state;
    }
    return context;
}

}  // namespace ulmaro::gnuVG
