// The generated programs: every capability word the drawing pipeline asks for passes
// glslangValidator in both dialects and links on llvmpipe's OpenGL 3.3 core and OpenGL ES 3.2
// contexts through the program cache; a repeated request reaches no driver.

#include "dispatch/libraries/vg/gnuVG_shader.h"
#include "support/command_output.h"
#include "support/immediate_ogl_driver.h"
#include "vg_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace ulmaro::test {
namespace {

using namespace gnuVG;
using namespace gnuVG::caps_bits;

// Coloured fills, images, glyphs, both blur passes, and the paint programs of paths and of
// images drawn with paint, each plain, masked and colour-transformed.
std::vector<std::int32_t> pipeline_caps() {
    std::vector<std::int32_t> out = {color, color | color_transform, pattern, pattern | color_transform, texture,
        texture | color_transform};
    for (const std::int32_t k : {3, 5, 7, 15, 255}) {
        out.push_back(pattern | gauss_horizontal | (k << gauss_kernel_shift));
        out.push_back(pattern | gauss_vertical | (k << gauss_kernel_shift));
    }
    out.push_back(pattern | gauss_vertical | (5 << gauss_kernel_shift) | color_transform);
    const std::int32_t kinds[] = {color, linear_gradient | spread_pad, linear_gradient | spread_repeat,
        linear_gradient | spread_reflect, radial_gradient | spread_pad, radial_gradient | spread_repeat,
        radial_gradient | spread_reflect, pattern};
    for (const std::int32_t base : {pre_translate, image_multiply, image_stencil}) {
        for (const std::int32_t kind : kinds) {
            for (const std::int32_t extra : {0, mask, color_transform, mask | color_transform}) {
                out.push_back(base | kind | extra);
            }
        }
    }
    return out;
}

class vg_glslang : public testing::TestWithParam<bool> {};

TEST_P(vg_glslang, accepts_every_pipeline_program) {
    const bool gles = GetParam();
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("vg_glslang_" + std::to_string(getpid()) + (gles ? "_es" : "_gl"));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string command = std::string(ULMARO_GLSLANG_VALIDATOR);
    for (const std::int32_t caps : pipeline_caps()) {
        const std::string name = std::to_string(caps);
        std::ofstream(dir / (name + ".vert"), std::ios::binary) << shader_header(gles) << vertex_shader_text(caps);
        std::ofstream(dir / (name + ".frag"), std::ios::binary) << shader_header(gles) << fragment_shader_text(caps);
        command += " " + shell_quoted((dir / (name + ".vert")).string()) + " " +
                   shell_quoted((dir / (name + ".frag")).string());
    }
    const std::string output = command_output(command + " 2>&1; echo status=$?");
    EXPECT_NE(output.find("status=0"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(dialects, vg_glslang, testing::Values(false, true),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "gles" : "desktop"; });

struct driver_host {
    explicit driver_host(headless_gl::api which)
        : data("vg_link")
        , gl(which, vec2(16, 16))
        , driver(drivers::window_system_info{}, gl.factory()) {}

    shader_data_folder data;
    headless_gl gl;
    immediate_ogl_driver driver;
};

class vg_driver_link : public testing::TestWithParam<headless_gl::api> {};

TEST_P(vg_driver_link, links_every_pipeline_program) {
    driver_host host(GetParam());
    ASSERT_EQ(host.driver.is_gles(), GetParam() == headless_gl::api::gles3);
    ShaderCache cache;
    for (const std::int32_t caps : pipeline_caps()) {
        const Shader *shader = get_shader(cache, &host.driver, caps);
        EXPECT_NE(shader->program, 0u) << std::hex << caps << "\n"
                                        << vertex_shader_text(caps) << fragment_shader_text(caps);
        EXPECT_NE(shader->modelview_projection, -1) << std::hex << caps;
    }
    const Shader *plain = get_shader(cache, &host.driver, color);
    EXPECT_NE(plain->v_color, -1);
    EXPECT_EQ(plain->u_textureSampler, -1);
    EXPECT_EQ(plain->p_projection, -1);
    const Shader *blur = get_shader(cache, &host.driver, pattern | gauss_horizontal | (7 << gauss_kernel_shift));
    EXPECT_NE(blur->pxl_n_half_pxl_size, -1);
    EXPECT_NE(blur->p_texture, -1);
    drivers::graphics_command_builder builder;
    for (const auto &[caps, shader] : cache) {
        builder.destroy_object(shader->program);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    host.driver.submit_command_list(list);
    clear_shader_cache(cache);
}

INSTANTIATE_TEST_SUITE_P(contexts, vg_driver_link, testing::Values(headless_gl::api::core, headless_gl::api::gles3),
    [](const testing::TestParamInfo<headless_gl::api> &info) {
        return info.param == headless_gl::api::core ? "gl33_core" : "gles32";
    });

TEST(vg_program_cache, a_repeated_request_reaches_no_driver) {
    vg_recording_driver driver;
    ShaderCache cache;
    Shader *first = get_shader(cache, &driver, pattern | mask);
    EXPECT_EQ(driver.shader_modules, 2u);
    EXPECT_EQ(driver.programs, 1u);
    // The two modules are released once linked.
    EXPECT_EQ(driver.count(drivers::opcode_destroy_object), 2u);
    const std::size_t lists = driver.list_sizes.size();
    EXPECT_EQ(get_shader(cache, &driver, pattern | mask), first);
    EXPECT_EQ(driver.list_sizes.size(), lists);
    EXPECT_NE(get_shader(cache, &driver, pattern), first);
    EXPECT_EQ(driver.programs, 2u);
    clear_shader_cache(cache);
    EXPECT_TRUE(cache.empty());
}

TEST(vg_program_text, headers_and_kinds) {
    EXPECT_EQ(shader_header(true), "#version 300 es\n");
    EXPECT_EQ(shader_header(false), "#version 140\n#extension GL_ARB_explicit_attrib_location : require\n");
    const std::string plain = fragment_shader_text(color);
    EXPECT_NE(plain.find("  vec4 c = v_color;\n"), std::string::npos);
    EXPECT_NE(plain.find("  o_color = c;\n"), std::string::npos);
    // Both blur bits: the horizontal offsets win.
    const std::string both = fragment_shader_text(pattern | gauss_horizontal | gauss_vertical | (3 << 16));
    EXPECT_NE(both.find("vec2( pxl_n_half_pxl_size.z, 0 ),"), std::string::npos);
    // A blur bit on another kind declares the function but never calls it.
    const std::string other = fragment_shader_text(texture | gauss_vertical | (3 << 16));
    EXPECT_NE(other.find("vec4 GaussianBlur("), std::string::npos);
    EXPECT_EQ(other.find("= GaussianBlur("), std::string::npos);
}

}  // namespace
}  // namespace ulmaro::test
