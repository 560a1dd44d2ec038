/* OpenGL ES 1.1 on an 8 x 8 pbuffer, flushed after every draw and never
 * swapped: 300 draws of a quad from a client array, each in a colour of its
 * own and each followed by glFlush, so that every draw's vertices go to a fresh
 * block of the upload pool and the pool's block index comes round after 256 of
 * them. The first 256 quads cover the whole surface, the others its right half
 * only. The program prints the GL error and the pixels glReadPixels gives on
 * the left and on the right (the bytes red, green, blue, alpha from the lowest)
 * after the first draw, the 256th, the 257th and the last. A window of its own
 * is on the screen meanwhile, so that the run composes a picture. */
#include "ws_client.h"
#include "egl_calls.h"

EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glEnableClientState, 0x1138, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glFlush, 0x113A, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, glVertexPointer, 0x1182, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glColor4ub, 0x118A, (uint8_t r, uint8_t g, uint8_t b, uint8_t a));

#define GL_TRIANGLE_STRIP 5
#define GL_FLOAT 0x1406
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_VERTEX_ARRAY 0x8074

static ws_session ws;

static const float whole[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
static const float right[] = {0.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};

int main(void) {
    epoc_print_int("window server", ws_connect(&ws));
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t window = ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (group < 0 || window < 0 || gc < 0) {
        return 1;
    }
    ws_window_set_extent(&ws, (uint32_t)window, 0, 0, 40, 40);
    ws_window_set_background(&ws, (uint32_t)window, WS_RGB(20, 40, 110));
    ws_window_activate(&ws, (uint32_t)window);
    ws_window_begin_redraw(&ws, (uint32_t)window);
    ws_gc_activate(&ws, (uint32_t)gc, (uint32_t)window);
    ws_gc_clear(&ws, (uint32_t)gc);
    ws_gc_deactivate(&ws, (uint32_t)gc);
    ws_window_end_redraw(&ws, (uint32_t)window);
    epoc_print_int("window set up", ws_flush(&ws));

    const uint32_t display = eglGetDisplay(0);
    int32_t major = 0;
    int32_t minor = 0;
    epoc_print_int("initialize", (int32_t)eglInitialize(display, &major, &minor));
    const int32_t wanted[] = {EGL_BUFFER_SIZE, 32, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
        EGL_OPENGL_ES_BIT, EGL_NONE};
    uint32_t config = 0;
    int32_t number = 0;
    epoc_print_int("choose", (int32_t)eglChooseConfig(display, wanted, &config, 1, &number));
    const int32_t size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    const uint32_t surface = eglCreatePbufferSurface(display, config, size);
    epoc_print_int("pbuffer", surface != 0);
    const uint32_t context = eglCreateContext(display, config, 0, 0);
    epoc_print_int("context", context != 0);
    epoc_print_int("make current", (int32_t)eglMakeCurrent(display, surface, surface, context));

    glEnableClientState(GL_VERTEX_ARRAY);
    for (int i = 0; i < 300; i++) {
        glVertexPointer(2, GL_FLOAT, 0, i < 256 ? whole : right);
        glColor4ub((uint8_t)i, (uint8_t)(i * 7), (uint8_t)(200 - i / 2), 255);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFlush();
        if (i == 0 || i == 255 || i == 256 || i == 299) {
            uint32_t left_pixel = 0;
            uint32_t right_pixel = 0;
            glReadPixels(1, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &left_pixel);
            glReadPixels(6, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &right_pixel);
            epoc_print_int("draw", i + 1);
            epoc_print_hex("gl error", glGetError());
            epoc_print_hex("left", left_pixel);
            epoc_print_hex("right", right_pixel);
        }
    }

    epoc_print_int("release", (int32_t)eglMakeCurrent(display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(display, context));
    return 0;
}
