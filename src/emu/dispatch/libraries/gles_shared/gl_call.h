#pragma once

// What an OpenGL ES call works with: the calling thread's context (of the version the call
// serves), the EGL controller that keeps the thread's GL error, and the call's way into guest
// memory, through which a range that does not resolve is GL_INVALID_VALUE for the thread.

#include <cstdint>

#include "dispatch/guest_call.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_objects.h"

namespace ulmaro::dispatch {

template <typename Context>
class gl_call_of {
public:
    gl_call_of(system *sys, Context *ctx)
        : sys(sys)
        , ctx(ctx)
        , controller(ctx ? get_egl_controller(sys) : nullptr)
        , guest(sys, range_error{&raise_on, this, gl_invalid_value}) {}
    // The guest call's error names this object.
    gl_call_of(const gl_call_of &) = delete;
    gl_call_of &operator=(const gl_call_of &) = delete;

    explicit operator bool() const { return ctx != nullptr; }
    Context *operator->() const { return ctx; }
    void error(std::uint32_t code) const {
        if (controller) {
            controller->set_context_api_error(ctx, code);
        }
    }
    drivers::graphics_driver *driver() const { return controller->get_graphics_driver(); }
    kernel::process *process() const { return guest.process(); }

    system *sys;
    Context *ctx;
    egl_controller *controller;
    const guest_call guest;

private:
    static void raise_on(void *target, std::uint32_t code) { static_cast<const gl_call_of *>(target)->error(code); }
};

// A call that serves both versions' contexts.
struct gl_call : gl_call_of<egl_context_es_shared> {
    explicit gl_call(system *sys)
        : gl_call_of(sys, current_es_context(sys)) {}
};

}  // namespace ulmaro::dispatch
