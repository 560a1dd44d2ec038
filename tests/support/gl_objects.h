#pragma once

// Plain GL objects for tests that draw beside the driver: programs from shader texts and a
// framebuffer over a texture to draw into and read back. The GL entry points of the OpenGL
// backend must be loaded and a context current.

#include "drivers/graphics/backend/ogl/gl.h"

#include <string>

namespace ulmaro::test {

// A vertex shader covering the viewport with a strip of four vertices, no attributes needed.
inline constexpr const char *covering_vertex_shader = "#version 330 core\n"
                                                      "void main() {\n"
                                                      "\tvec2 corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                                                      "\tgl_Position = vec4(corner * 4.0 - 1.0, 0.0, 1.0);\n"
                                                      "}\n";

// 0 when the text does not compile; the compiler's log goes to `log`.
inline GLuint compile_shader(GLenum stage, const std::string &text, std::string *log = nullptr) {
    const GLuint shader = glCreateShader(stage);
    const char *source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char message[4096] = {};
        glGetShaderInfoLog(shader, sizeof(message), nullptr, message);
        if (log) {
            *log += message;
        }
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// 0 when either text does not compile or the pair does not link.
inline GLuint link_program(const std::string &vertex, const std::string &fragment, std::string *log = nullptr) {
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex, log);
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment, log);
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            char message[4096] = {};
            glGetProgramInfoLog(program, sizeof(message), nullptr, message);
            if (log) {
                *log += message;
            }
            glDeleteProgram(program);
            program = 0;
        }
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// A texture of the size with a framebuffer over it, bound for drawing and reading while it
// lives, with the viewport covering it.
struct render_target {
    render_target(int width, int height, GLenum internal_format = GL_RGBA8, GLenum format = GL_RGBA,
        GLenum type = GL_UNSIGNED_BYTE) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0, format, type, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, width, height);
    }
    ~render_target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    render_target(const render_target &) = delete;
    render_target &operator=(const render_target &) = delete;

    GLuint texture = 0;
    GLuint framebuffer = 0;
};

} // namespace ulmaro::test
