#include "drivers/graphics/backend/ogl/graphics_ogl.h"

#include "common/call_charge.h"
#include "common/log.h"
#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/emu_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ulmaro::drivers {

namespace {

void *context_lookup(void *user, const char *name) {
    return static_cast<graphics::gl_context *>(user)->get_proc_address(name);
}

// The names the host reports with GL_EXTENSIONS. Without the indexed query (GLES 2), the
// space-separated string.
std::vector<std::string> host_extensions() {
    std::vector<std::string> names;
    if (glad_glGetStringi) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; i++) {
            if (const auto *name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))) {
                names.emplace_back(reinterpret_cast<const char *>(name));
            }
        }
        return names;
    }
    if (const auto *all = glGetString(GL_EXTENSIONS)) {
        std::string text(reinterpret_cast<const char *>(all));
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) {
                names.push_back(text.substr(at, end - at));
            }
            at = end + 1;
        }
    }
    return names;
}

} // namespace

ogl_graphics_driver::ogl_graphics_driver(const window_system_info &info, const gl_context_factory &make_context)
    : shared_graphics_driver(backend_opengl) {
    const char *force = std::getenv("ULMARO_FORCE_BGRA_CONVERSION");
    force_bgra_conversion = force && std::strcmp(force, "1") == 0;
    usable = take_new_context(make_context, info);
}

bool ogl_graphics_driver::take_new_context(const gl_context_factory &make_context, const window_system_info &info) {
    context.reset();
    if (make_context) {
        context = make_context(info, false, true);
    }
    if (!context) {
        LOG_ERROR(driver_graphics, "OGL context failed to create!");
        return false;
    }
    context->make_current();
    const std::int32_t kind = context->api_kind;
    if (!load_gl_entry_points(kind, context_lookup, context.get())) {
        if (kind == graphics::gl_api_gles) {
            LOG_CRITICAL(driver_graphics, "gladLoadGLES2Loader() failed");
        } else {
            LOG_CRITICAL(driver_graphics, "gladLoadGLLoader() failed");
        }
        // Without entry points nothing below may touch GL: the driver stays one that refuses
        // every list.
        return false;
    }
    install_gl_error_report();
    context->set_swap_interval(1);
    // What producers on other threads read is written only for the first context: a new one is
    // of the same host, and one of another API is refused by the restore.
    const bool first = !probed;
    if (first) {
        is_gles_context = kind == graphics::gl_api_gles;
    } else if (is_gles_context != (kind == graphics::gl_api_gles)) {
        LOG_ERROR(driver_graphics, "The new GL context is of another API; the driver's objects cannot move to it");
        return false;
    }
    // The host's state is kept for the hand-back; the driver starts from GL's initial state, not
    // from whatever the host left set.
    for (int i = 0; i < 8 && glad_glGetError() != GL_NO_ERROR; i++) {
    }
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    host_texture_units = static_cast<std::size_t>(std::max(units, 2));
    // The 2-D drawing binds units 0 and 1; a guest's draws may bind more, kept as they come.
    state_texture_units = std::max<std::size_t>(state_texture_units, 2);
    host_state = read_gl_state(is_gles_context, state_texture_units);
    apply_gl_state(gl_context_state::initial(host_state.viewport[2], host_state.viewport[3], state_texture_units),
        is_gles_context, bindings);
    holding_context = true;
    if (first) {
        probe_capabilities();
        probed = true;
    }
    return true;
}

void ogl_graphics_driver::take_context() {
    if (!usable || context_lost || holding_context) {
        return;
    }
    // An error the host left pending is the host's: it must not be reported as the driver's.
    for (int i = 0; i < 8 && glad_glGetError() != GL_NO_ERROR; i++) {
    }
    host_state = read_gl_state(is_gles_context, state_texture_units);
    apply_gl_state(own_state, is_gles_context, bindings);
    holding_context = true;
}

