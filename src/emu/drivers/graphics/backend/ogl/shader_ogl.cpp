/*
 * Compiles GLSL text into shader objects, links them into programs, describes a program's
 * variables in a packed blob and sets up vertex attributes. A GL name of 0 means no object, and a
 * failed compile or link returns to it. When the GL context changes, keep_for_new_context must run
 * while the old context is current, because it reads uniforms back and deletes objects.
 * rebuild_on_new_context then recreates them on the new context from saved source text, uniform
 * values and descriptors. Programs and vertex arrays also record old name to new name in
 * gl_name_maps.
 */
#include "drivers/graphics/backend/ogl/shader_ogl.h"

#include "common/host_fs.h"
#include "common/log.h"
#include "drivers/graphics/backend/ogl/common_ogl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/shader_metadata.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ulmaro::drivers {

// The constructor cannot return a failure: if the compile fails, the error is logged and name
// stays 0, which link tests through shader_handle.
ogl_shader_module::ogl_shader_module(const common::host_path &path, std::uint32_t stage, const std::string &prefix,
    bool to_gles) {
    const common::host_path absolute = common::absolute_path_from_base(path);
    std::optional<std::string> text = common::read_whole_file(absolute, common::max_text_file_bytes);
    if (!text) {
        LOG_ERROR(driver_graphics, "Shader file stream with path {} is invalid!", absolute.string());
        // An unreadable file becomes an empty string, so the dereferences below stay valid and
        // only the prefix is compiled.
        text.emplace();
    }
    // The prefix is joined on before the conversion, so it is converted to GLES along with the
    // file's text.
    const std::string source = to_gles ? ogl_graphics_driver::to_gles_source(prefix + *text) : prefix + *text;
    compile(nullptr, source.data(), source.size(), stage, nullptr);
}

ogl_shader_module::~ogl_shader_module() {
    if (name) {
        glDeleteShader(name);
    }
}

// Returns true with name holding the shader, or false with name set back to 0. A caller that
// passes info_log gets the log on success as well and nothing is logged here; without it, a
// failure goes to the driver's log. The driver argument is unused, which is why the constructor
// and the rebuild can pass null.
bool ogl_shader_module::compile(graphics_driver *, const char *source, std::size_t size, std::uint32_t stage,
    std::string *info_log) {
    // Any stage other than vertex or fragment is taken as geometry.
    const GLenum type = stage == shader_stage_vertex     ? GL_VERTEX_SHADER
                        : stage == shader_stage_fragment ? GL_FRAGMENT_SHADER
                                                         : GL_GEOMETRY_SHADER;
    name = glCreateShader(type);
    // The length is passed, so nothing past the guest's buffer is read; text after a NUL is not
    // shader source.
    const std::size_t length = source ? std::find(source, source + size, '\0') - source : 0;
    const GLint gl_length = static_cast<GLint>(length);
    // A null source is compiled as an empty string, so GL is given a valid pointer with length 0.
    const char *text = source ? source : "";
    // The text is kept for rebuild_on_new_context, and link copies it into the program through
    // source().
    source_text.assign(text, length);
    stage_ = stage;
    glShaderSource(name, 1, &text, &gl_length);
    glCompileShader(name);
    GLint status = 0;
    GLint log_length = 0;
    glGetShaderiv(name, GL_COMPILE_STATUS, &status);
    glGetShaderiv(name, GL_INFO_LOG_LENGTH, &log_length);
    std::string local_log;
    std::string &log = info_log ? *info_log : local_log;
    if (info_log || !status) {
        log.assign(static_cast<std::size_t>(std::max(log_length, 0)), '\0');
        if (log_length > 0) {
            glGetShaderInfoLog(name, log_length, nullptr, log.data());
            // GL's log length counts the terminating NUL, so the string is cut back to the text
            // before it.
            log.resize(std::strlen(log.c_str()));
        }
    }
    if (status) {
        return true;
    }
    if (!info_log) {
        LOG_ERROR(driver_graphics, "Error while compiling shader: {}, abort", log);
    }
    glDeleteShader(name);
    name = 0;
    return false;
}

ogl_shader_program::~ogl_shader_program() {
    if (name) {
        glDeleteProgram(name);
    }
}

