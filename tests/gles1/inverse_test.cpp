// The desktop dialect's matrix inverse, as the generated vertex text carries it, against GLSL's
// own inverse() on random well-conditioned matrices, both read back from a float target.

#include "dispatch/libraries/gles1/gles1_shader_generator.h"
#include "support/gl_objects.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ulmaro::test {
namespace {

TEST(gles1_inverse, matches_glsl_inverse) {
    headless_gl gl(headless_gl::api::core, vec2(4, 2));
    ASSERT_TRUE(drivers::load_gl_entry_points(
        1, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }, nullptr));

    const std::string vertex_text = dispatch::generate_es1_vertex_shader(0, 0, false);
    const std::size_t begin = vertex_text.find("mat4 ulmaroInverse");
    const std::size_t end = vertex_text.find("void main");
    ASSERT_NE(begin, std::string::npos);
    const std::string function = vertex_text.substr(begin, end - begin);

    // Row 0 holds column x of ulmaroInverse(m), row 1 column x of inverse(m).
    std::string log;
    const GLuint program = test::link_program(covering_vertex_shader,
        "#version 330 core\n" + function +
            "uniform mat4 m;\nout vec4 result;\n"
            "void main() {\n"
            "\tint column = int(gl_FragCoord.x);\n"
            "\tresult = gl_FragCoord.y < 1.0 ? ulmaroInverse(m)[column] : inverse(m)[column];\n"
            "}\n",
        &log);
    ASSERT_NE(program, 0u) << log;
    render_target target(4, 2, GL_RGBA32F, GL_RGBA, GL_FLOAT);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program);

    std::mt19937 random(4);
    std::uniform_real_distribution<float> entry(-1, 1);
    for (int n = 0; n < 50; n++) {
        // Diagonally dominant, so the determinant stays well away from 0.
        float m[16];
        for (int i = 0; i < 16; i++) {
            m[i] = entry(random) + (i % 5 == 0 ? 4.0f * (entry(random) > 0 ? 1 : -1) : 0.0f);
        }
        glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, m);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        float results[2][16] = {};
        glReadPixels(0, 0, 4, 2, GL_RGBA, GL_FLOAT, results);
        for (int i = 0; i < 16; i++) {
            EXPECT_NEAR(results[0][i], results[1][i], 1e-5) << "matrix " << n << " element " << i;
        }
    }
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}

} // namespace
} // namespace ulmaro::test
