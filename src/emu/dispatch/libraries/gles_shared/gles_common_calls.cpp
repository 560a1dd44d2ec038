/*
 * Runs the GL calls that contexts of both ES versions answer. The usual path builds a gl_call for
 * the calling thread, returns quietly when the thread has no context, checks the arguments, raises
 * a GL error through the controller if one is wrong, and then stores the new state in the context
 * with a bit in its dirty mask. Names, bindings and capabilities are handed on to the context or
 * the share group's objects, while glFlush and glFinish push recorded commands to the driver.
 * Fixed-point, vector and combined front-and-back forms convert their arguments and forward to one
 * full implementation, so a rule is checked in one place.
 */
#include "dispatch/libraries/gles_shared/gles_common_calls.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "dispatch/dispatcher.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gl_call.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_front = 0x0404;
constexpr std::uint32_t gl_back = 0x0405;
constexpr std::uint32_t gl_front_and_back = 0x0408;
constexpr std::uint32_t gl_texture_2d = 0x0DE1;
constexpr std::uint32_t gl_texture_max_anisotropy = 0x84FE;

// Signed 16.16 fixed point to float: 0x18000 is 98304, and 98304 / 65536 gives 1.5. A float holds
// 24 significant bits, so large values with a fine fraction are rounded.
float fixed_to_float(int v) {
    return static_cast<float>(v) * (1.0f / 65536.0f);
}

// Splits a face argument into the two sides it covers; gl_front_and_back sets both flags. False
// means the face is none of the three, and callers turn that into GL_INVALID_ENUM before they
// touch any state.
bool stencil_face(std::uint32_t face, bool &front, bool &back) {
    front = face == gl_front || face == gl_front_and_back;
    back = face == gl_back || face == gl_front_and_back;
    return front || back;
}

// The driver code for a blend equation. On an unknown mode the result is false and `code` keeps
// what it held, so the caller must not use it then.
bool blend_equation_code(std::uint32_t mode, std::uint8_t &code) {
    switch (mode) {
    case 0x8006:
        code = 0;
        return true;
    case 0x800A:
        code = 1;
        return true;
    case 0x800B:
        code = 2;
        return true;
    default:
        return false;
    }
}

// Stores a value and raises its dirty bit only when it differs, so a guest that repeats the same
// setting causes no new work. The field and the value must have the same type, since T is deduced
// from both. Bits are added to the mask and none is cleared here.
template <typename T> void set_on_change(T &field, T value, std::uint64_t &dirty, std::uint64_t bit) {
    if (field != value) {
        field = value;
        dirty |= bit;
    }
}

// Shared body of glGenTextures and glGenBuffers. It is all or nothing: the guest array is written
// once, at the end, when the full number of names exists. A count of 0 with a non-null array
// passes the checks and makes no name.
void generate(system *sys, int count, ptr<unsigned> names, bool textures) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (count < 0 || !names) {
        gl.error(gl_invalid_value);
        return;
    }
    // Checked before any name is made, since names whose numbers cannot be handed back would stay
    // allocated with the guest unable to delete them. The guest call raises the error itself.
    if (!gl.guest.writable(names, static_cast<std::uint32_t>(count))) {
        return;
    }
    // Bounds the count before the vector reserves room for it, so a count of two billion costs no
    // host memory. With 3 names free, a count of 5 ends here with nothing made.
    if (static_cast<std::size_t>(count) >
        (textures ? gl->objects->free_object_names() : gl->objects->free_buffer_names())) {
        gl.error(gl_out_of_memory);
        return;
    }
    std::vector<std::uint32_t> made;
    made.reserve(static_cast<std::size_t>(count));
    // Enough free names do not guarantee success: making one can still yield 0, which is why the
    // loop has its own way to undo what it did.
    while (made.size() < static_cast<std::size_t>(count)) {
        const std::uint32_t name = textures ? gl->objects->generate_texture() : gl->generate_buffer();
        if (name == 0) {
            // Past the budget: none of the names stays.
            for (const std::uint32_t taken : made) {
                if (textures) {
                    gl->objects->release(taken);
                } else {
                    gl->objects->erase_buffer(taken);
                }
            }
            gl.error(gl_out_of_memory);
            return;
        }
        made.push_back(name);
    }
    gl.guest.write(names, std::span<const unsigned>(made));
}