// Both modules must be ogl_shader_module objects, as the casts are unchecked. On success name
// holds the new program; if GL rejects the link, name is 0 and the program linked before is gone
// too. Modules refused by the first test leave the existing program as it was.
bool ogl_shader_program::link(graphics_driver *, shader_module *vertex, shader_module *fragment, std::string *info_log) {
    // A module whose compile failed has no shader: nothing can be linked from it.
    if (!vertex || !fragment || !static_cast<ogl_shader_module *>(vertex)->shader_handle() ||
        !static_cast<ogl_shader_module *>(fragment)->shader_handle()) {
        return false;
    }
    if (name) {
        glDeleteProgram(name);
    }
    name = glCreateProgram();
    // The program keeps its own copies of both sources, so it can be rebuilt after the modules
    // have been destroyed.
    vertex_source = static_cast<ogl_shader_module *>(vertex)->source();
    fragment_source = static_cast<ogl_shader_module *>(fragment)->source();
    glAttachShader(name, static_cast<ogl_shader_module *>(vertex)->shader_handle());
    glAttachShader(name, static_cast<ogl_shader_module *>(fragment)->shader_handle());
    glLinkProgram(name);
    GLint status = 0;
    GLint log_length = 0;
    glGetProgramiv(name, GL_LINK_STATUS, &status);
    glGetProgramiv(name, GL_INFO_LOG_LENGTH, &log_length);
    std::string local_log;
    std::string &log = info_log ? *info_log : local_log;
    if (info_log || !status) {
        log.assign(static_cast<std::size_t>(std::max(log_length, 0)), '\0');
        if (log_length > 0) {
            glGetProgramInfoLog(name, log_length, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
        }
    }
    if (status) {
        return true;
    }
    if (!info_log) {
        LOG_ERROR(driver_graphics, "Error while linking shader program: {}", log);
    }
    glDeleteProgram(name);
    name = 0;
    return false;
}

// The driver must be an ogl_graphics_driver and not null, since its binding record is what makes
// the program current.
bool ogl_shader_program::use(graphics_driver *driver) {
    static_cast<ogl_graphics_driver *>(driver)->gl_binding_record().use_program(name);
    return true;
}

// GL gives -1 for a name that is not an active uniform.
std::int32_t ogl_shader_program::get_uniform_location(const char *uniform) {
    return glGetUniformLocation(name, uniform);
}

std::int32_t ogl_shader_program::get_attribute_location(const char *attribute) {
    return glGetAttribLocation(name, attribute);
}

namespace {

std::int32_t type_code(GLenum type) {
    switch (type) {
    case GL_INT:
        return shader_var_int;
    case GL_BOOL:
        return shader_var_bool;
    case GL_FLOAT_VEC2:
        return shader_var_vec2;
    case GL_FLOAT_VEC3:
        return shader_var_vec3;
    case GL_FLOAT_VEC4:
        return shader_var_vec4;
    case GL_INT_VEC2:
        return shader_var_ivec2;
    case GL_INT_VEC3:
        return shader_var_ivec3;
    case GL_INT_VEC4:
        return shader_var_ivec4;
    case GL_BOOL_VEC2:
        return shader_var_bvec2;
    case GL_BOOL_VEC3:
        return shader_var_bvec3;
    case GL_BOOL_VEC4:
        return shader_var_bvec4;
    case GL_SAMPLER_1D:
        return shader_var_sampler1d;
    case GL_SAMPLER_2D:
        return shader_var_sampler2d;
    case GL_SAMPLER_CUBE:
        return shader_var_sampler_cube;
    case GL_FLOAT_MAT2:
        return shader_var_mat2;
    case GL_FLOAT_MAT3:
        return shader_var_mat3;
    case GL_FLOAT_MAT4:
        return shader_var_mat4;
    default:
        // GL_FLOAT has no case of its own and arrives here, as does any type not listed above,
        // such as GL_SAMPLER_3D.
        return shader_var_float;
    }
}

// Overwrites two bytes that must already exist in the blob, in the host's byte order. Values above
// 65535 lose their high bits here, so get_metadata checks the final size before it hands the blob
// out.
void put16(std::vector<std::uint8_t> &blob, std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(blob.data() + at, &v, 2);
}

void append32(std::vector<std::uint8_t> &blob, std::int32_t value) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&value);
    blob.insert(blob.end(), p, p + 4);
}

} // namespace

