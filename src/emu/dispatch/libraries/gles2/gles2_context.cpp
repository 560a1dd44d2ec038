/*
 * Turns a context's bindings and attribute state into driver commands when a draw or clear needs
 * them. prepare_draw works in a fixed order: draw target, pending state, program with its
 * uniforms, vertex layout, texture units; a step that fails records a GL error and drops the draw.
 * Dirty flags, program serials, framebuffer revisions and list numbers decide what can be skipped,
 * and begin_command_list resets what holds only within one list. Entry points reach their context
 * through get_es2_context, which makes it the one the shared objects work through.
 */
#include "dispatch/libraries/gles2/gles2_context.h"

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/shader_metadata.h"
#include "kernel/kernel_obj.h"
#include "services/window/screen/screen.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint64_t constant_block_size = 0x800000;
constexpr std::uint32_t format_per_instance = 1u << 13;
constexpr std::uint32_t format_normalized = 1u << 12;

// How many consecutive attribute locations a variable takes: one per matrix column, one for other
// types. A mat4 at location 3 takes 3, 4, 5 and 6, so the vertex layout needs four entries for it.
std::uint32_t matrix_span(std::int32_t type) {
    switch (type) {
    case drivers::shader_var_mat2:
        return 2;
    case drivers::shader_var_mat3:
        return 3;
    case drivers::shader_var_mat4:
        return 4;
    default:
        return 1;
    }
}

// The name a binding answers: that of the object it holds, even after the name was deleted.
std::uint32_t name_held(const gles_driver_object *object) {
    return object ? object->name : 0;
}

std::uint32_t blend_equation_enum(std::uint8_t code) {
    return code == 1 ? 0x800A : code == 2 ? 0x800B : 0x8006;
}

}  // namespace

egl_context_es2::egl_context_es2(std::shared_ptr<gles_object_namespace> shared,
    std::shared_ptr<common::memory_budget> memory)
    : egl_context_es_shared(std::move(shared), std::move(memory)) {}

egl_context_es2::~egl_context_es2() {
    // Without a free (a context dropped with its tables) the program still counts this user.
    if (gles_program_object *p = current_program) {
        // Cleared first, because remove_user can release a program whose deletion was waiting, and
        // the context must not point at it by then.
        current_program = nullptr;
        p->remove_user();
    }
}

// The screen's texture scale wins; the surface's own scale counts only without a screen.
// Renderbuffer storage is sized by this value, so a change makes rescale redefine the storage when
// its framebuffer is next bound for a draw.
float egl_context_es2::surface_scale() const {
    if (draw_surface && draw_surface->screen) {
        return draw_surface->screen->texture_scale;
    }
    return draw_surface ? draw_surface->scale : 1.0f;
}

void egl_context_es2::begin_command_list() {
    // Serials start at 1, so 0 matches no program and the next draw issues use_program again.
    layout_program = 0;
    framebuffer_dirty = true;
    egl_context_es_shared::begin_command_list();
    if (current_program && current_program->driver_handle) {
        builder.use_program(current_program->driver_handle);
    }
}

// The new program gains its user before the old one loses its own, and current_program already
// names the new one when remove_user releases the old. The early return keeps the count right when
// the same program is set twice: the context counts once.
void egl_context_es2::set_current_program(gles_program_object *program) {
    if (program == current_program) {
        return;
    }
    gles_program_object *previous = current_program;
    current_program = program;
    if (program) {
        program->add_user();
    }
    if (previous) {
        previous->remove_user();
    }
}

void egl_context_es2::free_resources(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) {
    // The handle is zeroed once its destruction is recorded, so a later draw creates a new layout
    // instead of binding a dead one.
    if (input_layout) {
        commands.destroy_object(input_layout);
        input_layout = 0;
    }
    egl_context_es_shared::free_resources(driver, commands);
}

void egl_context_es2::unbind_buffer(const gles_driver_buffer *buffer) {
    for (gles2_vertex_attrib &a : attributes) {
        if (a.array.buffer == buffer) {
            a.array.buffer.reset();
        }
    }
}

