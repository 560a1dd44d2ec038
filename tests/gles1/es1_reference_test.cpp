// The generated shaders draw what Mesa's own OpenGL ES 1.1 draws for the same state: lights,
// fog, every environment mode and combine function, alpha tests, clip planes, logic ops, point
// sprites and the matrix palette, each scene within a few LSB of the native picture.

#include "es1_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace ulmaro::test {
namespace {

// A pixel counts as off only when its largest channel difference exceeds this, so a difference of
// 3 still passes and 4 counts.
constexpr int tolerance = 3; // per channel, in 1/255
// Pixels on an edge (of a clip plane or a point) may fall on either side in the two pipelines.
constexpr int edge_pixels_allowed = scene_size * scene_size / 50;

// Sixteen RGBA texels, the 4x4 image that units convert to their own format. The red, green and
// alpha ramps stay inside a byte (red ends at 235, green at 65, alpha at 30), so only blue needs
// the modulo: texel 4 is 92, 186, 12, 195.
std::vector<std::uint8_t> test_texture() {
    std::vector<std::uint8_t> texels;
    for (int i = 0; i < 16; i++) {
        texels.insert(texels.end(), {static_cast<std::uint8_t>(40 + 13 * i), static_cast<std::uint8_t>(230 - 11 * i),
                                        static_cast<std::uint8_t>((i * 67) % 256), static_cast<std::uint8_t>(255 - 15 * i)});
    }
    return texels;
}

// Enables unit 0 alone over the default coloured strip. The environment colour matters only to
// modes that read it, such as GL_BLEND, or to GL_COMBINE with a constant source.
es1_scene textured(unsigned mode, unsigned format = 0x1908) {
    es1_scene s;
    s.texture_rgba = test_texture();
    s.units[0].enabled = true;
    s.units[0].format = format;
    s.units[0].env_mode = mode;
    s.units[0].env_color = {0.9f, 0.3f, 0.6f, 0.4f};
    return s;
}

// Puts unit 0 in GL_COMBINE mode (0x8570). The default sources are the unit's texture, the primary
// colour and the environment constant, and the same three serve both the RGB and the alpha
// function.
es1_scene combined(unsigned rgb, unsigned alpha, std::array<unsigned, 3> sources = {0x1702, 0x8577, 0x8576}) {
    es1_scene s = textured(0x8570);
    scene_unit &u = s.units[0];
    u.combine_rgb = rgb;
    u.combine_alpha = alpha;
    u.src_rgb = sources;
    u.src_alpha = sources;
    // The operands differ per argument: colour, one minus colour, then alpha for RGB. Alpha also
    // complements its second argument, so a generator that swaps arguments or drops a complement
    // changes the picture.
    u.operand_rgb = {0x0300, 0x0301, 0x0302};
    u.operand_alpha = {0x0302, 0x0303, 0x0302};
    return s;
}

// Lit colours stay below 1 at every vertex: OpenGL ES 1.1 clamps them per vertex, before
// they are interpolated, while Mesa's OpenGL ES 1.1 on llvmpipe clamps only the fragment.
es1_scene lit() {
    // Red at full diffuse and specular is at most 0.02 + 0.01 + 0.42 + 0.25 = 0.70: the scene and
    // light ambient times the default material ambient of 0.2, then 0.6 * 0.7, then the material
    // specular under a white light. Raising any of these must keep the sum below 1.
    es1_scene s;
    s.lighting = true;
    s.light_model_ambient = {0.1f, 0.1f, 0.1f, 1};
    s.material_specular = {0.25f, 0.25f, 0.25f, 1};
    s.material_shininess = 12;
    s.material_diffuse = {0.7f, 0.6f, 0.5f, 0.8f};
    s.lights[0].enabled = true;
    // A w of 0 makes the light directional; scenes that need a positional light overwrite this
    // with a w of 1.
    s.lights[0].position = {0.5f, 0.5f, 1, 0};
    s.lights[0].ambient = {0.05f, 0.05f, 0.1f, 1};
    s.lights[0].diffuse = {0.6f, 0.6f, 0.6f, 1};
    return s;
}

struct reference_case {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char *name;
    std::function<es1_scene()> make;
    // The state that Mesa draws instead, where OpenGL ES 1.1 leaves the result undefined and
    // the emulation follows desktop GL.
    std::function<es1_scene(es1_scene)> native = [](es1_scene s) { return s; };
};

// The lambdas capture loop values by copy because they run later, inside the test, when the loop
// variables are gone.
std::vector<reference_case> cases() {
    std::vector<reference_case> c;
    c.push_back({"vertex_colours", [] { return es1_scene{}; }});
    c.push_back({"current_colour", [] {
        es1_scene s;
        s.color_array = false;
        s.current_color = {0.3f, 0.6f, 0.9f, 0.5f};
        return s;
    }});
    c.push_back({"directional_light", [] { return lit(); }});
    c.push_back({"spot_attenuated_lights", [] {
        es1_scene s = lit();
        // Placed between the eye and the strip, whose depths run from 1 to 2.5, so the 35 degree
        // cone falls on part of it. Attenuation at distance 1 is 1 / (0.8 + 0.3 + 0.1), about
        // 0.83.
        s.lights[0].position = {0, 0.2f, -0.5f, 1};
        s.lights[0].spot_direction = {0, -0.2f, -1};
        s.lights[0].spot_cutoff = 35;
        s.lights[0].spot_exponent = 3;
        s.lights[0].attenuation = {0.8f, 0.3f, 0.1f};
        // Light 3 leaves a gap after light 0, so lights must be looked up by their own index and
        // not by a count of enabled ones.
        s.lights[3].enabled = true;
        s.lights[3].position = {1, -1, 0, 1};
        s.lights[3].diffuse = {0.2f, 0.9f, 0.3f, 1};
        s.lights[3].attenuation = {1, 0, 0.4f};
        return s;
    }});
    c.push_back({"two_sided_back_face", [] {
        es1_scene s = lit();
        s.two_side = true;
        s.back_facing = true;
        // The light shines from behind: against the normal (0, 0, 1) its direction gives a
        // negative dot product, so diffuse light appears only if the back face uses the negated
        // normal.
        s.lights[0].position = {-0.3f, 0.2f, -1, 0};
        return s;
    }});
    c.push_back({"one_sided_back_face", [] {
        es1_scene s = lit();
        s.back_facing = true;
        return s;
    }});
    c.push_back({"colour_material_normalized", [] {
        es1_scene s = lit();
        s.color_material = true;
        s.normalize = true;
        // These normals are about 2 long, so skipping normalization would roughly double the
        // diffuse term.
        s.normals = {{{0, 0, 2}, {0.6f, 0, 1.9f}, {0, 0.8f, 1.8f}, {-0.6f, -0.6f, 1.8f}}};
        return s;
    }});
    c.push_back({"fog_linear", [] {
        es1_scene s;
        s.fog = true;
        s.fog_mode = 0x2601;
        // The factor is (end - depth) / (end - start): 0.8 at the nearest vertex, depth 1, and 0.2
        // at the farthest, depth 2.5, so the fog varies across the strip without reaching its
        // clamps.
        s.fog_start = 0.5f;
        s.fog_end = 3;
        s.fog_color = {0.9f, 0.1f, 0.5f, 0};
        return s;
    }});
    c.push_back({"fog_exp", [] {
        es1_scene s;
        s.fog = true;
        // The mode stays at its default, GL_EXP, giving a factor of about 0.55 at depth 1 and 0.22
        // at depth 2.5.
        s.fog_density = 0.6f;
        s.fog_color = {0.1f, 0.9f, 0.5f, 0};
        return s;
    }});
    c.push_back({"fog_exp2", [] {
        es1_scene s;
        s.fog = true;
        s.fog_mode = 0x0801;
        s.fog_density = 0.5f;
        s.fog_color = {0.1f, 0.2f, 0.9f, 1};
        return s;
    }});
    for (const auto &[name, mode] : {std::pair{"env_add", 0x0104u}, std::pair{"env_modulate", 0x2100u},
             std::pair{"env_decal", 0x2101u}, std::pair{"env_blend", 0x0BE2u}, std::pair{"env_replace", 0x1E01u}}) {
        c.push_back({name, [mode] { return textured(mode); }});
    }
    for (const auto &[name, format] : {std::pair{"modulate_rgb", 0x1907u}, std::pair{"modulate_alpha", 0x1906u},
             std::pair{"modulate_luminance", 0x1909u}}) {
        c.push_back({name, [format] { return textured(0x2100, format); }});
    }
    c.push_back({"decal_rgb", [] { return textured(0x2101, 0x1907); }});
    c.push_back({"blend_alpha", [] { return textured(0x0BE2, 0x1906); }});
    c.push_back({"add_luminance", [] { return textured(0x0104, 0x1909); }});
    c.push_back({"replace_alpha", [] { return textured(0x1E01, 0x1906); }});
    // The DOT3 codes are not valid alpha functions, so those two rows pair them with another one.
    // DOT3_RGBA also writes the dot product to alpha, overriding the alpha function given here.
    for (const auto &[name, rgb, alpha] : {std::tuple{"combine_replace", 0x1E01u, 0x1E01u},
             std::tuple{"combine_modulate", 0x2100u, 0x2100u}, std::tuple{"combine_add", 0x0104u, 0x0104u},
             std::tuple{"combine_add_signed", 0x8574u, 0x8574u}, std::tuple{"combine_interpolate", 0x8575u, 0x8575u},
             std::tuple{"combine_subtract", 0x84E7u, 0x84E7u}, std::tuple{"combine_dot3_rgb", 0x86AEu, 0x2100u},
             std::tuple{"combine_dot3_rgba", 0x86AFu, 0x1E01u}}) {
        c.push_back({name, [rgb, alpha] { return combined(rgb, alpha); }});
    }
    c.push_back({"combine_two_units", [] {
        // Unit 0 reads unit 1's texture (0x84C1) as a source, so that texture must be sampled
        // before unit 0's combine is evaluated.
        es1_scene s = combined(0x8575, 0x2100, {0x8578, 0x84C1, 0x1702});
        s.units[1].enabled = true;
        s.units[1].format = 0x1907;
        // Halves the coordinates and shifts them by 0.25, so (0, 0) maps to 0.25 and (1, 1) to
        // 0.75.
        s.units[1].matrix = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.25f, 0.25f, 0, 1};
        s.units[2].enabled = true;
        // Without an array every vertex takes the current coordinate, so unit 2 samples one point
        // of the texture over the whole strip.
        s.units[2].coordinate_array = false;
        s.units[2].current_coordinate = {0.6f, 0.3f, 0, 1};
        return s;
    }});
    // A combine source naming a unit that takes no part: the unit passes its colour through.
    c.push_back({"combine_reads_inactive_unit", [] { return combined(0x2100, 0x2100, {0x1702, 0x84C1, 0x8576}); },
        [](es1_scene s) {
            s.units[0].enabled = false;
            return s;
        }});
    // Vertex alphas run from 0.2 to 0.9, so the first three references each cut through the strip.
    // GL_NEVER (0x0200) discards everything, and the test's last check makes an exception for it.
    for (const auto &[name, func, ref] : {std::tuple{"alpha_greater", 0x0204u, 0.5f},
             std::tuple{"alpha_less", 0x0201u, 0.6f}, std::tuple{"alpha_gequal", 0x0206u, 0.4f},
             std::tuple{"alpha_never", 0x0200u, 0.0f}}) {
        c.push_back({name, [func, ref] {
            es1_scene s;
            s.alpha_test = true;
            s.alpha_func = func;
            s.alpha_ref = ref;
            return s;
        }});
    }
    c.push_back({"projective_texture_matrix", [] {
        es1_scene s = textured(0x2100);
        // Stored by columns, so 0.6 and 0.3 land in the bottom row and q becomes 1 + 0.6s + 0.3t.
        // At (1, 1) q is 1.9 and both coordinates divide down to about 0.53.
        s.units[0].matrix = {1, 0, 0, 0.6f, 0, 1, 0, 0.3f, 0, 0, 1, 0, 0, 0, 0, 1};
        return s;
    }});
    c.push_back({"clip_planes", [] {
        es1_scene s;
        s.clip_enabled[0] = s.clip_enabled[4] = true;
        // A point is kept where its dot product with the plane is not negative. The first vertex
        // gives -0.8 - 0.4 + 0.1 = -1.1 and is cut; of the four, only the second passes both
        // planes.
        s.clip_planes[0] = {1, 0.5f, 0, 0.1f};
        s.clip_planes[4] = {0, -1, 0.2f, 0.5f};
        return s;
    }});
    // The destination is the clear colour. Clear and set ignore both inputs, copy inverted reads
    // only the source, and the others mix the two bit by bit.
    for (const auto &[name, op] : {std::pair{"logic_clear", 0x1500u}, std::pair{"logic_and", 0x1501u},
             std::pair{"logic_xor", 0x1506u}, std::pair{"logic_or_reverse", 0x150Bu},
             std::pair{"logic_copy_inverted", 0x150Cu}, std::pair{"logic_set", 0x150Fu}}) {
        c.push_back({name, [op] {
            es1_scene s;
            s.logic_op = true;
            s.logic_op_mode = op;
            return s;
        }});
    }
    c.push_back({"point_sprites", [] {
        es1_scene s = textured(0x1E01);
        s.points = true;
        s.point_size = 9;
        s.point_sprite = true;
        // The coordinates run across each 9 pixel point instead of coming from the vertex, and
        // GL_REPLACE with an RGBA texture leaves only texels visible.
        s.units[0].coord_replace = true;
        return s;
    }});
    c.push_back({"matrix_palette", [] {
        es1_scene s = lit();
        s.palette = true;
        // With weights 0.3 and 0.7 the first element blends to 0.3 * 0.9 + 0.7 * 1 = 0.97.
        // Lighting is on so that the normals' path through the palette shows in the picture too.
        s.palette_matrices[0] = {0.9f, 0.2f, 0, 0, -0.2f, 0.9f, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1};
        s.palette_matrices[1] = {1, 0, 0.3f, 0, 0, 1.1f, 0, 0, -0.3f, 0, 1, 0, 0, -0.2f, -0.3f, 1};
        s.palette_weights = {0.3f, 0.7f};
        return s;
    }});
    return c;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const reference_case &c, std::ostream *os) { *os << c.name; }

