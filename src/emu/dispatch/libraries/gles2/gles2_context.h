#pragma once

// The OpenGL ES 2.0 context: on top of the state both versions share, the programmable
// pipeline's own state: the current program, eight generic vertex attributes, the bound
// renderbuffer and framebuffer and one 2D texture binding per texture unit. Draws bind the
// framebuffer only when it changed, make the program current on the driver only when it is
// another, send only the uniforms that changed and rebuild the one vertex layout of the context
// only when the attribute state, the program or the first vertex changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/libraries/gles2/gles2_objects.h"
#include "dispatch/libraries/gles_shared/gles_context.h"

namespace ulmaro::dispatch {

inline constexpr std::uint32_t gles2_max_vertex_attribs = 8;
inline constexpr std::uint32_t gles2_texture_units = 8;

// One generic vertex attribute.
struct gles2_vertex_attrib {
    gles_vertex_array array;
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Components the last glVertexAttrib* call set; 0: none set.
    std::uint32_t value_count = 0;
    std::uint8_t reserved0 = 0;
    std::uint8_t normalized = 0;
    // Set by the draw preparation: the array is disabled, so `value` is fed.
    std::uint8_t use_value = 0;
    std::uint8_t reserved1 = 0;
};

class egl_context_es2 final : public egl_context_es_shared {
public:
    explicit egl_context_es2(std::shared_ptr<gles_object_namespace> shared = nullptr,
        std::shared_ptr<common::memory_budget> memory = nullptr);
    ~egl_context_es2() override;

    std::uint32_t context_type() const override { return egl_context_type_es2; }
    void serialize(kernel::state_archive &archive) override;
    // A new list: the draw target must be bound again and the program made current again.
    void begin_command_list() override;
    void free_resources(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) override;
    void unbind_buffer(const gles_driver_buffer *buffer) override;
    void unbind_deleted(gles_driver_object &object) override;
    void drop_bindings() override;
    gles_driver_texture *bound_texture() override;
    // The bound framebuffer's colour, when one is bound; the read surface otherwise.
    bool get_copy_source(copy_source &out, std::uint32_t &error) const override;
    std::uint32_t bind_texture(std::uint32_t target, std::uint32_t name) override;
    bool prepare_draw(drivers::graphics_driver *driver, egl_controller *controller, kernel::process *process,
        std::int32_t first_vertex, std::int32_t vertex_count, std::uint32_t primitive_mode) override;
    bool prepare_clear(drivers::graphics_driver *driver, egl_controller *controller) override;
    bool query_state(drivers::graphics_driver *driver, std::uint32_t pname, gles_query_values &out,
        std::uint32_t kind) override;

    // Binds the draw target when it was bound anew, or when the bound framebuffer's attachments
    // changed since this context bound it (in whichever context of the group); false, with the
    // GL error recorded, when the framebuffer is gone or incomplete.
    bool bind_draw_framebuffer(drivers::graphics_driver *driver, egl_controller *controller);
    bool prepare_read(drivers::graphics_driver *driver, egl_controller *controller) override {
        return bind_draw_framebuffer(driver, controller);
    }
    bool prepare_vertex_input(drivers::graphics_driver *driver, kernel::process *process, std::int32_t first,
        std::int32_t count);
    // glUseProgram: the program (or none) becomes current; one left by its last user while its
    // deletion waits is destroyed.
    void set_current_program(gles_program_object *program);
    // The scale of the screen the draw surface belongs to (1 without one).
    float surface_scale() const;
    // Flushes the uploads, the state and the list, as EGL's flush does.
    void flush_now(egl_controller *controller, drivers::graphics_driver *driver) {
        flush(controller, driver, false);
    }

    gles_object_ref<gles_renderbuffer_object> bound_renderbuffer;
    gles_object_ref<gles_framebuffer_object> bound_framebuffer;
    gles_program_object *current_program = nullptr;
    // The serial of the program last made current on the driver in this list; 0 for none.
    std::uint64_t layout_program = 0;
    bool framebuffer_dirty = true;
    // The revision of the bound framebuffer when this context last bound it.
    std::uint64_t bound_framebuffer_revision = 0;
    gles2_vertex_attrib attributes[gles2_max_vertex_attribs];
    gles_object_ref<gles_driver_texture> texture_units[gles2_texture_units];
    // The highest unit a texture was ever bound on in the context: the draws bind the units up
    // to it.
    std::uint32_t highest_unit_bound = 0;
    // The units left empty in the list of that number.
    std::uint32_t emptied_units = 0;
    std::uint64_t emptied_units_list = ~std::uint64_t{0};
    std::uint32_t enabled_attributes = 0;
    std::int32_t layout_first = 0;
    std::uint64_t input_layout = 0;
    // The serial of the program the vertex layout was built for.
    std::uint64_t layout_built_for = 0;
    // The attribute index and location pairs of the program of that serial and metadata, and
    // the entries of the last layout, kept for their room.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> layout_pairs;
    std::uint64_t layout_pairs_for = 0;
    const std::uint8_t *layout_pairs_blob = nullptr;
    std::vector<drivers::input_descriptor> layout_entries;

private:
    // A constant value as a one-vertex buffer in the upload pool; its slot and offset.
    void prepare_constant_attribute(std::vector<std::uint64_t> &buffers, drivers::graphics_driver *driver,
        const gles2_vertex_attrib &attribute, std::uint32_t &slot, std::uint64_t &offset);
};

// The calling thread's current ES 2.0 context, which becomes its share group's current one;
// none without a context, none with GL_INVALID_OPERATION recorded when the current context is
// of another version or API.
egl_context_es2 *get_es2_context(system *sys);
// The GL_EXTENSIONS text of ES 2.0 contexts.
std::string get_es2_extensions(drivers::graphics_driver *driver);
// Installs the ES 2.0 context maker into the controller.
void install_es2_context_maker(egl_controller &controller);

}  // namespace ulmaro::dispatch