// The anisotropy of the bound texture: set at once, not deferred.
void set_anisotropy(const gl_call &gl, float value) {
    drivers::graphics_driver *driver = gl.driver();
    // An unsupported feature is reported before the bound texture is looked at, so the guest gets
    // GL_INVALID_ENUM even with nothing bound.
    if (!driver || !driver->is_feature_supported(1)) {
        gl.error(gl_invalid_enum);
        return;
    }
    gles_driver_texture *texture = gl->bound_texture();
    if (!texture) {
        return;
    }
    // Starts at 1.0, the lowest value accepted below, so a query that leaves it alone permits no
    // anisotropy above 1.
    float max = 1.0f;
    driver->query_feature_value(0, &max);
    if (value == texture->max_anisotropy) {
        return;
    }
    if (value > max || value < 1.0f) {
        gl.error(gl_invalid_value);
        return;
    }
    // The command and the remembered value change together. The early return above compares
    // against the remembered value, so updating one without the other would make a later call skip
    // a needed change.
    gl->builder.set_texture_anisotropy(texture->driver_handle, value);
    texture->max_anisotropy = value;
}

// The parameter of the bound texture, or false with the error to raise.
bool texture_parameter(const gl_call &gl, unsigned target, unsigned pname, std::int32_t &value, std::uint32_t &error) {
    // Answers from the texture object's own fields and asks the driver nothing. `value` is set
    // only on success and `error` only on failure, so a caller must look at the result before
    // using either.
    if (target != gl_texture_2d) {
        error = gl_invalid_enum;
        return false;
    }
    gles_driver_texture *texture = gl->bound_texture();
    if (!texture) {
        error = gl_invalid_operation;
        return false;
    }
    switch (pname) {
    case 0x2801:
        value = static_cast<std::int32_t>(texture->min_filter);
        return true;
    case 0x2800:
        value = static_cast<std::int32_t>(texture->mag_filter);
        return true;
    case 0x2802:
        value = static_cast<std::int32_t>(texture->wrap_s);
        return true;
    case 0x2803:
        value = static_cast<std::int32_t>(texture->wrap_t);
        return true;
    case 0x8191:
        value = texture->generate_mipmap ? 1 : 0;
        return true;
    default:
        error = gl_invalid_enum;
        return false;
    }
}

// Shared body of the four glGet forms, which differ only in `kind`. The context gathers the state
// first, and an unknown name raises GL_INVALID_ENUM with the guest's memory untouched.
void query(system *sys, unsigned pname, ptr<void> address, std::uint32_t kind) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (!address) {
        gl.error(gl_invalid_value);
        return;
    }
    gles_query_values values;
    if (!gl->query_state(gl.driver(), pname, values, kind)) {
        gl.error(gl_invalid_enum);
        return;
    }
    // The values are converted in a host buffer as large as the whole value storage, but only the
    // bytes that this query yields for `kind` are copied out. The guest pointer has no element
    // type by now, hence the span of bytes over its raw address.
    std::uint8_t packed[sizeof(values.values)];
    values.pack(kind, packed);
    gl.guest.write(gl.guest.span<std::uint8_t>(address.address),
        std::span<const std::uint8_t>(packed, values.byte_size(kind)));
}

}  // namespace

void glGenTextures(system *sys, int count, ptr<unsigned> names) {
    generate(sys, count, names, true);
}

void glGenBuffers(system *sys, int count, ptr<unsigned> names) {
    generate(sys, count, names, false);
}

