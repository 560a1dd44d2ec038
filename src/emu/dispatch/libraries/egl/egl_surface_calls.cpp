/*
 * Creates window and pbuffer surfaces for the guest, presents them, answers queries about them and
 * copies pbuffers into textures. The entry points first find the controller, without which there
 * is nowhere to record an error, and then check handles and arguments before they act. Creation
 * charges the graphics memory, makes the driver bitmap and puts both into an egl_surface that is
 * handed to the controller in return for the guest's handle. A swap relies on order: the bitmap is
 * brought to the screen's scale, the context is flushed, and only then does the window surface
 * take the bitmap.
 */
#include "dispatch/libraries/egl/egl_surface_calls.h"

#include <mutex>
#include <optional>
#include <span>

#include "common/log.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "services/window/client/window_server_client.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/canvas.h"
#include "services/window/tree/window_surface.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr unsigned egl_false = 0;
constexpr unsigned egl_true = 1;
constexpr int egl_none = 0x3038;
constexpr int egl_height = 0x3056;
constexpr int egl_width = 0x3057;
constexpr int egl_texture_format = 0x3080;
constexpr int egl_texture_target = 0x3081;
constexpr int egl_back_buffer = 0x3084;
constexpr int egl_swap_behavior = 0x3093;
constexpr int max_pbuffer_side = 2048;

// Sets the calling thread's EGL error and answers EGL_FALSE (or no handle).
unsigned fail(egl_controller *controller, system *sys, std::uint32_t code) {
    if (controller) {
        controller->set_egl_error(current_thread_id(sys), code);
    }
    return egl_false;
}

// This is the arithmetic of egl_surface::scaled_size, truncation included, so a bitmap made at
// creation has the size that a later swap reports for it. A 240x320 window at scale 1.5 gives
// 360x480.
vec2 scaled(vec2 size, float scale) {
    return vec2(static_cast<std::int32_t>(static_cast<float>(size.x) * scale),
        static_cast<std::int32_t>(static_cast<float>(size.y) * scale));
}

// The result is null without a system, with a dispatcher of another type, or when the dispatcher
// has no window server, so callers need just one test.
window_server *window_server_of(system *sys) {
    auto *owner = sys ? dynamic_cast<dispatcher *>(sys->get_dispatcher()) : nullptr;
    return owner ? owner->get_window_server() : nullptr;
}

// The client window behind the guest's window object, or null.
epoc::canvas_base *find_window(system *sys, const guest_span<utils::window_client_interface> &window_object) {
    // The guest object is followed step by step to a host window: its session, the kernel object
    // behind the session handle, the client registered under that object's id, and last the
    // client's object under the window handle. A step that fails ends the search with null.
    kernel_system *kern = sys->get_kernel_system();
    window_server *winserv = window_server_of(sys);
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    const std::optional<utils::window_client_interface> window = window_object.read();
    if (!window || !winserv || !pr) {
        return nullptr;
    }
    const std::optional<utils::window_session> session = window->get_session(pr);
    if (!session) {
        return nullptr;
    }
    kernel::kernel_obj *object = kern->resolve_handle(session->session_handle, kern->current_thread());
    // The handle comes from guest memory and may name a kernel object of another type, whose id
    // must not be used to look up a client.
    if (!object || object->get_object_type() != kernel::object_type::session) {
        return nullptr;
    }
    epoc::window_server_client *client = winserv->get_client(object->unique_id());
    if (!client) {
        return nullptr;
    }
    auto *canvas = dynamic_cast<epoc::canvas_base *>(client->get_object(window->handle));
    return canvas && canvas->kind == epoc::window_kind::client ? canvas : nullptr;
}

}  // namespace