// Builds the blob on the first successful call and returns the same memory afterwards; the program
// owns it, so callers must not free it. The 16-byte header holds 16-bit fields: attribute section
// offset, uniform section offset, the two counts, the two longest name lengths, total size and a
// zero.
const std::uint8_t *ogl_shader_program::get_metadata() {
    if (metadata) {
        return metadata.get();
    }
    GLint attributes = 0;
    GLint uniforms = 0;
    GLint attribute_max = 0;
    GLint uniform_max = 0;
    glGetProgramiv(name, GL_ACTIVE_ATTRIBUTES, &attributes);
    glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &uniforms);
    glGetProgramiv(name, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attribute_max);
    glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniform_max);

    std::vector<std::uint8_t> blob(16, 0);
    put16(blob, 0, 16);
    // A section is a run of variable-length records followed by a table of their 16-bit offsets,
    // counted from the start of the blob. One attribute called "pos" takes 1 + 3 + 12 = 16 bytes
    // at 16 to 31, its table entry at 32 holds 16, and the uniform section starts at 34.
    const auto write_section = [&](GLint count, bool uniform) {
        std::vector<std::size_t> offsets;
        for (GLint i = 0; i < count; i++) {
            // GL cuts a name to fit the buffer with its NUL, so at most 255 characters come back
            // and the length fits the record's single byte.
            char buffer[256] = {};
            GLsizei length = 0;
            GLint array_size = 0;
            GLenum type = 0;
            if (uniform) {
                glGetActiveUniform(name, static_cast<GLuint>(i), sizeof(buffer), &length, &array_size, &type, buffer);
            } else {
                glGetActiveAttrib(name, static_cast<GLuint>(i), sizeof(buffer), &length, &array_size, &type, buffer);
            }
            const GLint location = uniform ? glGetUniformLocation(name, buffer) : glGetAttribLocation(name, buffer);
            std::size_t stored = static_cast<std::size_t>(std::max(length, 0));
            // GL reports an array by its first element, so "lights[0]" with length 9 is stored as
            // "lights" with length 6. The location was already looked up with the full name.
            if (uniform && stored > 3 && std::strcmp(buffer + stored - 3, "[0]") == 0) {
                stored -= 3;
            }
            offsets.push_back(blob.size());
            blob.push_back(static_cast<std::uint8_t>(stored));
            blob.insert(blob.end(), buffer, buffer + stored);
            append32(blob, location);
            append32(blob, type_code(type));
            append32(blob, array_size);
        }
        for (const std::size_t offset : offsets) {
            blob.resize(blob.size() + 2);
            put16(blob, blob.size() - 2, offset);
        }
    };
    write_section(attributes, false);
    // This has to sit between the two sections: the blob's size at this moment is where the
    // uniform section begins.
    put16(blob, 2, blob.size());
    put16(blob, 4, static_cast<std::size_t>(attributes));
    put16(blob, 6, static_cast<std::size_t>(uniforms));
    put16(blob, 8, static_cast<std::size_t>(attribute_max));
    put16(blob, 10, static_cast<std::size_t>(uniform_max));
    write_section(uniforms, true);
    // Offsets and sizes are 16-bit: a program too large to describe gets no blob.
    if (blob.size() > 0xFFFF) {
        LOG_ERROR(driver_graphics, "Program metadata of {} bytes exceeds the 65535 bytes it can describe", blob.size());
        return nullptr;
    }
    put16(blob, 12, blob.size());
    put16(blob, 14, 0);
    metadata = std::make_unique<std::uint8_t[]>(blob.size());
    std::memcpy(metadata.get(), blob.data(), blob.size());
    return metadata.get();
}

// Only a module that held a compiled shader is marked as lost, so one that failed to compile is
// not tried again on the new context.
void ogl_shader_module::keep_for_new_context() {
    lost = name != 0;
    if (name) {
        glDeleteShader(name);
        name = 0;
    }
}

void ogl_shader_module::rebuild_on_new_context() {
    if (lost) {
        lost = false;
        compile(nullptr, source_text.data(), source_text.size(), stage_, nullptr);
    }
}

