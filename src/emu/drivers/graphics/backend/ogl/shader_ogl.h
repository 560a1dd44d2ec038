#pragma once

// Shader modules, programs and vertex layouts of the OpenGL backend.

#include "common/path.h"
#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/gl_state_ogl.h"
#include "drivers/graphics/graphics_object.h"

#include <memory>
#include <string>
#include <vector>

namespace ulmaro::drivers {

enum shader_stage : std::uint32_t { shader_stage_vertex = 0, shader_stage_fragment = 1 };

class ogl_shader_module : public shader_module {
public:
    ogl_shader_module() = default;
    // Reads the file (made absolute against the base directory) and compiles it with the prefix
    // in front of its text, rewritten from GLSL 1.40 to GLSL ES 3.00 when asked.
    ogl_shader_module(const common::host_path &path, std::uint32_t stage, const std::string &prefix,
        bool to_gles = false);
    ~ogl_shader_module() override;

    // Compiles size bytes of source, cut at the first NUL.
    bool compile(graphics_driver *driver, const char *source, std::size_t size, std::uint32_t stage,
        std::string *info_log) override;
    GLuint shader_handle() const { return name; }
    // The text it was compiled from, and its stage.
    const std::string &source() const { return source_text; }
    std::uint32_t stage() const { return stage_; }

    // The host's context goes: the GL shader is deleted; on the new context the kept text is
    // compiled again.
    void keep_for_new_context();
    void rebuild_on_new_context();

private:
    GLuint name = 0;
    bool lost = false;
    std::string source_text;
    std::uint32_t stage_ = shader_stage_vertex;
};

class ogl_shader_program : public shader_program {
public:
    ~ogl_shader_program() override;
    bool link(graphics_driver *driver, shader_module *vertex, shader_module *fragment, std::string *info_log) override;
    bool use(graphics_driver *driver) override;
    std::int32_t get_uniform_location(const char *name) override;
    std::int32_t get_attribute_location(const char *name) override;
    const std::uint8_t *get_metadata() override;
    GLuint program_handle() const { return name; }

    // The host's context goes: the values of the uniforms are read and the GL program deleted;
    // on the new context it is linked again from the texts of its modules (kept at link, as the
    // modules may be gone), with the same uniform values.
    void keep_for_new_context();
    void rebuild_on_new_context(gl_name_maps &maps);

private:
    struct kept_uniform {
        std::string name;
        GLenum type;
        std::vector<GLfloat> floats;
        std::vector<GLint> ints;
    };

    GLuint name = 0;
    GLuint lost_name = 0;
    std::unique_ptr<std::uint8_t[]> metadata;
    std::string vertex_source, fragment_source;
    std::vector<kept_uniform> kept_uniforms;
};

class input_descriptors_ogl : public input_descriptors {
public:
    ~input_descriptors_ogl() override;
    // Takes the new layout: attributes it drops are switched off, and those described as before
    // keep what the vertex array holds for them.
    bool modify(graphics_driver *driver, const input_descriptor *descriptors, std::uint32_t count) override;
    // Binds the vertex array and specifies again every attribute not yet specified or whose
    // buffer slot now holds another buffer (told apart by identity, as a deleted buffer's GL
    // name can come back for a new one); false, specifying nothing, when a slot an attribute
    // reads holds no buffer.
    bool activate(gl_bindings &bindings, const std::uint32_t (&slots)[10], const std::uint64_t (&identities)[10]);
    GLuint vertex_array_name() const { return vertex_array; }
    // The host's context goes: the vertex array is deleted; on the new context a new one gets
    // every attribute specified again at its next use.
    void keep_for_new_context();
    void rebuild_on_new_context(gl_name_maps &maps);

private:
    struct entry {
        input_descriptor descriptor;
        bool applied;
        // The identity of the buffer the attribute was specified from.
        std::uint64_t buffer;
    };
    std::vector<entry> descriptors;
    // Where modify builds the next list, kept for its room.
    std::vector<entry> scratch;
    GLuint vertex_array = 0;
    GLuint lost_name = 0;
    // Of the vertex array, by location bit: the attributes switched on, and those read per
    // instance.
    std::uint64_t enabled_locations = 0;
    std::uint64_t divisor_locations = 0;
};

} // namespace ulmaro::drivers