unsigned eglCreateWindowSurface(system *sys, unsigned display, unsigned config,
    guest_span<utils::window_client_interface> window, guest_span<int>) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    epoc::canvas_base *canvas = find_window(sys, window);
    // A canvas without a screen is refused as well, because the screen's texture scale is needed
    // for the bitmap's size.
    if (!canvas || !canvas->scr) {
        return fail(controller, sys, egl_bad_native_window);
    }
    const vec2 size = canvas->get_surface_size();
    common::budget_charge charge;
    // The charge stays in a local until the surface takes it over, so the return after a failed
    // bitmap creation gives it back.
    if (!controller->surface_fits(scaled(size, canvas->scr->texture_scale), charge)) {
        return fail(controller, sys, egl_bad_alloc);
    }
    // The pixel format comes from the bits of config. For 0x26, bits 1 and 2 hold 3, which gives 8
    // + 8 * 3 = 32 bits per pixel, and bit 0x20 selects the 16-bit depth format.
    const std::uint64_t bitmap = drivers::create_bitmap(controller->get_graphics_driver(),
        scaled(size, canvas->scr->texture_scale), egl_config_bits_per_pixel(config), egl_config_depth_format(config));
    if (!bitmap) {
        return fail(controller, sys, egl_bad_config);
    }
    // The surface gets the unscaled size although the bitmap was made at the scaled one; it
    // applies the scale itself when the bitmap's size is wanted.
    auto surface = std::make_unique<egl_surface>(canvas, canvas->scr, size, bitmap, config);
    surface->memory = std::move(charge);
    return controller->add_surface(std::move(surface), caller_owner(sys, display));
}

unsigned eglCreatePbufferSurface(system *sys, unsigned display, unsigned config, ptr<const int> attributes) {
    egl_controller *controller = get_egl_controller(sys);
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    kernel::process *pr = kern ? kern->current_process() : nullptr;
    if (!controller || !pr) {
        return egl_false;
    }
    if (attributes.address == 0) {
        return fail(controller, sys, egl_bad_parameter);
    }
    window_server *winserv = window_server_of(sys);
    // Display handles count from 1 and screens from 0, so display 1 is screen 0.
    epoc::screen *scr = winserv ? winserv->get_screen_object(static_cast<std::int32_t>(display) - 1) : nullptr;
    if (!scr) {
        return fail(controller, sys, egl_bad_display);
    }
    const guest_call guest(pr);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t texture_format = egl_no_texture;
    std::uint32_t texture_target = egl_no_texture;
    // Each entry is 8 bytes, a name and then its value. The value is read only after the name has
    // proved not to be the end mark, so the list may stop right at the end of readable memory. For
    // width, 64, height, 32, end, names are read at offsets 0, 8 and 16 and values at 4 and 12.
    for (std::uint32_t at = attributes.address;; at += 8) {
        std::int32_t pair[2];
        // A list that runs to the top of the address space ends there, not back at address 0.
        if (at < attributes.address || !guest.read(at, std::span<std::int32_t>(pair, 1))) {
            return fail(controller, sys, egl_bad_parameter);
        }
        if (pair[0] == 0 || pair[0] == egl_none) {
            if (at == attributes.address) {
                return fail(controller, sys, egl_bad_attribute);
            }
            break;
        }
        // From 0xFFFFFFF7 the step of 8 still fits in 32 bits; from 0xFFFFFFF8 it would wrap to
        // address 0.
        if (at > 0xFFFFFFFFu - 8 || !guest.read(at + 4, std::span<std::int32_t>(pair + 1, 1))) {
            return fail(controller, sys, egl_bad_parameter);
        }
        switch (pair[0]) {
        case egl_height:
            height = pair[1];
            break;
        case egl_width:
            width = pair[1];
            break;
        case egl_texture_format:
            texture_format = static_cast<std::uint32_t>(pair[1]);
            break;
        case egl_texture_target:
            texture_target = static_cast<std::uint32_t>(pair[1]);
            break;
        // An unknown name is skipped together with its value and does not fail the call.
        default:
            break;
        }
    }
    // A side that the list did not give is still 0 and is refused here too.
    if (width < 1 || width > max_pbuffer_side || height < 1 || height > max_pbuffer_side) {
        return fail(controller, sys, egl_bad_attribute);
    }
    // Format and target go together: both may be left out or both given, but one alone is a
    // mismatch.
    if ((texture_format == egl_no_texture) != (texture_target == egl_no_texture)) {
        return fail(controller, sys, egl_bad_match);
    }
    const vec2 size(width, height);
    common::budget_charge charge;
    if (!controller->surface_fits(size, charge)) {
        return fail(controller, sys, egl_bad_alloc);
    }
    const std::uint64_t bitmap = drivers::create_bitmap(controller->get_graphics_driver(), size,
        egl_config_bits_per_pixel(config), egl_config_depth_format(config));
    if (!bitmap) {
        return fail(controller, sys, egl_bad_config);
    }
    auto surface = std::make_unique<egl_surface>(nullptr, scr, size, bitmap, config);
    surface->memory = std::move(charge);
    surface->texture_format = texture_format;
    // The constructor took the screen's scale, but this bitmap was made unscaled. Without the
    // reset, eglBindTexImage would work out a source rectangle that does not match the bitmap on a
    // screen whose scale is not 1.
    surface->scale = 1.0f;
    surface->is_pbuffer = true;
    return controller->add_surface(std::move(surface), caller_owner(sys, display));
}

