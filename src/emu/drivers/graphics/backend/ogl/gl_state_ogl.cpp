/*
 * Copies the state of a GL context into a gl_context_state and sets it again from such a copy.
 * read_gl_state queries the current context and apply_gl_state issues the matching calls; both
 * walk the same constant tables, so a slot number means the same thing in either direction. When
 * GL objects have been made again under other names, rename must run on the copy before it is
 * applied. initial builds a copy without querying GL, and read_texture_units extends an existing
 * copy to more texture units.
 */
#include "drivers/graphics/backend/ogl/gl_state_ogl.h"

namespace ulmaro::drivers {

namespace {

// Entry i belongs to switches[i], in the read, the apply and initial, so reordering this table
// changes the meaning of copies indexed by it elsewhere. switch_count must grow with it: a larger
// count with no new entry would leave a zero at the end, which glIsEnabled rejects.
constexpr std::array<GLenum, gl_context_state::switch_count> caps = {GL_DEPTH_TEST, GL_STENCIL_TEST,
    GL_SCISSOR_TEST, GL_BLEND, GL_CULL_FACE, GL_LINE_SMOOTH, GL_MULTISAMPLE, GL_POLYGON_OFFSET_FILL,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE, GL_SAMPLE_COVERAGE, GL_DITHER, GL_PROGRAM_POINT_SIZE};

// Entry i belongs to pixel_store[i]. Both the unpack and the pack parameters are here, since
// uploads and read-backs are governed by separate sets.
constexpr std::array<GLenum, gl_context_state::pixel_store_count> pixel_stores = {GL_UNPACK_ROW_LENGTH,
    GL_UNPACK_ALIGNMENT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES,
    GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};

// The two texture tables run in parallel: slot t of a unit is queried with the binding query t and
// bound to target t. The 1D target must stay at index 0, because the GLES loops leave it out by
// starting at 1.
constexpr GLenum texture_targets[gl_context_state::texture_target_count] = {
    GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};
constexpr GLenum texture_binding_queries[gl_context_state::texture_target_count] = {
    GL_TEXTURE_BINDING_1D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_3D, GL_TEXTURE_BINDING_CUBE_MAP};

// What GLES lacks: the 1D target, and the switches of smooth lines, multisampling on and off,
// alpha-to-one and program point size.
bool gles_lacks_cap(GLenum cap) {
    return cap == GL_LINE_SMOOTH || cap == GL_MULTISAMPLE || cap == GL_SAMPLE_ALPHA_TO_ONE ||
           cap == GL_PROGRAM_POINT_SIZE;
}

// Translates one saved name through a map from old names to new. Zero stays zero, as it means
// nothing bound. A name absent from the map also becomes 0, so no stale name is bound later: with
// the map {5 to 9}, 5 gives 9 and 7 gives 0.
GLint renamed(const std::unordered_map<GLuint, GLuint> &map, GLint name) {
    if (name == 0) {
        return 0;
    }
    const auto found = map.find(static_cast<GLuint>(name));
    return found == map.end() ? 0 : static_cast<GLint>(found->second);
}

} // namespace

// Gives other code the table itself, so that it can find which slot of switches holds a given
// capability.
const std::array<GLenum, gl_context_state::switch_count> &switch_caps() {
    return caps;
}

const std::array<GLenum, gl_context_state::pixel_store_count> &pixel_store_names() {
    return pixel_stores;
}

// Fills in the values a new GL context starts with where they depend on the surface size or on the
// tables. Viewport and scissor box both cover width by height, and each texture unit starts with
// nothing bound.
gl_context_state gl_context_state::initial(GLint width, GLint height, std::size_t texture_units) {
    gl_context_state s;
    s.texture_units.assign(texture_units, {});
    s.viewport[2] = s.scissor_box[2] = width;
    s.viewport[3] = s.scissor_box[3] = height;
    for (std::size_t i = 0; i < caps.size(); i++) {
        // Dithering and multisampling are the two capabilities here that GL enables by default.
        s.switches[i] = caps[i] == GL_DITHER || caps[i] == GL_MULTISAMPLE ? GL_TRUE : GL_FALSE;
    }
    for (std::size_t i = 0; i < pixel_stores.size(); i++) {
        // GL's default row alignment is 4 bytes; the row lengths, image height and skips default
        // to 0.
        s.pixel_store[i] = pixel_stores[i] == GL_UNPACK_ALIGNMENT || pixel_stores[i] == GL_PACK_ALIGNMENT ? 4 : 0;
    }
    return s;
}

// Changes the copy in place and makes no GL call. active_texture is left alone because it names a
// unit, not an object.
void gl_context_state::rename(const gl_name_maps &maps) {
    program = renamed(maps.programs, program);
    vertex_array = renamed(maps.vertex_arrays, vertex_array);
    // Buffer names share one namespace whatever target they are bound to, so one map serves all
    // six bindings.
    for (GLint *b : {&array_buffer, &element_buffer, &copy_read_buffer, &copy_write_buffer, &pixel_pack_buffer,
             &pixel_unpack_buffer}) {
        *b = renamed(maps.buffers, *b);
    }
    draw_framebuffer = renamed(maps.framebuffers, draw_framebuffer);
    read_framebuffer = renamed(maps.framebuffers, read_framebuffer);
    renderbuffer = renamed(maps.renderbuffers, renderbuffer);
    for (auto &unit : texture_units) {
        for (GLint &name : unit) {
            name = renamed(maps.textures, name);
        }
    }
}

// The context to be read must be current on the calling thread.
gl_context_state read_gl_state(bool gles, std::size_t texture_units) {
    gl_context_state s;
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.element_buffer);
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &s.copy_read_buffer);
    glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &s.copy_write_buffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.pixel_pack_buffer);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.pixel_unpack_buffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_framebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_framebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &s.renderbuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    read_texture_units(s, texture_units, gles);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    for (std::size_t i = 0; i < caps.size(); i++) {
        // Asking GLES about a capability it does not know would raise GL_INVALID_ENUM, so the slot
        // keeps the value it had in the fresh struct.
        if (!(gles && gles_lacks_cap(caps[i]))) {
            s.switches[i] = glIsEnabled(caps[i]);
        }
    }
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend_src_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blend_dst_rgb);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_dst_alpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blend_equation_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blend_equation_alpha);
    glGetFloatv(GL_BLEND_COLOR, s.blend_colour);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    glGetFloatv(GL_DEPTH_RANGE, s.depth_range);
    // The column order must match the fields array in the loop below. Row 1, column 1, for
    // example, puts GL_STENCIL_BACK_REF into stencil[1].reference.
    const GLenum stencil_queries[2][7] = {
        {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_WRITEMASK, GL_STENCIL_FAIL,
            GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS},
        {GL_STENCIL_BACK_FUNC, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_WRITEMASK,
            GL_STENCIL_BACK_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS}};
    for (int face = 0; face < 2; face++) {
        gl_context_state::stencil_face_state &f = s.stencil[face];
        GLint *fields[7] = {&f.function, &f.reference, &f.value_mask, &f.write_mask, &f.fail, &f.depth_fail, &f.pass};
        for (int i = 0; i < 7; i++) {
            glGetIntegerv(stencil_queries[face][i], fields[i]);
        }
    }
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cull_face_mode);
    glGetIntegerv(GL_FRONT_FACE, &s.front_face);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.polygon_offset_factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.polygon_offset_units);
    glGetFloatv(GL_LINE_WIDTH, &s.line_width);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear_colour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clear_depth);
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s.clear_stencil);
    for (std::size_t i = 0; i < pixel_stores.size(); i++) {
        glGetIntegerv(pixel_stores[i], &s.pixel_store[i]);
    }
    return s;
}