void ogl_graphics_driver::unbind_texture_unit(std::int32_t unit) {
    if (unit < 0) {
        return;
    }
    if (unit > 0) {
        keep_texture_unit(static_cast<std::uint32_t>(unit));
    }
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

void ogl_graphics_driver::keep_texture_unit(std::uint32_t unit) {
    if (!holding_context || unit < state_texture_units || unit >= host_texture_units) {
        return;
    }
    state_texture_units = unit + 1;
    read_texture_units(host_state, state_texture_units, is_gles_context);
}

void ogl_graphics_driver::hand_back_context() {
    if (!holding_context) {
        return;
    }
    own_state = read_gl_state(is_gles_context, state_texture_units);
    apply_gl_state(host_state, is_gles_context, bindings);
    holding_context = false;
}

void ogl_graphics_driver::probe_capabilities() {
    glGetFloatv(is_gles_context ? GL_ALIASED_POINT_SIZE_RANGE : GL_POINT_SIZE_RANGE, point_size_range);
    if (!is_gles_context) {
        glEnable(GL_PROGRAM_POINT_SIZE);
    }
    GLint texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture_size);
    if (texture_size > 0) {
        max_texture_size = texture_size;
    }
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);

    const std::vector<std::string> extensions = host_extensions();
    if (is_gles_context) {
        features |= ogl_feature_es3_compatibility;
    } else if (major > 3) {
        if (minor > 2) {
            features |= ogl_feature_es3_compatibility;
        }
    } else {
        std::vector<std::string> missing{"GL_ARB_draw_elements_base_vertex"};
        std::erase_if(missing, [&](const std::string &name) {
            return std::find(extensions.begin(), extensions.end(), name) != extensions.end();
        });
        if (!missing.empty()) {
            LOG_ERROR(driver_graphics, "Some OpenGL extensions are missing in order for the emulator to work.");
            LOG_ERROR(driver_graphics, "Please upgrade your machine! Here is the list of missing extensions.");
            for (const auto &name : missing) {
                LOG_ERROR(driver_graphics, "- {}", name);
            }
        }
    }
    for (const auto &name : extensions) {
        if (name == "GL_ARB_ES3_compatibility") {
            features |= ogl_feature_es3_compatibility;
        } else if (name == "GL_IMG_texture_compression_pvrtc") {
            features |= ogl_feature_pvrtc;
        } else if (name == "GL_EXT_texture_filter_anisotropic") {
            features |= ogl_feature_anisotropy;
            max_anisotropy = 1.0f;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &max_anisotropy);
        } else if (name == "GL_ARB_ES2_compatibility") {
            features |= ogl_feature_es2_compatibility;
        } else if (name == "GL_ARB_ES3_1_compatibility") {
            features |= ogl_feature_es31_compatibility;
        } else if (name == "GL_MESA_pack_invert") {
            features |= ogl_feature_pack_invert;
        }
    }

    std::string text;
    if (is_gles_context && force_bgra_conversion) {
        text += "BGRAConvert;";
    }
    if (features & ogl_feature_es3_compatibility) {
        text += "ETC2Dec;";
    }
    if (features & ogl_feature_pvrtc) {
        text += "PVRTDec;";
    }
    if (features & ogl_feature_anisotropy) {
        text += "AnisotrophyFiltering;";
    }
    if (features & ogl_feature_es31_compatibility) {
        text += "ES3.1_Compability;";
    }
    if (!text.empty()) {
        text.pop_back();
    }
    LOG_TRACE(driver_graphics, "Supported features (for optimization): {}", text);
}

ogl_graphics_driver::~ogl_graphics_driver() {
    // Queued lists are discarded unexecuted; their destructors release what they own.
    list_queue.clear();
    if (usable && !context_lost) {
        context->make_current();
        destroy_tables();
        destroy_builtin_objects();
        if (holding_context) {
            // Nothing of the driver's is left for the host's state to name.
            apply_gl_state(host_state, is_gles_context, bindings);
        }
    } else {
        // Without entry points no object was ever made; after a context loss none holds a GL
        // object any more.
        objects.clear();
        bitmaps.clear();
    }
}

void ogl_graphics_driver::refuse(graphics_command_list &list) {
    for (std::uint64_t i = 0; i < list.size; i++) {
        complete(list.commands[i].status, -1);
    }
    list.release();
}