class gles1_against_mesa : public testing::TestWithParam<reference_case> {};

TEST_P(gles1_against_mesa, draws_the_native_picture) {
    const es1_scene scene = GetParam().make();
    const picture native = draw_native_es1(GetParam().native(scene));
    ASSERT_FALSE(native.empty()) << "no OpenGL ES 1.1 context on an EGL pbuffer";
    std::string vertex, fragment;
    const picture emulated = draw_emulated_es1(scene, &vertex, &fragment);
    // The loop below indexes both pictures by the native size, so a mismatch has to stop the test
    // here.
    ASSERT_EQ(native.size(), emulated.size());
    int off = 0;
    int worst = 0;
    int worst_at = 0;
    for (std::size_t i = 0; i < native.size(); i += 4) {
        int pixel = 0;
        for (int k = 0; k < 4; k++) {
            // The bytes promote to int before the subtraction, so a negative difference survives
            // until abs. The pixel's score is its worst channel, not a sum.
            pixel = std::max(pixel, std::abs(native[i + k] - emulated[i + k]));
        }
        if (pixel > tolerance) {
            off++;
        }
        // The strict comparison keeps the first of equally bad pixels. The stored position is a
        // byte offset, which is why the message divides it by 4.
        if (pixel > worst) {
            worst = pixel;
            worst_at = static_cast<int>(i);
        }
    }
    const auto rgba = [](const picture &p, int at) {
        return std::to_string(p[at]) + "," + std::to_string(p[at + 1]) + "," + std::to_string(p[at + 2]) + "," +
               std::to_string(p[at + 3]);
    };
    // The allowance is 32 * 32 / 50, which truncates to 20 pixels. Both shader texts are printed
    // on failure so the generated code can be read beside the numbers.
    EXPECT_LE(off, edge_pixels_allowed) << off << " pixels off, worst " << worst << " at pixel " << worst_at / 4
                                        << ": native " << rgba(native, worst_at) << " emulated "
                                        << rgba(emulated, worst_at) << "\n"
                                        << vertex << "\n"
                                        << fragment;
    // The scene must draw something: a picture of the clear colour alone proves nothing.
    const picture cleared = [&] {
        es1_scene blank = GetParam().native(scene);
        // All four vertices collapse onto one point, so the triangles have no area, and a point
        // sprite at the eye is clipped. The other state stays as it was.
        blank.positions = {};
        return draw_native_es1(blank);
    }();
    EXPECT_TRUE(native != cleared || GetParam().make().alpha_func == 0x0200);
}

INSTANTIATE_TEST_SUITE_P(scenes, gles1_against_mesa, testing::ValuesIn(cases()),
    [](const testing::TestParamInfo<reference_case> &info) { return info.param.name; });

} // namespace
} // namespace ulmaro::test