// Deletes a list of names of one type. Buffers go through the context's delete_buffer, other types
// through delete_object with the type passed along. The names are copied to the host first, so the
// loop no longer depends on guest memory.
void delete_gl_objects(system *sys, std::uint32_t object_type, int count, ptr<const unsigned> names) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (count < 0 || !names) {
        gl.error(gl_invalid_value);
        return;
    }
    // The names are read only once the whole array is known readable: a wild count costs nothing.
    std::vector<unsigned> list;
    if (!gl.guest.read(names, static_cast<std::uint32_t>(count), list)) {
        return;
    }
    for (std::uint32_t name : list) {
        if (object_type == gles_object_buffer) {
            gl->delete_buffer(name);
        } else {
            gl->delete_object(name, object_type);
        }
    }
}

void glDeleteTextures(system *sys, int count, ptr<const unsigned> names) {
    delete_gl_objects(sys, gles_object_texture, count, names);
}

void glDeleteBuffers(system *sys, int count, ptr<const unsigned> names) {
    delete_gl_objects(sys, gles_object_buffer, count, names);
}

bool glIsTexture(system *sys, unsigned name) {
    gl_call gl(sys);
    // The test of `gl` must come first: without a context the pointer behind it is null. The
    // answer is then false, with no error raised.
    return gl && gl->objects->get_object(name, gles_object_texture) != nullptr;
}

void glBindBuffer(system *sys, unsigned target, unsigned name) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // The context's bind methods return 0 on success, else the GL error to raise.
    if (const std::uint32_t error = gl->bind_buffer(target, name)) {
        gl.error(error);
    }
}

bool glIsBuffer(system *sys, unsigned name) {
    gl_call gl(sys);
    return gl && gl->is_buffer(name);
}

// The clear values are stored as given and, unlike the blend colour, raise no dirty bit.
void glClearColor(system *sys, float r, float g, float b, float a) {
    if (gl_call gl(sys); gl) {
        gl->clear_colour[0] = r;
        gl->clear_colour[1] = g;
        gl->clear_colour[2] = b;
        gl->clear_colour[3] = a;
    }
}

void glClearColorx(system *sys, int r, int g, int b, int a) {
    glClearColor(sys, fixed_to_float(r), fixed_to_float(g), fixed_to_float(b), fixed_to_float(a));
}

void glClearDepthf(system *sys, float depth) {
    if (gl_call gl(sys); gl) {
        gl->clear_depth = depth;
    }
}

void glClearDepthx(system *sys, int depth) {
    glClearDepthf(sys, fixed_to_float(depth));
}

void glClearStencil(system *sys, int s) {
    if (gl_call gl(sys); gl) {
        gl->clear_stencil = s;
    }
}

void glCullFace(system *sys, unsigned mode) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // Left unset on purpose: each accepted mode assigns it and the default case returns, so no
    // path stores an undefined code. gl_back becomes 1, gl_front 2 and gl_front_and_back 3.
    std::uint16_t code;
    switch (mode) {
    case gl_front:
        code = 2;
        break;
    case gl_back:
        code = 1;
        break;
    case gl_front_and_back:
        code = 3;
        break;
    default:
        gl.error(gl_invalid_value);
        return;
    }
    gl->cull_face = code;
    gl->dirty |= gles_dirty_cull_face;
}

void glFrontFace(system *sys, unsigned mode) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (mode != 0x0900 && mode != 0x0901) {
        gl.error(gl_invalid_value);
        return;
    }
    // The check above lets two modes through, so 0 here can only mean 0x0900.
    gl->front_face = mode == 0x0901 ? 1 : 0;
    gl->dirty |= gles_dirty_front_face;
}

void glScissor(system *sys, int x, int y, int width, int height) {
    if (gl_call gl(sys); gl) {
        gl->scissor_box = rect(x, y, width, height);
        gl->dirty |= gles_dirty_scissor;
    }
}

void glViewport(system *sys, int x, int y, int width, int height) {
    if (gl_call gl(sys); gl) {
        gl->viewport = rect(x, y, width, height);
        gl->dirty |= gles_dirty_viewport;
    }
}

void glColorMask(system *sys, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    if (gl_call gl(sys); gl) {
        // One bit a channel, red lowest. Any non-zero argument counts as on: red, blue and alpha
        // on with green off gives 1 + 4 + 8 = 13.
        gl->color_mask = static_cast<std::uint8_t>((r ? 1 : 0) | (g ? 2 : 0) | (b ? 4 : 0) | (a ? 8 : 0));
        gl->dirty |= gles_dirty_color_mask;
    }
}