namespace {

// How a uniform type is read and set: float or integer components, how many, and the matrix
// size (0 for vectors and scalars). Types the guest APIs do not have give 0 components.
struct uniform_shape {
    bool floats;
    // For a matrix this is the total number of values, 9 for a mat3. It sizes the vector that
    // glGetUniformfv or glGetUniformiv writes into, so too small a number would let GL write past
    // its end.
    int components;
    int matrix;
};

uniform_shape shape_of(GLenum type) {
    switch (type) {
    case GL_FLOAT:
        return {true, 1, 0};
    case GL_FLOAT_VEC2:
        return {true, 2, 0};
    case GL_FLOAT_VEC3:
        return {true, 3, 0};
    case GL_FLOAT_VEC4:
        return {true, 4, 0};
    case GL_FLOAT_MAT2:
        return {true, 4, 2};
    case GL_FLOAT_MAT3:
        return {true, 9, 3};
    case GL_FLOAT_MAT4:
        return {true, 16, 4};
    case GL_INT:
    case GL_BOOL:
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
        return {false, 1, 0};
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        return {false, 2, 0};
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        return {false, 3, 0};
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        return {false, 4, 0};
    default:
        return {false, 0, 0};
    }
}

// Sets one element on the program that is current, so the caller must have made it so. Only the
// vector matching the type's shape is read; the other may be empty.
void set_uniform_value(GLint location, GLenum type, const std::vector<GLfloat> &floats, const std::vector<GLint> &ints) {
    const uniform_shape shape = shape_of(type);
    if (shape.floats) {
        // Matrices are dealt with before the switch on components, because a mat2 also has 4
        // components and would otherwise be sent as a vec4.
        switch (shape.matrix) {
        case 2:
            glUniformMatrix2fv(location, 1, GL_FALSE, floats.data());
            return;
        case 3:
            glUniformMatrix3fv(location, 1, GL_FALSE, floats.data());
            return;
        case 4:
            glUniformMatrix4fv(location, 1, GL_FALSE, floats.data());
            return;
        default:
            break;
        }
    }
    switch (shape.components) {
    case 1:
        shape.floats ? glUniform1fv(location, 1, floats.data()) : glUniform1iv(location, 1, ints.data());
        break;
    case 2:
        shape.floats ? glUniform2fv(location, 1, floats.data()) : glUniform2iv(location, 1, ints.data());
        break;
    case 3:
        shape.floats ? glUniform3fv(location, 1, floats.data()) : glUniform3iv(location, 1, ints.data());
        break;
    case 4:
        shape.floats ? glUniform4fv(location, 1, floats.data()) : glUniform4iv(location, 1, ints.data());
        break;
    default:
        break;
    }
}

} // namespace

void ogl_shader_program::keep_for_new_context() {
    // The old name is remembered before the deletion, as rebuild_on_new_context needs it for its
    // map entry. It also marks that there is a program to rebuild.
    lost_name = name;
    kept_uniforms.clear();
    if (!name) {
        return;
    }
    GLint count = 0;
    glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++) {
        char buffer[256] = {};
        GLsizei length = 0;
        GLint array_size = 0;
        GLenum type = 0;
        glGetActiveUniform(name, static_cast<GLuint>(i), sizeof(buffer), &length, &array_size, &type, buffer);
        const uniform_shape shape = shape_of(type);
        if (shape.components == 0) {
            continue;
        }
        std::string base(buffer, static_cast<std::size_t>(std::max(length, 0)));
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) {
            base.resize(base.size() - 3);
        }
        // Reading a uniform returns a single element, so arrays are saved one by one: "weights[0]"
        // with size 3 becomes weights[0], weights[1] and weights[2]. A uniform of size 1 is saved
        // under its bare name.
        for (GLint element = 0; element < std::max(array_size, 1); element++) {
            kept_uniform u;
            u.name = array_size > 1 ? base + "[" + std::to_string(element) + "]" : base;
            u.type = type;
            const GLint location = glGetUniformLocation(name, u.name.c_str());
            if (location < 0) {
                // A member of a uniform block: the block's buffer holds it.
                continue;
            }
            if (shape.floats) {
                u.floats.resize(static_cast<std::size_t>(shape.components));
                glGetUniformfv(name, location, u.floats.data());
            } else {
                u.ints.resize(static_cast<std::size_t>(shape.components));
                glGetUniformiv(name, location, u.ints.data());
            }
            kept_uniforms.push_back(std::move(u));
        }
    }
    // The deletion comes last because the loop above still queries the program.
    glDeleteProgram(name);
    name = 0;
}

