#pragma once

// The objects only OpenGL ES 2.0 contexts make: shaders, programs, renderbuffers and
// framebuffers. They live in the share group's object table beside the textures; their driver
// housekeeping (retired shader modules and programs, spare renderbuffers and framebuffers) lives
// in the share group's namespace, and the commands they record go to the context that uses them
// at the time (the namespace's current context), so that no object depends on the context that
// made it staying alive.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatch/libraries/gles_shared/gles_objects.h"

namespace ulmaro {
class egl_controller;
namespace drivers {
class graphics_driver;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

class egl_context_es2;
class gles_program_object;
class gles_framebuffer_object;

inline constexpr std::uint32_t gl_invalid_framebuffer_operation = 0x0506;
inline constexpr std::uint32_t gl_vertex_shader = 0x8B31;
inline constexpr std::uint32_t gl_fragment_shader = 0x8B30;
// The longest compile or link log a shader or program keeps; the rest is cut. A log tells what
// went wrong in its first lines, and it is held for as long as the object.
inline constexpr std::size_t gles2_max_info_log = 16 * 1024;

// What the host compiler accepts, as the driver reports it.
struct es2_host_dialect {
    bool is_gles = false;
    // GL_ARB_ES2_compatibility on a desktop context.
    bool es2_compatible = false;
    // GL_ARB_ES3_1_compatibility on a desktop context.
    bool es31_compatible = false;
};

// The guest's OpenGL ES Shading Language 1.00 text rewritten for the host compiler: its version
// line replaced, a default float precision added after the last #extension line (else after
// the version line) on ES-compatible hosts, and the precision qualifiers removed as whole words
// outside comments on hosts that know none. Nothing for a text that is only a version line.
std::optional<std::string> translate_es2_shader_source(const std::string &text, std::uint32_t kind,
    const es2_host_dialect &dialect);
es2_host_dialect host_dialect(drivers::graphics_driver *driver);
// The translation handed to the driver's compiler; the module, 0 on failure (with the host
// compiler's log in `log` when one is given).
std::uint64_t create_es2_shader_module(drivers::graphics_driver *driver, const std::string &text, std::uint32_t kind,
    std::string *log);

class gles_shader_object final : public gles_driver_object {
public:
    // The longest source a shader takes (GL_INVALID_VALUE past it): far past what the shaders of
    // these phones need. The host compiler's memory and time grow faster than the text beyond it
    // (a program of straight code of 1 MiB a shader takes Mesa 380 MB and seconds to link).
    static constexpr std::uint32_t max_source_length = 256 * 1024;

    gles_shader_object(gles_object_namespace *owner, std::uint32_t kind)
        : gles_driver_object(owner)
        , kind(kind) {}
    // Detaches from every program and retires the module.
    ~gles_shader_object() override;

    std::uint32_t object_type() const override { return gles_object_shader; }
    void do_state(kernel::state_archive &archive) override;
    void drop_references() override { programs.clear(); }
    bool restore(drivers::graphics_driver *driver) override;

    // False, with nothing changed, when the graphics memory has no room for the text
    // (GL_OUT_OF_MEMORY for the call).
    bool set_source(std::string text);
    // Compiles a changed source; false, with nothing changed, when the graphics memory has no
    // room for the compiled copy and the driver's module.
    bool compile(drivers::graphics_driver *driver);
    void add_program(gles_program_object *program);
    // A pending deletion completes when the last program lets go.
    void remove_program(gles_program_object *program);
    void retire_module();

    std::string source;
    std::string info_log;
    std::uint32_t kind;
    bool compiled = false;
    bool delete_pending = false;
    bool source_changed = false;
    std::string compiled_source;
    bool restore_pending = false;
    std::vector<gles_program_object *> programs;

private:
    // What the shader holds on the host with texts and a log of those sizes: the source, the
    // compiled copy, the log, and what the driver holds for a module when there is one.
    static std::uint64_t held_bytes(std::uint64_t source_size, std::uint64_t compiled_size, std::uint64_t log_size,
        bool module);
    std::uint64_t held_bytes() const {
        return held_bytes(source.size(), compiled_source.size(), info_log.size(), driver_handle != 0);
    }
};

struct gles_uniform_variable_data_info {
    std::vector<std::uint8_t> data;
    std::int32_t kind = 0;
    std::uint8_t transpose = 0;
    // The uniform's array size, so that a later call with more elements than it has is refused
    // as the first one would be.
    std::int32_t array_size = 1;
};

class gles_program_object final : public gles_driver_object {
public:
    // The longest attribute name glBindAttribLocation takes (GLSL ES identifiers need far less;
    // a longer name is GL_INVALID_VALUE), and the most names a program keeps bound for its next
    // link (past them GL_OUT_OF_MEMORY).
    static constexpr std::uint32_t max_name_length = 256;
    static constexpr std::size_t max_pending_bindings = 256;

    explicit gles_program_object(gles_object_namespace *owner);
    ~gles_program_object() override;

    std::uint32_t object_type() const override { return gles_object_program; }
    void do_state(kernel::state_archive &archive) override;
    void drop_references() override;
    void serialize_references(kernel::state_archive &archive) override;
    bool restore(drivers::graphics_driver *driver) override;