// Textures and renderbuffers leave the switch with a break, to be taken out of the bound
// framebuffer too. A framebuffer returns at once, since it cannot be an attachment. Other types
// are left alone, the current program among them: it stays until its last user lets go.
void egl_context_es2::unbind_deleted(gles_driver_object &object) {
    switch (object.object_type()) {
    case gles_object_texture:
        for (gles_object_ref<gles_driver_texture> &unit : texture_units) {
            if (unit == &object) {
                unit.reset();
            }
        }
        break;
    case gles_object_renderbuffer:
        if (bound_renderbuffer == &object) {
            bound_renderbuffer.reset();
        }
        break;
    case gles_object_framebuffer:
        if (bound_framebuffer == &object) {
            bound_framebuffer.reset();
            framebuffer_dirty = true;
        }
        return;
    default:
        return;
    }
    // Taken out of the bound framebuffer alone: the framebuffers not bound here keep it.
    if (bound_framebuffer) {
        bound_framebuffer->detach(&object);
    }
}

void egl_context_es2::drop_bindings() {
    // The program is a plain pointer with a user count, not a counted reference, so it goes
    // through set_current_program while the other bindings are simply reset.
    set_current_program(nullptr);
    for (gles_object_ref<gles_driver_texture> &unit : texture_units) {
        unit.reset();
    }
    bound_renderbuffer.reset();
    bound_framebuffer.reset();
    framebuffer_dirty = true;
    for (gles2_vertex_attrib &a : attributes) {
        a.array.buffer.reset();
    }
    egl_context_es_shared::drop_bindings();
}

// There are three outcomes: true with the source filled in, false with a GL error, or false with
// error 0, which means there is nothing to copy and nothing to report.
bool egl_context_es2::get_copy_source(copy_source &out, std::uint32_t &error) const {
    const gles_framebuffer_object *fb = bound_framebuffer.get();
    if (!fb) {
        return egl_context_es_shared::get_copy_source(out, error);
    }
    const auto read_format = fb->get_read_format();
    // Both tests are needed: a depth-only framebuffer can be complete yet has no colour to read,
    // and one with a readable colour can be incomplete through its depth or stencil.
    if (!read_format || fb->check_status() != 0x8CD5) {
        error = gl_invalid_framebuffer_operation;
        return false;
    }
    // The driver's framebuffer is made at the first draw or clear into it: before that there is
    // nothing drawn to copy.
    if (!fb->driver_handle) {
        error = 0;
        return false;
    }
    out.object = fb->driver_handle;
    out.scale = fb->colour_scale();
    out.alpha = read_format->first == 0x1908;  // GL_RGBA
    return true;
}

// An active unit of 8 or more falls back to unit 0 here, in bind_texture and in the binding query
// alike, so the array is not indexed past its end and the three agree on the texture meant.
gles_driver_texture *egl_context_es2::bound_texture() {
    return texture_units[active_texture_unit < gles2_texture_units ? active_texture_unit : 0].get();
}

// Returns a GL error, or 0 on success. The unit is written only after the object has proved to be
// a texture and accepted the target, so a failed bind leaves the old texture in place.
std::uint32_t egl_context_es2::bind_texture(std::uint32_t target, std::uint32_t name) {
    gles_object_ref<gles_driver_texture> &unit =
        texture_units[active_texture_unit < gles2_texture_units ? active_texture_unit : 0];
    if (name == 0) {
        unit.reset();
        return 0;
    }
    gles_driver_object *o = objects->get_object(name);
    if (!o) {
        // A name no object has: binding it makes a texture of it, as GL does.
        if (!objects->add_object_at(name, std::make_unique<gles_driver_texture>(objects.get()))) {
            return gl_out_of_memory;
        }
        o = objects->get_object(name);
    }
    if (o->object_type() != gles_object_texture) {
        return gl_invalid_operation;
    }
    auto *texture = static_cast<gles_driver_texture *>(o);
    if (const std::uint32_t error = texture->bind_target(target)) {
        return error;
    }
    if (unit != texture) {
        unit = gles_object_ref<gles_driver_texture>(texture);
    }
    // This only grows here: emptying a unit does not lower it, so draws still visit that unit and
    // can tell the driver it is empty.
    highest_unit_bound = std::max(highest_unit_bound, active_texture_unit < gles2_texture_units ? active_texture_unit : 0);
    return 0;
}