unsigned eglSwapBuffers(system *sys, unsigned, unsigned surface_handle) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    egl_surface *surface = controller->get_surface(surface_handle);
    if (!surface) {
        return fail(controller, sys, egl_bad_surface);
    }
    if (surface->is_pixmap()) {
        return egl_true;
    }
    drivers::graphics_driver *driver = controller->get_graphics_driver();
    egl_context *context = surface->current_context;
    // This covers pbuffers and also window surfaces whose window has been destroyed. There is
    // nothing to present, but the context's commands are still flushed.
    if (!surface->canvas) {
        if (context) {
            context->flush(controller, driver, true);
        }
        return egl_true;
    }
    if (context) {
        // sync_scale records its commands in the context's builder, so it has to come before the
        // flush. It may also replace surface->bitmap, which is why the handle is read again
        // further down and not kept from before.
        surface->sync_scale(context, driver);
        context->flush(controller, driver, true);
    }
    epoc::canvas_base *canvas = surface->canvas;
    if (context) {
        // The lock starts out empty so that a surface without a screen can take the same path. It
        // is released at the end of this block, before the redraw is prepared.
        std::unique_lock<std::mutex> guard;
        if (surface->screen) {
            guard = std::unique_lock(surface->screen->screen_mutex);
        }
        if (surface->window_surface->update_texture(driver, surface->bitmap, surface->scaled_size())) {
            canvas->flags |= epoc::window_flag_new_content;
        }
    }
    kernel_system *kern = sys->get_kernel_system();
    // The redraw is prepared even when no context is current on the surface; in that case the
    // window surface keeps the pixels it had.
    canvas->prepare_redraw_on_screen(kern ? kern->current_thread() : nullptr);
    return egl_true;
}

unsigned eglQuerySurface(system *sys, unsigned, unsigned surface_handle, int attribute, guest_span<int> value) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    const egl_surface *surface = controller->get_surface(surface_handle);
    if (!surface) {
        return fail(controller, sys, egl_bad_surface);
    }
    // The pointer is tested before the attribute, so a bad pointer is reported as such even when
    // the attribute is unknown.
    if (!value.accessible(1, true)) {
        return fail(controller, sys, egl_bad_parameter);
    }
    switch (attribute) {
    case egl_width:
        // The guest is told its own size and not that of the scaled bitmap: a surface 240 wide at
        // scale 2 still answers 240.
        return value.write(surface->size.x) ? egl_true : fail(controller, sys, egl_bad_parameter);
    case egl_height:
        return value.write(surface->size.y) ? egl_true : fail(controller, sys, egl_bad_parameter);
    default:
        LOG_ERROR(hle_dispatcher, "Unrecognised/unhandled attribute to query 0x{:X}", attribute);
        return fail(controller, sys, egl_bad_attribute);
    }
}

