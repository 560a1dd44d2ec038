/*
 * Holds the state of an ES 1.1 context: capability bits, matrix stacks and palette, texture units,
 * lights, clip planes and point parameters. Setters translate GL enums into packed flag words and
 * plain fields, and queries translate them back, so both directions must agree on each code.
 * Capability calls and state queries go to the shared ES base class and to the ES 1.1 tables, with
 * the base asked first except for the point values. Setters return a GL error code, or 0 on
 * success, and leave recording it to the caller. Changes that affect which vertex arrays are read
 * also raise vertex_layout_changed.
 */
#include "dispatch/libraries/gles1/gles1_context.h"

#include <algorithm>
#include <cmath>

#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "drivers/graphics/graphics_driver.h"

namespace ulmaro::dispatch {

namespace {

// Feature number handed to builder.set_feature when the colour logic operation takes over from
// blending or gives way to it.
constexpr std::uint32_t blend_feature = 3;

// Capabilities of the ES 1.1 table and the client states, with the word and bit each sets.
enum class cap_word { vertex, fragment, other };
// Maps one GL capability to a bit in a flag word. The callers pick the vertex word for
// cap_word::vertex and the fragment word for any other value, so an entry needs to belong to one
// of those two.
struct es1_capability {
    std::uint32_t gl;
    cap_word word;
    int bit;
};
constexpr es1_capability es1_capabilities[] = {
    {0x0B50, cap_word::vertex, vertex_flag::lighting},
    {0x0B57, cap_word::vertex, vertex_flag::color_material},
    {0x0B60, cap_word::fragment, fragment_flag::fog},
    {0x0BA1, cap_word::vertex, vertex_flag::normalize},
    {0x0BC0, cap_word::fragment, fragment_flag::alpha_test},
    {0x803A, cap_word::vertex, vertex_flag::rescale_normal},
    {0x8840, cap_word::vertex, vertex_flag::matrix_palette},
};

// Linear search of the table. The result points into static data, so it stays valid and need not
// be released; null means the enum has no plain flag bit and the caller goes on to its special
// cases.
const es1_capability *find_es1_capability(std::uint32_t gl) {
    for (const es1_capability &c : es1_capabilities) {
        if (c.gl == gl) {
            return &c;
        }
    }
    return nullptr;
}

constexpr std::uint32_t gl_color_logic_op = 0x0BF2;
constexpr std::uint32_t gl_texture_2d = 0x0DE1;
constexpr std::uint32_t gl_clip_plane0 = 0x3000;
constexpr std::uint32_t gl_light0 = 0x4000;
constexpr std::uint32_t gl_point_sprite_oes = 0x8861;
constexpr std::uint32_t gl_coord_replace_oes = 0x8862;
constexpr std::uint32_t gl_texture_env = 0x2300;
constexpr std::uint32_t gl_texture_env_mode = 0x2200;
constexpr std::uint32_t gl_texture_env_color = 0x2201;
constexpr std::uint32_t gl_combine_rgb = 0x8571;
constexpr std::uint32_t gl_combine_alpha = 0x8572;
constexpr std::uint32_t gl_rgb_scale = 0x8573;
constexpr std::uint32_t gl_alpha_scale = 0x0D1C;

// Converts to a 32-bit integer, dropping the fraction. Casting an out-of-range or NaN double to an
// integer is undefined in C++, so NaN becomes 0 and the rest is clamped first: 1e10 gives
// 2147483647, and -1.9 gives -1.
std::int32_t clamp_truncate(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Rounds halves away from zero before clamping, so 2.5 gives 3 and -2.5 gives -3.
std::int32_t clamp_round(double v) {
    return clamp_truncate(std::round(v));
}

// The GL enums of the environment's code fields, by code.
constexpr std::uint32_t mode_enums[] = {0x0104, 0x2100, 0x2101, 0x0BE2, 0x1E01, 0x8570};
// The position in the list is the code stored in the environment word, and get_tex_env indexes the
// same list to get the enum back: 0x2100 is stored as 1 and read as combine_enums[1]. Reordering
// entries changes what a stored word means.
constexpr std::uint32_t combine_enums[] = {0x1E01, 0x2100, 0x0104, 0x8574, 0x8575, 0x84E7, 0x86AE, 0x86AF};
constexpr std::uint32_t source_enums[] = {0x1702, 0x84C0, 0x84C1, 0x84C2, 0x8576, 0x8577, 0x8578};

template <std::size_t N> int code_of(const std::uint32_t (&enums)[N], std::int32_t value) {
    for (std::size_t i = 0; i < N; i++) {
        if (enums[i] == static_cast<std::uint32_t>(value)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Where a pname's code lives in the environment word: shift, width and the enum list.
struct env_field {
    int shift;
    int width;
    // Null for operand fields, whose codes are computed from the enum instead of looked up.
    const std::uint32_t *enums;
    std::size_t count;
    bool operand;
    // Narrows an operand field to the two enums 0x0302 and 0x0303; the other operand fields take
    // 0x0300 to 0x0303.
    bool alpha_operand;
};

// Finds the field for a pname and returns false, leaving f untouched, when the environment word
// has none. The source and operand pnames come in runs of three, and the offset within the run is
// the argument index: 0x8581 selects src_rgb_shift(1). The scales and the environment colour are
// not in this word, so callers handle them separately.
bool env_field_of(std::uint32_t pname, env_field &f) {
    using namespace tex_env_field;
    if (pname == gl_texture_env_mode) {
        f = {mode_shift, mode_width, mode_enums, std::size(mode_enums), false, false};
    } else if (pname == gl_combine_rgb || pname == gl_combine_alpha) {
        f = {pname == gl_combine_rgb ? combine_rgb_shift : combine_alpha_shift, combine_width, combine_enums,
            std::size(combine_enums), false, false};
    } else if (pname >= 0x8580 && pname <= 0x8582) {
        f = {src_rgb_shift(static_cast<int>(pname - 0x8580)), src_width, source_enums, std::size(source_enums),
            false, false};
    } else if (pname >= 0x8588 && pname <= 0x858A) {
        f = {src_alpha_shift(static_cast<int>(pname - 0x8588)), src_width, source_enums, std::size(source_enums),
            false, false};
    } else if (pname >= 0x8590 && pname <= 0x8592) {
        f = {operand_rgb_shift(static_cast<int>(pname - 0x8590)), operand_width, nullptr, 0, true, false};
    } else if (pname >= 0x8598 && pname <= 0x859A) {
        f = {operand_alpha_shift(static_cast<int>(pname - 0x8598)), operand_width, nullptr, 0, true, true};
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Duplicates the top matrix, so the current matrix keeps its value after a push. At the limit the
// stack stays as it was and the GL error code is returned.
std::uint32_t gles1_matrix_stack::push() {
    if (matrices.size() >= limit) {
        return gl_stack_overflow;
    }
    matrices.push_back(matrices.back());
    return 0;
}

// Refuses to remove the last matrix. That keeps at least one entry on the stack, which push relies
// on when it copies back().
std::uint32_t gles1_matrix_stack::pop() {
    if (matrices.size() <= 1) {
        return gl_stack_underflow;
    }
    matrices.pop_back();
    return 0;
}

// Sets the starting values that differ from the members' own defaults, such as identity matrices
// throughout the palette.
egl_context_es1::egl_context_es1(std::shared_ptr<gles_object_namespace> shared,
    std::shared_ptr<common::memory_budget> memory)
    : egl_context_es_shared(std::move(shared), std::move(memory)) {
    palette.fill(glm::mat4(1.0f));
    colour_array.size = 4;
    normal_array.size = 3;
    matrix_index_array.size = 0;
    matrix_index_array.type = 0x1401;
    weight_array.size = 0;
    point_size_array.size = 1;
    for (int i = 0; i < 4; i++) {
        // In ES 1.1 only light 0 starts with white diffuse and specular colours, so the other
        // lights are left alone here.
        lights[0].diffuse[i] = 1.0f;
        lights[0].specular[i] = 1.0f;
    }
}

// Each handle is destroyed through the interface that manages it, the layout through builder and
// the copy texture through commands, then set to 0. A second call therefore skips both and cannot
// destroy them twice. The base class releases its own resources last.
void egl_context_es1::free_resources(drivers::graphics_driver *driver, drivers::graphics_command_builder &commands) {
    if (vertex_input_layout) {
        builder.destroy_object(vertex_input_layout);
        vertex_input_layout = 0;
    }
    if (logic_op_copy_texture) {
        commands.destroy_object(logic_op_copy_texture);
        logic_op_copy_texture = 0;
    }
    egl_context_es_shared::free_resources(driver, commands);
}

// Drops each reference that a client array holds to this buffer. The list has to name every array
// of the context, including the texture coordinates of all three units; an array added to the
// class but not here would keep the buffer referenced.
void egl_context_es1::unbind_buffer(const gles_driver_buffer *buffer) {
    gles_vertex_array *arrays[] = {&vertex_array, &colour_array, &normal_array, &matrix_index_array, &weight_array,
        &point_size_array, &units[0].texcoord_array, &units[1].texcoord_array, &units[2].texcoord_array};
    for (gles_vertex_array *a : arrays) {
        if (a->buffer == buffer) {
            a->buffer.reset();
        }
    }
}

// Looks at all units, not just the active one, since a texture may be bound to several at once.
// The comparison is by object identity, so passing an object that is not a texture matches
// nothing.
void egl_context_es1::unbind_deleted(gles_driver_object &object) {
    for (texture_unit &unit : units) {
        if (unit.bound_texture == &object) {
            unit.bound_texture.reset();
            vertex_layout_changed = true;
        }
    }
}

// Releases the textures and buffers referenced by this class, then lets the base class release its
// own. Enable bits, sizes and pointers of the arrays stay as they are.
void egl_context_es1::drop_bindings() {
    for (texture_unit &unit : units) {
        unit.bound_texture.reset();
        unit.texcoord_array.buffer.reset();
    }
    for (gles_vertex_array *a : {&vertex_array, &colour_array, &normal_array, &matrix_index_array, &weight_array,
             &point_size_array}) {
        a->buffer.reset();
    }
    egl_context_es_shared::drop_bindings();
}

// Null when the active unit has no texture bound.
gles_driver_texture *egl_context_es1::bound_texture() {
    return active_unit().bound_texture.get();
}

// Binds to the active unit. Name 0 skips the lookup and leaves the unit without a texture. All
// checks come before the unit is touched, so on an error the previous binding survives.
std::uint32_t egl_context_es1::bind_texture(std::uint32_t target, std::uint32_t name) {
    gles_driver_texture *texture = nullptr;
    if (name != 0) {
        gles_driver_object *o = objects->get_object(name);
        if (!o) {
            // A name no object has: binding it makes a texture of it, as GL does.
            if (!objects->add_object_at(name, std::make_unique<gles_driver_texture>(objects.get()))) {
                return gl_out_of_memory;
            }
            o = objects->get_object(name);
        }
        // One namespace holds objects of several kinds, so the type has to be checked before the
        // static_cast below.
        if (o->object_type() != gles_object_texture) {
            return gl_invalid_operation;
        }
        texture = static_cast<gles_driver_texture *>(o);
        if (const std::uint32_t error = texture->bind_target(target)) {
            return error;
        }
    }
    // The units in use decide which texture-coordinate arrays the layout holds.
    if (active_unit().bound_texture != texture) {
        vertex_layout_changed = true;
        active_unit().bound_texture = gles_object_ref<gles_driver_texture>(texture);
    }
    return 0;
}

// Returns false for a capability that neither the base class nor this one knows, so that the
// caller can report it. Ranged enums become an index by subtraction: 0x4002 is light 2 and 0x3001
// is clip plane 1.
bool egl_context_es1::enable(std::uint32_t capability) {
    if (egl_context_es_shared::enable(capability)) {
        return true;
    }
    if (const es1_capability *c = find_es1_capability(capability)) {
        set_bit(c->word == cap_word::vertex ? vertex_flags : fragment_flags, c->bit, true);
        // The old value is kept in the expression so that a change already pending is not lost
        // when an unrelated capability is enabled.
        vertex_layout_changed = vertex_layout_changed || capability == gl_matrix_palette_oes;
    } else if (capability == gl_color_logic_op) {
        capabilities |= gles_cap_color_logic_op;
        // In GL an enabled colour logic operation takes the place of blending, so the driver's
        // blending is switched off here. The blend bit in capabilities is left alone, which lets
        // disable bring it back.
        builder.set_feature(blend_feature, false);
    } else if (capability == gl_texture_2d) {
        active_unit().texture_2d_enabled = 1;
        vertex_layout_changed = true;
    } else if (capability >= gl_clip_plane0 && capability < gl_clip_plane0 + gles1_clip_planes) {
        set_fragment_flag(fragment_flag::clip_plane(static_cast<int>(capability - gl_clip_plane0)), true);
    } else if (capability >= gl_light0 && capability < gl_light0 + gles1_lights) {
        set_vertex_flag(vertex_flag::light(static_cast<int>(capability - gl_light0)), true);
    } else if (capability == gl_point_sprite_oes) {
        point_sprites_enabled = 1;
    } else {
        return false;
    }
    return true;
}

// Mirror of enable: a capability added to one needs its counterpart in the other, with the same
// layout marking.
bool egl_context_es1::disable(std::uint32_t capability) {
    if (egl_context_es_shared::disable(capability)) {
        return true;
    }
    if (const es1_capability *c = find_es1_capability(capability)) {
        set_bit(c->word == cap_word::vertex ? vertex_flags : fragment_flags, c->bit, false);
        vertex_layout_changed = vertex_layout_changed || capability == gl_matrix_palette_oes;
    } else if (capability == gl_color_logic_op) {
        capabilities &= ~static_cast<std::uint64_t>(gles_cap_color_logic_op);
        // Blending returns only if the guest has it enabled according to the recorded bit;
        // switching it on unconditionally would blend draws that never asked for it.
        builder.set_feature(blend_feature, (capabilities & gles_cap_blend) != 0);
    } else if (capability == gl_texture_2d) {
        active_unit().texture_2d_enabled = 0;
        vertex_layout_changed = true;
    } else if (capability >= gl_clip_plane0 && capability < gl_clip_plane0 + gles1_clip_planes) {
        set_fragment_flag(fragment_flag::clip_plane(static_cast<int>(capability - gl_clip_plane0)), false);
    } else if (capability >= gl_light0 && capability < gl_light0 + gles1_lights) {
        set_vertex_flag(vertex_flag::light(static_cast<int>(capability - gl_light0)), false);
    } else if (capability == gl_point_sprite_oes) {
        point_sprites_enabled = 0;
    } else {
        return false;
    }
    return true;
}

// Besides what enable accepts, the branches below also answer for the client arrays. On a false
// return from these branches, enabled has not been written.
bool egl_context_es1::is_enabled(std::uint32_t capability, std::uint8_t &enabled) const {
    if (egl_context_es_shared::is_enabled(capability, enabled)) {
        return true;
    }
    bool on = false;
    if (const es1_capability *c = find_es1_capability(capability)) {
        on = flag_set(c->word == cap_word::vertex ? vertex_flags : fragment_flags, c->bit);
    } else if (capability == gl_color_logic_op) {
        on = (capabilities & gles_cap_color_logic_op) != 0;
    } else if (capability == gl_texture_2d) {
        on = active_unit().texture_2d_enabled != 0;
    } else if (capability >= gl_clip_plane0 && capability < gl_clip_plane0 + gles1_clip_planes) {
        on = flag_set(fragment_flags, fragment_flag::clip_plane(static_cast<int>(capability - gl_clip_plane0)));
    } else if (capability >= gl_light0 && capability < gl_light0 + gles1_lights) {
        on = flag_set(vertex_flags, vertex_flag::light(static_cast<int>(capability - gl_light0)));
    } else if (capability == gl_point_sprite_oes) {
        on = point_sprites_enabled != 0;
    } else if (capability == 0x8074) {
        on = flag_set(vertex_flags, vertex_flag::vertex_array);
    } else if (capability == 0x8075) {
        on = flag_set(vertex_flags, vertex_flag::normal_array);
    } else if (capability == 0x8076) {
        on = flag_set(vertex_flags, vertex_flag::color_array);
    } else if (capability == 0x8078) {
        // Texture-coordinate arrays belong to the unit chosen for client state, while the texture
        // capability above belongs to the active unit; the two selections are independent.
        on = flag_set(vertex_flags, vertex_flag::texcoord_array(static_cast<int>(client_active_texture)));
    } else if (capability == 0x8844) {
        on = flag_set(vertex_flags, vertex_flag::matrix_index_array);
    } else if (capability == 0x86AD) {
        on = flag_set(vertex_flags, vertex_flag::weight_array);
    } else if (capability == 0x8B9C) {
        on = flag_set(vertex_flags, vertex_flag::point_size_array);
    } else {
        return false;
    }
    enabled = on ? 1 : 0;
    return true;
}

// Gives a writable reference to the matrix that matrix calls act on. Texture mode follows the
// active unit, palette mode follows the current palette index, and any other mode falls back to
// the modelview stack. The modulo keeps the palette index inside the array.
glm::mat4 &egl_context_es1::current_matrix() {
    switch (matrix_mode) {
    case gl_projection:
        return projection_stack.top();
    case gl_texture:
        return active_unit().texture_matrix.top();
    case gl_matrix_palette_oes:
        return palette[current_palette_matrix % gles1_palette_matrices];
    default:
        return modelview_stack.top();
    }
}

// Palette matrices have no stack, so palette mode yields null and a caller must test for it before
// pushing or popping.
gles1_matrix_stack *egl_context_es1::current_stack() {
    switch (matrix_mode) {
    case gl_modelview:
        return &modelview_stack;
    case gl_projection:
        return &projection_stack;
    case gl_texture:
        return &active_unit().texture_matrix;
    default:
        return nullptr;
    }
}

// The copy operation writes the source colour unchanged, so it counts as inactive even while the
// capability is enabled.
bool egl_context_es1::is_logic_op_active() const {
    return (capabilities & gles_cap_color_logic_op) && logic_op != gl_copy;
}

// A maximum set by the guest wins. Until then the upper end of the driver's point size range is
// used, or 1.0 without a driver.
float egl_context_es1::point_size_max(drivers::graphics_driver *driver) const {
    if (point_size_max_set) {
        return point_size_maximum;
    }
    float range[2] = {1.0f, 1.0f};
    if (driver) {
        driver->query_feature_value(1, range);
    }
    return range[1];
}

// values must hold three floats for 0x8129, the distance attenuation, and one for the others.
// Negative sizes and thresholds are refused before anything is stored; attenuation factors are not
// checked for sign.
std::uint32_t egl_context_es1::set_point_parameter(std::uint32_t pname, const float *values) {
    if (pname == 0x8129) {
        std::copy(values, values + 3, point_distance_attenuation);
        return 0;
    }
    if (pname < 0x8126 || pname > 0x8128) {
        return gl_invalid_enum;
    }
    if (values[0] < 0.0f) {
        return gl_invalid_value;
    }
    if (pname == 0x8127) {
        point_size_maximum = values[0];
        // From now on point_size_max returns the stored value instead of asking the driver.
        point_size_max_set = 1;
    } else if (pname == 0x8128) {
        point_fade_threshold = values[0];
    } else {
        point_size_min = values[0];
    }
    return 0;
}

// Handles the single-valued parameters of the active unit. Each value is validated before the
// write, so a rejected one leaves the unit unchanged. The environment colour has four components
// and goes through set_tex_env_colour; its pname is GL_INVALID_ENUM here.
std::uint32_t egl_context_es1::set_tex_env(std::uint32_t target, std::uint32_t pname, std::int32_t value) {
    texture_unit &unit = active_unit();
    if (target == gl_point_sprite_oes) {
        if (pname != gl_coord_replace_oes || (value != 0 && value != 1)) {
            return gl_invalid_enum;
        }
        unit.coord_replace = static_cast<std::uint8_t>(value);
        return 0;
    }
    if (target != gl_texture_env) {
        return gl_invalid_enum;
    }
    if (pname == gl_rgb_scale || pname == gl_alpha_scale) {
        if (value != 1 && value != 2 && value != 4) {
            return gl_invalid_value;
        }
        (pname == gl_rgb_scale ? unit.rgb_scale : unit.alpha_scale) = static_cast<std::uint8_t>(value);
        return 0;
    }
    env_field f{};
    if (!env_field_of(pname, f)) {
        return gl_invalid_enum;
    }
    int code = -1;
    if (f.operand) {
        // Operand codes are the offset from 0x0300, so 0x0302 is stored as 2. Alpha operands
        // accept only 0x0302 and 0x0303, yet use the same numbering, which lets get_tex_env decode
        // both kinds alike.
        if (value >= 0x0300 && value <= 0x0303 && (!f.alpha_operand || value >= 0x0302)) {
            code = value - 0x0300;
        }
    } else {
        for (std::size_t i = 0; i < f.count; i++) {
            if (f.enums[i] == static_cast<std::uint32_t>(value)) {
                code = static_cast<int>(i);
            }
        }
    }
    if (code < 0) {
        return gl_invalid_enum;
    }
    // Clears the field before inserting the new code, leaving neighbouring fields intact. With
    // width 3 and shift 4 the mask is 0x70, and code 5 is inserted as 0x50. The arithmetic is
    // 64-bit so that fields above bit 31 work too.
    const std::uint64_t mask = ((1ull << f.width) - 1) << f.shift;
    unit.tex_env = (unit.tex_env & ~mask) | (static_cast<std::uint64_t>(code) << f.shift);
    return 0;
}

std::uint32_t egl_context_es1::set_tex_env_colour(std::uint32_t target, const float colour[4]) {
    if (target != gl_texture_env) {
        return gl_invalid_enum;
    }
    std::copy(colour, colour + 4, active_unit().env_colour);
    return 0;
}

// Reads back what the two setters stored, in the form that kind asks for. A unit index of 3 or
// more reads unit 0. The count is reset first, so an error return leaves no values in out.
std::uint32_t egl_context_es1::get_tex_env(std::uint32_t unit_index, std::uint32_t target, std::uint32_t pname,
    gles_query_values &out, std::uint32_t kind) const {
    out.count = 0;
    const texture_unit &unit = units[unit_index < 3 ? unit_index : 0];
    const auto put_plain = [&](std::int32_t v) {
        if (kind == gles_query_float) {
            out.put_float(static_cast<float>(v));
        } else {
            out.put_int(v);
        }
    };
    if (target == gl_point_sprite_oes) {
        if (pname != gl_coord_replace_oes) {
            return gl_invalid_enum;
        }
        put_plain(unit.coord_replace);
        return 0;
    }
    if (target != gl_texture_env) {
        return gl_invalid_enum;
    }
    if (pname == gl_rgb_scale || pname == gl_alpha_scale) {
        const std::int32_t v = pname == gl_rgb_scale ? unit.rgb_scale : unit.alpha_scale;
        // Scales are numbers, so the fixed kind gets them in 16.16: a scale of 4 reads as 262144.
        // Enums and the coordinate replacement flag go out unscaled in every kind.
        put_plain(kind == gles_query_fixed ? v * 65536 : v);
        return 0;
    }
    if (pname == gl_texture_env_color) {
        for (float c : unit.env_colour) {
            if (kind == gles_query_float) {
                out.put_float(c);
            } else if (kind == gles_query_fixed) {
                out.put_int(clamp_truncate(static_cast<double>(c) * 65536.0));
            } else {
                // Integer queries spread a colour over the full signed range: 1.0 gives
                // 2147483647, -1.0 gives -2147483648 and 0.5 gives 1073741824. The two factors
                // differ because the negative side reaches one further.
                out.put_int(clamp_round(c < 0.0f ? c * 2147483648.0 : c * 2147483647.0));
            }
        }
        return 0;
    }
    env_field f{};
    if (!env_field_of(pname, f)) {
        return gl_invalid_enum;
    }
    const unsigned code = word_field(unit.tex_env, f.shift, f.width);
    // Inverse of the encoding in set_tex_env. The bounds check covers a field wide enough to hold
    // more codes than the list has entries, and answers 0 for those.
    const std::uint32_t value = f.operand ? 0x0300 + code : (code < f.count ? f.enums[code] : 0);
    put_plain(static_cast<std::int32_t>(value));
    return 0;
}

// Tries three sources in turn: the point values here, which may need the driver, then the base
// class, then get_value. False means that none of them knows the name or that the kind is not one
// handled here.
bool egl_context_es1::query_state(drivers::graphics_driver *driver, std::uint32_t pname, gles_query_values &out,
    std::uint32_t kind) {
    out.count = 0;
    float own[3] = {};
    std::uint32_t count = 0;
    switch (pname) {
    case 0x0B11:  // GL_POINT_SIZE
        own[0] = point_size;
        count = 1;
        break;
    case 0x8126:  // GL_POINT_SIZE_MIN
        own[0] = point_size_min;
        count = 1;
        break;
    case 0x8128:  // GL_POINT_FADE_THRESHOLD_SIZE
        own[0] = point_fade_threshold;
        count = 1;
        break;
    case 0x8127:  // GL_POINT_SIZE_MAX
        own[0] = point_size_max(driver);
        count = 1;
        break;
    case 0x8129:  // GL_POINT_DISTANCE_ATTENUATION
        std::copy(point_distance_attenuation, point_distance_attenuation + 3, own);
        count = 3;
        break;
    case 0x846D:  // GL_ALIASED_POINT_SIZE_RANGE
        // Both ends start at 1.0, which is the answer when there is no driver to ask.
        own[0] = own[1] = 1.0f;
        if (driver) {
            driver->query_feature_value(1, own);
        }
        count = 2;
        break;
    default:
        break;
    }
    if (count > 0) {
        if (kind > gles_query_boolean) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; i++) {
            switch (kind) {
            case gles_query_float:
                out.put_float(own[i]);
                break;
            case gles_query_integer:
                // Point values are rounded for integer queries, so a size of 1.5 reads as 2, while
                // the fixed kind truncates after scaling and reads 98304.
                out.put_int(clamp_round(own[i]));
                break;
            case gles_query_fixed:
                out.put_int(clamp_truncate(static_cast<double>(own[i]) * 65536.0));
                break;
            default:
                out.put_bool(own[i] != 0.0f);
                break;
            }
        }
        return true;
    }
    if (egl_context_es_shared::query_state(driver, pname, out, kind)) {
        return true;
    }
    // Discards anything the base class may have put in before it gave up, so the values below
    // start at index 0.
    out.count = 0;
    switch (kind) {
    case gles_query_integer:
        // The last argument is the factor for the current colour only: an integer query maps 1.0
        // to 255, a fixed one maps it to 65536, and the float and boolean kinds leave it as it is.
        return get_value(pname, out, kind, 255.0f);
    case gles_query_fixed:
        return get_value(pname, out, kind, 65536.0f);
    case gles_query_float:
    case gles_query_boolean:
        return get_value(pname, out, kind, 1.0f);
    default:
        return false;
    }
}

// Answers the ES 1.1 names that need no driver. The lambdas below convert to the requested kind,
// so each case only names its value; an unknown name returns false with nothing put into out.
bool egl_context_es1::get_value(std::uint32_t name, gles_query_values &out, std::uint32_t kind,
    float colour_scale) const {
    out.count = 0;
    const auto integer = [&](std::int64_t v) {
        if (kind == gles_query_float) {
            out.put_float(static_cast<float>(v));
        } else if (kind == gles_query_boolean) {
            out.put_bool(v != 0);
        } else {
            out.put_int(static_cast<std::int32_t>(v));
        }
    };
    // A float value; `scale` is what the integer and fixed kinds multiply it by.
    const auto real = [&](float v, double integer_scale, double fixed_scale) {
        if (kind == gles_query_float) {
            out.put_float(v);
        } else if (kind == gles_query_boolean) {
            out.put_bool(v != 0.0f);
        } else {
            // Truncates after scaling: with a factor of 1.0 an integer query of 0.9 gives 0, while
            // the fixed kind, at 65536.0, gives 58982.
            out.put_int(clamp_truncate(static_cast<double>(v) *
                                       (kind == gles_query_fixed ? fixed_scale : integer_scale)));
        }
    };
    const auto plain_floats = [&](const float *v, int n) {
        for (int i = 0; i < n; i++) {
            real(v[i], 1.0, 65536.0);
        }
    };
    // Writes column by column, the order in which GL passes matrices, so a translation lands in
    // elements 12 to 14.
    const auto matrix = [&](const glm::mat4 &m) {
        for (int c = 0; c < 4; c++) {
            for (int r = 0; r < 4; r++) {
                real(m[c][r], 1.0, 65536.0);
            }
        }
    };
    // what selects the attribute: 0 size, 1 type, 2 stride, 3 pointer, and anything else the name
    // of the bound buffer. The callers derive it from the offset of the GL name within its run.
    const auto array = [&](const gles_vertex_array &a, int what) {
        switch (what) {
        case 0:
            integer(a.size);
            break;
        case 1:
            integer(a.type);
            break;
        case 2:
            integer(a.stride);
            break;
        case 3:
            integer(a.pointer);
            break;
        default:
            integer(a.buffer_name());
            break;
        }
    };
    // Without a draw surface the configuration reads as 0, which selects the all-zero row of
    // colour sizes.
    const auto surface_config = [&]() -> std::uint32_t { return draw_surface ? draw_surface->config : 0; };
    // Red, green, blue, alpha sizes by the configuration's colour format.
    static constexpr std::uint8_t colour_sizes[4][4] = {{0, 0, 0, 0}, {5, 6, 5, 0}, {8, 8, 8, 0}, {8, 8, 8, 8}};
    const texture_unit &active = active_unit();
    const texture_unit &client = client_unit();

    switch (name) {
    case 0x0B00:
        for (float c : current_colour) {
            // The colour is already scaled for the requested kind, so both factors are 1.0;
            // passing 65536.0 here would scale a fixed query twice. An integer query of 0.5
            // becomes 127.5 and is cut to 127.
            real(c * colour_scale, 1.0, 1.0);
        }
        break;
    case 0x0B02:
        plain_floats(current_normal, 3);
        break;
    case 0x0B03:
        plain_floats(active.current_texcoord, 4);
        break;
    case 0x0B54:
        integer(flag_set(fragment_flags, fragment_flag::flat_shading) ? 0x1D00 : 0x1D01);
        break;
    case 0x0B57:
        integer(flag_set(vertex_flags, vertex_flag::color_material));
        break;
    case 0x0BA0:
        integer(matrix_mode);
        break;
    case 0x0BA1:
        integer(flag_set(vertex_flags, vertex_flag::normalize));
        break;
    case 0x0BA3:
        integer(static_cast<std::int64_t>(modelview_stack.depth()));
        break;
    case 0x0BA4:
        integer(static_cast<std::int64_t>(projection_stack.depth()));
        break;
    case 0x0BA5:
        integer(static_cast<std::int64_t>(active.texture_matrix.depth()));
        break;
    case 0x0BA6:
        matrix(modelview_stack.top());
        break;
    case 0x0BA7:
        matrix(projection_stack.top());
        break;
    case 0x0BA8:
        matrix(active.texture_matrix.top());
        break;
    case 0x0BC0:
        integer(flag_set(fragment_flags, fragment_flag::alpha_test));
        break;
    case 0x0BC1:
        // The comparison function is kept as an offset from 0x0200, so a field value of 7 reads
        // back as 0x0207.
        integer(0x0200 + word_field(fragment_flags, fragment_flag::alpha_func_shift, fragment_flag::alpha_func_width));
        break;
    case 0x0BC2:
        real(alpha_test_ref, 1.0, 65536.0);
        break;
    case 0x0BF0:
        integer(logic_op);
        break;
    case 0x0D31:
        integer(gles1_lights);
        break;
    case 0x0D32:
        integer(gles1_clip_planes);
        break;
    case 0x0D36:
        integer(16);
        break;
    case 0x0D38:
    case 0x0D39:
        integer(2);
        break;
    case 0x0D50:
        integer(4);
        break;
    case 0x0D52:
    case 0x0D53:
    case 0x0D54:
    case 0x0D55:
        // Two bits of the configuration pick the row and the name picks the column. A
        // configuration of 2 gives row 1, where 0x0D53 reads column 1, a size of 6.
        integer(colour_sizes[(surface_config() >> 1) & 3][name - 0x0D52]);
        break;
    case 0x0D56:
        integer((surface_config() & 0x20) ? 16 : 24);
        break;
    case 0x0D57:
        integer((surface_config() & 0x20) ? 0 : 8);
        break;
    case 0x3000:
    case 0x3001:
    case 0x3002:
    case 0x3003:
    case 0x3004:
    case 0x3005:
        integer(flag_set(fragment_flags, fragment_flag::clip_plane(static_cast<int>(name - 0x3000))));
        break;
    case 0x803A:
        integer(flag_set(vertex_flags, vertex_flag::rescale_normal));
        break;
    case 0x8075:
        integer(flag_set(vertex_flags, vertex_flag::normal_array));
        break;
    case 0x8076:
        integer(flag_set(vertex_flags, vertex_flag::color_array));
        break;
    case 0x8078:
        integer(flag_set(vertex_flags, vertex_flag::texcoord_array(static_cast<int>(client_active_texture))));
        break;
    case 0x807A:
    case 0x807B:
    case 0x807C:
        array(vertex_array, static_cast<int>(name - 0x807A));
        break;
    case 0x807E:
    case 0x807F:
        // The normal array's run starts at its type because it has no size query, hence the added
        // 1: 0x807E asks for attribute 1 and 0x807F for attribute 2.
        array(normal_array, static_cast<int>(name - 0x807E) + 1);
        break;
    case 0x8081:
    case 0x8082:
    case 0x8083:
        array(colour_array, static_cast<int>(name - 0x8081));
        break;
    case 0x8088:
    case 0x8089:
    case 0x808A:
        array(client.texcoord_array, static_cast<int>(name - 0x8088));
        break;
    case 0x808E:
        array(vertex_array, 3);
        break;
    case 0x808F:
        array(normal_array, 3);
        break;
    case 0x8069:  // GL_TEXTURE_BINDING_2D: the name of what the active unit holds
        integer(active.bound_texture ? active.bound_texture->name : 0);
        break;
    case 0x84E1:
        integer(0x84C0 + client_active_texture);
        break;
    case 0x84E2:
        integer(gles1_texture_units);
        break;
    case 0x86A4:
        integer(4);
        break;
    case 0x8842:
        integer(gles1_palette_matrices);
        break;
    case 0x8843:
        integer(current_palette_matrix);
        break;
    case 0x8861:
        integer(point_sprites_enabled);
        break;
    case 0x8896:
        array(vertex_array, 4);
        break;
    case 0x8897:
        array(normal_array, 4);
        break;
    case 0x8898:
        array(colour_array, 4);
        break;
    case 0x889A:
        array(client.texcoord_array, 4);
        break;
    case 0x898A:
        array(point_size_array, 1);
        break;
    case 0x898B:
        array(point_size_array, 2);
        break;
    case 0x8B9C:
        integer(flag_set(vertex_flags, vertex_flag::point_size_array));
        break;
    case 0x8B9F:
        array(point_size_array, 4);
        break;
    default:
        return false;
    }
    return true;
}

// Transforms the position with the modelview matrix in force now, as GL requires, so later matrix
// changes do not move the light. With a translation of (0, 0, -5), the position (0, 0, 0, 1) is
// stored as (0, 0, -5, 1) in eye space. The fourth component is taken from the input, and at 0 it
// keeps a translation from affecting the direction.
void egl_context_es1::set_light_position(light &l, const float position[4]) {
    std::copy(position, position + 4, l.position);
    const glm::vec4 eye = modelview_stack.top() * glm::vec4(position[0], position[1], position[2], position[3]);
    l.eye_position[0] = eye.x;
    l.eye_position[1] = eye.y;
    l.eye_position[2] = eye.z;
    l.eye_position[3] = position[3];
}

// Uses only the upper 3x3 part of the modelview matrix, because a direction must not be
// translated. The eye-space copy is negated and points back towards the light: under an identity
// matrix (0, 0, -1) is stored as (0, 0, 1). The result is not normalised here.
void egl_context_es1::set_light_spot_direction(light &l, const float direction[3]) {
    std::copy(direction, direction + 3, l.spot_direction);
    const glm::vec3 eye = -(glm::mat3(modelview_stack.top()) * glm::vec3(direction[0], direction[1], direction[2]));
    l.eye_spot_direction[0] = eye.x;
    l.eye_spot_direction[1] = eye.y;
    l.eye_spot_direction[2] = eye.z;
}

// Planes transform by the inverse matrix as row vectors, which is why the equation stands on the
// left. Under a translation of (0, 2, 0) the plane (0, 1, 0, 0) becomes (0, 1, 0, -2), that is y =
// 2 in eye space. The index is used unchecked and must already be a valid plane number.
void egl_context_es1::set_clip_plane(std::uint32_t index, const float equation[4]) {
    std::copy(equation, equation + 4, clip_planes[index]);
    const glm::vec4 eye =
        glm::vec4(equation[0], equation[1], equation[2], equation[3]) * glm::inverse(modelview_stack.top());
    for (int i = 0; i < 4; i++) {
        eye_clip_planes[index][i] = eye[i];
    }
}

// Returns null in two cases that differ for the guest: without a current context nothing is
// recorded, while a context of another version records GL_INVALID_OPERATION for the calling
// thread. Callers need only stop on null and must not add an error of their own.
egl_context_es1 *get_current_es1_context(system *sys) {
    egl_context_es_shared *es = current_es_context(sys);
    if (!es) {
        return nullptr;
    }
    auto *es1 = es->context_type() == egl_context_type_es1 ? dynamic_cast<egl_context_es1 *>(es) : nullptr;
    if (!es1) {
        if (egl_controller *controller = get_egl_controller(sys)) {
            controller->set_gl_error(current_thread_id(sys), gl_invalid_operation);
        }
    }
    return es1;
}

}  // namespace ulmaro::dispatch
