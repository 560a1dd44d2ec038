/* Waiting for a context: after glFinish, eglWaitGL or vgFinish returns, what the context drew has
 * reached the driver and run, so another thread that samples it sees it. The main thread clears
 * a bindable 8 x 8 pbuffer with an OpenGL ES 2.0 context (then with an OpenVG context another
 * one) and waits for the context; a second thread, with an OpenGL ES 2.0 context of its own,
 * binds the pbuffer as its texture with eglBindTexImage, draws it and prints the pixel. The
 * controls flush (glFlush, vgFlush) instead of waiting. */
#include "draw_setup.h"
#include "gl2_kit.h"

EPOC_DISPATCH_FUNCTION(uint32_t, eglBindTexImage, 0x11AC, (uint32_t display, uint32_t surface, int32_t buffer));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgFlush, 0x145A, (void));
EPOC_DISPATCH_FUNCTION(void, vgFinish, 0x145B, (void));

#define VG_CLEAR_COLOR 0x1121
#define EGL_BACK_BUFFER 0x3084

static uint32_t display;
static uint32_t to_b;
static uint32_t to_a;
/* The pbuffer the second thread samples next; 0 ends it. */
static uint32_t sampled;
static const char *label;

static int second_thread(void *argument) {
    (void)argument;
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES2_BIT, 8, 8, 0);
    const uint32_t textured = gl2_texture_program();
    const uint32_t texture = gl2_texture(8, 8, 0);
    epoc_semaphore_signal(to_a);
    for (;;) {
        epoc_semaphore_wait(to_b, 0);
        if (!sampled) {
            break;
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        eglBindTexImage(egl.display, sampled, EGL_BACK_BUFFER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl2_show_texture(textured, texture);
        epoc_print_hex(label, gl2_pixel(4, 4));
        epoc_semaphore_signal(to_a);
    }
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    epoc_semaphore_signal(to_a);
    return 0;
}

static void sample_on_b(uint32_t pbuffer, const char *what) {
    sampled = pbuffer;
    label = what;
    epoc_semaphore_signal(to_b);
    epoc_semaphore_wait(to_a, 0);
}

/* A pbuffer of the API's first configuration that binds as an RGBA texture, with a context of the
 * API current on it. */
static void bindable(draw_egl *egl, int32_t renderable) {
    static const int32_t attributes[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, 0x3080, 0x305E, 0x3081, 0x305F, EGL_NONE};
    draw_egl_choose(egl, EGL_PBUFFER_BIT, renderable, 0);
    egl->surface = eglCreatePbufferSurface(egl->display, egl->config, attributes);
    draw_egl_current(egl, renderable, 0);
}

static void gl_clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

static void vg_clear(float r, float g, float b) {
    const float colour[4] = {r, g, b, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, colour);
    vgClear(0, 0, 8, 8);
}

int main(void) {
    ws_session ws;
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl gl;
    bindable(&gl, EGL_OPENGL_ES2_BIT);
    display = gl.display;
    epoc_print_int("bindable pbuffer", gl.surface != 0);
    gl_clear(0, 0, 0);
    glFlush();

    const epoc_ptrc8 none = epoc_ptrc8_of("");
    to_b = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    to_a = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_request_status ended;
    epoc_thread_launch("sampler", second_thread, 0, &ended);
    epoc_semaphore_wait(to_a, 0);

    gl_clear(1, 0, 0);
    glFinish();
    sample_on_b(gl.surface, "after glFinish");
    gl_clear(0, 1, 0);
    eglWaitGL();
    sample_on_b(gl.surface, "after eglWaitGL");
    gl_clear(0, 0, 1);
    glFlush();
    sample_on_b(gl.surface, "after glFlush (control)");

    draw_egl vg;
    bindable(&vg, EGL_OPENVG_BIT);
    epoc_print_int("OpenVG pbuffer", vg.surface != 0);
    vg_clear(1, 1, 0);
    vgFinish();
    sample_on_b(vg.surface, "after vgFinish");
    vg_clear(0, 1, 1);
    vgFlush();
    sample_on_b(vg.surface, "after vgFlush (control)");

    sampled = 0;
    epoc_semaphore_signal(to_b);
    epoc_semaphore_wait(to_a, 0);
    epoc_print_int("sampler ended", epoc_wait_for_request(&ended));
    eglMakeCurrent(display, 0, 0, 0);
    eglDestroyContext(display, vg.context);
    eglDestroyContext(display, gl.context);
    return 0;
}