unsigned eglSurfaceAttrib(system *sys, unsigned, unsigned surface_handle, int attribute, int value) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    if (!controller->get_surface(surface_handle)) {
        return fail(controller, sys, egl_bad_surface);
    }
    if (attribute != egl_swap_behavior) {
        LOG_WARN(hle_dispatcher, "Unknown EGL attribute 0x{:X} to set (valueToSet=0x{:X})", attribute, value);
    }
    controller->set_egl_error(current_thread_id(sys), egl_success);
    return egl_true;
}

unsigned eglBindTexImage(system *sys, unsigned, unsigned surface_handle, int buffer) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    const egl_surface *surface = controller->get_surface(surface_handle);
    if (!surface || !surface->is_pbuffer) {
        return fail(controller, sys, egl_bad_surface);
    }
    if (buffer != egl_back_buffer) {
        return fail(controller, sys, egl_bad_parameter);
    }
    if (surface->texture_format == egl_no_texture) {
        return fail(controller, sys, egl_bad_match);
    }
    // A VG context has no OpenGL ES texture binding. That case, no current context and no bound
    // texture all leave texture null, and the call then succeeds without copying.
    egl_context *current = controller->current_context(current_thread_id(sys));
    auto *ctx = current && current->context_type() != egl_context_type_vg
                    ? dynamic_cast<egl_context_es_shared *>(current)
                    : nullptr;
    gles_driver_texture *texture = ctx ? ctx->bound_texture() : nullptr;
    if (!texture) {
        return egl_true;
    }
    // The bound texture is specified at the pbuffer's size, then the pbuffer's pixels are copied
    // into it at the surface's scale.
    const unsigned format = surface->texture_format == egl_texture_rgba ? 0x1908 : 0x1907;
    // The null data address gives the texture its size and format without pixels; those come from
    // the copy below.
    glTexImage2D(sys, 0x0DE1, 0, static_cast<int>(format), surface->size.x, surface->size.y, 0, format, 0x1401,
        ptr<const void>(0));
    // With no driver texture there is nothing to copy into, and the call still answers true.
    if (texture->driver_handle) {
        const rect source(0, 0, static_cast<std::int32_t>(static_cast<float>(surface->size.x) * surface->scale),
            static_cast<std::int32_t>(static_cast<float>(surface->size.y) * surface->scale));
        ctx->builder.copy_framebuffer_to_texture(surface->bitmap, texture->driver_handle, 2, 0, source,
            rect(0, 0, surface->size.x, surface->size.y), 0);
        // The smaller levels are derived from level 0, so they can be generated only after the
        // copy into it has been recorded.
        if (texture->generate_mipmap) {
            ctx->builder.generate_mipmap(texture->driver_handle);
            texture->set_mipmaps_generated(true);
        }
    }
    return egl_true;
}

unsigned eglReleaseTexImage(system *sys, unsigned, unsigned surface_handle, int buffer) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    const egl_surface *surface = controller->get_surface(surface_handle);
    if (!surface || !surface->is_pbuffer) {
        return fail(controller, sys, egl_bad_surface);
    }
    if (buffer != egl_back_buffer) {
        return fail(controller, sys, egl_bad_parameter);
    }
    if (surface->texture_format == egl_no_texture) {
        return fail(controller, sys, egl_bad_match);
    }
    // eglBindTexImage copied the pixels, so the texture does not depend on the pbuffer and there
    // is no link to undo. Only the arguments are checked, in the same order as there.
    return egl_true;
}

}  // namespace ulmaro::dispatch
