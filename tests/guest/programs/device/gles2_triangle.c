/* OpenGL ES 2.0 through EGL: the program makes an 8 x 8 pbuffer with an
 * OpenGL ES 2.0 context (EGL_CONTEXT_CLIENT_VERSION 2), compiles and links a
 * shader pair with a_pos bound to attribute 3, clears to (0.1, 0.2, 0.3), draws
 * the lower left triangle from a client array in the constant colour
 * (1, 0.5, 0.25) and the upper right one from a buffer with client colours at
 * half gain, and prints what glReadPixels gives for a few pixels (the bytes red,
 * green, blue, alpha from the lowest). A window of its own is on the screen
 * meanwhile, so that the run composes a picture. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(const char *, glGetString, 0x1145, (uint32_t name));
/* The sizes are signed, so the -1 that main passes as a width at the end arrives as a negative
   number. */
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, glBindBuffer, 0x1185, (uint32_t target, uint32_t buffer));
EPOC_DISPATCH_FUNCTION(void, glBufferData, 0x1186, (uint32_t target, int32_t size, const void *data, uint32_t usage));
EPOC_DISPATCH_FUNCTION(void, glGenBuffers, 0x118C, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glAttachShader, 0x11C0, (uint32_t program, uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glBindAttribLocation, 0x11C1, (uint32_t program, uint32_t index, const char *name));
EPOC_DISPATCH_FUNCTION(void, glCompileShader, 0x11C9, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateProgram, 0x11CA, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateShader, 0x11CB, (uint32_t type));
EPOC_DISPATCH_FUNCTION(void, glEnableVertexAttribArray, 0x11D2, (uint32_t index));
EPOC_DISPATCH_FUNCTION(int32_t, glGetAttribLocation, 0x11DB, (uint32_t program, const char *name));
EPOC_DISPATCH_FUNCTION(void, glGetProgramiv, 0x11DE, (uint32_t program, uint32_t pname, int32_t *value));
EPOC_DISPATCH_FUNCTION(void, glGetShaderiv, 0x11E3, (uint32_t shader, uint32_t pname, int32_t *value));
EPOC_DISPATCH_FUNCTION(void, glLinkProgram, 0x11EB, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glShaderSource, 0x11EF,
    (uint32_t shader, int32_t count, const char *const *strings, const int32_t *lengths));
EPOC_DISPATCH_FUNCTION(void, glUniform1f, 0x11F3, (int32_t location, float x));
EPOC_DISPATCH_FUNCTION(void, glUniform2f, 0x11F7, (int32_t location, float x, float y));
EPOC_DISPATCH_FUNCTION(void, glUseProgram, 0x1206, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glVertexAttrib4f, 0x120E, (uint32_t index, float x, float y, float z, float w));
EPOC_DISPATCH_FUNCTION(void, glVertexAttribPointer, 0x1210,
    (uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride, const void *pointer));
EPOC_DISPATCH_FUNCTION(int32_t, glGetUniformLocation, 0x1211, (uint32_t program, const char *name));

static ws_session ws;

/* a_pos and u_offset go straight into clip space with w at 1, so there is no perspective: on the 8
   x 8 surface a coordinate c lands at (c + 1) * 4, and 0 falls on the middle. */
static const char vertex_source[] =
    "#version 100\n"
    "attribute vec2 a_pos;\n"
    "attribute vec4 a_colour;\n"
    "uniform vec2 u_offset;\n"
    "varying lowp vec4 v_colour;\n"
    "void main() { v_colour = a_colour; gl_Position = vec4(a_pos + u_offset, 0.0, 1.0); }\n";
/* The fragment language gives float no default precision, so u_gain would not compile without the
   first line. The gain scales only red, green and blue; alpha passes through, so half gain leaves
   it at 1. */
static const char fragment_source[] =
    "precision mediump float;\n"
    "varying lowp vec4 v_colour;\n"
    "uniform float u_gain;\n"
    "void main() { gl_FragColor = vec4(v_colour.rgb * u_gain, v_colour.a); }\n";

/* In pixels the corners are (0, 0), (4, 0) and (0, 4) here, and (4, 4), (8, 4) and (4, 8) for
   buffer_triangle. The two don't overlap, so the order of the draws doesn't show. */
static const float client_triangle[] = {-1.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f};
static const float buffer_triangle[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
/* Four floats a corner: opaque red, green and blue, blended across the triangle. */
static const float colours[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};

/* Null lengths make glShaderSource read the text up to its terminating zero. The shader's name
   comes back whether or not it compiled; the printed status tells which. */
static uint32_t shader(uint32_t type, const char *text) {
    const uint32_t s = glCreateShader(type);
    glShaderSource(s, 1, &text, 0);
    glCompileShader(s);
    int32_t compiled = 0;
    glGetShaderiv(s, 0x8B81, &compiled);
    epoc_print_int("compiled", compiled);
    return s;
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES2_BIT, 8, 8, draw_print_steps | draw_print_made);
    epoc_print_hex("egl error", (uint32_t)eglGetError());
    epoc_print(glGetString(0x1F02));

    const uint32_t vs = shader(0x8B31, vertex_source);
    const uint32_t fs = shader(0x8B30, fragment_source);
    const uint32_t program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    /* A binding takes effect at the next link, so it has to come before glLinkProgram. The linker
       places a_colour itself, which is why its location is queried below. */
    glBindAttribLocation(program, 3, "a_pos");
    glLinkProgram(program);
    int32_t value = 0;
    glGetProgramiv(program, 0x8B82, &value);
    epoc_print_int("linked", value);
    glGetProgramiv(program, 0x8B86, &value);
    /* Both shaders' uniforms and attributes all feed the output, so none is dropped: two of each
       are active. */
    epoc_print_int("active uniforms", value);
    glGetProgramiv(program, 0x8B89, &value);
    epoc_print_int("active attributes", value);
    epoc_print_int("a_pos", glGetAttribLocation(program, "a_pos"));
    const int32_t a_colour = glGetAttribLocation(program, "a_colour");
    const int32_t u_offset = glGetUniformLocation(program, "u_offset");
    const int32_t u_gain = glGetUniformLocation(program, "u_gain");
    /* The linker chooses the number, so only whether it was found is printed; -1 means no such
       active uniform. */
    epoc_print_int("u_gain found", u_gain >= 0);

    glUseProgram(program);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(0x4000);
    /* glUniform calls act on the program in use, so they follow glUseProgram. */
    glUniform1f(u_gain, 1.0f);
    glUniform2f(u_offset, 0.0f, 0.0f);
    glVertexAttribPointer(3, 2, 0x1406, 0, 0, client_triangle);
    glEnableVertexAttribArray(3);
    /* The constant applies while the attribute's array is disabled, as it still is for this draw. */
    glVertexAttrib4f((uint32_t)a_colour, 1.0f, 0.5f, 0.25f, 1.0f);
    glDrawArrays(4, 0, 3);

    uint32_t buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(0x8892, buffer);
    glBufferData(0x8892, sizeof(buffer_triangle), buffer_triangle, 0x88E4);
    /* With a buffer bound the pointer is an offset into it, here 0. The attribute remembers that
       buffer, so unbinding it next leaves attribute 3 alone and lets colours be taken as a client
       address. */
    glVertexAttribPointer(3, 2, 0x1406, 0, 0, 0);
    glBindBuffer(0x8892, 0);
    glVertexAttribPointer((uint32_t)a_colour, 4, 0x1406, 0, 0, colours);
    glEnableVertexAttribArray((uint32_t)a_colour);
    glUniform1f(u_gain, 0.5f);
    glDrawArrays(4, 0, 3);
    /* This is main's first glGetError, so an error left by an earlier call, such as the link,
       would show here too. */
    epoc_print_hex("draw error", glGetError());

    static uint32_t pixels[64];
    glReadPixels(0, 0, 8, 8, 0x1908, 0x1401, pixels);
    epoc_print_hex("read error", glGetError());
    /* Row 0 is the bottom one. Pixel (3, 3) has its centre at (3.5, 3.5), beyond the edge x + y =
       4, so it keeps the clear colour, as do (6, 6), (7, 7) and (7, 0); the others lie inside a
       triangle. */
    const int32_t points[][2] = {{0, 0}, {1, 1}, {2, 0}, {0, 2}, {3, 3}, {4, 4}, {5, 4}, {4, 5}, {6, 6}, {7, 7}, {7, 0}};
    for (unsigned i = 0; i < sizeof(points) / sizeof(points[0]); i++) {
        epoc_print_int("x", points[i][0]);
        epoc_print_int("y", points[i][1]);
        /* Point (5, 4) reads word 4 * 8 + 5 = 37. */
        epoc_print_hex("pixel", pixels[points[i][1] * 8 + points[i][0]]);
    }
    /* A negative width is GL_INVALID_VALUE (0x501) and nothing is read. */
    glReadPixels(0, 0, -1, 1, 0x1908, 0x1401, pixels);
    epoc_print_hex("negative size error", glGetError());

    draw_wait_for_composition();

    /* A context still current would only be marked for deletion, so it is released first. */
    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(egl.display, egl.context));
    return 0;
}