// Without a framebuffer the dirty flag alone decides whether to bind. With one, its revision must
// also be the one seen here, and its attachments must have been set last by this context in the
// current list.
bool egl_context_es2::bind_draw_framebuffer(drivers::graphics_driver *driver, egl_controller *controller) {
    gles_framebuffer_object *fb = bound_framebuffer.get();
    // Another context's list that set the framebuffer's attachments since may run before or
    // after this one: this list sets them again.
    if (!framebuffer_dirty && (!fb || (fb->revision == bound_framebuffer_revision && fb->attachments_set_by == id &&
                                          fb->attachments_set_in == builder.list_number()))) {
        return true;
    }
    if (!fb) {
        if (draw_surface) {
            draw_surface->sync_scale_and_bind(this, driver);
        }
        // Marked after the surface's scale was synchronised. prepare_draw flushes the state after
        // this call, so both reach the list before the draw.
        dirty |= gles_dirty_viewport | gles_dirty_scissor;
        framebuffer_dirty = false;
        return true;
    }
    // bind_for_draw asks the framebuffer for its context, which is the share group's current one,
    // so this context has to become that first.
    objects->use_from(this);
    if (const std::uint32_t error = fb->bind_for_draw(controller, driver)) {
        controller->set_context_api_error(this, error);
        return false;
    }
    // Stored after the bind, not before: bind_for_draw flushes, and if that begins a new list,
    // begin_command_list sets framebuffer_dirty again.
    bound_framebuffer_revision = fb->revision;
    framebuffer_dirty = false;
    return true;
}

bool egl_context_es2::prepare_clear(drivers::graphics_driver *driver, egl_controller *controller) {
    if (!bind_draw_framebuffer(driver, controller)) {
        return false;
    }
    return egl_context_es_shared::prepare_clear(driver, controller);
}

// The target is bound before the state is flushed because the bind can start a new list and can
// mark viewport and scissor dirty. State or a program sent earlier could end up in the list
// before.
bool egl_context_es2::prepare_draw(drivers::graphics_driver *driver, egl_controller *controller,
    kernel::process *process, std::int32_t first_vertex, std::int32_t vertex_count, std::uint32_t) {
    if (!current_program) {
        controller->set_context_api_error(this, gl_invalid_operation);
        return false;
    }
    if (!bind_draw_framebuffer(driver, controller)) {
        return false;
    }
    flush_state_changes();
    if (!current_program->prepare_for_draw(*this)) {
        controller->set_context_api_error(this, gl_invalid_operation);
        return false;
    }
    if (!prepare_vertex_input(driver, process, first_vertex, vertex_count)) {
        controller->set_context_api_error(this, gl_invalid_operation);
        return false;
    }
    // Every unit the context has bound a texture on gets its texture, or none: an empty unit
    // samples no texture rather than what was bound there before (once a list, until a
    // texture is bound there again).
    if (emptied_units_list != builder.list_number()) {
        // A new list forgets which units were emptied, so an empty unit costs one unbind per list.
        // With textures on units 0 and 2 only, the first draw binds 0, unbinds 1 (mask 0b010) and
        // binds 2; the next draw repeats just the two binds.
        emptied_units_list = builder.list_number();
        emptied_units = 0;
    }
    for (std::uint32_t i = 0; i < gles2_texture_units && i <= highest_unit_bound; i++) {
        if (const gles_driver_texture *texture = texture_units[i].get()) {
            builder.bind_texture(texture->driver_handle, static_cast<std::int32_t>(i));
            emptied_units &= ~(1u << i);
        } else if (!(emptied_units & (1u << i))) {
            builder.bind_texture(0, static_cast<std::int32_t>(i));
            emptied_units |= 1u << i;
        }
    }
    // Stored only when the whole draw is ready. If the program differed and a step failed, the
    // next draw issues use_program again.
    layout_program = current_program->serial;
    return true;
}