    // GL errors or 0.
    std::uint32_t attach(gles_shader_object *shader);
    std::uint32_t detach(gles_shader_object *shader);
    // GL_OUT_OF_MEMORY, with nothing changed, past max_pending_bindings or the graphics memory;
    // else 0.
    std::uint32_t bind_attribute(const std::string &name, std::int32_t index);
    // Links the attached shaders; GL_OUT_OF_MEMORY, with nothing changed, when the graphics
    // memory has no room for the program's copies of their texts and what the driver holds for
    // it; else 0. A link that fails leaves the executable to the contexts drawing with it.
    std::uint32_t link(drivers::graphics_driver *driver);
    std::uint32_t set_uniform(std::int32_t location, const void *data, std::uint32_t size, std::int32_t count,
        std::int32_t kind, bool transpose);
    // Records use_program (when the context's driver program is another) and the changed
    // uniforms into the context; false when the program has no executable.
    bool prepare_for_draw(egl_context_es2 &ctx);
    void retire_program();
    // glUseProgram in some context of the group took or left the program.
    void add_user() { users++; }
    // The last user leaving a program whose deletion waits destroys it.
    void remove_user();

    // The driver's tables; none while unlinked.
    const std::uint8_t *metadata_blob() const { return linked ? metadata : nullptr; }
    // Those of the executable draws use, which a failed link leaves to the program's users.
    const std::uint8_t *executable_metadata() const { return driver_handle ? metadata : nullptr; }
    // The guest attribute index of a host location (the binding, else the location itself).
    std::int32_t attribute_of_location(std::int32_t location) const;

    gles_shader_object *vertex_shader = nullptr;
    gles_shader_object *fragment_shader = nullptr;
    std::string info_log;
    bool linked = false;
    bool needs_link = false;
    bool delete_pending = false;
    const std::uint8_t *metadata = nullptr;
    std::map<std::int32_t, gles_uniform_variable_data_info> uniform_values;
    std::set<std::int32_t> dirty_uniforms;
    std::map<std::int32_t, std::int32_t> attribute_to_location;
    std::map<std::int32_t, std::int32_t> location_to_attribute;
    std::map<std::string, std::int32_t> pending_bindings;
    // The bindings the last successful application gave; a relink without new glBindAttribLocation
    // calls applies them again, as GL keeps bindings across links.
    std::map<std::string, std::int32_t> applied_bindings;
    std::string linked_vertex_source;
    std::string linked_fragment_source;
    bool restore_pending = false;
    // Contexts of the share group that have the program current.
    std::uint32_t users = 0;
    // The context, and the number of its list, that last sent the uniform values to the driver
    // program, and whether more than one context has.
    std::uint64_t uniforms_sent_by = 0;
    std::uint64_t uniforms_sent_in = 0;
    bool uniforms_shared = false;
    // Changes with every driver program the object gets and every link, so that a context
    // compares what it last made current or laid out without holding a pointer that may dangle.
    std::uint64_t serial;

private:
    // What the program holds on the host: its log, its copies of the linked texts, what the
    // driver holds for its program, its bindings and its uniform values.
    std::uint64_t held_bytes() const;
    // The driver program retired with its uniform values.
    void drop_executable();
};

class gles_renderbuffer_object final : public gles_driver_object {
public:
    using gles_driver_object::gles_driver_object;
    // The driver renderbuffer becomes a spare (no framebuffer attaches it: each holds it).
    ~gles_renderbuffer_object() override;

    std::uint32_t object_type() const override { return gles_object_renderbuffer; }
    void do_state(kernel::state_archive &archive) override;

    std::uint32_t set_storage(drivers::graphics_driver *driver, vec2 new_size, std::uint32_t internal_format);
    // Re-specifies the driver renderbuffer at the draw surface's present scale.
    void rescale();

    std::uint32_t format = 0;
    vec2 size;
    // The framebuffers that attach it, told of new storage.
    std::vector<gles_framebuffer_object *> framebuffers;
    float scale = 1.0f;
};

class gles_framebuffer_object final : public gles_driver_object, public gles_driver_texture_observer {
public:
    explicit gles_framebuffer_object(gles_object_namespace *owner);
    ~gles_framebuffer_object() override;

    std::uint32_t object_type() const override { return gles_object_framebuffer; }
    void drop_references() override;
    void serialize_references(kernel::state_archive &archive) override;
    void on_texture_changed(gles_driver_texture *) override { changed(); }
    // The object taken out of every attachment point that holds it.
    void detach(const gles_driver_object *object);
    // An attachment was made, taken away or given new storage: every context that has the
    // framebuffer bound binds it anew before its next clear, draw or read.
    void changed();

    std::uint32_t attach(gles_driver_object *object, std::uint32_t attachment, std::int32_t face);
    std::uint32_t check_status() const;
    // 0, or GL_INVALID_FRAMEBUFFER_OPERATION.
    std::uint32_t bind_for_draw(egl_controller *controller, drivers::graphics_driver *driver);
    // The (format, type) pair glReadPixels takes beside GL_RGBA / GL_UNSIGNED_BYTE.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> get_read_format() const;
    // The colour attachment's size in guest pixels and the scale its driver object has.
    vec2 colour_size() const;
    float colour_scale() const;

    // The attachments, each holding its texture or renderbuffer.
    gles_object_ref<gles_driver_object> colour;
    gles_object_ref<gles_driver_object> depth;
    gles_object_ref<gles_driver_object> stencil;
    std::int32_t colour_face = 0;
    std::int32_t depth_face = 0;
    std::int32_t stencil_face = 0;
    bool colour_dirty = false;
    bool depth_dirty = false;
    bool stencil_dirty = false;
    // Changes with every change of the attachments, from one counter for every framebuffer, so
    // that a context tells whether the framebuffer it bound is still as it was.
    std::uint64_t revision;
    // The context, and the number of its list, that last recorded the driver framebuffer's
    // attachments.
    std::uint64_t attachments_set_by = 0;
    std::uint64_t attachments_set_in = 0;

private:
    void leave(gles_driver_object *object);
    void join(gles_driver_object *object);
};

// The driver format code of a renderbuffer or read format; 0 for another.
std::uint16_t gl_to_driver_renderbuffer_format(std::uint32_t format);

}  // namespace ulmaro::dispatch
