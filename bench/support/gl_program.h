#pragma once

// Pieces of the benchmarks' plain GL references: a program of a vertex and a fragment shader,
// and the unit square to draw quads with. The entry points must be loaded and a context current.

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

// A vertex array over a buffer of the unit square's corners (a triangle strip) at attribute 0,
// left bound.
inline GLuint bind_unit_square() {
    static constexpr float square[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(square), square, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    return vao;
}

} // namespace ulmaro::bench