void glBlendFuncSeparate(system *sys, unsigned src_rgb, unsigned dst_rgb, unsigned src_alpha, unsigned dst_alpha) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // All four factors are translated into a local array before the context changes, so a bad last
    // factor leaves the earlier blend state whole. The order is source and destination for colour,
    // then source and destination for alpha; blend_factors keeps the same order.
    std::uint32_t codes[4];
    if (!gl_to_driver_blend_factor(src_rgb, codes[0]) || !gl_to_driver_blend_factor(dst_rgb, codes[1]) ||
        !gl_to_driver_blend_factor(src_alpha, codes[2]) || !gl_to_driver_blend_factor(dst_alpha, codes[3])) {
        gl.error(gl_invalid_enum);
        return;
    }
    for (int i = 0; i < 4; i++) {
        gl->blend_factors[i] = codes[i];
    }
    gl->dirty |= gles_dirty_blend;
}

void glBlendFunc(system *sys, unsigned sfactor, unsigned dfactor) {
    glBlendFuncSeparate(sys, sfactor, dfactor, sfactor, dfactor);
}

void glBlendEquationSeparate(system *sys, unsigned mode_rgb, unsigned mode_alpha) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // Translated into locals for the same reason as the blend factors: a valid colour mode beside
    // an invalid alpha mode must change neither.
    std::uint8_t rgb = 0;
    std::uint8_t alpha = 0;
    if (!blend_equation_code(mode_rgb, rgb) || !blend_equation_code(mode_alpha, alpha)) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl->blend_equations[0] = rgb;
    gl->blend_equations[1] = alpha;
    gl->dirty |= gles_dirty_blend;
}

void glBlendEquation(system *sys, unsigned mode) {
    glBlendEquationSeparate(sys, mode, mode);
}

void glBlendColor(system *sys, float r, float g, float b, float a) {
    if (gl_call gl(sys); gl) {
        gl->blend_colour[0] = r;
        gl->blend_colour[1] = g;
        gl->blend_colour[2] = b;
        gl->blend_colour[3] = a;
        gl->dirty |= gles_dirty_blend_colour;
    }
}

void glStencilMaskSeparate(system *sys, unsigned face, unsigned mask) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // Front and back have their own fields and dirty bits, so a call for one side neither changes
    // nor marks the other.
    bool front = false;
    bool back = false;
    if (!stencil_face(face, front, back)) {
        gl.error(gl_invalid_enum);
        return;
    }
    if (front) {
        set_on_change(gl->stencil_write_mask_front, mask, gl->dirty, gles_dirty_stencil_mask_front);
    }
    if (back) {
        set_on_change(gl->stencil_write_mask_back, mask, gl->dirty, gles_dirty_stencil_mask_back);
    }
}

void glStencilMask(system *sys, unsigned mask) {
    glStencilMaskSeparate(sys, gl_front_and_back, mask);
}

void glDepthMask(system *sys, unsigned flag) {
    if (gl_call gl(sys); gl) {
        // The flag is kept as the guest gave it, not reduced to 0 or 1, so going from 1 to 2
        // counts as a change.
        set_on_change(gl->depth_write_mask, flag, gl->dirty, gles_dirty_depth_mask);
    }
}

void glDepthFunc(system *sys, unsigned func) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (!is_gl_compare_func(func)) {
        gl.error(gl_invalid_enum);
        return;
    }
    set_on_change(gl->depth_func, func, gl->dirty, gles_dirty_depth_func);
}

