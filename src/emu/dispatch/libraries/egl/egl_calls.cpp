/*
 * Answers the guest's EGL calls on top of the egl_controller that holds contexts, surfaces and
 * each thread's last error. A failing call usually records its code for the calling thread and
 * returns 0, and eglGetError hands that code out later; with no controller there is nowhere to
 * record it, so calls then give a plain default. Configurations come from the egl_configs table
 * and are passed around as plain words. eglCreateContext files a context under an owner made from
 * the caller and the display, eglMakeCurrent ties it and its surfaces to the thread, and the
 * eglGetCurrent calls read that binding back.
 */
#include "dispatch/libraries/egl/egl_calls.h"

#include <optional>
#include <span>
#include <string>

#include "common/log.h"
#include "dispatch/dispatcher.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/egl/egl_config.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "services/window/screen/screen.h"
#include "services/window/window_server.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

// Doubles as the null handle: eglCreateContext, eglGetCurrentSurface and eglQueryString return
// fail's 0 as no context, no surface or no string.
constexpr unsigned egl_false = 0;
constexpr unsigned egl_true = 1;
constexpr int egl_none = 0x3038;

// Attributes of the configuration calls.
constexpr int egl_buffer_size = 0x3020;
constexpr int egl_alpha_size = 0x3021;
constexpr int egl_blue_size = 0x3022;
constexpr int egl_green_size = 0x3023;
constexpr int egl_red_size = 0x3024;
constexpr int egl_depth_size = 0x3025;
constexpr int egl_stencil_size = 0x3026;
constexpr int egl_surface_type = 0x3033;
constexpr int egl_renderable_type = 0x3040;
constexpr int egl_context_client_version = 0x3098;
// EGL_PBUFFER_BIT (1), EGL_PIXMAP_BIT (2) and EGL_WINDOW_BIT (4) together.
constexpr std::uint32_t egl_window_pixmap_pbuffer_bits = 7;

constexpr int egl_draw = 0x3059;
constexpr int egl_read = 0x305A;

// The controller must not be null, so callers test it first. Returning the failure value lets a
// call record its error and leave in one statement.
unsigned fail(egl_controller *controller, system *sys, std::uint32_t code) {
    controller->set_egl_error(current_thread_id(sys), code);
    return egl_false;
}

// Writes a call's answer into the guest's cell: EGL_TRUE, or EGL_FALSE with EGL_BAD_PARAMETER
// when the cell takes nothing.
unsigned answer(egl_controller *controller, system *sys, const guest_span<int> &cell, int value) {
    return cell.write(value) ? egl_true : fail(controller, sys, egl_bad_parameter);
}

// Null when the system, its kernel or a running process is absent. Calls that need guest memory
// then return 0 without recording an error.
kernel::process *current_process(system *sys) {
    kernel_system *kern = sys ? sys->get_kernel_system() : nullptr;
    return kern ? kern->current_process() : nullptr;
}

// Reads the guest's attribute list pair by pair up to an attribute 0 or EGL_NONE, calling
// visit(attribute, value) for each pair before it; false when a word of the list cannot be read.
template <typename Visit>
bool read_attribute_list(const guest_call &guest, std::uint32_t address, Visit &&visit) {
    // A pair is two 32-bit words, so pair n starts at address + 8n. The attribute is read on its
    // own first, because the word that ends the list need not be followed by a value.
    for (std::uint32_t at = address;; at += 8) {
        // A list that runs to the top of the address space ends there, not back at address 0.
        const std::optional<std::int32_t> attribute =
            at < address ? std::nullopt : guest.read(guest.span<std::int32_t>(at));
        if (!attribute) {
            return false;
        }
        if (*attribute == 0 || *attribute == egl_none) {
            return true;
        }
        // For an attribute word at 0xFFFFFFFC, at + 4 would wrap to address 0, so a pair that
        // starts above 0xFFFFFFF7 counts as unreadable.
        const std::optional<std::int32_t> value =
            at > 0xFFFFFFFFu - 8 ? std::nullopt : guest.read(guest.span<std::int32_t>(at + 4));
        if (!value) {
            return false;
        }
        // Pairs are handed over as they are read, so a list that turns unreadable further on has
        // already changed what visit captured. A caller has to drop those values when the result
        // is false, as both do here.
        visit(*attribute, *value);
    }
}

}  // namespace

