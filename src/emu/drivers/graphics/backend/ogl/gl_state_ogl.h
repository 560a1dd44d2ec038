#pragma once

// The GL context state the driver changes, as one record that can be read from the current
// context and applied to it. The driver shares the host's context with the host itself: before it
// executes anything it keeps the host's state and applies its own, and before it hands the
// context back it keeps its own and applies the host's again, so neither sees the other's
// bindings, switches or pixel-store settings.

#include "drivers/graphics/backend/ogl/gl.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ulmaro::drivers {

// Old GL object names to the names that stand for the same objects on a new context.
struct gl_name_maps {
    std::unordered_map<GLuint, GLuint> textures, buffers, framebuffers, renderbuffers, programs, vertex_arrays;
};

struct gl_context_state {
    // Switches, in the order of switch_caps(); GL's initial value of each is off but dither's.
    static constexpr std::size_t switch_count = 13;
    // Binding targets kept for each texture unit: 1D, 2D, 3D and cube map.
    static constexpr std::size_t texture_target_count = 4;
    // Pixel-store parameters, in the order of pixel_store_names().
    static constexpr std::size_t pixel_store_count = 10;

    GLint program = 0, vertex_array = 0;
    GLint array_buffer = 0, element_buffer = 0, copy_read_buffer = 0, copy_write_buffer = 0;
    GLint pixel_pack_buffer = 0, pixel_unpack_buffer = 0;
    GLint draw_framebuffer = 0, read_framebuffer = 0, renderbuffer = 0;
    GLint active_texture = GL_TEXTURE0;
    // Per unit: the names bound to the four targets.
    std::vector<std::array<GLint, texture_target_count>> texture_units;
    GLint viewport[4] = {}, scissor_box[4] = {};
    std::array<GLboolean, switch_count> switches{};
    GLint blend_src_rgb = GL_ONE, blend_src_alpha = GL_ONE, blend_dst_rgb = GL_ZERO, blend_dst_alpha = GL_ZERO;
    GLint blend_equation_rgb = GL_FUNC_ADD, blend_equation_alpha = GL_FUNC_ADD;
    GLfloat blend_colour[4] = {};
    GLboolean colour_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean depth_mask = GL_TRUE;
    GLint depth_func = GL_LESS;
    GLfloat depth_range[2] = {0.0f, 1.0f};
    // Front and back faces: function, reference, value mask, write mask, and the three actions.
    struct stencil_face_state {
        GLint function = GL_ALWAYS, reference = 0, value_mask = -1, write_mask = -1;
        GLint fail = GL_KEEP, depth_fail = GL_KEEP, pass = GL_KEEP;
    } stencil[2];
    GLint cull_face_mode = GL_BACK, front_face = GL_CCW;
    GLfloat polygon_offset_factor = 0.0f, polygon_offset_units = 0.0f;
    GLfloat line_width = 1.0f;
    GLfloat clear_colour[4] = {};
    GLfloat clear_depth = 1.0f;
    GLint clear_stencil = 0;
    GLint pixel_store[pixel_store_count] = {};

    // GL's initial state of a new context whose default framebuffer is the size given; the
    // dither switch is on, the alignments are 4.
    static gl_context_state initial(GLint width, GLint height, std::size_t texture_units);
    // Replaces every name the maps know; names they do not know (objects that did not survive)
    // become 0.
    void rename(const gl_name_maps &maps);
};

// The program, vertex array and array buffer the driver last bound, so that a bind that repeats
// the context's binding is not sent again. `unknown` stands for a binding the record does not
// know (after the whole state was applied, or the object bound was deleted): the next bind is
// sent. Every bind of these three by the driver goes through here, or is followed by forget().
struct gl_bindings {
    static constexpr GLuint unknown = 0xFFFFFFFFu;
    GLuint program = unknown;
    GLuint vertex_array = unknown;
    GLuint array_buffer = unknown;

    void use_program(GLuint name) {
        if (program != name) {
            glUseProgram(name);
            program = name;
        }
    }
    // The element buffer binding belongs to the vertex array, so it is not recorded here.
    void bind_vertex_array(GLuint name) {
        if (vertex_array != name) {
            glBindVertexArray(name);
            vertex_array = name;
        }
    }
    void bind_array_buffer(GLuint name) {
        if (array_buffer != name) {
            glBindBuffer(GL_ARRAY_BUFFER, name);
            array_buffer = name;
        }
    }
    // A deleted object is unbound by GL, and its name may come back for another object.
    void forget_program(GLuint name) {
        if (program == name) {
            program = unknown;
        }
    }
    void forget_vertex_array(GLuint name) {
        if (vertex_array == name) {
            vertex_array = unknown;
        }
    }
    void forget_array_buffer(GLuint name) {
        if (array_buffer == name) {
            array_buffer = unknown;
        }
    }
    void forget() { program = vertex_array = array_buffer = unknown; }
};

// The switches, and the pixel-store parameters, in the order of the record.
const std::array<GLenum, gl_context_state::switch_count> &switch_caps();
const std::array<GLenum, gl_context_state::pixel_store_count> &pixel_store_names();

// Reads the state of the current context for the given number of texture units. A GLES context
// lacks the 1D target and a few switches; those are left as they are.
gl_context_state read_gl_state(bool gles, std::size_t texture_units);
// Reads the bindings of the units from the record's count up to the new count into it.
void read_texture_units(gl_context_state &state, std::size_t texture_units, bool gles);
// Applies the record; the bindings then hold its program, vertex array and array buffer.
void apply_gl_state(const gl_context_state &state, bool gles, gl_bindings &bindings);

} // namespace ulmaro::drivers