void glStencilFuncSeparate(system *sys, unsigned face, unsigned func, int ref, unsigned mask) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    bool front = false;
    bool back = false;
    if (!stencil_face(face, front, back) || !is_gl_compare_func(func)) {
        gl.error(gl_invalid_enum);
        return;
    }
    // Function, reference and mask of a side share one dirty bit, so a change in any of them
    // stores all three and marks the side once. The side's fields come in by reference, which lets
    // front and back use the same code.
    const auto apply = [&](std::uint32_t &f, std::int32_t &r, std::uint32_t &m, std::uint64_t bit) {
        if (f != func || r != ref || m != mask) {
            f = func;
            r = ref;
            m = mask;
            gl->dirty |= bit;
        }
    };
    if (front) {
        apply(gl->stencil_func_front, gl->stencil_ref_front, gl->stencil_value_mask_front,
            gles_dirty_stencil_func_front);
    }
    if (back) {
        apply(gl->stencil_func_back, gl->stencil_ref_back, gl->stencil_value_mask_back, gles_dirty_stencil_func_back);
    }
}

void glStencilFunc(system *sys, unsigned func, int ref, unsigned mask) {
    glStencilFuncSeparate(sys, gl_front_and_back, func, ref, mask);
}

void glStencilOpSeparate(system *sys, unsigned face, unsigned fail, unsigned zfail, unsigned zpass) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    bool front = false;
    bool back = false;
    // Scratch only. The translation serves here as a test that the three operations are known; the
    // context keeps the GL values, unlike the blend factors, which are stored as driver codes.
    std::uint16_t code = 0;
    if (!stencil_face(face, front, back) || !gl_to_driver_stencil_op(fail, code) ||
        !gl_to_driver_stencil_op(zfail, code) || !gl_to_driver_stencil_op(zpass, code)) {
        gl.error(gl_invalid_enum);
        return;
    }
    const auto apply = [&](std::uint32_t &f, std::uint32_t &zf, std::uint32_t &zp, std::uint64_t bit) {
        if (f != fail || zf != zfail || zp != zpass) {
            f = fail;
            zf = zfail;
            zp = zpass;
            gl->dirty |= bit;
        }
    };
    if (front) {
        apply(gl->stencil_fail_front, gl->stencil_depth_fail_front, gl->stencil_depth_pass_front,
            gles_dirty_stencil_op_front);
    }
    if (back) {
        apply(gl->stencil_fail_back, gl->stencil_depth_fail_back, gl->stencil_depth_pass_back,
            gles_dirty_stencil_op_back);
    }
}

void glStencilOp(system *sys, unsigned fail, unsigned zfail, unsigned zpass) {
    glStencilOpSeparate(sys, gl_front_and_back, fail, zfail, zpass);
}

void glLineWidth(system *sys, float width) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (width < 0.0f) {
        gl.error(gl_invalid_value);
        return;
    }
    gl->line_width = width;
    gl->dirty |= gles_dirty_line_width;
}

void glLineWidthx(system *sys, int width) {
    glLineWidth(sys, fixed_to_float(width));
}

void glPolygonOffset(system *sys, float factor, float units) {
    if (gl_call gl(sys); gl) {
        gl->polygon_offset_factor = factor;
        gl->polygon_offset_units = units;
        gl->dirty |= gles_dirty_polygon_offset;
    }
}

void glPolygonOffsetx(system *sys, int factor, int units) {
    glPolygonOffset(sys, fixed_to_float(factor), fixed_to_float(units));
}

void glDepthRangef(system *sys, float near_value, float far_value) {
    if (gl_call gl(sys); gl) {
        // Near and far share one dirty bit, raised when either differs from what the context
        // holds.
        if (gl->depth_range_near != near_value || gl->depth_range_far != far_value) {
            gl->depth_range_near = near_value;
            gl->depth_range_far = far_value;
            gl->dirty |= gles_dirty_depth_range;
        }
    }
}

void glDepthRangex(system *sys, int near_value, int far_value) {
    glDepthRangef(sys, fixed_to_float(near_value), fixed_to_float(far_value));
}

void glPixelStorei(system *sys, unsigned pname, int param) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // The value is checked before the name, so a call with both wrong raises GL_INVALID_VALUE. The
    // four powers of two are valid for packing and unpacking alike.
    if (param != 1 && param != 2 && param != 4 && param != 8) {
        gl.error(gl_invalid_value);
        return;
    }
    if (pname == 0x0CF5) {
        gl->unpack_alignment = param;
    } else if (pname == 0x0D05) {
        gl->pack_alignment = param;
    } else {
        gl.error(gl_invalid_enum);
    }
}

