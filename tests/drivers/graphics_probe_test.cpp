// The capability probe against hosts that Mesa pretends to be: each case runs this test program
// again in a child process, since Mesa reads its version and extension overrides once per
// process.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/emu_window.h"
#include "support/captured_log.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace ulmaro::drivers {
namespace {

// The child: makes a driver on a core context and prints its features and every log line.
TEST(graphics_probe_child, report) {
    if (!std::getenv("ULMARO_PROBE_CHILD")) {
        GTEST_SKIP() << "only run as the probe's child process";
    }
    test::captured_log log;
    test::headless_gl gl;
    ogl_graphics_driver driver(window_system_info{}, gl.factory());
    std::cout << "features=" << driver.get_features() << "\n";
    for (const auto &line : log.messages()) {
        std::cout << "log=" << line << "\n";
    }
}

std::string probe(const std::string &environment) {
    const std::string command = environment + " ULMARO_PROBE_CHILD=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=graphics_probe_child.report";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) {
        out += buffer;
    }
    if (pipe) {
        pclose(pipe);
    }
    return out;
}

TEST(graphics_probe, a_gl_45_host_has_native_etc2_and_anisotropy) {
    const std::string out = probe("MESA_GL_VERSION_OVERRIDE=4.5");
    // 32: GL_MESA_pack_invert, which llvmpipe has.
    EXPECT_NE(out.find("features=61\n"), std::string::npos) << out;
    EXPECT_NE(out.find("log=Supported features (for optimization): ETC2Dec;AnisotrophyFiltering;ES3.1_Compability\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("missing"), std::string::npos) << out;
}

TEST(graphics_probe, a_gl_41_host_without_es3_compatibility_decodes_etc2_in_software) {
    const std::string out =
        probe("MESA_GL_VERSION_OVERRIDE=4.1 MESA_EXTENSION_OVERRIDE='-GL_ARB_ES3_compatibility "
              "-GL_ARB_ES3_1_compatibility -GL_EXT_texture_filter_anisotropic -GL_MESA_pack_invert'");
    EXPECT_NE(out.find("features=16\n"), std::string::npos) << out;
    EXPECT_NE(out.find("log=Supported features (for optimization): \n"), std::string::npos) << out;
}

TEST(graphics_probe, a_gl_33_host_without_base_vertex_is_told_what_is_missing) {
    const std::string out =
        probe("MESA_GL_VERSION_OVERRIDE=3.3 MESA_EXTENSION_OVERRIDE=-GL_ARB_draw_elements_base_vertex");
    const std::string expected = "log=Some OpenGL extensions are missing in order for the emulator to work.\n"
                                 "log=Please upgrade your machine! Here is the list of missing extensions.\n"
                                 "log=- GL_ARB_draw_elements_base_vertex\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // 3.3 with ES3 compatibility still decodes ETC2 natively.
    EXPECT_NE(out.find("ETC2Dec"), std::string::npos) << out;
}

} // namespace
} // namespace ulmaro::drivers