void ogl_shader_program::rebuild_on_new_context(gl_name_maps &maps) {
    if (!lost_name) {
        return;
    }
    // These modules are temporary and delete their shaders on return. GL keeps an attached shader
    // alive until the program lets go of it, so the linked program is unaffected.
    ogl_shader_module vertex;
    ogl_shader_module fragment;
    const bool compiled = vertex.compile(nullptr, vertex_source.data(), vertex_source.size(), shader_stage_vertex, nullptr) &&
                          fragment.compile(nullptr, fragment_source.data(), fragment_source.size(), shader_stage_fragment,
                              nullptr);
    if (!compiled || !link(nullptr, &vertex, &fragment, nullptr)) {
        LOG_ERROR(driver_graphics, "A shader program could not be linked again on the new GL context");
        // A failed rebuild is not repeated, and the old name gets no map entry.
        lost_name = 0;
        return;
    }
    maps.programs[lost_name] = name;
    lost_name = 0;
    // glUniform calls act on the current program, so it is bound for the restore and unbound
    // afterwards.
    glUseProgram(name);
    for (const kept_uniform &u : kept_uniforms) {
        // Locations may differ after a new link, so values are matched by name and a uniform that
        // is no longer found is skipped.
        const GLint location = glGetUniformLocation(name, u.name.c_str());
        if (location >= 0) {
            set_uniform_value(location, u.type, u.floats, u.ints);
        }
    }
    glUseProgram(0);
    kept_uniforms.clear();
}

void input_descriptors_ogl::keep_for_new_context() {
    lost_name = vertex_array;
    if (vertex_array) {
        glDeleteVertexArrays(1, &vertex_array);
        vertex_array = 0;
    }
    for (entry &e : descriptors) {
        // A new vertex array holds no attribute state, so each entry must be specified again by
        // activate. The masks are cleared for the same reason: in a new array, attributes are
        // disabled and divisors are 0.
        e.applied = false;
    }
    enabled_locations = 0;
    divisor_locations = 0;
}

void input_descriptors_ogl::rebuild_on_new_context(gl_name_maps &maps) {
    if (!lost_name) {
        return;
    }
    glGenVertexArrays(1, &vertex_array);
    maps.vertex_arrays[lost_name] = vertex_array;
    lost_name = 0;
}

input_descriptors_ogl::~input_descriptors_ogl() {
    if (vertex_array) {
        glDeleteVertexArrays(1, &vertex_array);
    }
}

namespace {

// The bit of a location in the vertex array's masks; 0 for the locations past them, whose state
// is always sent.
std::uint64_t location_bit(std::uint32_t location) {
    // Location 5 gives 0x20. The test is needed because shifting a 64-bit value by 64 or more is
    // undefined.
    return location < 64 ? std::uint64_t{1} << location : 0;
}

// The format field also carries the normalise and per-instance flags, so a change in either makes
// the descriptors differ.
bool same_descriptor(const input_descriptor &a, const input_descriptor &b) {
    return a.location == b.location && a.offset == b.offset && a.format == b.format && a.stride == b.stride &&
           a.buffer_slot == b.buffer_slot;
}

} // namespace

