/* OpenGL ES 1.1 on an 8 x 8 pbuffer, flushed after every draw and never
 * swapped: 300 draws of a quad from a client array, each in a colour of its
 * own and each followed by glFlush, so that every draw's vertices go to a fresh
 * block of the upload pool and the pool's block index comes round after 256 of
 * them. The first 256 quads cover the whole surface, the others its right half
 * only. The program prints the GL error and the pixels glReadPixels gives on
 * the left and on the right (the bytes red, green, blue, alpha from the lowest)
 * after the first draw, the 256th, the 257th and the last. A window of its own
 * is on the screen meanwhile, so that the run composes a picture. */
#include "draw_setup.h"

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
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES_BIT, 8, 8, draw_print_steps | draw_print_made);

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

    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(egl.display, egl.context));
    return 0;
}
