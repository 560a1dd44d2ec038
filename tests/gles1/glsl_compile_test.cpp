// The generated texts compile and link: glslangValidator over keys sampled across every stored
// bit in both dialects, and the graphics driver's own compile and link on llvmpipe's OpenGL 3.3
// core and OpenGL ES 3.2 contexts.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "dispatch/libraries/gles1/gles1_shader_interface.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/shader_metadata.h"
#include "gles1_test_words.h"
#include "support/command_output.h"
#include "support/immediate_ogl_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ulmaro::test {
namespace {

using namespace dispatch;

// The two texts of one program, generated for the same dialect and texture mask.
struct shader_pair {
    std::string vertex;
    std::string fragment;
};

// Pairs for sampled keys, plus every DOT3 function on every unit, which the ES dialect rejects
// when the dot line multiplies by an int literal.
std::vector<shader_pair> sampled_pairs(bool is_gles, int count) {
    // Fixed seeds make each dialect sample the same keys on every run, so a failure can be
    // repeated. A smaller count yields a prefix of a larger one: the 40 sampled pairs that get
    // linked are among the 160 that the validator reads.
    key_sampler keys(is_gles ? 11 : 12);
    std::vector<shader_pair> pairs;
    for (int i = 0; i < count; i++) {
        // Drawn once and given to both generators, because the two stages must agree on which
        // texture units are in use for their interfaces to match.
        const std::int32_t mask = keys.texture_mask();
        pairs.push_back({generate_es1_vertex_shader(keys.vertex_flags(), mask, is_gles),
            generate_es1_fragment_shader(keys.fragment_flags(), mask, keys.tex_env_words(), is_gles)});
    }
    for (const unsigned dot : {combine_dot3_rgb, combine_dot3_rgba}) {
        // The DOT3 code goes only into the RGB function, since the alpha function does not accept
        // it. Argument 1 reads the primary colour, and the arguments not set here keep their
        // initial values.
        const std::uint64_t word = env_word{}.mode(env_combine).rgb(1, source_primary_color, operand_src_color)
                                       .combine(dot, combine_add);
        // The one word is used for all three units with the full mask. These two pairs come on top
        // of the requested count, so 160 gives 162.
        pairs.push_back({generate_es1_vertex_shader(bit(0), 0x3f, is_gles),
            generate_es1_fragment_shader(0, 0x3f, std::array{word, word, word}, is_gles)});
    }
    return pairs;
}

class gles1_glslang : public testing::TestWithParam<bool> {};

TEST_P(gles1_glslang, accepts_every_sampled_text) {
    const bool is_gles = GetParam();
    // The process id and the dialect in the name keep parallel runs from overwriting each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("gles1_glslang_" + std::to_string(getpid()) + (is_gles ? "_es" : "_gl"));
    // A folder left by an earlier process that had the same id would otherwise mix stale files
    // with the new ones.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // All files go into one command, so the validator starts once for 324 texts instead of once
    // per text.
    std::string command = std::string(ULMARO_GLSLANG_VALIDATOR);
    int n = 0;
    for (const shader_pair &pair : sampled_pairs(is_gles, 160)) {
        // The validator picks the shader stage from the file's extension, so the suffix must match
        // the text. Pointers avoid copying the strings, which outlive this loop.
        for (const auto &[text, stage] : {std::pair{&pair.vertex, ".vert"}, std::pair{&pair.fragment, ".frag"}}) {
            const std::filesystem::path file = dir / (std::to_string(n) + stage);
            // The temporary stream closes at the end of the statement, so each file is complete
            // before the validator runs.
            std::ofstream(file, std::ios::binary) << *text;
            command += " " + shell_quoted(file.string());
        }
        n++;
    }
    // Errors are merged into the captured text, and the echo appends the exit status so that it
    // can be checked from the same string.
    const std::string output = command_output(command + " 2>&1; echo status=$?");
    EXPECT_NE(output.find("status=0"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    // Reached after a failed check too, because the EXPECT macros do not leave the function.
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(dialects, gles1_glslang, testing::Values(false, true),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "gles" : "desktop"; });

// The driver on a headless context of the given kind, as the program cache will use it.
struct driver_host {
    explicit driver_host(headless_gl::api which)
        : data("gles1_link")
        , gl(which, vec2(16, 16))
        , driver(drivers::window_system_info{}, gl.factory()) {}

    // The declaration order matters: the driver is built from the context's factory, so the
    // context must come first, and destruction in reverse order drops the driver before the
    // context.
    shader_data_folder data;
    headless_gl gl;
    immediate_ogl_driver driver;
};

class gles1_driver_link : public testing::TestWithParam<headless_gl::api> {};

TEST_P(gles1_driver_link, links_every_sampled_pair_at_the_tables_locations) {
    driver_host host(GetParam());
    drivers::graphics_driver *driver = &host.driver;
    // The dialect of the generated texts follows the driver's answer, so a wrong answer would test
    // the other dialect on this context.
    ASSERT_EQ(driver->is_gles(), GetParam() == headless_gl::api::gles3);
    std::vector<drivers::handle> objects;
    for (const shader_pair &pair : sampled_pairs(driver->is_gles(), 40)) {
        std::string log;
        // The stage argument is 0 for the vertex module and 1 for the fragment module below. A
        // zero handle counts as failure, and the log is then printed with the source.
        const drivers::handle vs = drivers::create_shader_module(driver, pair.vertex.data(), pair.vertex.size(), 0, &log);
        ASSERT_NE(vs, 0u) << log << pair.vertex;
        const drivers::handle fs =
            drivers::create_shader_module(driver, pair.fragment.data(), pair.fragment.size(), 1, &log);
        ASSERT_NE(fs, 0u) << log << pair.fragment;
        const std::uint8_t *blob = nullptr;
        const drivers::handle program = drivers::create_shader_program(driver, vs, fs, &blob, &log);
        ASSERT_NE(program, 0u) << log << pair.vertex << pair.fragment;
        ASSERT_NE(blob, nullptr);
        const drivers::shader_program_metadata metadata(blob);
        // Position is required in every program, so unlike the attributes below it has no
        // exemption for being absent.
        EXPECT_EQ(metadata.get_attribute_binding(gles1_attributes::position.name), gles1_attributes::position.location);
        for (const gles1_attribute &attribute : {gles1_attributes::color, gles1_attributes::normal,
                 gles1_attributes::texcoord[0], gles1_attributes::texcoord[1], gles1_attributes::texcoord[2],
                 gles1_attributes::matrix_indices, gles1_attributes::weights, gles1_attributes::point_size}) {
            const std::int32_t location = metadata.get_attribute_binding(attribute.name);
            // A location of -1 means the linked program has no such attribute, as when a key's
            // shader does not use it. Only attributes that are present must sit at the table's
            // location.
            if (location != -1) {
                EXPECT_EQ(location, attribute.location) << attribute.name;
            }
        }
        // Handles are collected and destroyed together after the loop, in one command list.
        objects.insert(objects.end(), {program, vs, fs});
    }
    drivers::graphics_command_builder builder;
    for (const drivers::handle object : objects) {
        builder.destroy_object(object);
    }
    drivers::graphics_command_list list = builder.retrieve_command_list();
    driver->submit_command_list(list);
}

// The names come from the context kind; GoogleTest would otherwise number the two instances.
INSTANTIATE_TEST_SUITE_P(contexts, gles1_driver_link, testing::Values(headless_gl::api::core, headless_gl::api::gles3),
    [](const testing::TestParamInfo<headless_gl::api> &info) {
        return info.param == headless_gl::api::core ? "gl33_core" : "gles32";
    });

} // namespace
} // namespace ulmaro::test
