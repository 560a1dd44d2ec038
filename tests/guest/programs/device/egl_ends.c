/* Programs that end holding EGL objects. The program starts itself sixteen times as a child
 * process, twice as often as there are contexts to be had; each child opens a window, makes a
 * window surface and a context (OpenGL ES 1.1 and OpenVG by turns), clears to a colour of its
 * run (an OpenGL ES child reads one pixel back; OpenVG cannot read a window surface, so its
 * child checks that the clear and the swap succeed) and swaps, and then ends without destroying
 * anything: it returns, panics, or waits to be killed or terminated by the parent, which may
 * end other processes (PowerMgmt). Every run must draw.
 *
 * Then the parent's own calls: eglMakeCurrent with surfaces and no context (after a creation
 * that failed at the limit) is a mismatch, and eglTerminate gives back what the process made
 * on the display (a context current then goes at its release), so that the limit's worth of
 * contexts can be made again. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_UNSIGNED_BYTE 0x1401
#define GL_RGBA 0x1908
#define VG_CLEAR_COLOR 0x1121

/* PowerMgmt (capability 2): the parent kills and terminates its children. */
__asm__(".section .ulmaro.capabilities, \"\", %progbits\n.word 0x4, 0\n.previous");

#define RUNS 16
#define CONTEXT_LIMIT 8

/* What the child is told in data slot 2: its run, and how it ends. */
enum end_way { end_return = 0, end_panic = 1, end_killed = 2, end_terminated = 3 };
typedef struct child_order {
    uint32_t run;
    uint32_t way;
} child_order;

static ws_session ws;

/* The run's clear colour, one channel a step apart from the previous run's. */
static uint8_t channel(uint32_t run) {
    return (uint8_t)(40 + run * 12);
}

/* Draws the run's colour into a window surface and answers whether the pixel read back has it. */
static int draw_run(uint32_t run) {
    if (ws_connect(&ws) != 0) {
        return 0;
    }
    int32_t window = 0;
    draw_open_window(&ws, 10, 10, 32, 24, 0, &window);
    if (window < 0) {
        return 0;
    }

    const int vg = run % 2 == 1;
    draw_egl egl;
    draw_egl_choose(&egl, EGL_WINDOW_BIT, vg ? EGL_OPENVG_BIT : EGL_OPENGL_ES_BIT, 0);
    const uint32_t display = egl.display;
    const uint32_t surface = draw_egl_window_surface(&egl, &ws, window);
    const uint32_t context = eglCreateContext(display, egl.config, 0, 0);
    if (!surface || !context) {
        epoc_print_hex("egl error", (uint32_t)eglGetError());
        return 0;
    }
    if (!eglMakeCurrent(display, surface, surface, context)) {
        return 0;
    }
    const uint8_t level = channel(run);
    if (vg) {
        const float colour[4] = {0.0f, (float)level / 255.0f, 1.0f, 1.0f};
        vgSetfv(VG_CLEAR_COLOR, 4, colour);
        vgClear(0, 0, 32, 24);
        return vgGetError() == 0 && eglSwapBuffers(display, surface) && eglGetError() == 0x3000;
    }
    glClearColor(0.0f, (float)level / 255.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    if (glGetError() != 0) {
        return 0;
    }
    eglSwapBuffers(display, surface);
    return pixel[0] == 0 && pixel[1] == level && pixel[2] == 255;
}

static int child(const child_order *order) {
    const int drawn = draw_run(order->run);
    epoc_print_int(drawn ? "drawn" : "not drawn", (int32_t)order->run);
    switch (order->way) {
    case end_panic:
        epoc_thread_kill(EPOC_CURRENT_THREAD, 2, 7);
        break;
    case end_killed:
    case end_terminated: {
        epoc_process_rendezvous(0);
        /* Never completes: the parent ends the process. */
        epoc_request_status forever = {EPOC_REQUEST_PENDING, 0};
        epoc_wait_for_request(&forever);
        break;
    }
    default:
        break;
    }
    return 0;
}

static void run_child(const char *executable, uint32_t run) {
    const child_order order = {run, run % 4};
    const int32_t process = epoc_process_create(executable);
    if (process < 0) {
        epoc_print_int("process not made", process);
        return;
    }
    epoc_process_set_data_parameter((uint32_t)process, 2, &order, sizeof(order));
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_request_status met = {EPOC_REQUEST_PENDING, 0};
    epoc_process_logon((uint32_t)process, &ended, 0);
    epoc_process_logon((uint32_t)process, &met, 1);
    epoc_process_resume((uint32_t)process);
    epoc_wait_for_request(&met);
    if (order.way == end_killed || order.way == end_terminated) {
        epoc_process_kill((uint32_t)process, order.way == end_killed ? 0 : 1, 5);
    }
    const int32_t reason = epoc_wait_for_request(&ended);
    epoc_handle_close((uint32_t)process);
    static const char *const ways[] = {"returned", "panicked", "killed", "terminated"};
    epoc_print_int(ways[order.way], reason);
}

/* The parent's own EGL calls, on pbuffers. */
static void parent_calls(void) {
    draw_egl egl;
    draw_egl_choose(&egl, EGL_PBUFFER_BIT, EGL_OPENGL_ES_BIT, 0);
    const uint32_t display = egl.display;
    const uint32_t config = egl.config;
    const uint32_t surface = draw_egl_pbuffer_surface(&egl, 8, 8);
    uint32_t contexts[CONTEXT_LIMIT];
    int32_t made = 0;
    for (int32_t i = 0; i < CONTEXT_LIMIT; i++) {
        contexts[i] = eglCreateContext(display, config, 0, 0);
        made += contexts[i] != 0;
    }
    epoc_print_int("contexts made", made);
    epoc_print_int("one more", (int32_t)eglCreateContext(display, config, 0, 0));
    epoc_print_hex("error", (uint32_t)eglGetError());
    epoc_print_int("surface and no context", (int32_t)eglMakeCurrent(display, surface, surface, 0));
    epoc_print_hex("error", (uint32_t)eglGetError());
    epoc_print_int("nothing and no context", (int32_t)eglMakeCurrent(display, 0, 0, 0));

    epoc_print_int("current", (int32_t)eglMakeCurrent(display, surface, surface, contexts[0]));
    epoc_print_int("terminate", (int32_t)eglTerminate(display));
    /* The current context stays usable until it is let go. */
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    epoc_print_bytes("drawn after terminate", pixel, 4);
    epoc_print_int("still current", eglGetCurrentContext() == contexts[0]);
    epoc_print_int("released", (int32_t)eglMakeCurrent(display, 0, 0, 0));
    made = 0;
    for (int32_t i = 0; i < CONTEXT_LIMIT; i++) {
        made += eglCreateContext(display, config, 0, 0) != 0;
    }
    epoc_print_int("contexts made again", made);
}

int main(void) {
    child_order order;
    if (epoc_process_get_data_parameter(2, &order, sizeof(order)) == sizeof(order)) {
        return child(&order);
    }
    char executable[40];
    epoc_own_executable(executable, sizeof(executable));
    for (uint32_t run = 0; run < RUNS; run++) {
        run_child(executable, run);
    }
    parent_calls();
    return 0;
}