unsigned eglGetConfigs(system *sys, unsigned, ptr<egl_config_word> configs, int config_size, guest_span<int> number) {
    egl_controller *controller = get_egl_controller(sys);
    kernel::process *pr = current_process(sys);
    if (!controller || !pr) {
        return egl_false;
    }
    // The count cell is tested before the array is touched, so a bad cell leaves the guest's array
    // unwritten.
    if (!number.accessible(1, true)) {
        return fail(controller, sys, egl_bad_parameter);
    }
    // A null array asks only how many configurations there are.
    if (configs.address == 0) {
        return answer(controller, sys, number, static_cast<int>(egl_configs.size()));
    }
    // A zero or negative size copies nothing and reports 0. The test comes before the conversion
    // to an unsigned type, where -1 would turn into a huge size and select the whole table.
    const std::size_t count = config_size > 0 ? std::min<std::size_t>(config_size, egl_configs.size()) : 0;
    std::uint32_t values[egl_configs.size()];
    for (std::size_t i = 0; i < count; i++) {
        values[i] = egl_configs[i].value;
    }
    const guest_call guest(pr);
    if (!guest.write(guest.span<std::uint32_t>(configs.address), std::span<const std::uint32_t>(values, count))) {
        return fail(controller, sys, egl_bad_parameter);
    }
    return answer(controller, sys, number, static_cast<int>(count));
}

unsigned eglChooseConfig(system *sys, unsigned, ptr<const int> attributes, ptr<egl_config_word> configs,
    int config_size, guest_span<int> number) {
    egl_controller *controller = get_egl_controller(sys);
    kernel::process *pr = current_process(sys);
    if (!controller || !pr) {
        return egl_false;
    }
    if (attributes.address == 0) {
        return fail(controller, sys, egl_bad_attribute);
    }
    if (!number.accessible(1, true)) {
        return fail(controller, sys, egl_bad_parameter);
    }
    // These are the criteria when the list does not name an attribute: any depth, any stencil, and
    // OpenGL ES 1 (bit 1) as the API. buffer_size stays 0 until the list is read, so that the
    // colour sizes can stand in for it.
    std::int32_t buffer_size = 0;
    std::int32_t colour_sum = 0;
    std::int32_t depth = 0;
    std::int32_t stencil = 0;
    std::uint32_t renderable = 1;
    // Tells a surface type that was left out, which excludes nothing, from one that was given as
    // 0.
    bool surface_type_given = false;
    std::uint32_t surface_type = 0;
    const guest_call guest(pr);
    const bool read = read_attribute_list(guest, attributes.address, [&](std::int32_t attribute, std::int32_t value) {
        switch (attribute) {
        case egl_buffer_size:
            buffer_size = value;
            break;
        case egl_alpha_size:
        case egl_blue_size:
        case egl_green_size:
        case egl_red_size:
            // The four channel sizes are added up and not matched one by one; the sum serves only
            // as a least buffer size.
            colour_sum += value;
            break;
        case egl_depth_size:
            depth = value;
            break;
        case egl_stencil_size:
            stencil = value;
            break;
        case egl_surface_type:
            surface_type_given = true;
            surface_type = static_cast<std::uint32_t>(value);
            break;
        case egl_renderable_type:
            renderable = static_cast<std::uint32_t>(value);
            break;
        default:
            break;
        }
    });
    if (!read) {
        return fail(controller, sys, egl_bad_attribute);
    }
    // An explicit buffer size wins over the channel sizes. Red 5, green 6 and blue 5 ask for at
    // least 16 bits, and a list that names no colour size at all asks for 32.
    if (buffer_size <= 0) {
        buffer_size = colour_sum > 0 ? colour_sum : 32;
    }
    // eglGetConfigAttrib reports the same three surface bits for every configuration, so a request
    // with none of them can match nothing. That is an answer of 0 with EGL_TRUE, not an error.
    if (surface_type_given && (surface_type & egl_window_pixmap_pbuffer_bits) == 0) {
        return answer(controller, sys, number, 0);
    }
    std::uint32_t chosen[egl_configs.size()];
    std::size_t matches = 0;
    // Sizes are minimums, and matches keep the table's order. The comparison is signed so that a
    // depth or stencil of -1 (EGL_DONT_CARE) accepts every configuration. One API bit in common is
    // enough.
    for (const egl_config config : egl_configs) {
        if (static_cast<std::int32_t>(config.depth_bits()) >= depth &&
            static_cast<std::int32_t>(config.stencil_bits()) >= stencil && (renderable & config.api_bit()) &&
            static_cast<std::int32_t>(config.buffer_size()) >= buffer_size) {
            chosen[matches++] = config.value;
        }
    }
    // With an array the count reported is what was copied, without one it is all the matches: 4
    // matches and a config_size of 1 give 1, and a null array gives 4.
    if (configs.address != 0) {
        const std::size_t count = config_size > 0 ? std::min<std::size_t>(matches, config_size) : 0;
        if (!guest.write(guest.span<std::uint32_t>(configs.address), std::span<const std::uint32_t>(chosen, count))) {
            return fail(controller, sys, egl_bad_parameter);
        }
        matches = count;
    }
    return answer(controller, sys, number, static_cast<int>(matches));
}