void ogl_graphics_driver::submit_command_list(graphics_command_list &list) {
    // Counted whatever becomes of the list, so that the charge is the guest's work alone.
    common::call_charge::add(list.size * common::call_charge::command_ns);
    if (list.size == 0 || aborted.load()) {
        list.release();
        return;
    }
    if (!usable) {
        refuse(list);
        return;
    }
    {
        std::unique_lock lock(queue_mutex);
        const std::uint64_t bytes = queued_bytes_of(list);
        space_available.wait(lock, [&] {
            return queue_stopped.load() || (list_queue.size() < queue_limit &&
                                               (list_queue.empty() || queued_bytes + bytes <= queue_bytes_limit));
        });
        if (queue_stopped.load()) {
            lock.unlock();
            list.release();
            return;
        }
        queued_bytes += bytes;
        list_queue.push_back(std::move(list));
    }
    list_available.notify_one();
}

std::uint64_t ogl_graphics_driver::queued_bytes_of(const graphics_command_list &list) {
    return list.data_charge.bytes() + list.size * sizeof(graphics_command);
}

graphics_command_list ogl_graphics_driver::take_queued() {
    graphics_command_list list = std::move(list_queue.front());
    list_queue.pop_front();
    queued_bytes -= queued_bytes_of(list);
    lists_in_flight++;
    return list;
}

void ogl_graphics_driver::execute(graphics_command_list &list) {
    take_context();
    for (std::uint64_t i = 0; i < list.size; i++) {
        dispatch(list.commands[i]);
        release_owned_data(list.commands[i]);
    }
    // A list that let storage go ends with a host flush, so that the host gives it back before
    // the next one: Mesa frees a deleted program's compiled code, and the storage of deleted or
    // respecified buffers and textures that unflushed draws referenced, only at a flush, which a
    // read of pixels is not. Lists that only draw and update are flushed every lists_per_flush
    // of them, as the host keeps what their draws need until then (a guest that flushes after
    // each small draw and never swaps made llvmpipe hold some 16 KiB a draw); a frame of the
    // frontend, which flushes at its swap, runs fewer.
    //
    // Invariant: what a list lets go of is given back by the host before the next list runs, and
    // the host holds the draws of at most lists_per_flush lists unflushed.
    lists_unflushed++;
    if (holding_context && (storage_let_go || lists_unflushed >= lists_per_flush)) {
        glFlush();
        lists_unflushed = 0;
    }
    storage_let_go = false;
    list.release();
}

void ogl_graphics_driver::execute_taken(graphics_command_list &list) {
    execute(list);
    {
        std::lock_guard lock(wait_mutex);
        lists_in_flight--;
    }
    wait_cond.notify_all();
}

bool ogl_graphics_driver::process_pending_list(std::int32_t timeout_us) {
    if (aborted.load() || context_lost) {
        return false;
    }
    graphics_command_list list;
    {
        std::unique_lock lock(queue_mutex);
        if (timeout_us != 0) {
            if (list_queue.empty()) {
                list_available.wait_until(
                    lock, std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us));
            }
        } else {
            list_available.wait(lock, [&] { return queue_stopped.load() || !list_queue.empty(); });
        }
        if (queue_stopped.load() || list_queue.empty()) {
            return false;
        }
        list = take_queued();
    }
    space_available.notify_all();
    execute_taken(list);
    return true;
}

std::size_t ogl_graphics_driver::process_queued_lists() {
    if (aborted.load() || context_lost) {
        return 0;
    }
    std::size_t count = 0;
    {
        std::lock_guard lock(queue_mutex);
        count = list_queue.size();
    }
    // Only those there now: producers that keep adding must not keep the host thread here.
    std::size_t executed = 0;
    for (; executed < count; executed++) {
        graphics_command_list list;
        {
            std::lock_guard lock(queue_mutex);
            if (queue_stopped.load() || list_queue.empty()) {
                break;
            }
            list = take_queued();
        }
        space_available.notify_all();
        execute_taken(list);
    }
    return executed;
}

bool ogl_graphics_driver::run_list_now(graphics_command_list &list) {
    if (aborted.load() || !is_usable()) {
        list.release();
        return false;
    }
    execute(list);
    return true;
}

