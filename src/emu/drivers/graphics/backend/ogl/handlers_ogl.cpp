// The OpenGL opcodes: fixed-function state, 2-D drawing (rectangles, bitmaps with masks and
// rotation, stippled lines, clip regions), guest draws, read-back, copies into textures,
// state backup and presentation.

#include "common/log.h"
#include "drivers/graphics/backend/ogl/common_ogl.h"
#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/shader_metadata.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace ulmaro::drivers {

namespace {

// Each queued command reaches dispatch, which selects a handler by opcode; the handler decodes its
// payload and issues GL calls, and opcodes with no case here go on to the shared driver. Some
// state goes to GL at once, while the pen, the index buffer, the vertex buffer slots and the input
// descriptors are only remembered until a draw applies them. The 2-D draws use built-in programs
// loaded on first use, together with the shared projection and target size. Vertex array and array
// buffer binds go through the bindings tracker, which has to be told when GL objects are
// destroyed.
constexpr GLenum features_table[] = {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_CULL_FACE,
    GL_LINE_SMOOTH, GL_MULTISAMPLE, GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE,
    GL_SAMPLE_COVERAGE, GL_DITHER};

// Looks at the low byte only. A value past the table becomes GL_INVALID_ENUM, which is not a blend
// equation, so GL raises an error and keeps the equation it had.
GLenum blend_operation(std::uint32_t op) {
    static constexpr GLenum table[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};
    op &= 0xFF;
    return op < 3 ? table[op] : GL_INVALID_ENUM;
}

// Unlike the other lookups here, the factor is compared unmasked, so stray high bits make it
// invalid. GL then rejects the whole glBlendFuncSeparate call and the previous factors stay in
// force.
GLenum blend_factor(std::uint32_t factor) {
    static constexpr GLenum table[] = {GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA,
        GL_ONE_MINUS_CONSTANT_ALPHA};
    return factor < 15 ? table[factor] : GL_INVALID_ENUM;
}

// 1 is back and 2 is front, the same numbering handle_simple_state uses for culling. Everything
// else, zero included, applies to both faces.
GLenum stencil_face(std::uint32_t face) {
    switch (face & 0xFFFF) {
    case 1:
        return GL_BACK;
    case 2:
        return GL_FRONT;
    default:
        return GL_FRONT_AND_BACK;
    }
}

// The command's numbering differs from the order of GL's own enums, hence a table and not an added
// offset: 2 is GL_LEQUAL and 5 is GL_EQUAL. It serves stencil and depth tests alike. A value of 8
// or more yields GL_NEVER, so nothing passes the test.
GLenum compare_function(std::uint32_t function) {
    static constexpr GLenum table[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    function &= 0xFFFF;
    return function < 8 ? table[function] : GL_NEVER;
}

// An action outside the table falls back to GL_KEEP, which leaves the stencil buffer untouched.
GLenum stencil_action(std::uint32_t action) {
    static constexpr GLenum table[] = {GL_KEEP, GL_REPLACE, GL_INVERT, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_ZERO};
    action &= 0xFFFF;
    return action < 8 ? table[action] : GL_KEEP;
}

// Only the low byte selects the mode. An unknown one becomes GL_INVALID_ENUM, which GL refuses as
// a draw mode, so the draw call produces an error and no output.
GLenum primitive(std::uint32_t p) {
    static constexpr GLenum table[] = {GL_POINTS, GL_LINES, GL_LINE_LOOP, GL_LINE_STRIP, GL_TRIANGLES,
        GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    p &= 0xFF;
    return p < 7 ? table[p] : GL_INVALID_ENUM;
}

// Indexed by pen_style. Entry 0 is a placeholder that keeps the index equal to the style:
// prepare_pen refuses styles outside 1 to 5 before it looks here.
constexpr std::uint16_t pen_patterns[6] = {0, 0xFFFF, 0x6666, 0x3F3F, 0xFF18, 0x7E66};

constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A column-major 4x4 product a x b.
void multiply(const float *a, const float *b, float *out) {
    // Element (row r, column c) lives at index c * 4 + r. The result is written while a and b are
    // still being read, so out must not be the same array as either input.
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = 0;
            for (int k = 0; k < 4; k++) {
                sum += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = sum;
        }
    }
}

// Scales a clip rectangle's edges, each truncated toward zero.
rect scaled(const rect &r, float s) {
    // Scaling the edges and not the size keeps neighbours touching, because a shared edge rounds
    // the same way in both. With s = 1.5, x = 1 and width 1 gives edges 1 and 3, and the next
    // rectangle, x = 2 and width 1, gives 3 and 4: no gap and no overlap.
    const auto x0 = static_cast<std::int32_t>(static_cast<float>(r.top.x) * s);
    const auto y0 = static_cast<std::int32_t>(static_cast<float>(r.top.y) * s);
    const auto x1 = static_cast<std::int32_t>(static_cast<float>(r.top.x + r.size.x) * s);
    const auto y1 = static_cast<std::int32_t>(static_cast<float>(r.top.y + r.size.y) * s);
    return rect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

// Several opcodes may share a handler, which then reads command.opcode again to tell them apart. A
// new opcode for such a handler therefore needs a case here and a branch there.
void ogl_graphics_driver::dispatch(graphics_command &command) {
    switch (command.opcode) {
    case opcode_clip_rect:
    case opcode_clip_bitmap_rect:
        handle_clip_rect(command);
        break;
    case opcode_set_feature:
        handle_set_feature(command);
        break;
    case opcode_set_viewport:
    case opcode_set_bitmap_viewport:
        handle_set_viewport(command);
        break;
    case opcode_blend_formula:
        handle_blend_formula(command);
        break;
    case opcode_set_stencil_func:
    case opcode_set_stencil_action:
    case opcode_set_stencil_mask:
        handle_stencil(command);
        break;
    case opcode_set_depth_mask:
    case opcode_set_front_face_rule:
    case opcode_set_cull_face:
    case opcode_set_pen_width:
    case opcode_set_pen_style:
    case opcode_set_texture_for_shader:
    case opcode_set_color_mask:
    case opcode_set_depth_func:
    case opcode_set_depth_bias:
    case opcode_set_depth_range:
    case opcode_set_blend_colour:
        handle_simple_state(command);
        break;
    case opcode_clear:
        handle_clear(command);
        break;
    case opcode_draw_bitmap:
        handle_draw_bitmap(command);
        break;
    case opcode_draw_rectangle:
        handle_draw_rectangle(command);
        break;
    case opcode_draw_line:
        handle_draw_line(command);
        break;
    case opcode_draw_polygon:
        handle_draw_polygon(command);
        break;
    case opcode_clip_region:
        handle_clip_region(command);
        break;
    case opcode_set_texture_anisotropy:
        handle_set_texture_anisotropy(command);
        break;
    case opcode_set_uniform:
        handle_set_uniform(command);
        break;
    case opcode_bind_vertex_buffers:
        handle_bind_vertex_buffers(command);
        break;
    case opcode_set_index_buffer:
        handle_set_index_buffer(command);
        break;
    case opcode_bind_framebuffer:
        handle_bind_framebuffer(command);
        break;
    case opcode_draw_arrays:
        handle_draw_arrays(command);
        break;
    case opcode_draw_indexed:
        handle_draw_indexed(command);
        break;
    case opcode_display:
        handle_display(command);
        break;
    case opcode_set_line_width:
        handle_set_line_width(command);
        break;
    case opcode_bind_input_descriptors:
        handle_bind_input_descriptors(command);
        break;
    case opcode_read_pixels:
        handle_read_pixels(command);
        break;
    case opcode_backup_state:
        handle_backup_state(command);
        break;
    case opcode_restore_state:
        handle_restore_state(command);
        break;
    case opcode_copy_framebuffer_to_texture:
        handle_copy_framebuffer_to_texture(command);
        break;
    default:
        // Reached by each opcode without a case above, so adding a case here takes that opcode
        // away from the shared driver.
        shared_graphics_driver::dispatch(command);
        break;
    }
}

// Drops what this driver remembers about an object that is going away. Without it, the bindings
// tracker could take a new object that received the old GL name for one already bound and skip the
// real bind.
void ogl_graphics_driver::on_object_destroyed(graphics_object *object) {
    // The pointer is not owning, so it has to be cleared here or the next apply_vertex_layout
    // would call through a dead object.
    if (object == current_input_descriptors) {
        current_input_descriptors = nullptr;
    }
    // GL unbinds what is deleted, and may give its name to the next object made.
    switch (object->kind()) {
    case object_kind::shader_program:
        bindings.forget_program(static_cast<ogl_shader_program *>(object)->program_handle());
        break;
    case object_kind::buffer:
        bindings.forget_array_buffer(static_cast<ogl_buffer *>(object)->driver_handle());
        break;
    case object_kind::input_descriptors:
        bindings.forget_vertex_array(static_cast<input_descriptors_ogl *>(object)->vertex_array_name());
        break;
    default:
        break;
    }
}

// Swaps first, then runs the callback if one is set, and only then completes the status, so a
// caller waiting on it resumes after both.
void ogl_graphics_driver::handle_display(graphics_command &command) {
    context->swap_buffers();
    if (display_callback) {
        display_callback();
    }
    complete(command.status, 0);
}

// The sign of the height selects the vertical origin. A height of zero or more counts y down from
// the top and is flipped for GL, whose scissor origin is at the bottom left: with a target 480
// high, y = 10 and h = 100 gives a GL y of 480 - 10 - 100 = 370. A negative height means y is
// already in GL's direction and only the sign is removed.
void ogl_graphics_driver::handle_clip_rect(graphics_command &command) {
    const rect r = read_payload<payload::rect_arg>(command).rect;
    std::int32_t h = r.size.y;
    // With a bitmap as the target the meaning of the sign is reversed, so an ordinary positive
    // height uses y unflipped.
    if (command.opcode == opcode_clip_bitmap_rect && current_bitmap) {
        h = -h;
    }
    if (h >= 0) {
        glScissor(r.top.x, target_size.y - r.top.y - h, r.size.x, h);
    } else {
        glScissor(r.top.x, r.top.y, r.size.x, -h);
    }
}

void ogl_graphics_driver::handle_set_feature(graphics_command &command) {
    const auto p = read_payload<payload::set_feature>(command);
    // The first test keeps the index within the twelve table entries. On GLES, indices 5, 6 and 9
    // (line smoothing, multisampling and sample alpha to one) are dropped, as core GLES has no
    // such capabilities and glEnable would raise an error.
    if (p.feature > 11 || (is_gles_context && (p.feature == 5 || p.feature == 6 || p.feature == 9))) {
        return;
    }
    if (p.enable) {
        glEnable(features_table[p.feature]);
    } else {
        glDisable(features_table[p.feature]);
    }
}

void ogl_graphics_driver::handle_set_viewport(graphics_command &command) {
    set_viewport(read_payload<payload::rect_arg>(command).rect);
}

void ogl_graphics_driver::handle_blend_formula(graphics_command &command) {
    const auto p = read_payload<payload::blend_formula>(command);
    // Colour and alpha carry their own operation and factors, so both calls use the separate
    // forms. Equation and factors are independent GL state: if one call is rejected for an unknown
    // value, the other still takes effect.
    glBlendEquationSeparate(blend_operation(p.rgb_op), blend_operation(p.alpha_op));
    glBlendFuncSeparate(blend_factor(p.rgb_src_factor), blend_factor(p.rgb_dst_factor), blend_factor(p.alpha_src_factor),
        blend_factor(p.alpha_dst_factor));
}

// The three opcodes have different payload layouts, so the payload is read inside each branch. The
// last branch assumes the mask opcode, the only one left that dispatch sends here.
void ogl_graphics_driver::handle_stencil(graphics_command &command) {
    if (command.opcode == opcode_set_stencil_func) {
        const auto p = read_payload<payload::set_stencil_func>(command);
        glStencilFuncSeparate(stencil_face(p.face), compare_function(p.function), static_cast<GLint>(p.reference), p.mask);
    } else if (command.opcode == opcode_set_stencil_action) {
        const auto p = read_payload<payload::set_stencil_action>(command);
        // GL's argument order is stencil fail, then depth fail, then both pass, and the payload
        // fields are passed in that order.
        glStencilOpSeparate(stencil_face(p.face), stencil_action(p.on_stencil_fail), stencil_action(p.on_depth_fail),
            stencil_action(p.on_both_pass));
    } else {
        const auto p = read_payload<payload::set_stencil_mask>(command);
        glStencilMaskSeparate(stencil_face(p.face), p.mask);
    }
}

void ogl_graphics_driver::handle_simple_state(graphics_command &command) {
    // Most of these commands fit in one word, which is read up front. Those with a richer payload
    // decode the same command again in their own case.
    const std::uint64_t value = read_payload<payload::word_arg>(command).value;
    switch (command.opcode) {
    case opcode_set_depth_mask:
        glDepthMask(static_cast<GLboolean>(value & 0xFF));
        break;
    case opcode_set_front_face_rule:
        // Only 1 selects counter-clockwise; every other value means clockwise.
        glFrontFace((value & 0xFFFF) == 1 ? GL_CCW : GL_CW);
        break;
    case opcode_set_cull_face:
        // An unknown value keeps the current cull face. This sets only which face is culled;
        // whether culling happens at all is feature 4 in handle_set_feature.
        switch (value & 0xFFFF) {
        case 1:
            glCullFace(GL_BACK);
            break;
        case 2:
            glCullFace(GL_FRONT);
            break;
        case 3:
            glCullFace(GL_FRONT_AND_BACK);
            break;
        default:
            break;
        }
        break;
    case opcode_set_pen_width:
        // The pen settings make no GL call here; prepare_pen uploads them as uniforms when a line
        // or polygon is drawn. Only the low byte is kept, so the width ranges from 0 to 255.
        pen_width = static_cast<float>(value & 0xFF);
        break;
    case opcode_set_pen_style:
        pen_style = static_cast<std::uint8_t>(value & 0xFF);
        break;
    case opcode_set_texture_for_shader: {
        const auto p = read_payload<payload::set_texture_for_shader>(command);
        // glUniform1i writes to the program in use, so the shader this sampler belongs to has to
        // be bound before the command runs.
        glUniform1i(p.shader_binding, p.texture_slot);
        break;
    }
    case opcode_set_color_mask:
        // Bits 0 to 3 enable red, green, blue and alpha. A value of 5 (binary 0101) lets red and
        // blue be written and blocks green and alpha.
        glColorMask(value & 1, (value >> 1) & 1, (value >> 2) & 1, (value >> 3) & 1);
        break;
    case opcode_set_depth_func:
        glDepthFunc(compare_function(static_cast<std::uint32_t>(value)));
        break;
    case opcode_set_depth_bias: {
        const auto p = read_payload<payload::float_pairs>(command);
        float constant_factor = 0;
        float slope_factor = 0;
        unpack_floats(p.first, constant_factor, slope_factor);
        // The payload holds the constant term first, but glPolygonOffset expects the slope factor
        // first, so the two are swapped here.
        glPolygonOffset(slope_factor, constant_factor);
        break;
    }
    case opcode_set_depth_range: {
        float near_value = 0;
        float far_value = 0;
        unpack_floats(value, near_value, far_value);
        // GLES has only the float version, and on desktop the double version is used when its
        // function pointer was loaded. handle_clear makes the same choice for the clear depth.
        if (is_gles_context || !glad_glDepthRange) {
            glDepthRangef(near_value, far_value);
        } else {
            glDepthRange(near_value, far_value);
        }
        break;
    }
    case opcode_set_blend_colour: {
        const auto p = read_payload<payload::float_pairs>(command);
        float r = 0, g = 0, b = 0, a = 0;
        unpack_floats(p.first, r, g);
        unpack_floats(p.second, b, a);
        glBlendColor(r, g, b, a);
        break;
    }
    default:
        break;
    }
}

void ogl_graphics_driver::handle_clear(graphics_command &command) {
    const auto p = read_payload<payload::clear>(command);
    // Bits 1, 2 and 4 select colour, depth and stencil. Clear values are set only for the selected
    // buffers, and all are cleared by a single glClear, which also obeys the current scissor and
    // write masks.
    GLbitfield mask = 0;
    if (p.clear_bits & 1) {
        glClearColor(p.r, p.g, p.b, p.a);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (p.clear_bits & 2) {
        if (is_gles_context || !glad_glClearDepth) {
            glClearDepthf(p.depth);
        } else {
            glClearDepth(p.depth);
        }
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (p.clear_bits & 4) {
        // The stencil value arrives as a fraction of 255 and is truncated: 1.0 clears to 255 and
        // 0.5 to 127.
        glClearStencil(static_cast<GLint>(255.0f * p.stencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(mask);
}

// Fills a rectangle with the brush colour under the current blend, scissor and stencil state.
// handle_clip_region relies on that when it uses this method to write the stencil buffer and not
// the colours.
void ogl_graphics_driver::draw_brush_rect(const rect &r) {
    if (!brush_program) {
        load_builtin_shaders();
    }
    // The program must be in use before the uniforms below are set, since glUniform calls act on
    // the current program.
    brush_program->use(this);
    // Column-major: the first two columns scale and the last one moves. For a rectangle at (10,
    // 20) sized 100 x 50, the corner (0, 0) lands at (10, 20) and (1, 1) at (110, 70).
    const float model[16] = {static_cast<float>(r.size.x), 0, 0, 0, 0, static_cast<float>(r.size.y), 0, 0, 0, 0, 0, 0,
        static_cast<float>(r.top.x), static_cast<float>(r.top.y), 0, 1};
    glUniformMatrix4fv(brush_at.model, 1, GL_FALSE, model);
    glUniformMatrix4fv(brush_at.proj, 1, GL_FALSE, projection);
    glUniform4fv(brush_at.color, 1, brush_colour);
    bindings.bind_vertex_array(brush_vao);
    bindings.bind_array_buffer(brush_vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    // The element buffer binding is stored in the bound vertex array, so this has to follow the
    // bind of brush_vao.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad_index_buffer);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    // Leaving no vertex array bound keeps later element buffer or attribute calls from changing
    // brush_vao.
    bindings.bind_vertex_array(0);
}

void ogl_graphics_driver::handle_draw_rectangle(graphics_command &command) {
    rect r = read_payload<payload::rect_arg>(command).rect;
    // A zero width or height stands for the full target extent on that axis. The corner is not
    // moved, so x = 50 and width 0 on a 640-wide target spans 50 to 690, and the part past the
    // edge is not visible.
    if (r.size.x == 0) {
        r.size.x = target_size.x;
    }
    if (r.size.y == 0) {
        r.size.y = target_size.y;
    }
    draw_brush_rect(r);
}

void ogl_graphics_driver::handle_clip_region(graphics_command &command) {
    const auto p = read_payload<payload::clip_region>(command);
    std::vector<rect> rects(p.count);
    if (p.count) {
        std::memcpy(rects.data(), p.rects, p.count * sizeof(rect));
    }
    float scale = 0;
    float unused = 0;
    unpack_floats(p.scale, scale, unused);
    // No rectangles means no clipping at all, not an empty clip.
    if (rects.empty()) {
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        return;
    }
    if (rects.size() == 1) {
        const rect s = scaled(rects[0], scale);
        glEnable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        // One rectangle needs just the scissor, which is cheaper than the stencil path. On the
        // screen the y axis is flipped using the bottom edge: with a target 480 high and a scaled
        // bottom of 110, GL's y is 370. A bitmap target takes the top as it stands.
        glScissor(s.top.x, current_bitmap ? s.top.y : target_size.y - s.bottom(), s.size.x, s.size.y);
        return;
    }
    glEnable(GL_STENCIL_TEST);
    // The scissor also limits glClear, so it has to be off before the stencil clear or values
    // outside the old scissor box would survive.
    glDisable(GL_SCISSOR_TEST);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    // GL_NEVER makes every fragment fail the stencil test, and the fail action GL_REPLACE then
    // writes the reference value 1. The rectangles thus mark the stencil buffer without ever
    // reaching the depth test or the colour buffer.
    glStencilFunc(GL_NEVER, 1, 0xFF);
    glStencilOp(GL_REPLACE, GL_KEEP, GL_KEEP);
    glStencilMask(0xFF);
    GLboolean colour_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    // The colour mask set by the guest is read back so that it can be restored after marking.
    glGetBooleanv(GL_COLOR_WRITEMASK, colour_mask);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (const rect &r : rects) {
        if (r.size.x > 0 && r.size.y > 0 && r.top.x >= 0 && r.top.y >= 0) {
            // Each rectangle writes the same value 1, so overlapping ones simply form a union.
            draw_brush_rect(scaled(r, scale));
        }
    }
    glColorMask(colour_mask[0], colour_mask[1], colour_mask[2], colour_mask[3]);
    // From here on, drawing passes only where the stencil holds 1, and the keep actions stop those
    // draws from altering the clip shape. This lasts until another command changes the stencil
    // state.
    glStencilFunc(GL_EQUAL, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

// Resolves the source and optional mask, picks one of three programs, builds a textured quad and
// draws it under a model matrix. Flag bits: 1 tints with the brush colour, 2 inverts the mask, 4
// flips vertically, 8 sets the mask program's flat uniform and 16 selects the upscale program. An
// unusable handle ends the draw before any texture or buffer is bound.
void ogl_graphics_driver::handle_draw_bitmap(graphics_command &command) {
    if (!sprite_program) {
        load_builtin_shaders();
    }
    const auto p = read_payload<payload::draw_bitmap>(command);
    texture *source = get_target_texture(p.source);
    if (!source) {
        LOG_ERROR(driver_graphics, "Invalid bitmap handle to draw");
        return;
    }
    texture *mask = nullptr;
    // Zero means no mask was asked for. A non-zero handle that does not resolve cancels the draw,
    // as drawing without the mask would show pixels meant to be hidden.
    if (p.mask) {
        mask = get_target_texture(p.mask);
        if (!mask) {
            LOG_ERROR(driver_graphics, "Mask handle was provided but invalid!");
            return;
        }
    }
    // Bitmaps are drawn from two-dimensional textures only.
    if (source->get_dimensions() != 2 || (mask && mask->get_dimensions() != 2)) {
        LOG_ERROR(driver_graphics, "Bitmap draw from a texture that is not two-dimensional");
        return;
    }
    const bool upscale = p.flags & 16;
    // The screen presentation never masks; a mask is only drawn through the mask program.
    if (upscale) {
        mask = nullptr;
    }
    ogl_shader_program *program = nullptr;
    const program_locations *at = nullptr;
    if (upscale) {
        // Runs before upscale_program is read, because a newly chosen upscale shader is loaded at
        // this point and the pointer taken earlier could be out of date.
        load_pending_upscale_shader();
        program = upscale_program.get();
        at = &upscale_at;
    } else if (mask) {
        program = mask_program.get();
        at = &mask_at;
    } else {
        program = sprite_program.get();
        at = &sprite_at;
    }
    program->use(this);

    const vec2 texture_size = source->get_size();
    // Sizes default per axis: a zero source size means the texture size, and a zero destination
    // size means the source size, so a draw giving only a position comes out unscaled.
    const float sw = static_cast<float>(p.source_rect.size.x ? p.source_rect.size.x : texture_size.x);
    const float sh = static_cast<float>(p.source_rect.size.y ? p.source_rect.size.y : texture_size.y);
    const float dw = p.dest_rect.size.x ? static_cast<float>(p.dest_rect.size.x) : sw;
    const float dh = p.dest_rect.size.y ? static_cast<float>(p.dest_rect.size.y) : sh;
    const bool flip = p.flags & 4;
    float uv[8];
    if (p.source_rect.size.x == 0 && p.source_rect.size.y == 0) {
        // The pairs follow the order of corners below: bottom left, top right, top left, bottom
        // right, with y pointing down. The flipped set exchanges 0 and 1 in v and leaves u alone.
        static constexpr float plain[8] = {0, 1, 1, 0, 0, 0, 1, 1};
        static constexpr float flipped[8] = {0, 0, 1, 1, 0, 1, 1, 0};
        std::memcpy(uv, flip ? flipped : plain, sizeof(uv));
    } else {
        // Turns pixel coordinates into texture coordinates. For a source rectangle at (16, 0)
        // sized 32 x 32 in a 128 x 64 texture, u runs from 0.125 to 0.375 and v from 0 to 0.5.
        const float inv_w = 1.0f / static_cast<float>(texture_size.x);
        const float inv_h = 1.0f / static_cast<float>(texture_size.y);
        const float u0 = static_cast<float>(p.source_rect.top.x) * inv_w;
        const float u1 = static_cast<float>(p.source_rect.top.x + p.source_rect.size.x) * inv_w;
        const float vt = static_cast<float>(p.source_rect.top.y) * inv_h;
        const float vb = static_cast<float>(p.source_rect.top.y + p.source_rect.size.y) * inv_h;
        const float plain[8] = {u0, vb, u1, vt, u0, vt, u1, vb};
        const float flipped[8] = {u0, vt, u1, vb, u0, vb, u1, vt};
        std::memcpy(uv, flip ? flipped : plain, sizeof(uv));
    }
    static constexpr float corners[8] = {0, 1, 1, 0, 0, 0, 1, 1};
    float vertices[16];
    // Interleaves position and texture coordinate as x, y, u, v: four floats per vertex, which is
    // the 16-byte stride and the offset of 8 used below.
    for (int i = 0; i < 4; i++) {
        vertices[4 * i] = corners[2 * i];
        vertices[4 * i + 1] = corners[2 * i + 1];
        vertices[4 * i + 2] = uv[2 * i];
        vertices[4 * i + 3] = uv[2 * i + 1];
    }
    bindings.bind_vertex_array(sprite_vao);
    bindings.bind_array_buffer(sprite_vbo);
    // Passing null first lets the driver give the buffer fresh storage, so it need not wait for an
    // earlier draw that still reads the old contents. The line and polygon draws do the same.
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), nullptr, GL_STATIC_DRAW);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    for (const GLint location : {at->position, at->texcoord}) {
        // A location of -1 means the linked program has no such attribute. Cast to unsigned it
        // would be a huge index, so it is skipped.
        if (location >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(location));
            glVertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 16,
                reinterpret_cast<const void *>(location == at->position ? 0 : 8));
        }
    }
    if (mask) {
        // Sampler uniforms hold texture unit numbers: the source is bound to unit 0 and the mask
        // to unit 1 just below.
        glUniform1i(mask_at.tex, 0);
        glUniform1i(mask_at.mask, 1);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source->driver_handle());
    if (mask) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, mask->driver_handle());
    }

    // M = T(x + ox, y + oy) R(rotation) T(-ox, -oy) S(dw, dh): the bitmap turns about the origin.
    const float x = static_cast<float>(p.dest_rect.top.x);
    const float y = static_cast<float>(p.dest_rect.top.y);
    const float ox = static_cast<float>(p.origin.x);
    const float oy = static_cast<float>(p.origin.y);
    // Converts degrees to radians; the factor is pi / 180.
    const float theta = p.rotation * 0.017453292f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float to_pivot[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x + ox, y + oy, 0, 1};
    const float rotate[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float from_pivot[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -ox, -oy, 0, 1};
    const float scale[16] = {dw, 0, 0, 0, 0, dh, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float a[16];
    float b[16];
    float model[16];
    // The factors apply right to left: scale the unit quad, move the origin to zero, rotate, then
    // move to the destination. With destination (10, 20), origin (0, 0), width 100 and a 90 degree
    // rotation, the corner (1, 0) becomes (100, 0), then (0, 100), then (10, 120). The origin
    // point itself lands at destination plus origin whatever the angle.
    multiply(to_pivot, rotate, a);
    multiply(a, from_pivot, b);
    multiply(b, scale, model);
    glUniformMatrix4fv(at->model, 1, GL_FALSE, model);
    glUniformMatrix4fv(at->proj, 1, GL_FALSE, projection);
    static constexpr float white[4] = {255, 255, 255, 255};
    if (upscale) {
        glUniform4fv(at->color, 1, white);
        // The upscale shader gets the size of one source pixel and one output pixel as fractions:
        // a 320-wide source drawn 640 wide gives 0.003125 and 0.0015625 horizontally.
        const float texel[2] = {1.0f / sw, 1.0f / sh};
        const float pixel[2] = {1.0f / dw, 1.0f / dh};
        glUniform2fv(upscale_at.texel_delta, 1, texel);
        glUniform2fv(upscale_at.pixel_delta, 1, pixel);
    } else {
        glUniform4fv(at->color, 1, (p.flags & 1) ? brush_colour : white);
    }
    if (mask) {
        glUniform1f(mask_at.invert, (p.flags & 2) ? 1.0f : 0.0f);
        glUniform1f(mask_at.flat, (p.flags & 8) ? 1.0f : 0.0f);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad_index_buffer);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    bindings.bind_vertex_array(0);
}

// Common setup for lines and polygons. On true the pen program is in use with all its uniforms
// set; on false the caller must draw nothing. Callers filter out style 0 themselves, so that an
// invisible pen is skipped without a warning.
bool ogl_graphics_driver::prepare_pen() {
    if (!pen_program) {
        load_builtin_shaders();
    }
    if (pen_style < 1 || pen_style > 5) {
        // Drawing with whatever program happens to be current would draw garbage.
        LOG_WARN(driver_graphics, "Unrecognised pen style {}!", pen_style);
        return false;
    }
    pen_program->use(this);
    glUniform1f(pen_at.point_size, pen_width);
    glUniform1ui(pen_at.pattern, pen_patterns[pen_style]);
    // Points already arrive in target coordinates, so the model matrix is the identity and the
    // projection does the whole mapping.
    glUniformMatrix4fv(pen_at.model, 1, GL_FALSE, identity);
    glUniformMatrix4fv(pen_at.proj, 1, GL_FALSE, projection);
    glUniform4fv(pen_at.color, 1, brush_colour);
    const float viewport[2] = {static_cast<float>(target_size.x), static_cast<float>(target_size.y)};
    glUniform2fv(pen_at.viewport, 1, viewport);
    return true;
}

void ogl_graphics_driver::handle_draw_line(graphics_command &command) {
    // The style test comes first, so an invisible pen neither loads shaders nor logs.
    if (pen_style == 0 || !prepare_pen()) {
        return;
    }
    const auto p = read_payload<payload::draw_line>(command);
    // Integer coordinates name pixels: the line runs between their centres.
    const float points[4] = {static_cast<float>(p.start.x) + 0.5f, static_cast<float>(p.start.y) + 0.5f,
        static_cast<float>(p.end.x) + 0.5f, static_cast<float>(p.end.y) + 0.5f};
    bindings.bind_vertex_array(pen_vao);
    bindings.bind_array_buffer(pen_vbo);
    glEnableVertexAttribArray(0);
    glBufferData(GL_ARRAY_BUFFER, sizeof(points), nullptr, GL_STATIC_DRAW);
    glBufferData(GL_ARRAY_BUFFER, sizeof(points), points, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glDrawArrays(GL_LINES, 0, 2);
}

void ogl_graphics_driver::handle_draw_polygon(graphics_command &command) {
    const auto p = read_payload<payload::draw_polygon>(command);
    // prepare_pen is last in the chain, so an empty polygon changes no GL state. The zero count
    // check also protects count - 1 below from wrapping round.
    if (pen_style == 0 || p.count == 0 || !p.points || !prepare_pen()) {
        return;
    }
    // Integer coordinates name pixels: the outline runs through their centres.
    std::vector<float> centres(2 * p.count);
    for (std::uint64_t i = 0; i < p.count; i++) {
        vec2 point;
        // The points are addressed by byte offset and copied out, so the payload need not be
        // aligned for vec2.
        std::memcpy(&point, p.points + i * sizeof(vec2), sizeof(vec2));
        centres[2 * i] = static_cast<float>(point.x) + 0.5f;
        centres[2 * i + 1] = static_cast<float>(point.y) + 0.5f;
    }
    bindings.bind_vertex_array(pen_vao);
    bindings.bind_array_buffer(pen_vbo);
    glEnableVertexAttribArray(0);
    // The attribute records which buffer is bound, not its contents, so it may be set before the
    // data is uploaded below.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    const auto bytes = static_cast<GLsizeiptr>(centres.size() * sizeof(float));
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
    glBufferData(GL_ARRAY_BUFFER, bytes, centres.data(), GL_STATIC_DRAW);
    std::vector<std::uint32_t> indices;
    indices.reserve(2 * (p.count - 1));
    // Emits one index pair per segment: four points give 0,1, 1,2, 2,3. The last point is not
    // joined to the first, so a closed outline has to repeat its starting point. A single point
    // yields no pairs and draws nothing.
    for (std::uint32_t i = 0; i + 1 < p.count; i++) {
        indices.push_back(i);
        indices.push_back(i + 1);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, pen_index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
    glDrawElements(GL_LINES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
}

void ogl_graphics_driver::handle_set_texture_anisotropy(graphics_command &command) {
    if (!(features & ogl_feature_anisotropy)) {
        return;
    }
    const auto p = read_payload<payload::handle_word>(command);
    texture *t = get_target_texture(p.object);
    if (!t) {
        return;
    }
    float anisotropy = 0;
    float unused = 0;
    unpack_floats(p.value, anisotropy, unused);
    // glTexParameterf acts on the bound texture, hence the bind to unit 0 around it. The value is
    // the first of the two packed floats.
    t->bind(this, 0);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
    t->unbind(this);
}

// Sends raw bytes to a uniform of the program in use. The first switch finds the size of one
// element, the middle part makes sure whole elements are readable, and the second switch picks the
// matching GL call.
void ogl_graphics_driver::handle_set_uniform(graphics_command &command) {
    const auto p = read_payload<payload::set_uniform>(command);
    std::size_t element = 0;
    switch (p.type) {
    case shader_var_int:
    case shader_var_float:
        element = 4;
        break;
    case shader_var_vec2:
        element = 8;
        break;
    case shader_var_vec3:
        element = 12;
        break;
    case shader_var_vec4:
    case shader_var_mat2:
        element = 16;
        break;
    case shader_var_mat3:
        element = 36;
        break;
    case shader_var_mat4:
        element = 64;
        break;
    default:
        LOG_ERROR(driver_graphics, "Unable to set GL uniform!");
        return;
    }
    // A size that is not a whole number of elements is padded with zeros, so GL never reads
    // past the data.
    const std::size_t count = (p.size + element - 1) / element;
    const std::size_t bytes = count * element;
    // Whole elements are read in place; a short tail is padded in a copy, on the stack when small.
    const void *values = p.data;
    // Both buffers are declared outside the block that fills them, because values may point into
    // either until the GL call at the end.
    alignas(16) std::uint8_t small[256];
    std::vector<std::uint8_t> large;
    // Missing data is treated as all zeros of the stated size. When the pointer is present and the
    // size is exact, no copy is made.
    if (!p.data || bytes != p.size) {
        std::uint8_t *padded = small;
        if (bytes > sizeof(small)) {
            large.resize(bytes);
            padded = large.data();
        }
        std::memset(padded, 0, bytes);
        if (p.data && p.size) {
            std::memcpy(padded, p.data, p.size);
        }
        values = padded;
    }
    const auto n = static_cast<GLsizei>(count);
    const auto location = static_cast<GLint>(p.binding);
    const auto *f = static_cast<const GLfloat *>(values);
    switch (p.type) {
    case shader_var_int:
        glUniform1iv(location, n, static_cast<const GLint *>(values));
        break;
    case shader_var_float:
        glUniform1fv(location, n, f);
        break;
    case shader_var_vec2:
        glUniform2fv(location, n, f);
        break;
    case shader_var_vec3:
        glUniform3fv(location, n, f);
        break;
    case shader_var_vec4:
        glUniform4fv(location, n, f);
        break;
    case shader_var_mat2:
        glUniformMatrix2fv(location, n, GL_FALSE, f);
        break;
    case shader_var_mat3:
        glUniformMatrix3fv(location, n, GL_FALSE, f);
        break;
    // Only mat4 can get here, as the first switch has already returned for unknown types.
    default:
        glUniformMatrix4fv(location, n, GL_FALSE, f);
        break;
    }
}

void ogl_graphics_driver::handle_bind_vertex_buffers(graphics_command &command) {
    const auto p = read_payload<payload::bind_vertex_buffers>(command);
    // The sum is taken in 64 bits so that a huge start slot cannot wrap back into range. Slot 8
    // with count 2 is accepted; slot 9 with count 2 is refused as a whole and no slot changes.
    if (static_cast<std::uint64_t>(p.start_slot) + p.count > 10) {
        LOG_ERROR(driver_graphics, "Slot to bind VBO exceed maximum (startSlot={}, count={})", p.start_slot, p.count);
        return;
    }
    for (std::uint32_t i = 0; i < p.count && p.handles; i++) {
        handle h = 0;
        std::memcpy(&h, p.handles + i * sizeof(handle), sizeof(handle));
        if (auto *b = get_object<ogl_buffer>(h, object_kind::buffer)) {
            vertex_buffer_slots[p.start_slot + i] = b->driver_handle();
            // The identity is stored beside the GL name because GL may reuse a name after
            // deletion, so the name alone cannot show that the buffer changed. apply_vertex_layout
            // passes both on.
            vertex_buffer_identities[p.start_slot + i] = b->identity();
        } else if (h == 0) {
            // No buffer: draws that read the slot are skipped rather than read a stale one.
            vertex_buffer_slots[p.start_slot + i] = 0;
            // Only an explicit zero handle empties a slot; a non-zero handle that does not resolve
            // to a buffer leaves it as it was.
            vertex_buffer_identities[p.start_slot + i] = 0;
        }
    }
}

void ogl_graphics_driver::handle_set_index_buffer(graphics_command &command) {
    const handle h = read_payload<payload::handle_arg>(command).object;
    if (auto *b = get_object<buffer>(h, object_kind::buffer)) {
        // Only remembered here. The element buffer binding belongs to the vertex array, so
        // handle_draw_indexed binds it once the right array is in place. Zero makes indexed draws
        // be skipped.
        current_index_buffer = b->driver_handle();
    } else if (h == 0) {
        current_index_buffer = 0;
    }
}

void ogl_graphics_driver::handle_bind_framebuffer(graphics_command &command) {
    const auto p = read_payload<payload::handle_word>(command);
    if (p.object == 0) {
        // The context's own default framebuffer is asked for, since on some platforms the window
        // surface is not GL framebuffer 0.
        glBindFramebuffer(GL_FRAMEBUFFER, context->default_framebuffer());
        return;
    }
    if (auto *fb = get_object<framebuffer>(p.object, object_kind::framebuffer)) {
        fb->bind(this, static_cast<std::uint32_t>(p.value));
    }
}

// Must run before each guest draw, as it turns the remembered descriptors and buffer slots into GL
// vertex state. On false the caller has to skip the draw. With no descriptors set it returns true
// and leaves the vertex state alone.
bool ogl_graphics_driver::apply_vertex_layout() {
    if (current_input_descriptors &&
        !current_input_descriptors->activate(bindings, vertex_buffer_slots, vertex_buffer_identities)) {
        LOG_ERROR(driver_graphics, "A draw reads a vertex buffer slot that holds no buffer; it is skipped");
        return false;
    }
    return true;
}

void ogl_graphics_driver::handle_draw_arrays(graphics_command &command) {
    const auto p = read_payload<payload::draw_arrays>(command);
    if (!apply_vertex_layout()) {
        return;
    }
    // An instance count of zero stands for an ordinary draw, not for drawing nothing.
    if (p.instance_count) {
        glDrawArraysInstanced(primitive(p.primitive), p.first, p.count, p.instance_count);
    } else {
        glDrawArrays(primitive(p.primitive), p.first, p.count);
    }
}

void ogl_graphics_driver::handle_draw_indexed(graphics_command &command) {
    const auto p = read_payload<payload::draw_indexed>(command);
    if (p.vertex_base != 0 && !glad_glDrawElementsBaseVertex) {
        // GLES before 3.2 has no base vertex, and an offset index buffer cannot stand in for it.
        LOG_ERROR(driver_graphics, "Indexed draw with vertex base {} needs base-vertex draws, which the host lacks",
            p.vertex_base);
        return;
    }
    // Without an index buffer the host would read the indices from its own memory.
    if (current_index_buffer == 0) {
        LOG_ERROR(driver_graphics, "An indexed draw has no index buffer; it is skipped");
        return;
    }
    if (!apply_vertex_layout()) {
        return;
    }
    // Comes after apply_vertex_layout because the binding is recorded in the current vertex array;
    // bound earlier, it would go into whichever array was active before.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, current_index_buffer);
    // With an element buffer bound, GL takes this pointer argument as a byte offset into that
    // buffer, not as an address.
    const auto *offset = reinterpret_cast<const void *>(static_cast<std::intptr_t>(p.index_offset));
    if (p.vertex_base != 0) {
        glDrawElementsBaseVertex(primitive(p.primitive), p.count, to_gl_data_format(p.index_type), offset,
            static_cast<GLint>(p.vertex_base));
    } else {
        glDrawElements(primitive(p.primitive), p.count, to_gl_data_format(p.index_type), offset);
    }
}

void ogl_graphics_driver::handle_set_line_width(graphics_command &command) {
    if (!line_width_supported) {
        return;
    }
    const float width = read_payload<payload::set_line_width>(command).width;
    GLint range[2] = {};
    glGetIntegerv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    // A width above the host's maximum is ignored and the previous width stays in effect.
    if (static_cast<float>(range[1]) < width) {
        return;
    }
    // Called without the error report: the error is this handler's answer.
    glad_glLineWidth(width);
    if (glad_glGetError() == GL_INVALID_VALUE) {
        LOG_INFO(driver_graphics, "OpenGL driver does not support line width feature. Disabled from now on.");
        // Turns the feature off after the first refusal, so later commands return at the top
        // without asking GL again.
        line_width_supported = false;
    }
}

void ogl_graphics_driver::handle_bind_input_descriptors(graphics_command &command) {
    if (auto *d = get_object<input_descriptors_ogl>(read_payload<payload::handle_arg>(command).object,
            object_kind::input_descriptors)) {
        // Only stored; the layout is applied by the next draw. A handle that does not resolve
        // keeps the previous descriptors.
        current_input_descriptors = d;
    }
}

void ogl_graphics_driver::handle_read_pixels(graphics_command &command) {
    const auto p = read_payload<payload::read_pixels>(command);
    ogl_framebuffer *fb = nullptr;
    if (p.source) {
        fb = get_object<ogl_framebuffer>(p.source, object_kind::framebuffer);
        if (!fb) {
            // A bad source is reported as -1 before any GL state is touched, so the waiting caller
            // is still released.
            complete(command.status, -1);
            return;
        }
    }
    GLint saved = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb ? fb->driver_handle() : 0);
    glReadPixels(p.position.x, p.position.y, p.size.x, p.size.y, to_gl_format(p.format), to_gl_data_type(p.data_type),
        p.destination);
    // The previous read framebuffer is put back before the status completes, so this command
    // leaves the guest's binding as it found it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(saved));
    complete(command.status, 0);
}

// Captures state by asking GL itself. There is a single slot, so a second backup overwrites the
// first and pairs cannot be nested. Framebuffer bindings, stencil settings and write masks are not
// part of it.
void ogl_graphics_driver::handle_backup_state(graphics_command &) {
    gl_state_backup &b = state_backup;
    glGetIntegerv(GL_CURRENT_PROGRAM, &b.program);
    // This query reports the binding of the active texture unit only; other units are not saved.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &b.texture_2d);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &b.active_texture);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &b.array_buffer);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &b.element_buffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &b.vertex_array);
    glGetIntegerv(GL_BLEND_SRC_RGB, &b.blend_src_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &b.blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_RGB, &b.blend_dst_rgb);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &b.blend_dst_alpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &b.blend_equation_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &b.blend_equation_alpha);
    glGetIntegerv(GL_VIEWPORT, b.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, b.scissor);
    b.blend = glIsEnabled(GL_BLEND);
    b.cull_face = glIsEnabled(GL_CULL_FACE);
    b.depth_test = glIsEnabled(GL_DEPTH_TEST);
    b.scissor_test = glIsEnabled(GL_SCISSOR_TEST);
}

void ogl_graphics_driver::handle_restore_state(graphics_command &) {
    const gl_state_backup &b = state_backup;
    // Goes through the bindings tracker, like the vertex array and array buffer below, so that its
    // record matches what GL has bound after the restore.
    bindings.use_program(static_cast<GLuint>(b.program));
    // The unit has to be selected before the texture is bound, because the saved texture belonged
    // to that unit.
    glActiveTexture(static_cast<GLenum>(b.active_texture));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(b.texture_2d));
    bindings.bind_vertex_array(static_cast<GLuint>(b.vertex_array));
    bindings.bind_array_buffer(static_cast<GLuint>(b.array_buffer));
    // Follows the vertex array bind, which replaces the element buffer binding with the array's
    // own.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(b.element_buffer));
    glBlendEquationSeparate(static_cast<GLenum>(b.blend_equation_rgb), static_cast<GLenum>(b.blend_equation_alpha));
    glBlendFuncSeparate(static_cast<GLenum>(b.blend_src_rgb), static_cast<GLenum>(b.blend_dst_rgb),
        static_cast<GLenum>(b.blend_src_alpha), static_cast<GLenum>(b.blend_dst_alpha));
    const std::pair<GLenum, std::uint8_t> flags[] = {
        {GL_BLEND, b.blend}, {GL_CULL_FACE, b.cull_face}, {GL_DEPTH_TEST, b.depth_test}, {GL_SCISSOR_TEST, b.scissor_test}};
    for (const auto &[cap, on] : flags) {
        if (on == 1) {
            glEnable(cap);
        } else {
            glDisable(cap);
        }
    }
    glViewport(b.viewport[0], b.viewport[1], b.viewport[2], b.viewport[3]);
    glScissor(b.scissor[0], b.scissor[1], b.scissor[2], b.scissor[3]);
}

// Copies a rectangle of a framebuffer or bitmap into one level of a texture, by a GPU blit when
// channel_extract is 0 and through the CPU otherwise. Every exit after the bindings are saved
// calls restore, and a new early return has to do so too.
void ogl_graphics_driver::handle_copy_framebuffer_to_texture(graphics_command &command) {
    const auto p = read_payload<payload::copy_framebuffer_to_texture>(command);
    auto *tex = get_object<ogl_texture>(p.texture, object_kind::texture);
    if (!tex) {
        return;
    }
    GLint saved_read = 0;
    GLint saved_draw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_draw);
    const auto restore = [&] {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(saved_read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved_draw));
    };
    // Source zero keeps this default. The bitmap bit is tested first, so such a handle is looked
    // up as a bitmap and not as a framebuffer object.
    GLuint read_name = context->default_framebuffer();
    if (p.source & bitmap_handle_bit) {
        bitmap *b = get_bitmap(p.source);
        if (!b) {
            restore();
            return;
        }
        // A bitmap gets its framebuffer on demand, so one that was not drawn to yet can still be
        // read.
        if (!b->fb) {
            b->init_fb(this);
        }
        if (b->fb) {
            read_name = static_cast<ogl_framebuffer *>(b->fb.get())->driver_handle();
        }
    } else if (p.source) {
        auto *fb = get_object<ogl_framebuffer>(p.source, object_kind::framebuffer);
        if (!fb) {
            restore();
            return;
        }
        read_name = fb->driver_handle();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_name);
    // Values other than 2 select a cube face by offset: 4 gives 0x8515,
    // GL_TEXTURE_CUBE_MAP_POSITIVE_X, and 9 gives 0x851A, the last face.
    const GLenum target = p.target == 2 ? GL_TEXTURE_2D : 0x8511 + p.target;
    const rect &s = p.source_rect;
    const rect &d = p.dest_rect;
    // Empty or negative sizes copy nothing. The CPU path depends on this, since it divides by the
    // destination size and allocates from it.
    if (s.size.x <= 0 || s.size.y <= 0 || d.size.x <= 0 || d.size.y <= 0) {
        restore();
        return;
    }
    if (p.channel_extract == 0) {
        GLuint temporary = 0;
        // A texture can be a blit destination only through a framebuffer, so a temporary one wraps
        // the chosen level and face for this copy.
        glGenFramebuffers(1, &temporary);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, tex->driver_handle(),
            static_cast<GLint>(p.level));
        const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
        // The scissor test clips the destination of a blit too, so it is switched off for the copy
        // and turned on again only if it was on.
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(s.top.x, s.top.y, s.right(), s.bottom(), d.top.x, d.top.y, d.right(), d.bottom(),
            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) {
            glEnable(GL_SCISSOR_TEST);
        }
        // Rebinds the saved framebuffers before the temporary one is deleted, so the deleted one
        // is no longer bound.
        restore();
        glDeleteFramebuffers(1, &temporary);
        return;
    }
    // One- and two-channel textures: the source's red (and alpha for two channels) read back and
    // resampled on the CPU.
    const bool two = tex->get_format() == texture_format_rg8;
    const std::size_t channels = two ? 2 : 1;
    const std::vector<std::uint8_t> rgba = read_rgba_pixels(s.top.x, s.top.y, s.size.x, s.size.y);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(d.size.x) * d.size.y * channels);
    for (std::int32_t r = 0; r < d.size.y; r++) {
        // Samples at the centre of each destination pixel. Going from 4 rows to 2, row 0 reads 1 *
        // 4 / 4 = 1 and row 1 reads 3 * 4 / 4 = 3. The factor 2r + 1 stays below twice the
        // destination height, so the result is less than the source height; 64-bit arithmetic
        // keeps the product from overflowing.
        const std::int64_t sy = (2LL * r + 1) * s.size.y / (2LL * d.size.y);
        for (std::int32_t c = 0; c < d.size.x; c++) {
            const std::int64_t sx = (2LL * c + 1) * s.size.x / (2LL * d.size.x);
            const std::uint8_t *px = rgba.data() + (sy * s.size.x + sx) * 4;
            std::uint8_t *o = out.data() + (static_cast<std::size_t>(r) * d.size.x + c) * channels;
            // Two-channel textures receive bytes 0 and 3 of the pixel, red and alpha; a
            // single-channel texture receives byte 3 alone.
            if (two) {
                o[0] = px[0];
                o[1] = px[3];
            } else {
                o[0] = px[3];
            }
        }
    }
    const bool cube = target != GL_TEXTURE_2D;
    GLint saved_texture = 0;
    GLint unpack_alignment = 4;
    GLint unpack_row_length = 0;
    // Cube maps and 2-D textures have separate binding points, so the one about to be replaced is
    // the one saved.
    glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &saved_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row_length);
    const GLenum bind_target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glBindTexture(bind_target, tex->driver_handle());
    // The rows in out are tightly packed. With three single-byte pixels a row is 3 bytes, and an
    // alignment of 4 would make GL skip a byte after each and shear the image. The row length of 0
    // makes GL use the upload width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(target, static_cast<GLint>(p.level), d.top.x, d.top.y, d.size.x, d.size.y, two ? GL_RG : GL_RED,
        GL_UNSIGNED_BYTE, out.data());
    // These unpack settings are global to the context, so later texture uploads would be read
    // wrongly if they were not put back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row_length);
    glBindTexture(bind_target, static_cast<GLuint>(saved_texture));
    restore();
}

} // namespace ulmaro::drivers