void glActiveTexture(system *sys, unsigned texture) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    // The context keeps a zero-based unit: 0x84C0 is unit 0 and 0x84C1 is unit 1, and with two
    // units 0x84C2 is refused. The lower bound is tested first because the unsigned subtraction
    // would wrap for smaller values.
    if (texture < 0x84C0 || texture - 0x84C0 >= gl->texture_unit_count()) {
        gl.error(gl_invalid_enum);
        return;
    }
    gl->active_texture_unit = texture - 0x84C0;
}

void glBindTexture(system *sys, unsigned target, unsigned name) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (const std::uint32_t error = gl->bind_texture(target, name)) {
        gl.error(error);
    }
}

void glEnable(system *sys, unsigned cap) {
    gl_call gl(sys);
    // The context decides which capabilities it knows; false from it means the name is unknown,
    // not that the state was already set.
    if (gl && !gl->enable(cap)) {
        gl.error(gl_invalid_enum);
    }
}

void glDisable(system *sys, unsigned cap) {
    gl_call gl(sys);
    if (gl && !gl->disable(cap)) {
        gl.error(gl_invalid_enum);
    }
}

// Hands over the recorded commands without the finish_lists call and the surface write-back that
// glFinish goes through.
void glFlush(system *sys) {
    if (gl_call gl(sys); gl) {
        gl->flush_commands(gl.controller, gl.driver(), false);
    }
}

// `gl` and `vg` say which kinds of context the caller wants finished. A current context of the
// other kind is not submitted, though its draw surface is still written back. The result is true
// on every path, also when the thread has no context.
bool finish_current_context(system *sys, bool gl, bool vg) {
    egl_controller *controller = get_egl_controller(sys);
    egl_context *ctx = controller ? controller->current_context(current_thread_id(sys)) : nullptr;
    if (!ctx) {
        return true;
    }
    const bool is_vg = ctx->context_type() == egl_context_type_vg;
    // Picks the flag that belongs to the current context's kind: glFinish passes true and false,
    // so a VG context skips this block.
    if (is_vg ? vg : gl) {
        // Everything the context recorded reaches the driver and has run before the call returns.
        drivers::graphics_driver *driver = controller->get_graphics_driver();
        // Submitting must come before finish_lists, since commands still held in the context's own
        // list would not be covered by the wait.
        ctx->submit(controller, driver);
        controller->retirement.collect();
        drivers::finish_lists(driver);
    }
    // Three conditions guard the call: a draw surface, a write-back on it, and a callable inside
    // that. It runs after the block above so that, for a context that was finished, the pixels it
    // copies include the commands just submitted.
    if (ctx->draw_surface && ctx->draw_surface->write_back && *ctx->draw_surface->write_back) {
        (*ctx->draw_surface->write_back)();
    }
    return true;
}

bool finish_current_surface(system *sys) {
    return finish_current_context(sys, true, true);
}

void glFinish(system *sys) {
    finish_current_context(sys, true, false);
}

