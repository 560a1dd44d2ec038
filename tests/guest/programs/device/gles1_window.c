/* An OpenGL ES 1.1 client of EGL: it opens a window at (20, 30), 100 x 80
 * pixels, chooses a 32-bit OpenGL ES window configuration, makes a window
 * surface and an ES 1.1 context current, and draws through the dispatcher's
 * GL calls: a clear to (0, 0, 102), a triangle over the lower left half
 * textured with a 2 x 1 texture (ffcc00 | 00ccff) modulated by a colour array
 * of (0, 255, 255), and then a yellow quad over the upper right drawn with the
 * XOR logic operation, which also crosses the triangle. It swaps, waits for
 * the screen to be composed and prints each answer and error on the way. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glColor4f, 0x1125, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glColorPointer, 0x1128, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glDisable, 0x1133, (uint32_t cap));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glEnable, 0x1137, (uint32_t cap));
EPOC_DISPATCH_FUNCTION(void, glEnableClientState, 0x1138, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glLogicOp, 0x1154, (uint32_t op));
EPOC_DISPATCH_FUNCTION(void, glTexCoordPointer, 0x1177, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border, uint32_t format,
        uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glVertexPointer, 0x1182, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glTexParameteri, 0x11A9, (uint32_t target, uint32_t pname, int32_t value));
EPOC_DISPATCH_FUNCTION(void, glDisableClientState, 0x1134, (uint32_t array));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_TRIANGLES 4
#define GL_TRIANGLE_STRIP 5
#define GL_UNSIGNED_BYTE 0x1401
#define GL_FLOAT 0x1406
#define GL_RGBA 0x1908
#define GL_TEXTURE_2D 0x0DE1
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_MAG_FILTER 0x2800
#define GL_NEAREST 0x2600
#define GL_VERTEX_ARRAY 0x8074
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078
#define GL_COLOR_LOGIC_OP 0x0BF2
#define GL_XOR 0x1506

static ws_session ws;

static const float triangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
static const float triangle_uv[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
static const uint8_t triangle_colours[] = {0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255};
static const uint8_t texels[] = {0xff, 0xcc, 0x00, 0xff, 0x00, 0xcc, 0xff, 0xff};
static const float quad[] = {-0.4f, -0.4f, 1.0f, -0.4f, -0.4f, 1.0f, 1.0f, 1.0f};

int main(void) {
    const int32_t window = draw_connect_window(&ws, 20, 30, 100, 80);
    if (window < 0) {
        return 1;
    }

    draw_egl egl;
    draw_egl_choose(&egl, EGL_WINDOW_BIT, EGL_OPENGL_ES_BIT, draw_print_steps);
    epoc_print_hex("config", egl.config);
    const uint32_t display = egl.display;
    const uint32_t surface = draw_egl_window_surface(&egl, &ws, window);
    epoc_print_int("surface", (int32_t)surface);
    const uint32_t context = eglCreateContext(display, egl.config, 0, 0);
    epoc_print_int("context", (int32_t)context);
    epoc_print_hex("error", (uint32_t)eglGetError());
    epoc_print_int("make current", (int32_t)eglMakeCurrent(display, surface, surface, context));

    glClearColor(0.0f, 0.0f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, triangle);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, triangle_colours);
    glTexCoordPointer(2, GL_FLOAT, 0, triangle_uv);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    epoc_print_hex("gl error after the triangle", glGetError());

    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
    glVertexPointer(2, GL_FLOAT, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_COLOR_LOGIC_OP);
    epoc_print_hex("gl error after the XOR quad", glGetError());

    epoc_print_int("swap", (int32_t)eglSwapBuffers(display, surface));
    epoc_print_hex("error", (uint32_t)eglGetError());

    draw_wait_for_composition();

    epoc_print_int("release", (int32_t)eglMakeCurrent(display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(display, context));
    return 0;
}
