// The emulated side of the comparison: the scene's state condensed into the context's words as
// the OpenGL ES 1.1 state setters store them, the generated pair compiled on an OpenGL ES 3
// context, its uniforms set by the shared interface table, and the quad drawn into a
// framebuffer of the scene's size.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "dispatch/libraries/gles1/gles1_shader_interface.h"
#include "drivers/graphics/backend/ogl/gl.h"
#include "es1_scene.h"
#include "support/gl_objects.h"
#include "support/headless_gl.h"

#include <stdexcept>

namespace ulmaro::test {
namespace {

using namespace dispatch;

// Turns a scene into flag words, generates a vertex and fragment shader from those words, draws
// four vertices with them and returns the pixels as RGBA bytes. The small mapping functions
// translate API enums into generator codes, tex_env_word_of packs them per texture unit, and
// words_of gathers the rest. The same words then drive both the generator calls and set_uniforms,
// so the uniforms uploaded match the ones the pair was generated for. Textures and vertex arrays
// follow once the program is in use. The context lives in a function static and is shared by
// successive draws, so GL objects made for one draw are deleted at its end.
unsigned source_code(unsigned source) {
    switch (source) {
    case GL_TEXTURE0:
    case GL_TEXTURE1:
    case GL_TEXTURE2:
        return source_texture0 + (source - GL_TEXTURE0);
    case 0x8576: // GL_CONSTANT
        return source_constant;
    case 0x8577: // GL_PRIMARY_COLOR
        return source_primary_color;
    case 0x8578: // GL_PREVIOUS
        return source_previous;
    default: // GL_TEXTURE
        return source_texture;
    }
}

// Serves both the RGB and the alpha combiner. Values without a case, not just GL_DOT3_RGBA, end in
// the default, so a new combine function needs its own case or it is silently drawn as a dot
// product.
unsigned combine_code(unsigned function) {
    switch (function) {
    case GL_REPLACE:
        return combine_replace;
    case 0x2100: // GL_MODULATE
        return combine_modulate;
    case 0x0104: // GL_ADD
        return combine_add;
    case 0x8574: // GL_ADD_SIGNED
        return combine_add_signed;
    case 0x8575: // GL_INTERPOLATE
        return combine_interpolate;
    case 0x84E7: // GL_SUBTRACT
        return combine_subtract;
    case 0x86AE: // GL_DOT3_RGB
        return combine_dot3_rgb;
    default: // GL_DOT3_RGBA
        return combine_dot3_rgba;
    }
}

// An unlisted mode falls back to modulate, which is also the initial environment mode in OpenGL ES
// 1.1.
unsigned mode_code(unsigned mode) {
    switch (mode) {
    case 0x0104:
        return env_add;
    case 0x2101: // GL_DECAL
        return env_decal;
    case 0x0BE2: // GL_BLEND
        return env_blend;
    case GL_REPLACE:
        return env_replace;
    case 0x8570: // GL_COMBINE
        return env_combine;
    default:
        return env_modulate;
    }
}

// Packs one unit's environment into 64 bits. The mode sits unshifted in the lowest bits and each
// other value is ORed in at its field's shift, so each value must fit its field or it corrupts the
// neighbours.
std::uint64_t tex_env_word_of(const scene_unit &unit) {
    std::uint64_t word = mode_code(unit.env_mode);
    for (int i = 0; i < 3; i++) {
        word |= static_cast<std::uint64_t>(source_code(unit.src_rgb[i])) << tex_env_field::src_rgb_shift(i);
        word |= static_cast<std::uint64_t>(source_code(unit.src_alpha[i])) << tex_env_field::src_alpha_shift(i);
        // The four operand enums are consecutive from GL_SRC_COLOR (0x0300), so subtracting it
        // gives 0 to 3: GL_ONE_MINUS_SRC_ALPHA, 0x0303, becomes 3. An operand below GL_SRC_COLOR
        // would wrap and spill over the higher fields.
        word |= static_cast<std::uint64_t>(unit.operand_rgb[i] - GL_SRC_COLOR) << tex_env_field::operand_rgb_shift(i);
        word |= static_cast<std::uint64_t>(unit.operand_alpha[i] - GL_SRC_COLOR) << tex_env_field::operand_alpha_shift(i);
    }
    word |= static_cast<std::uint64_t>(combine_code(unit.combine_rgb)) << tex_env_field::combine_rgb_shift;
    word |= static_cast<std::uint64_t>(combine_code(unit.combine_alpha)) << tex_env_field::combine_alpha_shift;
    return word;
}

// Everything the generators need to know about a scene. A texture unit that is off keeps zero bits
// in texture_mask and a zero tex_env word.
struct scene_words {
    std::uint64_t vertex_flags = 0;
    std::uint64_t fragment_flags = 0;
    std::int32_t texture_mask = 0;
    std::array<std::uint64_t, 3> tex_env{};
};

// Builds the words from scratch for each scene. The set helper can only turn bits on, so a field
// that may already hold a value has to be masked out before a new one is ORed in.
scene_words words_of(const es1_scene &scene) {
    scene_words w;
    const auto set = [](std::uint64_t &word, int bit, bool on) { word |= static_cast<std::uint64_t>(on) << bit; };
    set(w.vertex_flags, vertex_flag::vertex_array, true);
    set(w.vertex_flags, vertex_flag::color_array, scene.color_array);
    set(w.vertex_flags, vertex_flag::normal_array, scene.normal_array);
    set(w.vertex_flags, vertex_flag::normalize, scene.normalize);
    set(w.vertex_flags, vertex_flag::matrix_palette, scene.palette);
    // The field holds 1, not 2, for a palette scene, while set_uniforms uploads two matrices and
    // the draw supplies two weights.
    w.vertex_flags |= static_cast<std::uint64_t>(scene.palette ? 1 : 0) << vertex_flag::matrix_count_shift;
    set(w.vertex_flags, vertex_flag::lighting, scene.lighting);
    for (int j = 0; j < gles1_lights; j++) {
        set(w.vertex_flags, vertex_flag::light(j), scene.lights[j].enabled);
    }
    set(w.vertex_flags, vertex_flag::two_side, scene.two_side);
    set(w.vertex_flags, vertex_flag::color_material, scene.color_material);
    set(w.vertex_flags, vertex_flag::points, scene.points);

    // The eight comparison enums run from GL_NEVER (0x0200) to GL_ALWAYS (0x0207), so the
    // difference is 0 to 7 and fills exactly the three bits masked below. GL_GREATER, 0x0204,
    // gives 4.
    const std::uint64_t func = scene.alpha_func - 0x0200;
    // The initial flags may carry a comparison of their own. Without the mask, the OR on the next
    // line would mix the two functions into a third.
    w.fragment_flags = initial_fragment_flags & ~(7ull << fragment_flag::alpha_func_shift);
    w.fragment_flags |= func << fragment_flag::alpha_func_shift;
    set(w.fragment_flags, fragment_flag::alpha_test, scene.alpha_test);
    set(w.fragment_flags, fragment_flag::fog, scene.fog);
    // 0x2601 is GL_LINEAR and 0x0801 is GL_EXP2; anything else counts as GL_EXP.
    const std::uint64_t fog = scene.fog_mode == 0x2601 ? fog_linear : scene.fog_mode == 0x0801 ? fog_exp2 : fog_exp;
    w.fragment_flags = (w.fragment_flags & ~(3ull << fragment_flag::fog_mode_shift)) |
                       fog << fragment_flag::fog_mode_shift;
    for (int k = 0; k < gles1_clip_planes; k++) {
        set(w.fragment_flags, fragment_flag::clip_plane(k), scene.clip_enabled[k]);
    }
    // What the draw preparation adds for one draw.
    const bool sprites = scene.points && scene.point_sprite;
    set(w.fragment_flags, fragment_flag::point_sprite, sprites);
    // GL_COPY writes the source colour unchanged, the same result as having no logic op, so that
    // case needs neither the flag nor the destination texture.
    if (scene.logic_op && scene.logic_op_mode != GL_COPY) {
        set(w.fragment_flags, fragment_flag::logic_op, true);
        // The sixteen logic ops are consecutive from GL_CLEAR (0x1500), which makes the code 0 to
        // 15. GL_XOR, 0x1506, is stored as 6.
        w.fragment_flags |= static_cast<std::uint64_t>(scene.logic_op_mode - GL_CLEAR) << fragment_flag::logic_op_shift;
    }
    for (int u = 0; u < gles1_texture_units; u++) {
        const scene_unit &unit = scene.units[u];
        // Skipping here leaves the unit's array flag, replace flag, mask bits and environment word
        // at zero, so leftover settings on a disabled unit cannot change the generated text.
        if (!unit.enabled) {
            continue;
        }
        set(w.vertex_flags, vertex_flag::texcoord_array(u), unit.coordinate_array);
        set(w.fragment_flags, fragment_flag::coord_replace(u), sprites && unit.coord_replace);
        // Luminance shares the RGB code because both sample with an alpha of 1. GL_LUMINANCE_ALPHA
        // takes the last branch, since it carries an alpha of its own.
        const unsigned code = unit.format == GL_RGB || unit.format == GL_LUMINANCE ? texture_format_rgb
                              : unit.format == GL_ALPHA                             ? texture_format_alpha
                                                                                    : texture_format_rgba;
        // Each unit owns two bits: unit 0 uses bits 0 and 1, unit 2 uses bits 4 and 5.
        w.texture_mask |= static_cast<std::int32_t>(code << (2 * u));
        w.tex_env[u] = tex_env_word_of(unit);
    }
    // The program cache clears the fields of stages that are off.
    if (!scene.alpha_test) {
        // Runs after the function was stored above, so a scene with GL_GREATER but the test off
        // ends with 0 in this field, not 4. Two scenes that differ only in an unused comparison
        // thus get the same words.
        w.fragment_flags &= ~(7ull << fragment_flag::alpha_func_shift);
    }
    if (!scene.fog) {
        w.fragment_flags &= ~(3ull << fragment_flag::fog_mode_shift);
    }
    return w;
}

// Owns the OpenGL ES 3 context and loads the entry points through EGL once it has been created. If
// loading fails, the constructor throws, the context member is destroyed again, and a function
// static of this type is constructed anew on the next call.
struct es3_host {
    es3_host()
        : gl(headless_gl::api::gles3, vec2(scene_size, scene_size)) {
        if (!drivers::load_gl_entry_points(
                2, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
                nullptr)) {
            throw std::runtime_error("no OpenGL ES 3 entry points");
        }
    }
    headless_gl gl;
};

// Uploads tightly packed floats and ties them to one attribute. The pointer call records the
// buffer in the bound vertex array object, so that object must be bound first. The size is in
// bytes, and the caller owns the returned name.
GLuint array_buffer(const void *data, std::size_t size, GLuint location, GLint components) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(location);
    return buffer;
}

// Creates a square texture on whichever unit is active and leaves it bound there, so the caller
// has to select the unit first and delete the texture later.
GLuint texture_of(const std::vector<std::uint8_t> &rgba, unsigned format, int size) {
    const std::vector<std::uint8_t> texels = texels_in_format(rgba, format);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), size, size, 0, format, GL_UNSIGNED_BYTE, texels.data());
    // The default minification filter expects mipmaps. With just level 0 uploaded the texture
    // would be incomplete and would not return its texels. The native side uses the same nearest
    // filtering and clamping.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Uploads every uniform the table says the pair declares, as the program cache's upload will.