// Copies value_count floats, 4 bytes each, into the pool and finds the slot of the block that took
// them. A block already in the list at index 1 gives slot 1 and adds nothing; an unlisted one
// takes the index past the last and is appended.
void egl_context_es2::prepare_constant_attribute(std::vector<std::uint64_t> &buffers,
    drivers::graphics_driver *driver, const gles2_vertex_attrib &attribute, std::uint32_t &slot,
    std::uint64_t &offset) {
    if (vertex_pool.block_size() == 0) {
        vertex_pool.set_buffer_size(constant_block_size);
    }
    const std::uint64_t handle = vertex_pool.allocate(driver, attribute.value, attribute.value_count * 4, &offset);
    const auto found = std::find(buffers.begin(), buffers.end(), handle);
    slot = static_cast<std::uint32_t>(found - buffers.begin());
    if (found == buffers.end()) {
        buffers.push_back(handle);
    }
}

bool egl_context_es2::prepare_vertex_input(drivers::graphics_driver *driver, kernel::process *process,
    std::int32_t first, std::int32_t count) {
    const std::uint64_t program_serial = current_program ? current_program->serial : 0;
    // Only a layout about to be reused is checked here: a larger count can run past buffers that
    // were long enough for an earlier draw. A rebuild gives the range to prepare_vertex_attribute
    // instead.
    if (!vertex_layout_changed && first == layout_first && program_serial == layout_built_for && input_layout &&
        !layout_inside_buffers(first, count)) {
        LOG_ERROR(hle_dispatcher, "A draw reads vertices past the end of a buffer, draw call skipping!");
        return false;
    }
    if (vertex_layout_changed || first != layout_first || program_serial != layout_built_for || !input_layout) {
        layout_buffer_arrays.clear();
        const std::uint8_t *blob = current_program ? current_program->executable_metadata() : nullptr;
        // The attribute index and location pairs depend on the linked program alone.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> &pairs = layout_pairs;
        // Both keys must match. Linking an unchanged program again gives it a new serial, and
        // perhaps new bindings, while the metadata pointer stays the same.
        const bool known = layout_pairs_for == program_serial && layout_pairs_blob == blob;
        if (!known) {
            pairs.clear();
            layout_pairs_for = program_serial;
            layout_pairs_blob = blob;
        }
        if (blob && !known) {
            const drivers::shader_program_metadata tables(blob);
            for (std::int32_t i = 0; i < tables.get_attribute_count(); i++) {
                std::string name;
                std::int32_t location = -1;
                std::int32_t type = 0;
                std::int32_t array_size = 0;
                if (!tables.get_attribute_info(i, name, &location, &type, &array_size) || location < 0) {
                    continue;
                }
                // The bound index replaces the location, and each further matrix column takes the
                // next index and the next location. A mat3 at location 2 bound to index 5 gives
                // the pairs (5,2), (6,3) and (7,4).
                const std::int32_t index = current_program->attribute_of_location(location);
                for (std::uint32_t k = 0; k < matrix_span(type); k++) {
                    const std::int64_t at = static_cast<std::int64_t>(index) + k;
                    if (at >= 0 && at < gles2_max_vertex_attribs) {
                        pairs.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(location) + k);
                    }
                }
            }
        }
        std::vector<std::uint64_t> &buffers = layout_buffers;
        buffers.clear();
        std::vector<drivers::input_descriptor> &entries = layout_entries;
        entries.clear();
        bool uploaded = false;
        for (const auto &[index, location] : pairs) {
            gles2_vertex_attrib &r = attributes[index];
            const bool enabled = (enabled_attributes >> index) & 1;
            r.use_value = enabled ? 0 : 1;
            std::uint32_t slot = 0;
            std::uint64_t offset = 0;
            drivers::input_descriptor entry{};
            entry.location = location;
            if (enabled) {
                if (!prepare_vertex_attribute(buffers, driver, process, r.array, first, count, slot, offset,
                        uploaded)) {
                    return false;
                }
                std::uint8_t code = 4;
                gl_to_driver_vertex_type(r.array.type, code);
                // The component count goes into bits 0 to 3, the type code from bit 4 up and the
                // normalized flag into bit 12. Three components of type code 4 give 0x43, or
                // 0x1043 when normalized.
                entry.format = (static_cast<std::uint32_t>(r.array.size) & 0xF) | (std::uint32_t{code} << 4) |
                               (r.normalized ? format_normalized : 0);
                entry.stride = r.array.stride_in_bytes();
            } else {
                if (r.value_count == 0) {
                    continue;
                }
                // Fed from the pool as one vertex for every instance; the client-data flag is
                // left as the arrays before set it.
                prepare_constant_attribute(buffers, driver, r, slot, offset);
                // The same packing with type code 4 and the per-instance flag in bit 13: four
                // components give 0x2044 and a stride of 16 bytes.
                entry.format = (r.value_count & 0xF) | (4u << 4) | format_per_instance;
                entry.stride = r.value_count * 4;
            }
            entry.offset = static_cast<std::int32_t>(offset);
            entry.buffer_slot = static_cast<std::int32_t>(slot);
            entries.push_back(entry);
        }
        const auto n = static_cast<std::uint32_t>(entries.size());
        bool described = false;
        // A new layout object is created with these entries already in it. For an existing one
        // `described` stays false, which tells record_vertex_layout that the object still has its
        // old description.
        if (!input_layout) {
            input_layout = drivers::create_input_descriptors(driver, entries.data(), n);
            described = true;
        }
        record_vertex_layout(input_layout, entries.data(), n, buffers, described);
        if (!uploaded) {
            vertex_layout_changed = false;
        }
        layout_first = first;
        layout_built_for = program_serial;
        return true;
    }
    bind_vertex_layout(input_layout);
    return true;
}

