// Surviving the loss of the host's GL context: every object keeps what it holds in host memory
// while the old context is still current, and is made again under the same handle on the new
// one, so that the emulated system never learns that the context changed.

#include "common/log.h"
#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/emu_window.h"

namespace ulmaro::drivers {

namespace {

// Walks the objects of one kind through the operation, cast to their backend class.
template <typename T, typename F> void each_of(std::vector<std::unique_ptr<graphics_object>> &objects, object_kind kind, F f) {
    for (auto &object : objects) {
        if (object && object->kind() == kind) {
            f(*static_cast<T *>(object.get()));
        }
    }
}

GLuint renamed(const std::unordered_map<GLuint, GLuint> &map, GLuint name) {
    const auto found = map.find(name);
    return found == map.end() ? 0 : found->second;
}

} // namespace

void ogl_graphics_driver::lose_context() {
    if (!usable || context_lost) {
        return;
    }
    take_context();
    // A kept bitmap is no guest's: it goes rather than move to the next context.
    release_spare_bitmap();
    // The driver's own state first, while the names it holds still mean something.
    own_state = read_gl_state(is_gles_context, state_texture_units);
    if (is_gles_context) {
        LOG_WARN(driver_graphics, "The GL ES context cannot read textures back: their pixels do not survive it");
    }
    // Framebuffers before what they attach, textures keeping their pixels.
    for (auto &b : bitmaps) {
        if (b && b->fb) {
            static_cast<ogl_framebuffer *>(b->fb.get())->keep_for_new_context();
        }
    }
    each_of<ogl_framebuffer>(objects, object_kind::framebuffer, [](ogl_framebuffer &fb) { fb.keep_for_new_context(); });
    for (auto &b : bitmaps) {
        if (!b) {
            continue;
        }
        for (texture *t : {b->tex.get(), b->depth_stencil_texture.get()}) {
            if (t) {
                static_cast<ogl_texture *>(t)->keep_for_new_context(this);
            }
        }
    }
    each_of<ogl_texture>(objects, object_kind::texture, [this](ogl_texture &t) { t.keep_for_new_context(this); });
    each_of<ogl_renderbuffer>(objects, object_kind::renderbuffer, [](ogl_renderbuffer &r) { r.keep_for_new_context(); });
    each_of<ogl_buffer>(objects, object_kind::buffer, [this](ogl_buffer &b) { b.keep_for_new_context(is_gles_context); });
    each_of<ogl_shader_program>(objects, object_kind::shader_program, [](ogl_shader_program &p) { p.keep_for_new_context(); });
    each_of<ogl_shader_module>(objects, object_kind::shader_module, [](ogl_shader_module &m) { m.keep_for_new_context(); });
    each_of<input_descriptors_ogl>(
        objects, object_kind::input_descriptors, [](input_descriptors_ogl &d) { d.keep_for_new_context(); });
    // The built-in programs are made again from their files at their next use.
    destroy_builtin_objects();
    {
        std::lock_guard lock(upscale_mutex);
        pending_upscale_shader = active_upscale_shader;
    }
    apply_gl_state(host_state, is_gles_context, bindings);
    holding_context = false;
    context_lost = true;
    LOG_INFO(driver_graphics, "GL context lost: {} bitmaps and {} objects kept for the next one",
        std::count_if(bitmaps.begin(), bitmaps.end(), [](const auto &b) { return b != nullptr; }),
        std::count_if(objects.begin(), objects.end(), [](const auto &o) { return o != nullptr; }));
}

bool ogl_graphics_driver::restore_context(const gl_context_factory &make_context) {
    if (!context_lost) {
        return is_usable();
    }
    if (!take_new_context(make_context, window_system_info{})) {
        usable = false;
        return false;
    }
    context_lost = false;
    gl_name_maps maps;
    // What others attach or name first: textures, renderbuffers, buffers, shaders.
    for (auto &b : bitmaps) {
        if (!b) {
            continue;
        }
        for (texture *t : {b->tex.get(), b->depth_stencil_texture.get()}) {
            if (t) {
                static_cast<ogl_texture *>(t)->rebuild_on_new_context(this, maps);
            }
        }
    }
    each_of<ogl_texture>(objects, object_kind::texture, [&](ogl_texture &t) { t.rebuild_on_new_context(this, maps); });
    each_of<ogl_renderbuffer>(
        objects, object_kind::renderbuffer, [&](ogl_renderbuffer &r) { r.rebuild_on_new_context(this, maps); });
    each_of<ogl_buffer>(objects, object_kind::buffer, [&](ogl_buffer &b) { b.rebuild_on_new_context(maps); });
    each_of<ogl_shader_module>(objects, object_kind::shader_module, [](ogl_shader_module &m) { m.rebuild_on_new_context(); });
    each_of<ogl_shader_program>(
        objects, object_kind::shader_program, [&](ogl_shader_program &p) { p.rebuild_on_new_context(maps); });
    each_of<input_descriptors_ogl>(
        objects, object_kind::input_descriptors, [&](input_descriptors_ogl &d) { d.rebuild_on_new_context(maps); });
    for (auto &b : bitmaps) {
        if (b && b->fb) {
            static_cast<ogl_framebuffer *>(b->fb.get())->rebuild_on_new_context(maps);
        }
    }
    each_of<ogl_framebuffer>(objects, object_kind::framebuffer, [&](ogl_framebuffer &fb) { fb.rebuild_on_new_context(maps); });

    // The buffer names the draws use, and the driver's own state, now stand for the new objects.
    for (std::uint32_t &slot : vertex_buffer_slots) {
        slot = renamed(maps.buffers, slot);
    }
    // The layouts specify every attribute again at their next use, from the new buffers.
    std::fill(std::begin(vertex_buffer_identities), std::end(vertex_buffer_identities), 0);
    current_index_buffer = renamed(maps.buffers, current_index_buffer);
    own_state.rename(maps);
    own_state.texture_units.resize(state_texture_units);
    apply_gl_state(own_state, is_gles_context, bindings);
    holding_context = true;
    LOG_INFO(driver_graphics, "GL context restored: {} textures, {} buffers, {} programs made again", maps.textures.size(),
        maps.buffers.size(), maps.programs.size());
    return true;
}

} // namespace ulmaro::drivers
