/*
 * Ties a driver bitmap to a guest window. Construction attaches a window surface to the canvas and
 * registers as its observer; destruction undoes both if the window is still there. Window
 * callbacks only record a new size or the loss of the window, and the bitmap is remade later in
 * sync_scale, where a context's command builder is at hand.
 */
#include "dispatch/libraries/egl/egl_surface.h"

#include <mutex>

#include "dispatch/libraries/egl/egl_context.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_surface.h"

namespace ulmaro::dispatch {

egl_surface::egl_surface(epoc::canvas_base *canvas, epoc::screen *screen, vec2 size, std::uint64_t bitmap,
    std::uint32_t config)
    : id(next_egl_object_id())
    , bitmap(bitmap)
    , config(config)
    , screen(screen)
    , canvas(canvas)
    , size(size)
    , scale(screen ? screen->texture_scale : 1.0f) {
    if (!canvas) {
        return;
    }
    window_surface = std::make_shared<epoc::window_surface>();
    epoc::surface_placement placement;
    placement.caller_rotation = true;
    const auto attach = [&] {
        canvas->attach_surface(window_surface, placement, false);
        canvas->add_observer(this);
    };
    if (screen) {
        const std::lock_guard guard(screen->screen_mutex);
        attach();
    } else {
        attach();
    }
}

egl_surface::~egl_surface() {
    if (canvas) {
        const auto detach = [&] {
            canvas->detach_surface(window_surface.get());
            canvas->remove_observer(this);
        };
        if (screen) {
            const std::lock_guard guard(screen->screen_mutex);
            detach();
        } else {
            detach();
        }
    }
}

void egl_surface::on_window_size_changed(epoc::canvas_base *window) {
    size = window->get_surface_size();
    scale = 0.0f;
}

// The destructor, sync_scale and is_window test canvas, so clearing it keeps them from calling
// into a window that is gone.
void egl_surface::on_window_destroyed(epoc::canvas_base *) {
    canvas = nullptr;
}

vec2 egl_surface::scaled_size() const {
    // A side of 321 at scale 1.5 gives 481. Between a resize and the next sync_scale the result is
    // 0 by 0.
    return vec2(static_cast<std::int32_t>(static_cast<float>(size.x) * scale),
        static_cast<std::int32_t>(static_cast<float>(size.y) * scale));
}

void egl_surface::sync_scale(egl_context *context, drivers::graphics_driver *driver) {
    if (!canvas || !screen || screen->texture_scale == scale) {
        return;
    }
    const float new_scale = screen->texture_scale;
    const vec2 new_size(static_cast<std::int32_t>(static_cast<float>(size.x) * new_scale),
        static_cast<std::int32_t>(static_cast<float>(size.y) * new_scale));
    // A bitmap past the graphics memory is not made either.
    const std::uint64_t old_bytes = memory.bytes();
    // The charge is changed before the bitmap is made; a surface without a budget skips this
    // check.
    if (memory.budget() && !memory.set(egl_controller::surface_bytes(new_size))) {
        return;
    }
    const std::uint64_t made = drivers::create_bitmap(driver, new_size, 32, egl_config_depth_format(config));
    if (!made) {
        // The old bitmap stays, at its old scale and with its old charge; the next swap tries
        // again.
        if (memory.budget()) {
            memory.set(old_bytes);
        }
        return;
    }
    drivers::graphics_command_builder &builder = context->builder;
    // The order counts: the new bitmap must be the target before the old one is drawn, and the old
    // one may go only after that draw.
    builder.bind_bitmap(made);
    builder.draw_bitmap(bitmap, 0, rect(vec2(0, 0), new_size), rect(), vec2(0, 0), 0.0f, 0);
    builder.destroy_bitmap(bitmap);
    bitmap = made;
    scale = new_scale;
    if (context->draw_surface == this) {
        context->on_surface_resized(driver);
    }
}

void egl_surface::sync_scale_and_bind(egl_context *context, drivers::graphics_driver *driver) {
    sync_scale(context, driver);
    context->builder.bind_bitmap(bitmap);
}

}  // namespace ulmaro::dispatch
