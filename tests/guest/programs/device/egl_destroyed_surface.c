/* Pbuffers destroyed while a context has them current, and the handles of destroyed pbuffers.
 * - The first context keeps drawing into its pbuffer after eglDestroySurface, but the handle
 *   names nothing for the calls after: a swap and a query of it fail with EGL_BAD_SURFACE, and
 *   so does eglMakeCurrent with it and a second context, which leaves the first one current.
 * - Made current with the handle of a pbuffer destroyed before, a context would be current on no
 *   surface and its clear would land in whatever target the driver had bound last: another
 *   context's. eglMakeCurrent refuses it with EGL_BAD_SURFACE, and a clear after it, as a program
 *   that does not look at the answer makes, leaves the other context's green pbuffer green: on
 *   one thread with no context current before, and on a second thread while the other context
 *   is current on the first. Each beside its control, which makes the context current on a live
 *   pbuffer.
 * The process ends with the first context current on its destroyed pbuffer. A window of its own
 * is on the screen and composed first, so that the run makes a picture. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glFinish, 0x1139, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_UNSIGNED_BYTE 0x1401
#define GL_RGBA 0x1908

static ws_session ws;
static draw_egl egl;
/* The context of the cases, and the pbuffer it is made current with. */
static uint32_t other;
static uint32_t target;

static uint32_t pbuffer(void) {
    const int32_t size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
    return eglCreatePbufferSurface(egl.display, egl.config, size);
}

static void clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

static uint32_t pixel(void) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

/* The other context made current on the target, whatever the answer, and a red clear. */
static void other_clears_red(const char *what) {
    epoc_print_int(what, (int32_t)eglMakeCurrent(egl.display, target, target, other));
    epoc_print_hex("egl error", (uint32_t)eglGetError());
    clear(1.0f, 0.0f, 0.0f);
    glFinish();
}

static int other_thread(void *argument) {
    other_clears_red((const char *)argument);
    eglMakeCurrent(egl.display, 0, 0, 0);
    return 0;
}

/* A green pbuffer of its own for the first context, and the target for the other one: destroyed
 * at once, or (the control) live. Then the other context clears on this thread with no context
 * current before, or on a second thread; the first context's pbuffer is read after. */
static void lands_nowhere(int second_thread, int control) {
    const uint32_t mine = pbuffer();
    eglMakeCurrent(egl.display, mine, mine, egl.context);
    clear(0.0f, 1.0f, 0.0f);
    glFinish();
    target = pbuffer();
    if (!control) {
        eglDestroySurface(egl.display, target);
    }
    const char *what = second_thread ? (control ? "second thread (control): current" : "second thread: current")
                                     : (control ? "one thread (control): current" : "one thread: current");
    if (second_thread) {
        epoc_request_status ended;
        epoc_thread_launch("other context", other_thread, (void *)what, &ended);
        epoc_wait_for_request(&ended);
    } else {
        eglMakeCurrent(egl.display, 0, 0, 0);
        other_clears_red(what);
        eglMakeCurrent(egl.display, 0, 0, 0);
        eglMakeCurrent(egl.display, mine, mine, egl.context);
    }
    epoc_print_hex("the first context's pbuffer", pixel());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroySurface(egl.display, mine);
    if (control) {
        eglDestroySurface(egl.display, target);
    }
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_wait_for_composition();
    epoc_print_int("current", (int32_t)draw_egl_pbuffer(&egl, EGL_OPENGL_ES_BIT, 8, 8, 0));
    const uint32_t first_surface = egl.surface;
    other = eglCreateContext(egl.display, egl.config, 0, 0);
    epoc_print_int("second context", other != 0);

    for (int second_thread = 0; second_thread < 2; second_thread++) {
        for (int control = 0; control < 2; control++) {
            lands_nowhere(second_thread, control);
        }
    }

    eglMakeCurrent(egl.display, first_surface, first_surface, egl.context);
    epoc_print_int("destroyed", (int32_t)eglDestroySurface(egl.display, first_surface));
    clear(1.0f, 0.0f, 0.0f);
    epoc_print_bytes("drawn after destroy", (const uint8_t *)&(uint32_t){pixel()}, 4);
    epoc_print_int("swap", (int32_t)eglSwapBuffers(egl.display, first_surface));
    epoc_print_hex("error", (uint32_t)eglGetError());
    int32_t width = -1;
    epoc_print_int("query", (int32_t)eglQuerySurface(egl.display, first_surface, EGL_WIDTH, &width));
    epoc_print_hex("error", (uint32_t)eglGetError());
    epoc_print_int("second current", (int32_t)eglMakeCurrent(egl.display, first_surface, first_surface, other));
    epoc_print_hex("error", (uint32_t)eglGetError());
    clear(0.0f, 1.0f, 0.0f);
    epoc_print_hex("gl error", glGetError());
    epoc_print_int("current is the first", eglGetCurrentContext() == egl.context);
    return 0;
}
