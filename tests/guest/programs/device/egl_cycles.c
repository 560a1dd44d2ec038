/* EGL surfaces and contexts made, made current and destroyed a thousand times over, in every
 * order of destroy, release and make-current: a pbuffer destroyed while current and left for
 * another surface of the same context, left for no context first, or left before it goes; a
 * window surface and a pixmap surface destroyed while current; a context destroyed while
 * current, alone and together with its surface. Each round clears what it made current. Each
 * cycle ends with the host's memory where it began (cycles.h), and no round meets an error. The
 * rounds wait for the host themselves (each surface is made by a round trip to it), so the marks
 * need no drain; a drain would also submit what the context holds, which is what the marks
 * measure. */
#define CYCLE_WARM_UP 20
#include "fbs_client.h"
#include "cycles.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glFlush, 0x113A, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_DEPTH_BUFFER_BIT 0x0100
/* OpenGL ES 1.1, 32-bit colour, 24-bit depth with 8-bit stencil. */
#define CONFIG 0x06
#define SIDE 256

static ws_session ws;
static fbs_session fbs;
static uint32_t display;
static uint32_t context;
static int32_t window;
static fbs_bitmap_object pixmap;
/* The surface the program's context goes back to. */
static uint32_t other;

static const int32_t pbuffer_size[] = {EGL_WIDTH, SIDE, EGL_HEIGHT, SIDE, EGL_NONE};

/* The first error of EGL, then of OpenGL ES; 0 for none. */
static uint32_t errors(void) {
    const uint32_t egl = (uint32_t)eglGetError();
    const uint32_t gl = glGetError();
    return egl != 0x3000 ? egl : gl;
}

static void clear(void) {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

/* The surface made current for the context and cleared. */
static uint32_t current_on(uint32_t surface, uint32_t with) {
    eglMakeCurrent(display, surface, surface, with);
    clear();
    return surface;
}

static uint32_t pbuffer_destroyed_while_current(void) {
    const uint32_t surface = current_on(eglCreatePbufferSurface(display, CONFIG, pbuffer_size), context);
    eglDestroySurface(display, surface);
    current_on(other, context);
    return errors();
}

static uint32_t pbuffer_after_no_context(void) {
    const uint32_t surface = current_on(eglCreatePbufferSurface(display, CONFIG, pbuffer_size), context);
    eglMakeCurrent(display, 0, 0, 0);
    eglDestroySurface(display, surface);
    current_on(other, context);
    return errors();
}

static uint32_t pbuffer_left_first(void) {
    const uint32_t surface = current_on(eglCreatePbufferSurface(display, CONFIG, pbuffer_size), context);
    current_on(other, context);
    eglDestroySurface(display, surface);
    return errors();
}

static uint32_t window_destroyed_while_current(void) {
    const uint32_t surface = current_on(draw_egl_window_surface(&(draw_egl){display, CONFIG, 0, 0}, &ws, window),
        context);
    eglDestroySurface(display, surface);
    current_on(other, context);
    return errors();
}

static uint32_t pixmap_destroyed_while_current(void) {
    const uint32_t surface = current_on(eglCreatePixmapSurface(display, CONFIG, &pixmap, 0), context);
    eglDestroySurface(display, surface);
    current_on(other, context);
    return errors();
}

static uint32_t context_destroyed_while_current(void) {
    const uint32_t second = eglCreateContext(display, CONFIG, 0, 0);
    current_on(other, second);
    eglDestroyContext(display, second);
    current_on(other, context);
    return errors();
}

static uint32_t context_and_surface_destroyed_while_current(void) {
    const uint32_t second = eglCreateContext(display, CONFIG, 0, 0);
    const uint32_t surface = current_on(eglCreatePbufferSurface(display, CONFIG, pbuffer_size), second);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, second);
    current_on(other, context);
    return errors();
}

int main(void) {
    epoc_print_int("window server", ws_connect(&ws));
    epoc_print_int("window set up", draw_open_window(&ws, 0, 0, SIDE, SIDE, WS_RGB(20, 40, 110), &window));
    fbs_bitmap made;
    epoc_print_int("bitmap server", fbs_connect(&fbs));
    epoc_print_int("bitmap", fbs_create_bitmap(&fbs, SIDE, SIDE, 12, &made));
    pixmap = fbs_object_of(&fbs, &made);
    display = eglGetDisplay(0);
    eglInitialize(display, 0, 0);
    context = eglCreateContext(display, CONFIG, 0, 0);
    other = current_on(eglCreatePbufferSurface(display, CONFIG, pbuffer_size), context);
    epoc_print_hex("set up", errors());
    static const cycle cycles[] = {
        {"pbuffer destroyed while current", pbuffer_destroyed_while_current},
        {"pbuffer after no context", pbuffer_after_no_context},
        {"pbuffer left first", pbuffer_left_first},
        {"window surface destroyed while current", window_destroyed_while_current},
        {"pixmap surface destroyed while current", pixmap_destroyed_while_current},
        {"context destroyed while current", context_destroyed_while_current},
        {"context and surface destroyed while current", context_and_surface_destroyed_while_current},
    };
    run_cycles(cycles, sizeof cycles / sizeof cycles[0], 0, glFlush);
    return 0;
}
