#pragma once

// One drawing of the OpenGL ES 1.1 fixed-function pipeline, described by its GL state: drawn
// natively by Mesa's libGLESv1_CM (es1_native.cpp) and through the generated shaders on an
// OpenGL ES 3 context (es1_emulated.cpp), so the two pictures can be compared. GL enums are
// plain numbers here so that neither side's GL headers leak into the other.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ulmaro::test {

inline constexpr int scene_size = 32;

using vec4f = std::array<float, 4>;
using mat4f = std::array<float, 16>; // column by column

inline constexpr mat4f identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct scene_light {
    bool enabled = false;
    vec4f ambient = {0, 0, 0, 1};
    vec4f diffuse = {1, 1, 1, 1};
    vec4f specular = {1, 1, 1, 1};
    vec4f position = {0, 0, 1, 0}; // eye space: set while the model-view matrix is the identity
    std::array<float, 3> spot_direction = {0, 0, -1};
    float spot_exponent = 0;
    float spot_cutoff = 180;
    std::array<float, 3> attenuation = {1, 0, 0};
};

struct scene_unit {
    bool enabled = false;
    unsigned format = 0x1908; // GL_RGBA, GL_RGB, GL_ALPHA or GL_LUMINANCE
    unsigned env_mode = 0x2100; // GL_MODULATE
    vec4f env_color = {0, 0, 0, 0};
    unsigned combine_rgb = 0x2100, combine_alpha = 0x2100;
    std::array<unsigned, 3> src_rgb = {0x1702, 0x8578, 0x8576}; // GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT
    std::array<unsigned, 3> src_alpha = {0x1702, 0x8578, 0x8576};
    std::array<unsigned, 3> operand_rgb = {0x0300, 0x0300, 0x0302};
    std::array<unsigned, 3> operand_alpha = {0x0302, 0x0302, 0x0302};
    bool coordinate_array = true;
    vec4f current_coordinate = {0, 0, 0, 1};
    mat4f matrix = identity_matrix;
    bool coord_replace = false;
};

struct es1_scene {
    // Four vertices drawn as a triangle strip (or as points).
    std::array<std::array<float, 3>, 4> positions = {{{-0.8f, -0.8f, -1}, {0.8f, -0.8f, -1.5f}, {-0.8f, 0.8f, -2},
        {0.8f, 0.8f, -2.5f}}};
    std::array<vec4f, 4> colors = {{{1, 0.2f, 0.1f, 0.9f}, {0.2f, 1, 0.3f, 0.5f}, {0.1f, 0.3f, 1, 0.2f},
        {0.9f, 0.8f, 0.2f, 0.7f}}};
    std::array<std::array<float, 3>, 4> normals = {{{0, 0, 1}, {0.3f, 0, 0.95f}, {0, 0.4f, 0.9f}, {-0.3f, -0.3f, 0.9f}}};
    std::array<std::array<float, 2>, 4> texcoords = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    bool color_array = true;
    bool normal_array = true;
    vec4f current_color = {1, 1, 1, 1};
    std::array<float, 3> current_normal = {0, 0, 1};
    bool back_facing = false; // wind the strip the other way round
    bool points = false;
    float point_size = 1;
    bool point_sprite = false;

    mat4f model_view = identity_matrix;
    mat4f projection = {1.2f, 0, 0, 0, 0, 1.2f, 0, 0, 0, 0, -1.105f, -1, 0, 0, -1.0526f, 0}; // near 0.5, far 10

    // Matrix palette: every vertex blends the two matrices with the same weights, which a single
    // model-view matrix reproduces on a pipeline without the extension.
    bool palette = false;
    std::array<mat4f, 2> palette_matrices = {identity_matrix, identity_matrix};
    std::array<float, 2> palette_weights = {1, 0};

    bool lighting = false;
    bool two_side = false;
    bool color_material = false;
    bool normalize = false;
    vec4f light_model_ambient = {0.2f, 0.2f, 0.2f, 1};
    std::array<scene_light, 8> lights{};
    vec4f material_ambient = {0.2f, 0.2f, 0.2f, 1}, material_diffuse = {0.8f, 0.8f, 0.8f, 1};
    vec4f material_specular = {0, 0, 0, 1}, material_emission = {0, 0, 0, 1};
    float material_shininess = 0;

    std::array<scene_unit, 3> units{};
    std::vector<std::uint8_t> texture_rgba = {}; // 4x4 RGBA texels, converted to each unit's format

    bool fog = false;
    unsigned fog_mode = 0x0800; // GL_EXP
    float fog_density = 1, fog_start = 0, fog_end = 1;
    vec4f fog_color = {0, 0, 0, 0};

    bool alpha_test = false;
    unsigned alpha_func = 0x0207; // GL_ALWAYS
    float alpha_ref = 0;

    std::array<bool, 6> clip_enabled{};
    std::array<vec4f, 6> clip_planes{}; // eye space: set while the model-view matrix is the identity

    bool logic_op = false;
    unsigned logic_op_mode = 0x1503; // GL_COPY

    vec4f clear_color = {0.25f, 0.5f, 0.75f, 1};
};

// The vertices in drawing order: a back-facing strip swaps each pair.
struct scene_vertices {
    std::array<std::array<float, 3>, 4> positions;
    std::array<vec4f, 4> colors;
    std::array<std::array<float, 3>, 4> normals;
    std::array<std::array<float, 2>, 4> texcoords;
};
inline scene_vertices vertices_of(const es1_scene &scene) {
    scene_vertices v{scene.positions, scene.colors, scene.normals, scene.texcoords};
    if (scene.back_facing) {
        for (int i = 0; i < 4; i += 2) {
            std::swap(v.positions[i], v.positions[i + 1]);
            std::swap(v.colors[i], v.colors[i + 1]);
            std::swap(v.normals[i], v.normals[i + 1]);
            std::swap(v.texcoords[i], v.texcoords[i + 1]);
        }
    }
    return v;
}

// RGBA texels as a texture of the format GL_RGBA, GL_RGB, GL_ALPHA or GL_LUMINANCE stores them.
inline std::vector<std::uint8_t> texels_in_format(const std::vector<std::uint8_t> &rgba, unsigned format) {
    std::vector<std::uint8_t> texels;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        switch (format) {
        case 0x1907: // GL_RGB
            texels.insert(texels.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
            break;
        case 0x1906: // GL_ALPHA
            texels.push_back(rgba[i + 3]);
            break;
        case 0x1909: // GL_LUMINANCE
            texels.push_back(rgba[i]);
            break;
        default:
            texels.insert(texels.end(), {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
            break;
        }
    }
    return texels;
}

// RGBA rows from the bottom, scene_size by scene_size.
using picture = std::vector<std::uint8_t>;

// Mesa's OpenGL ES 1.1 on the headless fixture's pbuffer.
picture draw_native_es1(const es1_scene &scene);
// The generated shader pair on an OpenGL ES 3 context; the texts go to `vertex` and `fragment`.
picture draw_emulated_es1(const es1_scene &scene, std::string *vertex = nullptr, std::string *fragment = nullptr);

} // namespace ulmaro::test