unsigned eglGetConfigAttrib(system *sys, unsigned, unsigned config_value, int attribute, guest_span<int> value_at) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    if (!value_at.accessible(1, true)) {
        return fail(controller, sys, egl_bad_parameter);
    }
    int value = 0;
    // Built straight from the word the guest passes, with no search of egl_configs; the sizes
    // below are read out of that word.
    const egl_config config(config_value);
    switch (attribute) {
    case egl_buffer_size:
        // The sum of all four channels, alpha included: 8 + 8 + 8 + 8 gives 32.
        value = static_cast<int>(config.red_bits() + config.green_bits() + config.blue_bits() + config.alpha_bits());
        break;
    case egl_alpha_size:
        value = static_cast<int>(config.alpha_bits());
        break;
    case egl_blue_size:
        value = static_cast<int>(config.blue_bits());
        break;
    case egl_green_size:
        value = static_cast<int>(config.green_bits());
        break;
    case egl_red_size:
        value = static_cast<int>(config.red_bits());
        break;
    case egl_depth_size:
        value = static_cast<int>(config.depth_bits());
        break;
    case egl_stencil_size:
        value = static_cast<int>(config.stencil_bits());
        break;
    case 0x3027: // EGL_CONFIG_CAVEAT
    case 0x302F: // EGL_NATIVE_VISUAL_TYPE
    case 0x3034: // EGL_TRANSPARENT_TYPE
        value = egl_none;
        break;
    case 0x3028: // EGL_CONFIG_ID
        // The word eglGetConfigs and eglChooseConfig hand out is also the configuration's ID.
        value = static_cast<int>(config.value);
        break;
    case 0x302A: // EGL_MAX_PBUFFER_HEIGHT
    case 0x302C: // EGL_MAX_PBUFFER_WIDTH
        value = 2048;
        break;
    case 0x302B: // EGL_MAX_PBUFFER_PIXELS
        // 2048 x 2048, in step with the largest width and height above.
        value = 0x400000;
        break;
    case egl_surface_type:
        value = static_cast<int>(egl_window_pixmap_pbuffer_bits);
        break;
    case 0x3039: // EGL_BIND_TO_TEXTURE_RGB
    case 0x303A: // EGL_BIND_TO_TEXTURE_RGBA
    case 0x303B: // EGL_MIN_SWAP_INTERVAL
    case 0x303C: // EGL_MAX_SWAP_INTERVAL
        // Both swap interval limits are 1, so the interval is fixed and eglSwapInterval has no use
        // for its argument.
        value = 1;
        break;
    case 0x303F: // EGL_COLOR_BUFFER_TYPE: EGL_RGB_BUFFER
        value = 0x308E;
        break;
    case egl_renderable_type:
    case 0x3042: // EGL_CONFORMANT
        // The same bit eglChooseConfig tests against the requested EGL_RENDERABLE_TYPE, so the two
        // calls agree.
        value = static_cast<int>(config.api_bit());
        break;
    case 0x3029: // EGL_LEVEL
    case 0x302D: // EGL_NATIVE_RENDERABLE
    case 0x302E: // EGL_NATIVE_VISUAL_ID
    case 0x3031: // EGL_SAMPLES
    case 0x3032: // EGL_SAMPLE_BUFFERS
    case 0x3035: // EGL_TRANSPARENT_BLUE_VALUE
    case 0x3036: // EGL_TRANSPARENT_GREEN_VALUE
    case 0x3037: // EGL_TRANSPARENT_RED_VALUE
    case 0x303D: // EGL_LUMINANCE_SIZE
    case 0x303E: // EGL_ALPHA_MASK_SIZE
        value = 0;
        break;
    default:
        LOG_ERROR(hle_dispatcher, "Unhandled config attribute getter 0x{:X}", attribute);
        return fail(controller, sys, egl_bad_attribute);
    }
    return answer(controller, sys, value_at, value);
}

