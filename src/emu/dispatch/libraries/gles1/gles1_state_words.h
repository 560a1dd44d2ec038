#pragma once

// The words into which the OpenGL ES 1.1 context condenses its fixed-function state before a
// draw: `vertex_flags`, `fragment_flags`, one `tex_env_word` per texture unit and the
// `texture_mask`. The state setters store these bits and the shader generator and the program
// cache read them; the cache keys on them, so every position here is fixed.

#include <cstdint>

namespace ulmaro::dispatch {

inline constexpr int gles1_texture_units = 3;
inline constexpr int gles1_lights = 8;
inline constexpr int gles1_clip_planes = 6;
inline constexpr int gles1_palette_matrices = 16;

constexpr bool flag_set(std::uint64_t word, int bit) { return (word >> bit) & 1; }
constexpr unsigned word_field(std::uint64_t word, int shift, int width) {
    return static_cast<unsigned>((word >> shift) & ((1ull << width) - 1));
}

// Bits of `vertex_flags`. Bits 3, 9 to 13 and 32 to 63 are always 0.
namespace vertex_flag {
inline constexpr int vertex_array = 0;
inline constexpr int color_array = 1;
inline constexpr int normal_array = 2;
inline constexpr int rescale_normal = 4;
inline constexpr int normalize = 5;
constexpr int texcoord_array(int unit) { return 6 + unit; } // client texture unit 0 to 2
inline constexpr int matrix_index_array = 14;
inline constexpr int weight_array = 15;
inline constexpr int matrix_palette = 16;
inline constexpr int matrix_count_shift = 17; // two bits: matrices per vertex minus one
inline constexpr int matrix_count_width = 2;
inline constexpr int lighting = 19;
constexpr int light(int n) { return 20 + n; }
inline constexpr int two_side = 28;
inline constexpr int color_material = 29;
inline constexpr int point_size_array = 30;
inline constexpr int points = 31; // the draw being prepared renders points
} // namespace vertex_flag

// Bits of `fragment_flags`. Bits 0 to 13 are stored by the context; bits 14 to 22 are added to
// the copy that one draw passes to the program cache.
namespace fragment_flag {
inline constexpr int alpha_test = 0;
inline constexpr int alpha_func_shift = 1; // three bits: the function less GL_NEVER
inline constexpr int alpha_func_width = 3;
inline constexpr int flat_shading = 4;
inline constexpr int fog = 5;
inline constexpr int fog_mode_shift = 6; // two bits: fog_mode
inline constexpr int fog_mode_width = 2;
constexpr int clip_plane(int k) { return 8 + k; }
constexpr int coord_replace(int unit) { return 14 + unit; }
inline constexpr int point_sprite = 17;
inline constexpr int logic_op = 18;
inline constexpr int logic_op_shift = 19; // four bits: the operation less GL_CLEAR
inline constexpr int logic_op_width = 4;
} // namespace fragment_flag

inline constexpr std::uint64_t initial_fragment_flags = 0x4e; // alpha function GL_ALWAYS, fog GL_EXP

// The alpha test function as stored, GL_NEVER (0x0200) onward.
enum alpha_func : unsigned { alpha_never, alpha_less, alpha_equal, alpha_lequal, alpha_greater, alpha_notequal,
    alpha_gequal, alpha_always };
enum fog_mode : unsigned { fog_linear, fog_exp, fog_exp2 };

// Two bits per texture unit in `texture_mask`, unit u at bit 2u: whether the unit takes part in
// the draw and the class of its texture's format.
enum texture_format : unsigned {
    texture_format_none = 0,  // the unit takes no part in the draw
    texture_format_rgba = 1,  // colour with alpha: every format but the two below
    texture_format_alpha = 2, // GL_ALPHA
    texture_format_rgb = 3,   // GL_RGB or GL_LUMINANCE
};
constexpr texture_format texture_format_of(std::int32_t texture_mask, int unit) {
    return static_cast<texture_format>((static_cast<std::uint32_t>(texture_mask) >> (2 * unit)) & 3);
}

// Fields of a unit's `tex_env_word`; bits 39 to 63 are 0.
namespace tex_env_field {
inline constexpr int mode_shift = 0; // three bits: tex_env_mode
inline constexpr int mode_width = 3;
constexpr int src_rgb_shift(int i) { return 3 + 3 * i; } // three bits: tex_env_source
constexpr int src_alpha_shift(int i) { return 12 + 3 * i; }
inline constexpr int src_width = 3;
constexpr int operand_rgb_shift(int i) { return 21 + 2 * i; } // two bits: tex_env_operand
constexpr int operand_alpha_shift(int i) { return 27 + 2 * i; }
inline constexpr int operand_width = 2;
inline constexpr int combine_rgb_shift = 33; // three bits: tex_env_combine
inline constexpr int combine_alpha_shift = 36;
inline constexpr int combine_width = 3;
} // namespace tex_env_field

// GL_MODULATE; sources GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT; RGB operands GL_SRC_COLOR twice and
// GL_SRC_ALPHA, alpha operands GL_SRC_ALPHA; both combine functions GL_MODULATE.
inline constexpr std::uint64_t initial_tex_env_word = 0x1354130981;

enum tex_env_mode : unsigned { env_add, env_modulate, env_decal, env_blend, env_replace, env_combine };
enum tex_env_source : unsigned { source_texture, source_texture0, source_texture1, source_texture2, source_constant,
    source_primary_color, source_previous };
enum tex_env_operand : unsigned { operand_src_color, operand_one_minus_src_color, operand_src_alpha,
    operand_one_minus_src_alpha };
enum tex_env_combine : unsigned { combine_replace, combine_modulate, combine_add, combine_add_signed,
    combine_interpolate, combine_subtract, combine_dot3_rgb, combine_dot3_rgba };

constexpr tex_env_mode tex_env_mode_of(std::uint64_t word) {
    return static_cast<tex_env_mode>(word_field(word, tex_env_field::mode_shift, tex_env_field::mode_width));
}
constexpr tex_env_source tex_env_source_of(std::uint64_t word, int argument, bool rgb) {
    return static_cast<tex_env_source>(word_field(word,
        rgb ? tex_env_field::src_rgb_shift(argument) : tex_env_field::src_alpha_shift(argument),
        tex_env_field::src_width));
}
constexpr tex_env_operand tex_env_operand_of(std::uint64_t word, int argument, bool rgb) {
    return static_cast<tex_env_operand>(word_field(word,
        rgb ? tex_env_field::operand_rgb_shift(argument) : tex_env_field::operand_alpha_shift(argument),
        tex_env_field::operand_width));
}
constexpr tex_env_combine tex_env_combine_of(std::uint64_t word, bool rgb) {
    return static_cast<tex_env_combine>(word_field(word,
        rgb ? tex_env_field::combine_rgb_shift : tex_env_field::combine_alpha_shift, tex_env_field::combine_width));
}

static_assert(tex_env_mode_of(initial_tex_env_word) == env_modulate);
static_assert(tex_env_source_of(initial_tex_env_word, 1, true) == source_previous &&
              tex_env_source_of(initial_tex_env_word, 2, false) == source_constant);
static_assert(tex_env_operand_of(initial_tex_env_word, 2, true) == operand_src_alpha &&
              tex_env_operand_of(initial_tex_env_word, 0, false) == operand_src_alpha);
static_assert(tex_env_combine_of(initial_tex_env_word, true) == combine_modulate &&
              tex_env_combine_of(initial_tex_env_word, false) == combine_modulate);
static_assert(word_field(initial_fragment_flags, fragment_flag::alpha_func_shift, fragment_flag::alpha_func_width) ==
                  alpha_always &&
              word_field(initial_fragment_flags, fragment_flag::fog_mode_shift, fragment_flag::fog_mode_width) == fog_exp);

} // namespace ulmaro::dispatch