bool egl_context_es2::query_state(drivers::graphics_driver *driver, std::uint32_t pname, gles_query_values &out,
    std::uint32_t kind) {
    if (egl_context_es_shared::query_state(driver, pname, out, kind)) {
        return true;
    }
    out.count = 0;
    // Answers in the type the caller asked for: 8 goes out as 8.0, as true or as the integer 8.
    const auto plain = [&](std::int64_t v) {
        if (kind == gles_query_float) {
            out.put_float(static_cast<float>(v));
        } else if (kind == gles_query_boolean) {
            out.put_bool(v != 0);
        } else {
            out.put_int(static_cast<std::int32_t>(v));
        }
    };
    switch (pname) {
    case 0x0D57:  // GL_STENCIL_BITS
        plain(8);
        return true;
    case 0x8009:  // GL_BLEND_EQUATION_RGB
        plain(blend_equation_enum(blend_equations[0]));
        return true;
    case 0x883D:  // GL_BLEND_EQUATION_ALPHA
        plain(blend_equation_enum(blend_equations[1]));
        return true;
    case 0x8069:  // GL_TEXTURE_BINDING_2D
        plain(name_held(texture_units[active_texture_unit < gles2_texture_units ? active_texture_unit : 0].get()));
        return true;
    case 0x80C8:  // GL_BLEND_DST_RGB
        // blend_factors holds source RGB, destination RGB, source alpha and destination alpha, in
        // that order.
        plain(driver_to_gl_blend_factor(blend_factors[1]));
        return true;
    case 0x80C9:  // GL_BLEND_SRC_RGB
        plain(driver_to_gl_blend_factor(blend_factors[0]));
        return true;
    case 0x80CA:  // GL_BLEND_DST_ALPHA
        plain(driver_to_gl_blend_factor(blend_factors[3]));
        return true;
    case 0x80CB:  // GL_BLEND_SRC_ALPHA
        plain(driver_to_gl_blend_factor(blend_factors[2]));
        return true;
    case 0x8869:  // GL_MAX_VERTEX_ATTRIBS
    case 0x8872:  // GL_MAX_TEXTURE_IMAGE_UNITS
    case 0x8B4C:  // GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS
        plain(8);
        return true;
    case 0x8B4D:  // GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS
        plain(16);
        return true;
    case 0x8B8D:  // GL_CURRENT_PROGRAM
        plain(current_program ? objects->name_of(current_program) : 0);
        return true;
    case 0x8CA6:  // GL_FRAMEBUFFER_BINDING
        plain(name_held(bound_framebuffer.get()));
        return true;
    case 0x8CA7:  // GL_RENDERBUFFER_BINDING
        plain(name_held(bound_renderbuffer.get()));
        return true;
    case 0x8DF9:  // GL_NUM_SHADER_BINARY_FORMATS
        plain(0);
        return true;
    default:
        return false;
    }
}