// A display handle is the screen's number plus one, which keeps 0 free for EGL_NO_DISPLAY: screen
// 0 is display 1. eglGetCurrentDisplay builds its handle the same way.
unsigned eglGetDisplay(system *sys, int native_display) {
    dispatcher *owner = dispatcher_of(sys);
    window_server *winserv = owner ? owner->get_window_server() : nullptr;
    if (!winserv) {
        return 0;
    }
    // 0 is EGL_DEFAULT_DISPLAY and means the screen that has the focus; any other value must be
    // the number of an existing screen.
    if (native_display == 0) {
        const epoc::screen_config *focus = winserv->get_focus_screen_config();
        return focus ? static_cast<unsigned>(focus->screen_number + 1) : 0;
    }
    return winserv->get_screen_object(native_display) ? static_cast<unsigned>(native_display) + 1 : 0;
}

unsigned eglInitialize(system *sys, unsigned, guest_span<int> major, guest_span<int> minor) {
    // Reports version 1.4. Either cell may be null and is then skipped; when the major number
    // cannot be written, the minor one is not tried.
    if ((!major.is_null() && !major.write(1)) || (!minor.is_null() && !minor.write(4))) {
        egl_controller *controller = get_egl_controller(sys);
        return controller ? fail(controller, sys, egl_bad_parameter) : egl_false;
    }
    return egl_true;
}

unsigned eglTerminate(system *sys, unsigned display) {
    if (egl_controller *controller = get_egl_controller(sys)) {
        // The owner is worked out as in eglCreateContext, so contexts made by this caller on this
        // display go and those filed under another owner stay.
        controller->destroy_objects_of(caller_owner(sys, display));
    }
    return egl_true;
}

// Takes any API and keeps nothing: the kind of a context is settled in eglCreateContext by its
// configuration and attributes.
unsigned eglBindAPI(system *, unsigned) {
    return egl_true;
}

int eglGetError(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    return static_cast<int>(controller ? controller->pop_egl_error(current_thread_id(sys)) : egl_success);
}

// The share handle and the attributes are settled before the controller is asked for room or for a
// context, so a bad argument gets its own error and makes nothing.
unsigned eglCreateContext(system *sys, unsigned display, unsigned config, unsigned share_context,
    ptr<const int> attributes) {
    egl_controller *controller = get_egl_controller(sys);
    kernel::process *pr = current_process(sys);
    if (!controller || !pr) {
        return 0;
    }
    egl_context *share = nullptr;
    if (share_context != 0) {
        share = controller->get_context(share_context);
        if (!share) {
            return fail(controller, sys, egl_bad_context);
        }
    }
    // The configuration gives the starting type, and a client version in the list replaces it: 2
    // means ES 2, any other value ES 1. If the list repeats the attribute, the last one counts.
    std::uint32_t type = egl_config(config).context_type();
    if (attributes.address != 0) {
        const bool read = read_attribute_list(guest_call(pr), attributes.address, [&](std::int32_t attribute,
                                                                                    std::int32_t value) {
            if (attribute == egl_context_client_version) {
                type = value == 2 ? egl_context_type_es2 : egl_context_type_es1;
            }
        });
        if (!read) {
            return fail(controller, sys, egl_bad_attribute);
        }
    }
    std::shared_ptr<gles_object_namespace> objects;
    if (share) {
        const std::uint32_t share_type = share->context_type();
        // Asks only whether exactly one side is OpenVG. An ES 2 context sharing with an OpenVG one
        // ends here with EGL_BAD_CONTEXT, while ES 1 with ES 2 passes and gets EGL_BAD_MATCH
        // below.
        if ((type == egl_context_type_vg) != (share_type == egl_context_type_vg)) {
            return fail(controller, sys, egl_bad_context);
        }
        // A context that cannot share what it was asked to share is not made: a context of its
        // own would let the guest believe its objects are shared.
        auto *shared = dynamic_cast<egl_context_es_shared *>(share);
        if (type != share_type || type == egl_context_type_vg || !shared) {
            LOG_ERROR(hle_dispatcher, "Sharing objects is only supported between OpenGL ES contexts of the same version");
            return fail(controller, sys, egl_bad_match);
        }
        // Stays empty when no share context was named; otherwise the new context is given the very
        // namespace the other one uses.
        objects = shared->objects;
    }
    if (!controller->context_fits()) {
        return fail(controller, sys, egl_bad_alloc);
    }
    std::unique_ptr<egl_context> context = controller->make_context(type, std::move(objects));
    if (!context) {
        LOG_ERROR(hle_dispatcher, "Context other than ES 1.1 is not yet supported!");
        return fail(controller, sys, egl_bad_config);
    }
    return controller->add_context(std::move(context), caller_owner(sys, display));
}