void ogl_graphics_driver::run() {
    while (!aborted.load()) {
        graphics_command_list list;
        {
            std::unique_lock lock(queue_mutex);
            list_available.wait(lock, [&] { return queue_stopped.load() || !list_queue.empty(); });
            if (queue_stopped.load() || list_queue.empty()) {
                lock.unlock();
                if (!aborted.load()) {
                    LOG_ERROR(driver_graphics, "Corrupted graphics command list! Emulation halt.");
                }
                return;
            }
            list = take_queued();
        }
        space_available.notify_all();
        execute_taken(list);
    }
}

void ogl_graphics_driver::abort() {
    // Both flags change under the queue mutex, so a list is either taken before the abort (and
    // counted in flight, which waiters then wait out) or never; a host thread woken by the
    // stopped queue sees a stop, not a broken list.
    {
        std::lock_guard queue_lock(queue_mutex);
        {
            std::lock_guard wait_lock(wait_mutex);
            aborted.store(true);
        }
        queue_stopped.store(true);
    }
    wait_cond.notify_all();
    space_available.notify_all();
    list_available.notify_all();
}

std::size_t ogl_graphics_driver::queued_lists() {
    std::lock_guard lock(queue_mutex);
    return list_queue.size();
}

void ogl_graphics_driver::set_surface(void *new_surface) {
    std::lock_guard lock(surface_mutex);
    surface = new_surface;
    surface_changed.store(true);
}

void ogl_graphics_driver::set_surface_size(const vec2 &size) {
    std::lock_guard lock(surface_mutex);
    pending_surface_size = size;
}

void ogl_graphics_driver::bind_swapchain_framebuffer() {
    {
        std::lock_guard lock(surface_mutex);
        if (context && surface_changed.exchange(false)) {
            context->update_surface(surface);
        }
        if (context && pending_surface_size.x > 0 && pending_surface_size.y > 0) {
            context->update_surface_size(pending_surface_size.x, pending_surface_size.y);
            pending_surface_size = vec2(-1, -1);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, context ? context->default_framebuffer() : 0);
}

void ogl_graphics_driver::set_upscale_shader(const std::string &name) {
    std::lock_guard lock(upscale_mutex);
    pending_upscale_shader = name.empty() ? "Default" : name;
    active_upscale_shader = pending_upscale_shader;
}

std::string ogl_graphics_driver::get_active_upscale_shader() {
    std::lock_guard lock(upscale_mutex);
    return active_upscale_shader;
}

bool ogl_graphics_driver::is_feature_supported(std::uint32_t feature) {
    switch (feature) {
    case graphics_feature_anisotropic_filtering:
        return features & ogl_feature_anisotropy;
    case graphics_feature_es31_level:
        return is_gles_context || (features & ogl_feature_es31_compatibility);
    case graphics_feature_es2_level:
        return is_gles_context || (features & ogl_feature_es2_compatibility);
    default:
        return false;
    }
}

bool ogl_graphics_driver::query_feature_value(std::uint32_t kind, void *output) {
    if (!output) {
        return false;
    }
    if (kind == 0) {
        if (!(features & ogl_feature_anisotropy)) {
            return false;
        }
        std::memcpy(output, &max_anisotropy, sizeof(float));
        return true;
    }
    if (kind == 1) {
        std::memcpy(output, point_size_range, sizeof(point_size_range));
        return true;
    }
    return false;
}


void ogl_graphics_driver::set_viewport(const rect &viewport) {
    shared_graphics_driver::set_viewport(viewport);
    if (viewport.size.y >= 0) {
        glViewport(viewport.top.x, target_size.y - viewport.top.y - viewport.size.y, viewport.size.x, viewport.size.y);
    } else {
        glViewport(viewport.top.x, viewport.top.y, viewport.size.x, -viewport.size.y);
    }
}


std::unique_ptr<graphics_driver> create_graphics_driver(std::int32_t backend, const window_system_info &info,
    const gl_context_factory &make_context) {
    if (backend != backend_opengl) {
        return nullptr;
    }
    return std::make_unique<ogl_graphics_driver>(info, make_context);
}

} // namespace ulmaro::drivers