void glTexParameteri(system *sys, unsigned target, unsigned pname, int param) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    if (target != gl_texture_2d) {
        gl.error(gl_invalid_enum);
        return;
    }
    // Setting a parameter with no texture bound is ignored without an error, while
    // glGetTexParameteriv raises GL_INVALID_OPERATION in the same situation.
    gles_driver_texture *texture = gl->bound_texture();
    if (!texture) {
        return;
    }
    const auto value = static_cast<std::uint32_t>(param);
    // Worked out once because both wrap cases use it; the other parameters ignore it.
    const bool wrap = value == 0x812F || value == 0x8370 || value == 0x2901;
    switch (pname) {
    case 0x2800:  // GL_TEXTURE_MAG_FILTER
        if (value != 0x2600 && value != 0x2601) {
            gl.error(gl_invalid_enum);
            return;
        }
        texture->set_mag_filter(value);
        return;
    case 0x2801:  // GL_TEXTURE_MIN_FILTER
        // Minification takes the two values magnification takes and the four from 0x2700 to
        // 0x2703. So 0x2701 is valid here and GL_INVALID_ENUM for the magnification filter.
        if (value != 0x2600 && value != 0x2601 && (value < 0x2700 || value > 0x2703)) {
            gl.error(gl_invalid_enum);
            return;
        }
        texture->set_min_filter(value);
        return;
    case 0x2802:  // GL_TEXTURE_WRAP_S
    case 0x2803:  // GL_TEXTURE_WRAP_T
        if (!wrap) {
            gl.error(gl_invalid_enum);
            return;
        }
        pname == 0x2802 ? texture->set_wrap_s(value) : texture->set_wrap_t(value);
        return;
    case 0x8191:  // GL_GENERATE_MIPMAP
        // Reduced to 0 or 1, so a guest that sets 5 reads back 1.
        texture->generate_mipmap = param != 0 ? 1 : 0;
        return;
    case gl_texture_max_anisotropy:
        set_anisotropy(gl, static_cast<float>(param));
        return;
    default:
        gl.error(gl_invalid_enum);
        return;
    }
}

void glTexParameterf(system *sys, unsigned target, unsigned pname, float param) {
    // Anisotropy leaves before the conversion to an integer, which would turn 2.5 into 2.
    if (pname == gl_texture_max_anisotropy) {
        if (gl_call gl(sys); gl) {
            set_anisotropy(gl, param);
        }
        return;
    }
    // Truncated toward zero; a value outside the integer range names no valid parameter.
    const int value = std::isfinite(param) && std::fabs(param) < 2147483648.0f ? static_cast<int>(param) : -1;
    // The other parameters are enumerants sent as floats: 9729.0 becomes 9729, which is 0x2601.
    // The range test precedes the cast because C++ leaves the conversion of a float that does not
    // fit an int undefined.
    glTexParameteri(sys, target, pname, value);
}

void glTexParameterx(system *sys, unsigned target, unsigned pname, int param) {
    // Only anisotropy is a quantity, so only it is scaled: 0x20000 means 2.0. The enumerants
    // arrive as plain integers in the fixed form too, and scaling 0x2601 would destroy it.
    if (pname == gl_texture_max_anisotropy) {
        glTexParameterf(sys, target, pname, fixed_to_float(param));
        return;
    }
    glTexParameteri(sys, target, pname, param);
}

namespace {

// The first element of a vector form, or false with GL_INVALID_VALUE raised.
template <typename T> bool first_element(system *sys, ptr<const T> address, T &value) {
    // Reads a single element, as the parameters served here have one value. On failure `value` is
    // left alone and the caller must not forward it. The scalar call that follows looks up the
    // context again for itself.
    gl_call gl(sys);
    if (!gl) {
        return false;
    }
    const std::optional<T> first = gl.guest.read(address);
    if (first) {
        value = *first;
    }
    return first.has_value();
}

}  // namespace

void glTexParameteriv(system *sys, unsigned target, unsigned pname, ptr<const int> params) {
    int value = 0;
    if (first_element(sys, params, value)) {
        glTexParameteri(sys, target, pname, value);
    }
}

void glTexParameterfv(system *sys, unsigned target, unsigned pname, ptr<const float> params) {
    float value = 0.0f;
    if (first_element(sys, params, value)) {
        glTexParameterf(sys, target, pname, value);
    }
}

void glTexParameterxv(system *sys, unsigned target, unsigned pname, ptr<const int> params) {
    int value = 0;
    if (first_element(sys, params, value)) {
        // Forwards to the fixed-point form, not the integer one, so that anisotropy is still
        // scaled.
        glTexParameterx(sys, target, pname, value);
    }
}

void glGetTexParameteriv(system *sys, unsigned target, unsigned pname, ptr<int> params) {
    gl_call gl(sys);
    if (!gl) {
        return;
    }
    std::int32_t value = 0;
    std::uint32_t error = 0;
    // On an error the guest's variable keeps its old content, whereas the float and fixed forms
    // below overwrite it with 0.
    if (!texture_parameter(gl, target, pname, value, error)) {
        gl.error(error);
        return;
    }
    gl.guest.write(params, value);
}

