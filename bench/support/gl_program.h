#pragma once

// A GL program linked from two stage texts, for the plain-GL references of the benchmarks.

#include "drivers/graphics/backend/ogl/gl.h"

#include <utility>

namespace ulmaro::bench {

inline GLuint compile_program(const char *vertex, const char *fragment) {
    const GLuint program = glCreateProgram();
    for (const auto &[type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

} // namespace ulmaro::bench
