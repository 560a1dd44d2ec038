/* A thread that only draws is still preempted: its calls count toward its time slice, so a
 * worker of the same priority gets the CPU beside it. The main thread draws in a loop (a clear
 * and glFlush, then a quad and glFinish) while a worker computes ten rounds; each loop ends once
 * the worker is done, or after 8 s of the emulated clock. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glEnableClientState, 0x1138, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glFinish, 0x1139, (void));
EPOC_DISPATCH_FUNCTION(void, glFlush, 0x113A, (void));
EPOC_DISPATCH_FUNCTION(void, glVertexPointer, 0x1182, (int32_t size, uint32_t type, int32_t stride, const void *data));

#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_TRIANGLE_STRIP 5
#define GL_FLOAT 0x1406
#define GL_VERTEX_ARRAY 0x8074
#define ROUNDS 10
#define LIMIT_MS 8000

static volatile int32_t rounds;
static volatile uint32_t sink;

/* Each round is about a time slice of work. */
static int worker(void *argument) {
    (void)argument;
    uint32_t value = 1;
    for (int round = 0; round < ROUNDS; round++) {
        for (int i = 0; i < 1000000; i++) {
            value = value * 1103515245u + 12345u;
        }
        sink = value;
        rounds = round + 1;
    }
    return 0;
}

static const float quad[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};

/* Draws in the given way until the worker's rounds are done or the time is up. */
static void draw_beside_worker(const char *label, int quads) {
    rounds = 0;
    epoc_request_status ended;
    epoc_thread_launch(quads ? "quad worker" : "clear worker", worker, 0, &ended);
    const uint32_t start = epoc_ntick_count();
    uint32_t draws = 0;
    while (rounds < ROUNDS && epoc_ntick_count() - start < LIMIT_MS) {
        if (quads) {
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glFinish();
        } else {
            glClearColor((float)(draws & 1), 0.5f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glFlush();
        }
        draws++;
    }
    epoc_print_int(label, rounds);
    epoc_print_int("  drawing went on meanwhile", draws > 0);
    epoc_wait_for_request(&ended);
}

int main(void) {
    ws_session ws;
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES_BIT, 64, 64, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, quad);
    draw_beside_worker("worker rounds beside a clear and glFlush", 0);
    draw_beside_worker("worker rounds beside a quad and glFinish", 1);
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