// Replaces the layout with count entries from list, disabling dropped attributes at once and
// leaving new or changed ones to activate. Returns false if a buffer slot is out of range.
bool input_descriptors_ogl::modify(graphics_driver *driver, const input_descriptor *list, std::uint32_t count) {
    gl_bindings &bindings = static_cast<ogl_graphics_driver *>(driver)->gl_binding_record();
    // An attribute the new layout drops is switched off on the vertex array, which is bound for
    // that only and the previous binding put back.
    GLuint previous = gl_bindings::unknown;
    for (const entry &old : descriptors) {
        const std::uint32_t location = old.descriptor.location;
        const bool kept = std::any_of(list, list + count, [&](const input_descriptor &d) { return d.location == location; });
        const std::uint64_t bit = location_bit(location);
        // Nothing is sent for a location that stays in the layout, or that the mask shows is
        // already off. Locations from 64 up have no bit, so they are always switched off when
        // dropped.
        if (kept || !vertex_array || (bit && !(enabled_locations & bit))) {
            continue;
        }
        // previous also serves as the flag that the array is not yet bound, so several dropped
        // attributes share one bind and one restore. GL is asked for the binding only if the
        // record does not know it.
        if (previous == gl_bindings::unknown) {
            previous = bindings.vertex_array;
            if (previous == gl_bindings::unknown) {
                GLint bound = 0;
                glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
                previous = static_cast<GLuint>(bound);
            }
            bindings.bind_vertex_array(vertex_array);
        }
        glDisableVertexAttribArray(location);
        // The divisor mask is left alone: disabling an attribute does not reset its divisor, so
        // the mask still matches the vertex array if the location returns.
        enabled_locations &= ~bit;
    }
    if (previous != gl_bindings::unknown) {
        bindings.bind_vertex_array(previous);
    }
    // An attribute described as before keeps what the vertex array holds for it; the others are
    // specified at the next use.
    std::vector<entry> &updated = scratch;
    updated.clear();
    bool valid = true;
    for (std::uint32_t i = 0; i < count && valid; i++) {
        entry e{list[i], false, 0};
        for (const entry &old : descriptors) {
            if (same_descriptor(old.descriptor, list[i])) {
                // The buffer identity is carried over with the flag, since activate skips an entry
                // only when both still hold.
                e.applied = old.applied;
                e.buffer = old.buffer;
                break;
            }
        }
        updated.push_back(e);
        // The slot indexes the ten-element arrays in activate, hence 0 to 9. The loop ends at the
        // first slot outside that range.
        valid = list[i].buffer_slot >= 0 && list[i].buffer_slot <= 9;
    }
    // The swap leaves the old list in scratch, so its storage can be used again by the next call.
    descriptors.swap(updated);
    if (!vertex_array) {
        glGenVertexArrays(1, &vertex_array);
    }
    return valid;
}

// slots holds GL buffer names and identities the values used to tell whether a slot's buffer has
// changed. Returns false if a slot the layout needs is empty.
bool input_descriptors_ogl::activate(gl_bindings &bindings, const std::uint32_t (&slots)[10],
    const std::uint64_t (&identities)[10]) {
    // All slots are checked before anything is bound, so a failed call leaves the GL state
    // untouched.
    for (const entry &e : descriptors) {
        if (slots[e.descriptor.buffer_slot] == 0) {
            return false;
        }
    }
    bindings.bind_vertex_array(vertex_array);
    for (auto &e : descriptors) {
        const input_descriptor &d = e.descriptor;
        const std::uint64_t identity = identities[d.buffer_slot];
        if (e.applied && e.buffer == identity) {
            continue;
        }
        // glVertexAttribPointer captures the array buffer bound at that moment, so the bind must
        // come before it.
        bindings.bind_array_buffer(slots[d.buffer_slot]);
        const std::uint64_t bit = location_bit(d.location);
        if (!bit || !(enabled_locations & bit)) {
            glEnableVertexAttribArray(d.location);
            enabled_locations |= bit;
        }
        // Bits 0 to 3 of the format are the component count, bits 4 to 7 the data format and bit
        // 12 asks for normalising. A format of 0x1024 gives 4 components, data format 2,
        // normalised. The offset is passed as a pointer because GL reads it as a byte position in
        // the bound buffer.
        glVertexAttribPointer(d.location, static_cast<GLint>(d.format & 0xF), to_gl_data_format((d.format >> 4) & 0xF),
            (d.format >> 12) & 1 ? GL_TRUE : GL_FALSE, static_cast<GLsizei>(d.stride),
            reinterpret_cast<const void *>(static_cast<std::intptr_t>(d.offset)));
        // Bit 13 makes the attribute advance once per instance instead of once per vertex. The
        // divisor is sent only when it differs from the mask, or when the location has no bit to
        // compare.
        const bool per_instance = (d.format >> 13) & 1;
        if (!bit || per_instance != ((divisor_locations & bit) != 0)) {
            glVertexAttribDivisor(d.location, per_instance ? 1 : 0);
            divisor_locations = per_instance ? divisor_locations | bit : divisor_locations & ~bit;
        }
        e.applied = true;
        e.buffer = identity;
    }
    return true;
}

} // namespace ulmaro::drivers