namespace {

// The float and fixed forms write 0 when no value is found, also without a context.
template <typename T> void get_texture_parameter_or_zero(system *sys, unsigned target, unsigned pname,
    ptr<T> address) {
    gl_call gl(sys);
    std::int32_t value = 0;
    std::uint32_t error = 0;
    // The short circuit matters: texture_parameter goes through the context, which may be null
    // here.
    const bool found = gl && texture_parameter(gl, target, pname, value, error);
    if (gl && !found) {
        gl.error(error);
    }
    // Without a context there is no error to raise, and the value is still written.
    gl.guest.write(address, found ? static_cast<T>(value) : T{});
}

}  // namespace

void glGetTexParameterfv(system *sys, unsigned target, unsigned pname, ptr<float> params) {
    get_texture_parameter_or_zero<float>(sys, target, pname, params);
}

// The value is cast and not scaled to 16.16, so a filter of 0x2601 reads back as 0x2601; the float
// form gives 9729.0 for it.
void glGetTexParameterxv(system *sys, unsigned target, unsigned pname, ptr<int> params) {
    get_texture_parameter_or_zero<int>(sys, target, pname, params);
}

// Goes to the controller directly because errors are kept by thread, not by context, so a thread
// with no current context can still ask. Without a controller or a thread the answer is
// GL_INVALID_OPERATION.
unsigned glGetError(system *sys) {
    egl_controller *controller = get_egl_controller(sys);
    const std::uint64_t thread = current_thread_id(sys);
    if (!controller || thread == 0) {
        return gl_invalid_operation;
    }
    return controller->take_gl_error(thread);
}

// Returns the guest address of a static string, or 0 with GL_INVALID_ENUM raised when there is
// none.
unsigned glGetString(system *sys, unsigned name) {
    gl_call gl(sys);
    if (!gl) {
        return 0;
    }
    std::uint32_t key = 0;
    if (name >= 0x1F00 && name <= 0x1F03) {
        // Both versions' strings live in one table. An ES 1 context uses the name itself as the
        // key, others the name plus 4: 0x1F00 becomes 0x1F04 and 0x1F03 becomes 0x1F07, so the two
        // ranges do not overlap. A key left at 0 marks an unknown name.
        key = gl->context_type() == egl_context_type_es1 ? name : name + 4;
    } else if (name == 0x8B8C) {
        key = name;
    }
    // The cast gives null when the system's dispatcher is of another type; that ends as address 0,
    // like a missing string.
    auto *owner = dynamic_cast<dispatcher *>(sys->get_dispatcher());
    const std::uint32_t address = key && owner ? owner->get_static_string(key) : 0;
    if (!address) {
        gl.error(gl_invalid_enum);
    }
    return address;
}

int glIsEnabled(system *sys, unsigned cap) {
    gl_call gl(sys);
    if (!gl) {
        return 0;
    }
    std::uint8_t enabled = 0;
    // The result tells whether the capability is known, and `enabled` carries its state. The guest
    // sees 0 for a disabled and for an unknown capability, and the raised error tells them apart.
    if (!gl->is_enabled(cap, enabled)) {
        gl.error(gl_invalid_enum);
        return 0;
    }
    return enabled;
}

// The four forms drop the pointer's element type, because `query` writes bytes whose layout
// follows from the kind passed last. The kind must therefore match the type of `params`.
void glGetIntegerv(system *sys, unsigned pname, ptr<int> params) {
    query(sys, pname, params.cast<void>(), gles_query_integer);
}

void glGetFloatv(system *sys, unsigned pname, ptr<float> params) {
    query(sys, pname, params.cast<void>(), gles_query_float);
}

void glGetFixedv(system *sys, unsigned pname, ptr<int> params) {
    query(sys, pname, params.cast<void>(), gles_query_fixed);
}

void glGetBooleanv(system *sys, unsigned pname, ptr<unsigned char> params) {
    query(sys, pname, params.cast<void>(), gles_query_boolean);
}

}  // namespace ulmaro::dispatch
