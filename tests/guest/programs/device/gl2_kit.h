/* The OpenGL ES 2.0 calls of the dispatcher that the device programs about object identity make,
 * and what they draw with: a program of a flat colour, one that samples a texture, a quad over
 * the viewport and the read-back of a pixel. Attribute 0 is the quad's position in both programs. */
#ifndef GL2_KIT_H
#define GL2_KIT_H

#include "egl_calls.h"

EPOC_DISPATCH_FUNCTION(void, glActiveTexture, 0x1119, (uint32_t unit));
EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glDeleteTextures, 0x112E, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glFinish, 0x1139, (void));
EPOC_DISPATCH_FUNCTION(void, glFlush, 0x113A, (void));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal_format, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glViewport, 0x1183, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, glBindBuffer, 0x1185, (uint32_t target, uint32_t buffer));
EPOC_DISPATCH_FUNCTION(void, glBufferData, 0x1186, (uint32_t target, int32_t size, const void *data, uint32_t usage));
EPOC_DISPATCH_FUNCTION(void, glDeleteBuffers, 0x118B, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenBuffers, 0x118C, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glTexParameteri, 0x11A9, (uint32_t target, uint32_t pname, int32_t value));
EPOC_DISPATCH_FUNCTION(void, glAttachShader, 0x11C0, (uint32_t program, uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glBindAttribLocation, 0x11C1, (uint32_t program, uint32_t index, const char *name));
EPOC_DISPATCH_FUNCTION(void, glBindFramebuffer, 0x11C2, (uint32_t target, uint32_t framebuffer));
EPOC_DISPATCH_FUNCTION(void, glBindRenderbuffer, 0x11C3, (uint32_t target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(uint32_t, glCheckFramebufferStatus, 0x11C8, (uint32_t target));
EPOC_DISPATCH_FUNCTION(void, glCompileShader, 0x11C9, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateProgram, 0x11CA, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateShader, 0x11CB, (uint32_t type));
EPOC_DISPATCH_FUNCTION(void, glDeleteFramebuffers, 0x11CC, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDeleteRenderbuffers, 0x11CE, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDetachShader, 0x11D0, (uint32_t program, uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glEnableVertexAttribArray, 0x11D2, (uint32_t index));
EPOC_DISPATCH_FUNCTION(void, glFramebufferTexture2D, 0x11D4,
    (uint32_t target, uint32_t attachment, uint32_t texture_target, uint32_t texture, int32_t level));
EPOC_DISPATCH_FUNCTION(void, glFramebufferRenderbuffer, 0x11D3,
    (uint32_t target, uint32_t attachment, uint32_t renderbuffer_target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(void, glGenFramebuffers, 0x11D5, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenRenderbuffers, 0x11D6, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glLinkProgram, 0x11EB, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glRenderbufferStorage, 0x11ED,
    (uint32_t target, uint32_t format, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, glShaderSource, 0x11EF,
    (uint32_t shader, int32_t count, const char *const *strings, const int32_t *lengths));
EPOC_DISPATCH_FUNCTION(void, glUniform1i, 0x11F5, (int32_t location, int32_t x));
EPOC_DISPATCH_FUNCTION(void, glUniform4f, 0x11FF, (int32_t location, float x, float y, float z, float w));
EPOC_DISPATCH_FUNCTION(void, glUseProgram, 0x1206, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glVertexAttribPointer, 0x1210,
    (uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride, const void *pointer));
EPOC_DISPATCH_FUNCTION(int32_t, glGetUniformLocation, 0x1211, (uint32_t program, const char *name));

#define GL_TEXTURE_2D 0x0DE1
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_FLOAT 0x1406
#define GL_TRIANGLES 4
#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_ARRAY_BUFFER 0x8892
#define GL_STATIC_DRAW 0x88E4
#define GL_FRAMEBUFFER 0x8D40
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_RENDERBUFFER 0x8D41
#define GL_RGB565 0x8D62
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_NEAREST 0x2600
#define GL_VERTEX_SHADER 0x8B31
#define GL_FRAGMENT_SHADER 0x8B30

/* Two triangles over the viewport. */
static const float gl2_quad_vertices[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};

static inline uint32_t gl2_shader(uint32_t type, const char *text) {
    const uint32_t s = glCreateShader(type);
    glShaderSource(s, 1, &text, 0);
    glCompileShader(s);
    return s;
}

/* A program of the two texts, a_pos bound to attribute 0. */
static inline uint32_t gl2_program(const char *vertex, const char *fragment) {
    const uint32_t p = glCreateProgram();
    glAttachShader(p, gl2_shader(GL_VERTEX_SHADER, vertex));
    glAttachShader(p, gl2_shader(GL_FRAGMENT_SHADER, fragment));
    glBindAttribLocation(p, 0, "a_pos");
    glLinkProgram(p);
    return p;
}

static const char gl2_position_vertex[] =
    "attribute vec2 a_pos;\n"
    "varying vec2 v_at;\n"
    "void main() { v_at = a_pos * 0.5 + 0.5; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

/* The flat program: u_colour everywhere. */
static inline uint32_t gl2_flat_program(void) {
    return gl2_program(gl2_position_vertex,
        "precision mediump float;\nuniform vec4 u_colour;\nvoid main() { gl_FragColor = u_colour; }\n");
}

/* The texture program: unit 0's texture over the quad. */
static inline uint32_t gl2_texture_program(void) {
    const uint32_t p = gl2_program(gl2_position_vertex,
        "precision mediump float;\nuniform sampler2D u_texture;\nvarying vec2 v_at;\n"
        "void main() { gl_FragColor = texture2D(u_texture, v_at); }\n");
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "u_texture"), 0);
    return p;
}

/* The quad from a client array, with the program in use. */
static inline void gl2_draw_quad(uint32_t program) {
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, gl2_quad_vertices);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

/* The flat program's quad in the colour. */
static inline void gl2_fill(uint32_t flat, float r, float g, float b) {
    glUseProgram(flat);
    glUniform4f(glGetUniformLocation(flat, "u_colour"), r, g, b, 1.0f);
    gl2_draw_quad(flat);
}

/* The texture over the quad. */
static inline void gl2_show_texture(uint32_t textured, uint32_t texture) {
    glActiveTexture(0x84C0);
    glBindTexture(GL_TEXTURE_2D, texture);
    gl2_draw_quad(textured);
}

/* A new 2-D texture of the size, each pixel the colour (bytes red, green, blue, alpha from the
 * lowest), sampled nearest without mipmaps, bound to the unit (GL_TEXTURE0 + n), which becomes
 * the active one. */
static inline uint32_t gl2_texture_on(uint32_t unit, int32_t width, int32_t height, uint32_t colour) {
    static uint32_t pixels[64 * 64];
    for (int32_t i = 0; i < width * height; i++) {
        pixels[i] = colour;
    }
    uint32_t name = 0;
    glGenTextures(1, &name);
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return name;
}

/* The same on unit 0. */
static inline uint32_t gl2_texture(int32_t width, int32_t height, uint32_t colour) {
    return gl2_texture_on(0x84C0, width, height, colour);
}

/* The pixel of the read target at (x, y), bytes red, green, blue, alpha from the lowest. */
static inline uint32_t gl2_pixel(int32_t x, int32_t y) {
    uint32_t pixel = 0;
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
}

#endif
