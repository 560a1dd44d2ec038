/* A pbuffer destroyed while a context has it current. The first context keeps drawing into it,
 * but its handle names nothing for the calls after eglDestroySurface: a swap and a query of it
 * fail with EGL_BAD_SURFACE, and eglMakeCurrent with it and a second context binds no surface
 * (the pbuffer goes with the first context's release). The second context clears, and the
 * process ends right after, with that context still current. A window of its own is on the
 * screen and composed first, so that the run makes a picture. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_UNSIGNED_BYTE 0x1401
#define GL_RGBA 0x1908

static ws_session ws;

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_wait_for_composition();
    draw_egl egl;
    epoc_print_int("current", (int32_t)draw_egl_pbuffer(&egl, EGL_OPENGL_ES_BIT, 8, 8, 0));
    const uint32_t second = eglCreateContext(egl.display, egl.config, 0, 0);
    epoc_print_int("second context", second != 0);

    epoc_print_int("destroyed", (int32_t)eglDestroySurface(egl.display, egl.surface));
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    epoc_print_bytes("drawn after destroy", pixel, 4);
    epoc_print_int("swap", (int32_t)eglSwapBuffers(egl.display, egl.surface));
    epoc_print_hex("error", (uint32_t)eglGetError());
    int32_t width = -1;
    epoc_print_int("query", (int32_t)eglQuerySurface(egl.display, egl.surface, EGL_WIDTH, &width));
    epoc_print_hex("error", (uint32_t)eglGetError());

    epoc_print_int("second current", (int32_t)eglMakeCurrent(egl.display, egl.surface, egl.surface, second));
    epoc_print_hex("error", (uint32_t)eglGetError());
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    epoc_print_hex("gl error", glGetError());
    epoc_print_int("current is second", eglGetCurrentContext() == second);
    return 0;
}