void set_uniforms(GLuint program, const es1_scene &scene, const scene_words &w) {
    const auto location = [program](const char *name) { return glGetUniformLocation(program, name); };
    for (int id = 0; id < gles1_uniform_count; id++) {
        const gles1_uniform &uniform = gles1_uniforms[static_cast<std::size_t>(id)];
        if (!gles1_uniform_declared(uniform, w.vertex_flags, w.fragment_flags, w.texture_mask)) {
            continue;
        }
        // If the linker dropped a declared uniform as unused, this is -1, and the glUniform calls
        // ignore that location without an error.
        const GLint at = location(uniform.name);
        // Relies on the per-unit ids forming consecutive groups of three from uniform_texcoord0
        // on. An id five past it gives 5 % 3 = 2, the third unit. Reordering the table so that a
        // group starts off a multiple of three would send values to the wrong unit.
        const int unit = id >= uniform_texcoord0 && id < uniform_clip_plane0 ? (id - uniform_texcoord0) % 3 : 0;
        switch (id) {
        case uniform_logic_op_destination:
            // Must agree with the unit the cleared copy is bound to in draw_emulated_es1; units 0
            // to 2 belong to the scene.
            glUniform1i(at, 3);
            break;
        case uniform_logic_op_mask:
            glUniform4f(at, 255, 255, 255, 255);
            break;
        case uniform_view_model_matrix:
            glUniformMatrix4fv(at, 1, GL_FALSE, scene.model_view.data());
            break;
        case uniform_projection_matrix:
            glUniformMatrix4fv(at, 1, GL_FALSE, scene.projection.data());
            break;
        case uniform_position_scale:
            glUniform4f(at, 1, 1, 1, 1);
            break;
        case uniform_color:
            glUniform4fv(at, 1, scene.current_color.data());
            break;
        case uniform_normal:
            glUniform3fv(at, 1, scene.current_normal.data());
            break;
        case uniform_point_size:
            glUniform1f(at, scene.point_size);
            break;
        case uniform_point_scale:
        case uniform_point_size_factor:
        case uniform_weight_scale:
            glUniform1f(at, 1);
            break;
        case uniform_point_attenuation:
            // Constant 1 with no linear or quadratic part is the OpenGL ES 1.1 default, which the
            // native side leaves in place, so distance does not change the point size.
            glUniform3f(at, 1, 0, 0);
            break;
        case uniform_point_range:
            glUniform2f(at, 0, 255);
            break;
        case uniform_palette_matrices:
            // Uploads both matrices in one call from the address of the first, which needs them to
            // lie back to back as 32 floats.
            glUniformMatrix4fv(at, 2, GL_FALSE, scene.palette_matrices[0].data());
            break;
        case uniform_texcoord0:
        case uniform_texcoord0 + 1:
        case uniform_texcoord0 + 2:
            glUniform4fv(at, 1, scene.units[unit].current_coordinate.data());
            break;
        case uniform_texture0:
        case uniform_texture0 + 1:
        case uniform_texture0 + 2:
            glUniform1i(at, unit);
            break;
        case uniform_texture_env_color0:
        case uniform_texture_env_color0 + 1:
        case uniform_texture_env_color0 + 2:
            glUniform4fv(at, 1, scene.units[unit].env_color.data());
            break;
        case uniform_texture_matrix0:
        case uniform_texture_matrix0 + 1:
        case uniform_texture_matrix0 + 2:
            glUniformMatrix4fv(at, 1, GL_FALSE, scene.units[unit].matrix.data());
            break;
        case uniform_material_ambient:
            glUniform4fv(at, 1, scene.material_ambient.data());
            break;
        case uniform_material_diffuse:
            glUniform4fv(at, 1, scene.material_diffuse.data());
            break;
        case uniform_material_specular:
            glUniform4fv(at, 1, scene.material_specular.data());
            break;
        case uniform_material_emission:
            glUniform4fv(at, 1, scene.material_emission.data());
            break;
        case uniform_material_shininess:
            glUniform1f(at, scene.material_shininess);
            break;
        case uniform_global_ambient:
            glUniform4fv(at, 1, scene.light_model_ambient.data());
            break;
        case uniform_alpha_test_ref:
            glUniform1f(at, scene.alpha_ref);
            break;
        case uniform_fog_color:
            glUniform4fv(at, 1, scene.fog_color.data());
            break;
        case uniform_fog_density:
            glUniform1f(at, scene.fog_density);
            break;
        case uniform_fog_start:
            glUniform1f(at, scene.fog_start);
            break;
        case uniform_fog_end:
            glUniform1f(at, scene.fog_end);
            break;
        default: // the clip planes
            // Reached by each id without a case above. A uniform added to the table needs its own
            // case, because an id below uniform_clip_plane0 would wrap to a huge index here.
            glUniform4fv(at, 1, scene.clip_planes[static_cast<std::size_t>(id - uniform_clip_plane0)].data());
            break;
        }
    }
    // Light uniforms are looked up by generated names instead of the table. The member numbers 0
    // to 7 below must keep the order gles1_light_uniform_name uses.
    for (int j = 0; j < gles1_lights; j++) {
        if (!gles1_light_declared(j, w.vertex_flags)) {
            continue;
        }
        const scene_light &light = scene.lights[j];
        // The direction is uploaded reversed, while the native side passes it as it is: (0, 0, -1)
        // in the scene becomes (0, 0, 1) here.
        const std::array<float, 3> spot = {-light.spot_direction[0], -light.spot_direction[1], -light.spot_direction[2]};
        const auto member = [&](int m) { return location(gles1_light_uniform_name(j, m).c_str()); };
        // The position goes in untransformed because scene lights are already in eye space.
        glUniform4fv(member(0), 1, light.position.data());
        glUniform4fv(member(1), 1, light.ambient.data());
        glUniform4fv(member(2), 1, light.diffuse.data());
        glUniform4fv(member(3), 1, light.specular.data());
        glUniform3fv(member(4), 1, spot.data());
        glUniform1f(member(5), light.spot_cutoff);
        glUniform1f(member(6), light.spot_exponent);
        glUniform3fv(member(7), 1, light.attenuation.data());
    }
}

} // namespace

