#pragma once

// The interface of the generated OpenGL ES 1.1 shaders with the code that feeds them: the
// vertex attributes with their locations, and the uniforms with their types and the state in
// which the generator declares them. The generator writes its declarations from these tables
// and the program cache looks the uniforms up by the same names, in the order of its record of
// locations.

#include "dispatch/libraries/gles1/gles1_state_words.h"

#include <array>
#include <cstdint>
#include <string>

namespace ulmaro::dispatch {

struct gles1_attribute {
    const char *name;
    const char *type;
    std::int32_t location;
};

namespace gles1_attributes {
inline constexpr gles1_attribute position{"inPosition", "vec4", 0};
inline constexpr gles1_attribute color{"inColor", "vec4", 1};
inline constexpr gles1_attribute normal{"inNormal", "vec3", 2};
inline constexpr gles1_attribute texcoord[gles1_texture_units] = {
    {"inTexCoord0", "vec4", 3}, {"inTexCoord1", "vec4", 4}, {"inTexCoord2", "vec4", 5}};
inline constexpr gles1_attribute matrix_indices{"inMatrixIndices", "vec4", 6};
inline constexpr gles1_attribute weights{"inWeights", "vec4", 7};
inline constexpr gles1_attribute point_size{"inPointSize", "float", 11};
} // namespace gles1_attributes

// When the generator declares a uniform; `index` of the entry names the bit or the unit.
enum class uniform_condition : std::uint8_t {
    always,
    vertex_set,         // vertex_flags bit `index` set
    vertex_clear,       // vertex_flags bit `index` clear
    fragment_set,       // fragment_flags bit `index` set
    point_size_uniform, // a draw of points without a point-size array
    unit_active,        // texture unit `index` takes part in the draw
    unit_coordinate,    // unit `index` takes part and has no texture-coordinate array
    fog_density,        // fog on, mode GL_EXP or GL_EXP2
    fog_range,          // fog on, mode GL_LINEAR
};

struct gles1_uniform {
    const char *name;
    const char *type;
    uniform_condition when;
    std::uint8_t index = 0;
    std::uint8_t array_size = 0; // 0 for a plain uniform
};

// Indices into gles1_uniforms, in the order of the program cache's record of locations.
enum gles1_uniform_id : int {
    uniform_logic_op_destination,
    uniform_logic_op_mask,
    uniform_view_model_matrix,
    uniform_projection_matrix,
    uniform_position_scale,
    uniform_color,
    uniform_normal,
    uniform_point_size,
    uniform_point_scale,
    uniform_point_size_factor,
    uniform_point_attenuation,
    uniform_point_range,
    uniform_palette_matrices,
    uniform_weight_scale,
    uniform_texcoord0, // units 1 and 2 follow
    uniform_texture0 = uniform_texcoord0 + gles1_texture_units,
    uniform_texture_env_color0 = uniform_texture0 + gles1_texture_units,
    uniform_texture_matrix0 = uniform_texture_env_color0 + gles1_texture_units,
    uniform_clip_plane0 = uniform_texture_matrix0 + gles1_texture_units,
    uniform_material_ambient = uniform_clip_plane0 + gles1_clip_planes,
    uniform_material_diffuse,
    uniform_material_specular,
    uniform_material_emission,
    uniform_material_shininess,
    uniform_global_ambient,
    uniform_alpha_test_ref,
    uniform_fog_color,
    uniform_fog_density,
    uniform_fog_start,
    uniform_fog_end,
    gles1_uniform_count,
};

inline constexpr std::array<gles1_uniform, gles1_uniform_count> gles1_uniforms = [] {
    using enum uniform_condition;
    return std::array<gles1_uniform, gles1_uniform_count>{{
        {"uLogicOpDestination", "sampler2D", fragment_set, fragment_flag::logic_op},
        {"uLogicOpMask", "vec4", fragment_set, fragment_flag::logic_op},
        {"uViewModelMat", "mat4", vertex_clear, vertex_flag::matrix_palette},
        {"uProjMat", "mat4", always},
        {"uPositionScale", "vec4", always},
        {"uColor", "vec4", vertex_clear, vertex_flag::color_array},
        {"uNormal", "vec3", vertex_clear, vertex_flag::normal_array},
        {"uPointSize", "float", point_size_uniform},
        {"uPointScale", "float", vertex_set, vertex_flag::points},
        {"uPointSizeFactor", "float", vertex_set, vertex_flag::points},
        {"uPointAttenuation", "vec3", vertex_set, vertex_flag::points},
        {"uPointRange", "vec2", vertex_set, vertex_flag::points},
        {"uPaletteMat", "mat4", vertex_set, vertex_flag::matrix_palette, gles1_palette_matrices},
        {"uWeightScale", "float", vertex_set, vertex_flag::matrix_palette},
        {"uTexCoord0", "vec4", unit_coordinate, 0},
        {"uTexCoord1", "vec4", unit_coordinate, 1},
        {"uTexCoord2", "vec4", unit_coordinate, 2},
        {"uTexture0", "sampler2D", unit_active, 0},
        {"uTexture1", "sampler2D", unit_active, 1},
        {"uTexture2", "sampler2D", unit_active, 2},
        {"uTextureEnvColor0", "vec4", unit_active, 0},
        {"uTextureEnvColor1", "vec4", unit_active, 1},
        {"uTextureEnvColor2", "vec4", unit_active, 2},
        {"uTextureMat0", "mat4", always},
        {"uTextureMat1", "mat4", always},
        {"uTextureMat2", "mat4", always},
        {"uClipPlane0", "vec4", fragment_set, fragment_flag::clip_plane(0)},
        {"uClipPlane1", "vec4", fragment_set, fragment_flag::clip_plane(1)},
        {"uClipPlane2", "vec4", fragment_set, fragment_flag::clip_plane(2)},
        {"uClipPlane3", "vec4", fragment_set, fragment_flag::clip_plane(3)},
        {"uClipPlane4", "vec4", fragment_set, fragment_flag::clip_plane(4)},
        {"uClipPlane5", "vec4", fragment_set, fragment_flag::clip_plane(5)},
        {"uMaterialAmbient", "vec4", always},
        {"uMaterialDiffuse", "vec4", always},
        {"uMaterialSpecular", "vec4", always},
        {"uMaterialEmission", "vec4", always},
        {"uMaterialShininess", "float", always},
        {"uGlobalAmbient", "vec4", always},
        {"uAlphaTestRef", "float", fragment_set, fragment_flag::alpha_test},
        {"uFogColor", "vec4", fragment_set, fragment_flag::fog},
        {"uFogDensity", "float", fog_density},
        {"uFogStart", "float", fog_range},
        {"uFogEnd", "float", fog_range},
    }};
}();

// Whether the generated pair declares the uniform for these words (`fragment_flags` as the
// program cache passes it, with the alpha function and fog mode cleared when their stage is off).
constexpr bool gles1_uniform_declared(const gles1_uniform &uniform, std::uint64_t vertex_flags,
    std::uint64_t fragment_flags, std::int32_t texture_mask) {
    using enum uniform_condition;
    const unsigned fog = word_field(fragment_flags, fragment_flag::fog_mode_shift, fragment_flag::fog_mode_width);
    switch (uniform.when) {
    case always:
        return true;
    case vertex_set:
        return flag_set(vertex_flags, uniform.index);
    case vertex_clear:
        return !flag_set(vertex_flags, uniform.index);
    case fragment_set:
        return flag_set(fragment_flags, uniform.index);
    case point_size_uniform:
        return flag_set(vertex_flags, vertex_flag::points) && !flag_set(vertex_flags, vertex_flag::point_size_array);
    case unit_active:
        return texture_format_of(texture_mask, uniform.index) != texture_format_none;
    case unit_coordinate:
        return texture_format_of(texture_mask, uniform.index) != texture_format_none &&
               !flag_set(vertex_flags, vertex_flag::texcoord_array(uniform.index));
    case fog_density:
        return flag_set(fragment_flags, fragment_flag::fog) && (fog == fog_exp || fog == fog_exp2);
    case fog_range:
        return flag_set(fragment_flags, fragment_flag::fog) && fog == fog_linear;
    }
    return false;
}

// The light uniforms `uLight0` to `uLight7` are records of this structure, one per enabled
// light; the cache looks each member up as "uLight<n>.<member>".
inline constexpr const char *gles1_light_struct = "TLightInfo";
struct gles1_light_member {
    const char *name;
    const char *type;
};
inline constexpr std::array<gles1_light_member, 8> gles1_light_members = {{
    {"mDirOrPosition", "vec4"}, // eye-space position, w = 0 for a directional light
    {"mAmbient", "vec4"},
    {"mDiffuse", "vec4"},
    {"mSpecular", "vec4"},
    {"mSpotDir", "vec3"}, // eye-space spot direction, negated
    {"mSpotCutoff", "float"}, // degrees, 180 for no spot
    {"mSpotExponent", "float"},
    {"mAttenuation", "vec3"}, // constant, linear, quadratic
}};

constexpr bool gles1_light_declared(int light, std::uint64_t vertex_flags) {
    return flag_set(vertex_flags, vertex_flag::lighting) && flag_set(vertex_flags, vertex_flag::light(light));
}

// "uLight<light>" alone, or with ".<member>" for a member index 0 to 7.
std::string gles1_light_uniform_name(int light, int member = -1);

} // namespace ulmaro::dispatch