// The program is saved by name, so on loading it must already be in the namespace. It goes in
// through set_current_program to keep its user count right, and since no program has serial 0,
// zeroing layout_built_for makes its first draw rebuild the layout.
void egl_context_es2::serialize(kernel::state_archive &archive) {
    egl_context_es_shared::serialize(archive);
    serialize_binding(archive, bound_renderbuffer);
    serialize_binding(archive, bound_framebuffer);
    std::uint32_t program_name = current_program ? objects->name_of(current_program) : 0;
    archive.raw(program_name);
    for (gles2_vertex_attrib &a : attributes) {
        archive.raw(a.array.size);
        archive.raw(a.array.type);
        archive.raw(a.array.stride);
        archive.raw(a.array.pointer);
        serialize_binding(archive, a.array.buffer);
        archive.raw(a.value);
        archive.raw(a.value_count);
        archive.raw(a.normalized);
        archive.raw(a.use_value);
    }
    for (gles_object_ref<gles_driver_texture> &unit : texture_units) {
        serialize_binding(archive, unit);
    }
    archive.raw(enabled_attributes);
    archive.raw(layout_first);
    if (archive.loading) {
        auto *program = static_cast<gles_program_object *>(objects->get_object(program_name, gles_object_program));
        set_current_program(program);
        framebuffer_dirty = true;
        layout_program = 0;
        layout_built_for = 0;
    }
}

egl_context_es2 *get_es2_context(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    const std::uint64_t thread = current_thread_id(sys);
    if (!controller || thread == 0) {
        return nullptr;
    }
    egl_context *context = controller->current_context(thread);
    if (!context) {
        return nullptr;
    }
    auto *es2 = context->context_type() == egl_context_type_es2 ? dynamic_cast<egl_context_es2 *>(context) : nullptr;
    if (!es2) {
        controller->set_api_error(thread, gl_invalid_operation);
        return nullptr;
    }
    es2->objects->use_from(es2);
    // Done before the caller records anything, so a full list is sent between two calls rather
    // than in the middle of one.
    es2->flush_if_full(controller, controller->get_graphics_driver());
    return es2;
}

std::string get_es2_extensions(drivers::graphics_driver *driver) {
    std::string text =
        "GL_IMG_texture_compression_pvrtc GL_OES_compressed_ETC1_RGB8_texture GL_OES_compressed_paletted_texture "
        "GL_EXT_texture_format_BGRA8888 GL_OES_vertex_buffer_object GL_EXT_texture_lod_bias "
        "GL_OES_framebuffer_object GL_OES_packed_depth_stencil GL_OES_texture_npot GL_EXT_shader_texture_lod "
        "GL_IMG_texture_format_BGRA8888 ";
    // The text so far ends with a space, so the optional name can be appended directly.
    if (driver && driver->is_feature_supported(drivers::graphics_feature_anisotropic_filtering)) {
        text += "GL_EXT_texture_filter_anisotropic ";
    }
    return text;
}

void install_es2_context_maker(egl_controller &controller) {
    // The controller is captured by reference, so graphics_memory is read when a context is made,
    // not when the maker is installed.
    controller.set_context_maker(egl_context_type_es2, [&controller](std::shared_ptr<gles_object_namespace> shared) {
        return std::unique_ptr<egl_context>(
            std::make_unique<egl_context_es2>(std::move(shared), controller.graphics_memory));
    });
}

}  // namespace ulmaro::dispatch