// Both text pointers may be null. Otherwise they receive the generated sources before the build is
// tried, so a caller still has them when this throws.
picture draw_emulated_es1(const es1_scene &scene, std::string *vertex_text, std::string *fragment_text) {
    static es3_host host;
    // The native side makes its own context current, so this has to be repeated on each call, not
    // just when the host is first built.
    host.gl.make_current();
    const scene_words w = words_of(scene);
    const std::string vertex = generate_es1_vertex_shader(w.vertex_flags, w.texture_mask, true);
    const std::string fragment = generate_es1_fragment_shader(w.fragment_flags, w.texture_mask, w.tex_env, true);
    if (vertex_text) {
        *vertex_text = vertex;
    }
    if (fragment_text) {
        *fragment_text = fragment;
    }

    render_target target(scene_size, scene_size);
    glDisable(GL_DITHER);
    glClearColor(scene.clear_color[0], scene.clear_color[1], scene.clear_color[2], scene.clear_color[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    std::string log;
    const GLuint program = link_program(vertex, fragment, &log);
    // Thrown before any texture, buffer or vertex array has been created, and the message carries
    // the log and both sources.
    if (!program) {
        throw std::runtime_error("the generated pair does not build: " + log + "\n" + vertex + "\n" + fragment);
    }
    // The glUniform calls write to the program in use, so this must come before set_uniforms.
    glUseProgram(program);
    set_uniforms(program, scene, w);

    // The destination of the logic op: a copy of the cleared target on unit 3.
    std::vector<GLuint> textures;
    std::vector<std::uint8_t> cleared;
    for (int i = 0; i < scene_size * scene_size; i++) {
        for (const float c : scene.clear_color) {
            // Adding 0.5 rounds to the nearest byte: 0.5 * 255 + 0.5 = 128. The components must
            // lie within 0 to 1, since a larger value would not fit the byte. All texels are
            // equal, so row order does not matter.
            cleared.push_back(static_cast<std::uint8_t>(c * 255 + 0.5f));
        }
    }
    glActiveTexture(GL_TEXTURE3);
    textures.push_back(texture_of(cleared, GL_RGBA, scene_size));
    for (int u = 0; u < 3; u++) {
        if (scene.units[u].enabled) {
            glActiveTexture(GL_TEXTURE0 + u);
            // Every enabled unit gets the same 4 by 4 source image, converted to that unit's own
            // format.
            textures.push_back(texture_of(scene.texture_rgba, scene.units[u].format, 4));
        }
    }

    const scene_vertices v = vertices_of(scene);
    // A fresh vertex array object starts with all arrays disabled, so an array used by an earlier
    // scene cannot leak into this draw.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    std::vector<GLuint> buffers;
    // sizeof yields the byte count only while the vertex members are fixed-size arrays; with a
    // vector it would measure just the vector object.
    buffers.push_back(array_buffer(v.positions.data(), sizeof(v.positions), gles1_attributes::position.location, 3));
    if (scene.color_array) {
        buffers.push_back(array_buffer(v.colors.data(), sizeof(v.colors), gles1_attributes::color.location, 4));
    }
    if (scene.normal_array) {
        buffers.push_back(array_buffer(v.normals.data(), sizeof(v.normals), gles1_attributes::normal.location, 3));
    }
    for (int u = 0; u < 3; u++) {
        if (scene.units[u].enabled && scene.units[u].coordinate_array) {
            buffers.push_back(
                array_buffer(v.texcoords.data(), sizeof(v.texcoords), gles1_attributes::texcoord[u].location, 2));
        }
    }
    // These arrays stay disabled, so the constant values apply to all four vertices: matrices 0
    // and 1 with one pair of weights. The native side can therefore blend the matrices once for
    // the whole draw.
    if (scene.palette) {
        glVertexAttrib4f(gles1_attributes::matrix_indices.location, 0, 1, 0, 0);
        glVertexAttrib4f(gles1_attributes::weights.location, scene.palette_weights[0], scene.palette_weights[1], 0, 0);
    }
    glDrawArrays(scene.points ? GL_POINTS : GL_TRIANGLE_STRIP, 0, 4);

    picture pixels(static_cast<std::size_t>(scene_size) * scene_size * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Has to happen while the target is still alive. The native side reads the same format and
    // size, so the two pictures line up byte for byte.
    glReadPixels(0, 0, scene_size, scene_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteProgram(program);
    return pixels;
}

} // namespace ulmaro::test
