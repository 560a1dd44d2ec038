/* What the device programs that draw share: a window of their own on the screen, and the EGL
 * display, configuration, surface and context they draw with. Programs that open a window link
 * the window server client kit (ws_client.c). */
#ifndef DRAW_SETUP_H
#define DRAW_SETUP_H

#include "egl_calls.h"
#include "ws_client.h"

/* Opens the window group 0x1000, which takes the focus, and its redraw-storing window 0x2000 at
 * (x, y) on the screen, width x height pixels, activated. With a background colour (not 0) the
 * window also gets a graphics context and is filled with the colour once, as an application
 * draws its first picture. Sets *window to the window's handle (the server's error when it was
 * not made) and answers the flush that sent it all, or the error of a creation. */
static inline int32_t draw_open_window(ws_session *ws, int32_t x, int32_t y, int32_t width, int32_t height,
    uint32_t background, int32_t *window) {
    const int32_t group = ws_create_group(ws, 0x1000, 1);
    *window = group < 0 ? group : ws_create_window(ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    if (*window < 0) {
        return *window;
    }
    const uint32_t win = (uint32_t)*window;
    const int32_t gc = background ? ws_create_gc(ws) : 0;
    if (gc < 0) {
        return gc;
    }
    ws_window_set_extent(ws, win, x, y, width, height);
    if (background) {
        ws_window_set_background(ws, win, background);
    }
    ws_window_activate(ws, win);
    if (background) {
        ws_window_begin_redraw(ws, win);
        ws_gc_activate(ws, (uint32_t)gc, win);
        ws_gc_clear(ws, (uint32_t)gc);
        ws_gc_deactivate(ws, (uint32_t)gc);
        ws_window_end_redraw(ws, win);
    }
    return ws_flush(ws);
}

/* Connects the session and opens its window there, printing "connect" and "window set up" with
 * the answers of ws_connect and draw_open_window: the window's handle, or the error of its
 * creation. */
static inline int32_t draw_connect_window(ws_session *ws, int32_t x, int32_t y, int32_t width, int32_t height) {
    epoc_print_int("connect", ws_connect(ws));
    int32_t window = 0;
    epoc_print_int("window set up", draw_open_window(ws, x, y, width, height, 0, &window));
    return window;
}

/* Connects the session and opens the window a program that draws off the screen keeps on it
 * meanwhile, so that the run composes a picture: 40 x 40 at the screen's corner, filled with
 * dark blue. Prints "window server" and "window set up" with the answers of ws_connect and
 * draw_open_window, and answers the latter. */
static inline int32_t draw_show_window(ws_session *ws) {
    epoc_print_int("window server", ws_connect(ws));
    int32_t window = 0;
    const int32_t result = draw_open_window(ws, 0, 0, 40, 40, WS_RGB(20, 40, 110), &window);
    epoc_print_int("window set up", result);
    return result;
}

/* Composition runs at the screen's next frames, on the host's timing thread: waits 0.4 s of
 * emulated time for it and prints "waited" with the wait's answer. */
static inline void draw_wait_for_composition(void) {
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_after(400000, &waited);
    epoc_print_int("waited", epoc_wait_for_request(&waited));
}

/* A program's EGL objects: 0 for those not made. */
typedef struct draw_egl {
    uint32_t display;
    uint32_t config;
    uint32_t surface;
    uint32_t context;
} draw_egl;

/* What the draw_egl_ calls print, one line each, in the order they make things. */
enum draw_egl_print {
    /* "initialize", "choose" and "make current", each with its call's answer */
    draw_print_steps = 1,
    /* "chosen": how many configurations matched */
    draw_print_chosen = 2,
    /* "pbuffer" or "surface", and "context": whether each was made */
    draw_print_made = 4,
};

/* The default display, initialised, and the first 32-bit configuration of the surface type
 * (EGL_PBUFFER_BIT, EGL_WINDOW_BIT) whose renderable type has the API's bit: whether one was
 * chosen. */
static inline int draw_egl_choose(draw_egl *egl, int32_t surface_type, int32_t renderable, uint32_t prints) {
    egl->display = eglGetDisplay(0);
    const uint32_t initialized = eglInitialize(egl->display, 0, 0);
    if (prints & draw_print_steps) {
        epoc_print_int("initialize", (int32_t)initialized);
    }
    const int32_t wanted[] = {EGL_BUFFER_SIZE, 32, EGL_SURFACE_TYPE, surface_type, EGL_RENDERABLE_TYPE, renderable,
        EGL_NONE};
    uint32_t config = 0;
    int32_t number = 0;
    const uint32_t chose = eglChooseConfig(egl->display, wanted, &config, 1, &number);
    if (prints & draw_print_steps) {
        epoc_print_int("choose", (int32_t)chose);
    }
    if (prints & draw_print_chosen) {
        epoc_print_int("chosen", number);
    }
    egl->config = number == 1 ? config : 0;
    return number == 1;
}

/* A pbuffer surface of the size in the chosen configuration. */
static inline uint32_t draw_egl_pbuffer_surface(draw_egl *egl, int32_t width, int32_t height) {
    const int32_t size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl->surface = eglCreatePbufferSurface(egl->display, egl->config, size);
    return egl->surface;
}

/* What the window surface reads of the guest's window object: its handle at the
 * server, and a word naming the session record, whose third word is the
 * kernel session's handle. */
struct session_record {
    uint32_t leading[2];
    uint32_t session;
};
struct native_window {
    uint32_t handle;
    const struct session_record *const *session;
};

/* A window surface in the chosen configuration over the session's window. */
static inline uint32_t draw_egl_window_surface(draw_egl *egl, const ws_session *ws, int32_t window) {
    const struct session_record record = {{0, 0}, ws->session};
    const struct session_record *slot = &record;
    const struct native_window native = {(uint32_t)window, &slot};
    egl->surface = eglCreateWindowSurface(egl->display, egl->config, &native, 0);
    return egl->surface;
}

/* A context of the API (client version 2 for EGL_OPENGL_ES2_BIT) made current on the surface
 * for drawing and reading: eglMakeCurrent's answer. */
static inline uint32_t draw_egl_current(draw_egl *egl, int32_t renderable, uint32_t prints) {
    static const int32_t version_2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    egl->context = eglCreateContext(egl->display, egl->config, 0, renderable == EGL_OPENGL_ES2_BIT ? version_2 : 0);
    if (prints & draw_print_made) {
        epoc_print_int("context", egl->context != 0);
    }
    const uint32_t current = eglMakeCurrent(egl->display, egl->surface, egl->surface, egl->context);
    if (prints & draw_print_steps) {
        epoc_print_int("make current", (int32_t)current);
    }
    return current;
}

/* Prints whether the surface was made, under the label, and makes the context current. */
static inline uint32_t draw_egl_finish(draw_egl *egl, const char *label, int32_t renderable, uint32_t prints) {
    if (prints & draw_print_made) {
        epoc_print_int(label, egl->surface != 0);
    }
    return draw_egl_current(egl, renderable, prints);
}

/* The whole set-up on a pbuffer of the size: eglMakeCurrent's answer. */
static inline uint32_t draw_egl_pbuffer(draw_egl *egl, int32_t renderable, int32_t width, int32_t height,
    uint32_t prints) {
    draw_egl_choose(egl, EGL_PBUFFER_BIT, renderable, prints);
    draw_egl_pbuffer_surface(egl, width, height);
    return draw_egl_finish(egl, "pbuffer", renderable, prints);
}

/* The whole set-up on a window surface over the session's window: eglMakeCurrent's answer. */
static inline uint32_t draw_egl_window(draw_egl *egl, int32_t renderable, const ws_session *ws, int32_t window,
    uint32_t prints) {
    draw_egl_choose(egl, EGL_WINDOW_BIT, renderable, prints);
    draw_egl_window_surface(egl, ws, window);
    return draw_egl_finish(egl, "surface", renderable, prints);
}

#endif
