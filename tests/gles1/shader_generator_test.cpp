// The generator's texts: golden texts for the cases that pin the layout down, the combine
// expressions, and the declared uniforms against the interface table the program cache uses.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "dispatch/libraries/gles1/gles1_shader_interface.h"
#include "gles1_test_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace ulmaro::test {
namespace {

using namespace dispatch;

using words3 = std::array<std::uint64_t, 3>;
constexpr words3 initial_words = {initial_tex_env_word, initial_tex_env_word,
    initial_tex_env_word};

std::string golden(const std::string &name) {
    std::ifstream in(std::filesystem::path(ULMARO_SOURCE_DIR) / "tests/gles1/golden" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Vertex key 0, texture mask 0, written out from the layout of the sections.
std::string vertex_key0(bool is_gles) {
    const std::string attributes =
        std::string(is_gles ? "#version 300 es\nprecision highp float;\n"
                            : "#version 140\n#extension GL_ARB_explicit_attrib_location : require\n") +
        "layout (location = 0) in vec4 inPosition;\n"
        "uniform vec3 uNormal;\n";
    const std::string uniforms = "uniform mat4 uViewModelMat;\n"
                                 "uniform mat4 uProjMat;\nuniform vec4 uPositionScale;\n"
                                 "uniform vec4 uColor;\n"
                                 "uniform mat4 uTextureMat0;\nuniform mat4 uTextureMat1;\nuniform mat4 uTextureMat2;\n"
                                 "uniform vec4 uMaterialAmbient;\nuniform vec4 uMaterialDiffuse;\n"
                                 "uniform vec4 uMaterialSpecular;\nuniform vec4 uMaterialEmission;\n"
                                 "uniform float uMaterialShininess;\nuniform vec4 uGlobalAmbient;\n";
    const std::string outputs = "out vec4 mMyPos;\nout vec4 mFrontColor;\nout vec4 mBackColor;\n"
                                "flat out vec4 mFrontColorFlat;\nflat out vec4 mBackColorFlat;\n"
                                "out vec4 mTexCoord0;\nout vec4 mTexCoord1;\nout vec4 mTexCoord2;\n";
    const std::string functions = is_gles ? "" : golden("ulmaro_inverse.glsl");
    const std::string body = std::string("void main() {\n"
                                         "\tvec4 position = inPosition * uPositionScale;\n"
                                         "\tgl_Position = uProjMat * uViewModelMat * position;\n"
                                         "\tmMyPos = uViewModelMat * position;\n"
                                         "\tmFrontColor = mBackColor = uColor;\n"
                                         "\tvec3 mNormal;\n"
                                         "\tmNormal = uNormal;\n") +
                             "\tmat3 modelViewTrInv = mat3(" + (is_gles ? "inverse" : "ulmaroInverse") +
                             "(transpose(uViewModelMat)));\n"
                             "\tmNormal = modelViewTrInv * mNormal;\n"
                             "\tmFrontColorFlat = mFrontColor;\n\tmBackColorFlat = mBackColor;\n"
                             "}";
    return attributes + uniforms + outputs + functions + body;
}

TEST(gles1_generator, vertex_key_zero_in_both_dialects) {
    EXPECT_EQ(generate_es1_vertex_shader(0, 0, true), vertex_key0(true));
    EXPECT_EQ(generate_es1_vertex_shader(0, 0, false), vertex_key0(false));
}

TEST(gles1_generator, fragment_key_zero_in_both_dialects) {
    const std::string rest = "in vec4 mFrontColor;\nin vec4 mBackColor;\nin vec4 mMyPos;\n"
                             "out vec4 oColor;\n"
                             "void main() {\n\toColor = gl_FrontFacing ? mFrontColor : mBackColor;\n"
                             "\tvec4 primColor = oColor;\n\tfloat tempResult = 0.0;\n}";
    EXPECT_EQ(generate_es1_fragment_shader(0, 0, initial_words, true), "#version 300 es\nprecision highp float;\n" + rest);
    EXPECT_EQ(generate_es1_fragment_shader(0, 0, initial_words, false), "#version 140\n" + rest);
    // The stored initial word: alpha test and fog off, so their fields change nothing.
    EXPECT_EQ(generate_es1_fragment_shader(initial_fragment_flags, 0, initial_words, true),
        generate_es1_fragment_shader(0, 0, initial_words, true));
}

struct golden_case {
    const char *file;
    bool vertex;
    std::uint64_t flags;
    std::int32_t texture_mask;
    std::array<std::uint64_t, 3> words = initial_words;
    bool is_gles = true;
};

void PrintTo(const golden_case &c, std::ostream *os) { *os << c.file; }

class gles1_golden_text : public testing::TestWithParam<golden_case> {};

TEST_P(gles1_golden_text, matches_the_golden_file) {
    const golden_case &c = GetParam();
    const std::string text = c.vertex ? generate_es1_vertex_shader(c.flags, c.texture_mask, c.is_gles)
                                      : generate_es1_fragment_shader(c.flags, c.texture_mask, c.words, c.is_gles);
    const std::string expected = golden(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(text, expected) << c.file;
}

constexpr std::uint64_t combine_initial = (initial_tex_env_word & ~7ull) | env_combine;

INSTANTIATE_TEST_SUITE_P(texts, gles1_golden_text,
    testing::Values(
        // Four skinning terms: the palette replaces the model-view uniform.
        golden_case{"skinning_four.vert", true, bit(0) | bit(16) | 3ull << 17, 0},
        // Lights 0 and 7, one- and two-sided.
        golden_case{"lights_0_7.vert", true, bit(19) | bit(20) | bit(27), 0},
        golden_case{"lights_0_7_two_side.vert", true, bit(19) | bit(20) | bit(27) | bit(28), 0},
        // Points with a size array, unit 0 with coordinates, unit 2 from its current coordinate.
        golden_case{"points_units.vert", true, bit(31) | bit(30) | bit(6) | bit(8), 1 | 3 << 4, {}, false},
        // Unit 1 alone, on a texture with alpha.
        golden_case{"unit1_alone.frag", false, 0, 1 << 2},
        // Three units, formats with alpha, alpha alone and colour alone, under GL_MODULATE.
        golden_case{"three_units.frag", false, 0, 1 | 2 << 2 | 3 << 4},
        // Point sprites: unit 0 replaces its coordinate, unit 1 divides by w.
        golden_case{"point_sprites.frag", false, bit(17) | bit(14), 1 | 1 << 2},
        // GL_COMBINE with the initial fields.
        golden_case{"combine_initial.frag", false, 0, 1, {combine_initial, initial_tex_env_word, initial_tex_env_word}},
        // Logic op GL_CLEAR: no term, so every channel with bits becomes 0.
        golden_case{"logic_clear.frag", false, bit(18), 0},
        // Alpha test GL_GREATER after linear fog, and two clip planes, in the desktop dialect.
        golden_case{"fog_alpha_clip.frag", false, bit(0) | alpha_greater << 1 | bit(5) | fog_linear << 6 | bit(8) | bit(13),
            0, {}, false}),
    [](const testing::TestParamInfo<golden_case> &info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

struct combine_case {
    std::uint64_t unit;
    unsigned sources[3];
    unsigned operands[3];
    bool rgb;
    unsigned function;
    const char *expected;
};

class gles1_combine_text : public testing::TestWithParam<combine_case> {};

TEST_P(gles1_combine_text, builds_the_statement) {
    const combine_case &c = GetParam();
    std::string a[3];
    for (int i = 0; i < 3; i++) {
        a[i] = make_texenv_argument(c.unit, c.sources[i], c.operands[i], c.rgb);
    }
    EXPECT_EQ(make_texenv_combine(a[0], a[1], a[2], c.rgb, c.function), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, gles1_combine_text,
    testing::Values(
        // The initial word: GL_TEXTURE times GL_PREVIOUS.
        combine_case{0, {0, 6, 4}, {0, 0, 2}, true, combine_modulate, "\toColor.rgb = pixelTex0.rgb * oColor.rgb;\n"},
        combine_case{0, {0, 6, 4}, {2, 2, 2}, false, combine_modulate, "\toColor.a = pixelTex0.a * oColor.a;\n"},
        // GL_TEXTURE0 read while combining unit 2 is unit 0's texel; GL_CONSTANT is unit 2's.
        combine_case{2, {1, 4, 5}, {1, 3, 0}, true, combine_add,
            "\toColor.rgb = (vec3(1.0) - pixelTex0.rgb) + vec3((1.0 - uTextureEnvColor2.a));\n"},
        combine_case{1, {5, 0, 6}, {3, 2, 2}, false, combine_add_signed,
            "\toColor.a = (1.0 - primColor.a) + pixelTex1.a - 0.5;\n"},
        combine_case{1, {5, 0, 6}, {0, 2, 0}, true, combine_add_signed,
            "\toColor.rgb = primColor.rgb + vec3(pixelTex1.a) - vec3(0.5);\n"},
        combine_case{0, {0, 6, 4}, {0, 0, 2}, true, combine_interpolate,
            "\toColor.rgb = pixelTex0.rgb * vec3(uTextureEnvColor0.a) + oColor.rgb * (vec3(1.0) - "
            "vec3(uTextureEnvColor0.a));\n"},
        combine_case{0, {6, 3, 0}, {2, 2, 2}, false, combine_subtract, "\toColor.a = oColor.a - pixelTex2.a;\n"},
        combine_case{0, {4, 0, 0}, {0, 0, 0}, true, combine_replace, "\toColor.rgb = uTextureEnvColor0.rgb;\n"},
        // The dot products multiply by a float literal, which both dialects accept.
        combine_case{0, {0, 5, 0}, {0, 0, 0}, true, combine_dot3_rgb,
            "tempResult = 4.0 * ((pixelTex0.rgb.r - 0.5) * (primColor.rgb.r - 0.5) + (pixelTex0.rgb.g - 0.5) * "
            "(primColor.rgb.g - 0.5) + (pixelTex0.rgb.b - 0.5) * (primColor.rgb.b - 0.5));\n"
            "\toColor.rgb = vec3(tempResult);\n"},
        combine_case{0, {0, 5, 0}, {0, 0, 0}, false, combine_dot3_rgba,
            "tempResult = 4.0 * ((pixelTex0.rgb.r - 0.5) * (primColor.rgb.r - 0.5) + (pixelTex0.rgb.g - 0.5) * "
            "(primColor.rgb.g - 0.5) + (pixelTex0.rgb.b - 0.5) * (primColor.rgb.b - 0.5));\n"
            "\toColor.rgba = vec4(tempResult);\n"},
        // A source code no setter stores names an undeclared variable.
        combine_case{0, {7, 0, 0}, {2, 0, 0}, false, combine_replace,
            "\toColor.a = iWasNotSupposedToReachHereButIWillJustBeHereToThrowThisShaderToHellMakingItInvalid.a;\n"}));

// A GL_COMBINE unit that reads the texel of a unit taking no part in the draw passes its
// incoming colour through instead of naming an undeclared variable.
TEST(gles1_generator, combine_naming_an_inactive_unit_passes_through) {
    const std::uint64_t reads_unit1 = env_word{}.mode(env_combine).rgb(0, source_texture1, operand_src_color);
    const std::string text = generate_es1_fragment_shader(0, 1, words3{reads_unit1, initial_tex_env_word, 0}, true);
    EXPECT_EQ(text.find("pixelTex1"), std::string::npos) << text;
    EXPECT_EQ(text.find("oColor.rgb ="), std::string::npos) << text;
    // With unit 1 active the same word reads its texel.
    const std::string both = generate_es1_fragment_shader(0, 1 | 1 << 2, words3{reads_unit1, initial_tex_env_word, 0}, true);
    EXPECT_NE(both.find("\toColor.rgb = pixelTex1.rgb * oColor.rgb;\n"), std::string::npos) << both;
    // An argument the function does not use does not count: GL_REPLACE reads only argument 0.
    const std::uint64_t unused_unit2 = env_word{}.mode(env_combine).rgb(1, source_texture2, operand_src_color)
                                           .alpha(1, source_texture2, operand_src_alpha).combine(combine_replace,
                                               combine_replace);
    const std::string replace = generate_es1_fragment_shader(0, 1, words3{unused_unit2, 0, 0}, true);
    EXPECT_NE(replace.find("\toColor.rgb = pixelTex0.rgb;\n\toColor.a = pixelTex0.a;\n"), std::string::npos) << replace;
}

// GL_DECAL keeps the fragment's alpha: only a texture of alpha alone, where the mode is
// undefined, takes the texel's alpha.
TEST(gles1_generator, decal_writes_alpha_only_for_alpha_textures) {
    const std::uint64_t decal = env_word{}.mode(env_decal);
    const std::string blend = "\toColor.rgb = oColor.rgb * (vec3(1.0) - pixelTex0.a) + pixelTex0.rgb * pixelTex0.a;\n}";
    EXPECT_TRUE(generate_es1_fragment_shader(0, texture_format_rgba, words3{decal, 0, 0}, true).ends_with(blend));
    EXPECT_TRUE(generate_es1_fragment_shader(0, texture_format_rgb, words3{decal, 0, 0}, true).ends_with(blend));
    EXPECT_TRUE(generate_es1_fragment_shader(0, texture_format_alpha, words3{decal, 0, 0}, true)
                    .ends_with("\tvec4 pixelTex0 = texture(uTexture0, mTexCoord0.xy / mTexCoord0.w);\n"
                               "\toColor.a = pixelTex0.a;\n}"));
}

// GL_DOT3_RGBA fills all four channels and GL_COMBINE_ALPHA is ignored.
TEST(gles1_generator, dot3_rgba_ignores_the_alpha_function) {
    const std::uint64_t dot3 = env_word{}.mode(env_combine).combine(combine_dot3_rgba, combine_replace);
    const std::string text = generate_es1_fragment_shader(0, 1, words3{dot3, 0, 0}, true);
    EXPECT_TRUE(text.ends_with("\toColor.rgba = vec4(tempResult);\n\toColor = clamp(oColor, 0.0, 1.0);\n}")) << text;
    const std::uint64_t dot3_rgb = env_word{}.mode(env_combine).combine(combine_dot3_rgb, combine_replace);
    EXPECT_TRUE(generate_es1_fragment_shader(0, 1, words3{dot3_rgb, 0, 0}, true)
                    .ends_with("\toColor.rgb = vec3(tempResult);\n\toColor.a = pixelTex0.a;\n"
                               "\toColor = clamp(oColor, 0.0, 1.0);\n}"));
}

// Every uniform the texts declare, by name with its type.
std::set<std::string> declared_uniforms(const std::string &text) {
    static const std::regex declaration(R"(^uniform (\w+) (\w+)(\[\d+\])?;$)");
    std::set<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, declaration)) {
            names.insert(match[1].str() + " " + match[2].str() + match[3].str());
        }
    }
    return names;
}

// The program cache finds every uniform by the interface table: for sampled keys, the
// declarations of the pair are exactly the table's entries for those words.
TEST(gles1_generator, declares_exactly_the_interface_tables_uniforms) {
    key_sampler keys(77);
    for (int i = 0; i < 400; i++) {
        const std::uint64_t vf = keys.vertex_flags();
        const std::int32_t mask = keys.texture_mask();
        std::uint64_t ff = keys.fragment_flags();
        if (!(ff & bit(5))) {
            ff &= ~(3ull << 6);
        }
        std::set<std::string> declared = declared_uniforms(generate_es1_vertex_shader(vf, mask, i & 1));
        declared.merge(declared_uniforms(generate_es1_fragment_shader(ff, mask, keys.tex_env_words(), i & 1)));
        std::set<std::string> expected;
        for (const gles1_uniform &u : gles1_uniforms) {
            if (gles1_uniform_declared(u, vf, ff, mask)) {
                expected.insert(std::string(u.type) + " " + u.name +
                                (u.array_size ? "[" + std::to_string(u.array_size) + "]" : ""));
            }
        }
        for (int j = 0; j < gles1_lights; j++) {
            if (gles1_light_declared(j, vf)) {
                expected.insert(std::string(gles1_light_struct) + " " + gles1_light_uniform_name(j));
            }
        }
        ASSERT_EQ(declared, expected) << std::hex << "vertex " << vf << " fragment " << ff << " mask " << mask;
    }
}

TEST(gles1_generator, light_members_are_the_structs_members) {
    const std::string text = generate_es1_vertex_shader(bit(19) | bit(23), 0, true);
    EXPECT_NE(text.find("\nstruct TLightInfo {\n\tvec4 mDirOrPosition;\n\tvec4 mAmbient;\n\tvec4 mDiffuse;\n"
                        "\tvec4 mSpecular;\n\tvec3 mSpotDir;\n\tfloat mSpotCutoff;\n\tfloat mSpotExponent;\n"
                        "\tvec3 mAttenuation;\n};\n"),
        std::string::npos);
    EXPECT_EQ(gles1_light_uniform_name(3, 4), "uLight3.mSpotDir");
}

} // namespace
} // namespace ulmaro::test