// Answers EGL_TRUE whatever the handle, as eglDestroySurface does; the controller's part is not
// reported back.
unsigned eglDestroyContext(system *sys, unsigned, unsigned context) {
    if (egl_controller *controller = get_egl_controller(sys)) {
        controller->destroy_context(context);
    }
    return egl_true;
}

unsigned eglDestroySurface(system *sys, unsigned, unsigned surface) {
    if (egl_controller *controller = get_egl_controller(sys)) {
        controller->destroy_surface(surface);
    }
    return egl_true;
}

// Checks the handles, writes back the surface being left, switches the thread's context, attaches
// the new surfaces and last lets go of the old ones. The checks come first so that a bad handle
// leaves the binding as it was.
unsigned eglMakeCurrent(system *sys, unsigned, unsigned draw_handle, unsigned read_handle, unsigned context_handle) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    // Surfaces without a context to draw into them are a mismatch, refused before anything changes.
    if (context_handle == 0 && (draw_handle != 0 || read_handle != 0)) {
        return fail(controller, sys, egl_bad_match);
    }
    egl_surface *draw = controller->get_surface(draw_handle);
    egl_surface *read = controller->get_surface(read_handle);
    // A surface handle that names nothing (a destroyed surface's among them) makes nothing
    // current: bound to no surface, the context's draws would land in whatever target the
    // driver had bound last, another context's.
    if ((draw_handle != 0 && !draw) || (read_handle != 0 && !read)) {
        return fail(controller, sys, egl_bad_surface);
    }
    const std::uint64_t thread_id = current_thread_id(sys);
    // A pixmap surface being left gets what was drawn into it; making the same context current
    // on the same draw surface again leaves nothing.
    if (egl_context *current = controller->current_context(thread_id)) {
        egl_surface *left = current->draw_surface;
        // With context 5 drawing to surface 7, a call for 5 and 7 skips this, while 5 with 8, or a
        // release with zeros, runs it. It comes before make_current, while the old context is
        // still the thread's current one.
        if (left && left->write_back &&
            !(current->handle == context_handle && current->draw_surface_handle == draw_handle)) {
            (*left->write_back)();
        }
    }
    egl_context *next = controller->get_context(context_handle);
    // Surfaces are attached only after this succeeds, so a refused switch leaves the surfaces of
    // next alone.
    if (!controller->make_current(thread_id, context_handle, draw, read)) {
        return fail(controller, sys, egl_bad_access);
    }
    // No context was asked for, so the release is complete and there is nothing to attach surfaces
    // to.
    if (!next) {
        return egl_true;
    }
    // Read before attach_surfaces puts the new surfaces in their place; the old ones could not be
    // found afterwards.
    egl_surface *previous_read = next->read_surface;
    egl_surface *previous_draw = next->draw_surface;
    controller->attach_surfaces(next, draw, draw_handle, read, read_handle);
    bool dropped = false;
    // A surface still in use on either side is kept.
    if (previous_read && previous_read != read && previous_read != draw) {
        dropped = controller->drop_pending_surface(next, previous_read);
    }
    // The last test keeps a surface that served for both drawing and reading from being dropped
    // twice: going from A for both to B for both drops A once.
    if (previous_draw && previous_draw != draw && previous_draw != read && previous_draw != previous_read) {
        // The call stands to the left of || so that it runs even when the read surface has already
        // set dropped.
        dropped = controller->drop_pending_surface(next, previous_draw) || dropped;
    }
    // The bitmaps go now, not whenever the context's list is next submitted.
    if (dropped) {
        next->submit(controller, controller->get_graphics_driver());
    }
    return egl_true;
}

unsigned eglGetCurrentContext(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    const egl_context *current = controller ? controller->current_context(current_thread_id(sys)) : nullptr;
    return current ? current->handle : 0;
}

