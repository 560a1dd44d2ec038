/* A second OpenGL ES 2.0 context of the main one's share group, current on a thread of its own
 * with a pbuffer of its own: the main thread runs a step on it and waits until it is done. */
#ifndef TWO_CONTEXTS_H
#define TWO_CONTEXTS_H

#include "draw_setup.h"
#include "gl2_kit.h"

typedef struct second_context {
    const draw_egl *egl;
    uint32_t context;
    uint32_t surface;
    uint32_t to_second;
    uint32_t to_main;
    /* What the second thread runs next; none ends it. */
    void (*step)(void);
    epoc_request_status ended;
} second_context;

static second_context second;

static int second_context_thread(void *argument) {
    (void)argument;
    epoc_print_int("B current", (int32_t)eglMakeCurrent(second.egl->display, second.surface, second.surface,
                                    second.context));
    epoc_semaphore_signal(second.to_main);
    for (;;) {
        epoc_semaphore_wait(second.to_second, 0);
        if (!second.step) {
            break;
        }
        second.step();
        epoc_semaphore_signal(second.to_main);
    }
    eglMakeCurrent(second.egl->display, 0, 0, 0);
    epoc_semaphore_signal(second.to_main);
    return 0;
}

/* Makes the second context, sharing with the main one, and its width x height pbuffer, prints
 * "shared context" and starts its thread. */
static inline void second_context_start(const draw_egl *egl, int32_t width, int32_t height) {
    static const int32_t version_2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const int32_t size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    second.egl = egl;
    second.context = eglCreateContext(egl->display, egl->config, egl->context, version_2);
    second.surface = eglCreatePbufferSurface(egl->display, egl->config, size);
    epoc_print_int("shared context", second.context != 0 && second.surface != 0);
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    second.to_second = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    second.to_main = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_thread_launch("context B", second_context_thread, 0, &second.ended);
    epoc_semaphore_wait(second.to_main, 0);
}

/* Runs the step on the second thread and waits for it. */
static inline void on_b(void (*step)(void)) {
    second.step = step;
    epoc_semaphore_signal(second.to_second);
    epoc_semaphore_wait(second.to_main, 0);
}

/* The window the run shows, the main context on an 8 x 8 pbuffer with the flat and texture
 * programs, and the second context started: 0, or 1 when the window was not made. */
static inline int two_contexts_open(ws_session *ws, draw_egl *egl, uint32_t *flat, uint32_t *textured) {
    if (draw_show_window(ws) != 0) {
        return 1;
    }
    draw_egl_pbuffer(egl, EGL_OPENGL_ES2_BIT, 8, 8, draw_print_made);
    *flat = gl2_flat_program();
    *textured = gl2_texture_program();
    glFinish();
    second_context_start(egl, 8, 8);
    return 0;
}

/* Ends the second thread, printing "B ended", and destroys its context. */
static inline void second_context_end(void) {
    on_b(0);
    epoc_print_int("B ended", epoc_wait_for_request(&second.ended));
    eglDestroyContext(second.egl->display, second.context);
}

#endif