// Reads only the units the copy does not hold yet. With 16 held and 32 asked for, units 16 to 31
// are queried; with 8 asked for, it returns without touching GL, and the copy never shrinks.
void read_texture_units(gl_context_state &s, std::size_t texture_units, bool gles) {
    const std::size_t from = s.texture_units.size();
    if (texture_units <= from) {
        return;
    }
    // Texture bindings can only be queried for the active unit, so the loop moves it and the
    // caller's choice is put back at the end.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    s.texture_units.resize(texture_units);
    for (std::size_t unit = from; unit < texture_units; unit++) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        for (std::size_t t = gles ? 1 : 0; t < gl_context_state::texture_target_count; t++) {
            glGetIntegerv(texture_binding_queries[t], &s.texture_units[unit][t]);
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
}

// Expects names that are valid in the current context. Texture units beyond those in the copy keep
// their bindings.
void apply_gl_state(const gl_context_state &s, bool gles, gl_bindings &bindings) {
    glUseProgram(static_cast<GLuint>(s.program));
    // The element buffer belongs to the vertex array: bound after it.
    glBindVertexArray(static_cast<GLuint>(s.vertex_array));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(s.element_buffer));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.array_buffer));
    glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(s.copy_read_buffer));
    glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(s.copy_write_buffer));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(s.pixel_pack_buffer));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s.pixel_unpack_buffer));
    // Draw and read framebuffers are bound separately, because binding to GL_FRAMEBUFFER would set
    // both to the same one.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_framebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_framebuffer));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(s.renderbuffer));
    for (std::size_t unit = 0; unit < s.texture_units.size(); unit++) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        for (std::size_t t = gles ? 1 : 0; t < gl_context_state::texture_target_count; t++) {
            glBindTexture(texture_targets[t], static_cast<GLuint>(s.texture_units[unit][t]));
        }
    }
    // Must follow the loop, which leaves the last unit active.
    glActiveTexture(static_cast<GLenum>(s.active_texture));
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor_box[0], s.scissor_box[1], s.scissor_box[2], s.scissor_box[3]);
    for (std::size_t i = 0; i < caps.size(); i++) {
        if (gles && gles_lacks_cap(caps[i])) {
            continue;
        }
        if (s.switches[i]) {
            glEnable(caps[i]);
        } else {
            glDisable(caps[i]);
        }
    }
    // The call takes both RGB factors first and then both alpha factors.
    glBlendFuncSeparate(static_cast<GLenum>(s.blend_src_rgb), static_cast<GLenum>(s.blend_dst_rgb),
        static_cast<GLenum>(s.blend_src_alpha), static_cast<GLenum>(s.blend_dst_alpha));
    glBlendEquationSeparate(static_cast<GLenum>(s.blend_equation_rgb), static_cast<GLenum>(s.blend_equation_alpha));
    glBlendColor(s.blend_colour[0], s.blend_colour[1], s.blend_colour[2], s.blend_colour[3]);
    glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    glDepthMask(s.depth_mask);
    glDepthFunc(static_cast<GLenum>(s.depth_func));
    // GLES has only the float variant. On desktop GL the double one is used if the loader found
    // it, otherwise the float one.
    if (gles || !glad_glDepthRange) {
        glDepthRangef(s.depth_range[0], s.depth_range[1]);
    } else {
        glDepthRange(s.depth_range[0], s.depth_range[1]);
    }
    // Same order as the rows read by read_gl_state: index 0 is front, 1 is back.
    const GLenum faces[2] = {GL_FRONT, GL_BACK};
    for (int face = 0; face < 2; face++) {
        const gl_context_state::stencil_face_state &f = s.stencil[face];
        // The mask is stored signed; the cast restores its bits, so -1 becomes 0xFFFFFFFF.
        glStencilFuncSeparate(faces[face], static_cast<GLenum>(f.function), f.reference,
            static_cast<GLuint>(f.value_mask));
        glStencilMaskSeparate(faces[face], static_cast<GLuint>(f.write_mask));
        glStencilOpSeparate(faces[face], static_cast<GLenum>(f.fail), static_cast<GLenum>(f.depth_fail),
            static_cast<GLenum>(f.pass));
    }
    glCullFace(static_cast<GLenum>(s.cull_face_mode));
    glFrontFace(static_cast<GLenum>(s.front_face));
    glPolygonOffset(s.polygon_offset_factor, s.polygon_offset_units);
    glLineWidth(s.line_width);
    glClearColor(s.clear_colour[0], s.clear_colour[1], s.clear_colour[2], s.clear_colour[3]);
    if (gles || !glad_glClearDepth) {
        glClearDepthf(s.clear_depth);
    } else {
        glClearDepth(s.clear_depth);
    }
    glClearStencil(s.clear_stencil);
    for (std::size_t i = 0; i < pixel_stores.size(); i++) {
        glPixelStorei(pixel_stores[i], s.pixel_store[i]);
    }
    // Brings the caller's record of bindings in line with what was just bound. Without this, code
    // relying on that record would go by the bindings from before the call.
    bindings.program = static_cast<GLuint>(s.program);
    bindings.vertex_array = static_cast<GLuint>(s.vertex_array);
    bindings.array_buffer = static_cast<GLuint>(s.array_buffer);
}

} // namespace ulmaro::drivers