unsigned eglGetCurrentDisplay(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    const egl_context *current = controller ? controller->current_context(current_thread_id(sys)) : nullptr;
    // The display is not stored with the context but derived from the draw surface's screen, so a
    // surface without a screen gives 0.
    if (!current || !current->draw_surface || !current->draw_surface->screen) {
        return 0;
    }
    return current->draw_surface->screen->number + 1;
}

unsigned eglGetCurrentSurface(system *sys, int which) {
    egl_controller *controller = get_egl_controller(sys);
    const egl_context *current = controller ? controller->current_context(current_thread_id(sys)) : nullptr;
    // No current context is an ordinary answer of 0 here; only an unknown selector records an
    // error.
    if (!current) {
        return 0;
    }
    switch (which) {
    case egl_draw:
        return current->draw_surface_handle;
    case egl_read:
        return current->read_surface_handle;
    default:
        return fail(controller, sys, egl_bad_parameter);
    }
}

unsigned eglQueryString(system *sys, unsigned, unsigned name) {
    egl_controller *controller = get_egl_controller(sys);
    dispatcher *owner = dispatcher_of(sys);
    if (!controller || !owner) {
        return 0;
    }
    std::uint32_t address = 0;
    // EGL_VENDOR, EGL_VERSION, EGL_EXTENSIONS and EGL_CLIENT_APIS. Other names never reach the
    // dispatcher and leave the address 0, which becomes EGL_BAD_PARAMETER. The result is the guest
    // address of the text, not the text.
    if (name == 0x3053 || name == 0x3054 || name == 0x3055 || name == 0x308D) {
        address = owner->get_static_string(name);
    }
    if (!address) {
        return fail(controller, sys, egl_bad_parameter);
    }
    return address;
}

unsigned eglGetProcAddress(system *sys, ptr<const char> name) {
    dispatcher *owner = dispatcher_of(sys);
    kernel::process *pr = current_process(sys);
    if (!owner || !pr || name.address == 0) {
        return 0;
    }
    // No function has a name longer than this.
    constexpr std::uint32_t longest_name = 255;
    std::string text;
    // An unreadable or overlong name and one without an egl or gl prefix all give 0, and no EGL
    // error is recorded. The name is copied to the host before it is looked at.
    if (!guest_call(pr).read_string(name.address, longest_name, text) ||
        (!text.starts_with("egl") && !text.starts_with("gl"))) {
        return 0;
    }
    return owner->get_proc_address(text.c_str());
}

unsigned eglSwapInterval(system *sys, unsigned, int) {
    egl_controller *controller = get_egl_controller(sys);
    if (!controller) {
        return egl_false;
    }
    // Only the state the call needs is checked: a current context, then a draw surface, each with
    // its own error.
    const egl_context *current = controller->current_context(current_thread_id(sys));
    if (!current) {
        return fail(controller, sys, egl_bad_context);
    }
    if (!current->draw_surface) {
        return fail(controller, sys, egl_bad_surface);
    }
    return egl_true;
}

unsigned eglQueryProfilingDataNOK(system *sys, unsigned, unsigned query_bits, ptr<int> data, int data_size,
    guest_span<int> count) {
    egl_controller *controller = get_egl_controller(sys);
    kernel::process *pr = current_process(sys);
    if (!controller || !pr) {
        return egl_false;
    }
    // Only the two lowest query bits are known, so 3 passes and 4 is refused.
    if (!count.accessible(1, true) || (query_bits & ~3u) != 0) {
        return fail(controller, sys, egl_bad_parameter);
    }
    // The count is in words, not pairs, and is written before the data is looked at. A guest can
    // pass null data to learn the size, and it has the count even when its buffer then proves too
    // small.
    if (!count.write(4)) {
        return fail(controller, sys, egl_bad_parameter);
    }
    if (data.address == 0) {
        return egl_true;
    }
    // Two attribute-value pairs: the graphics memory in bytes (64 MiB), and 0 of it used.
    const std::int32_t values[4] = {0x3070, 0x04000000, 0x3071, 0};
    const guest_call guest(pr);
    // All four words or none: a buffer of 3 is refused, not partly filled.
    if (data_size < 4 || !guest.write(data, std::span<const int>(values))) {
        return fail(controller, sys, egl_bad_parameter);
    }
    return egl_true;
}

}  // namespace ulmaro::dispatch
