/* An OpenVG client of EGL: it opens a window at (20, 30), 100 x 80 pixels,
 * finds a display and a 32-bit OpenVG window configuration, makes a window
 * surface and an OpenVG context, makes them current, clears the surface to
 * green (0, 204, 102) and swaps, printing each answer and error on the way.
 * It also prints what the refusals say: a share context that names nothing,
 * two OpenVG contexts sharing, a current surface asked for by a bad name. Then
 * it waits so that the screen is composed, and ends with the window showing
 * the colour. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_CLEAR_COLOR 0x1121

static ws_session ws;

static void print_error(const char *what) {
    epoc_print_hex(what, (uint32_t)eglGetError());
}

int main(void) {
    const int32_t window = draw_connect_window(&ws, 20, 30, 100, 80);
    if (window < 0) {
        return 1;
    }

    const uint32_t display = eglGetDisplay(0);
    epoc_print_int("display", (int32_t)display);
    int32_t major = 0;
    int32_t minor = 0;
    epoc_print_int("initialize", (int32_t)eglInitialize(display, &major, &minor));
    epoc_print_int("version", major * 10 + minor);
    int32_t number = 0;
    eglGetConfigs(display, 0, 0, &number);
    epoc_print_int("configs", number);

    const int32_t wanted[] = {EGL_BUFFER_SIZE, 32, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
        EGL_OPENVG_BIT, EGL_NONE};
    uint32_t config = 0;
    epoc_print_int("choose", (int32_t)eglChooseConfig(display, wanted, &config, 1, &number));
    epoc_print_int("chosen", number);
    epoc_print_hex("config", config);
    int32_t renderable = 0;
    eglGetConfigAttrib(display, config, EGL_RENDERABLE_TYPE, &renderable);
    epoc_print_int("renderable", renderable);

    draw_egl egl = {display, config, 0, 0};
    const uint32_t surface = draw_egl_window_surface(&egl, &ws, window);
    epoc_print_int("surface", (int32_t)surface);
    int32_t width = 0;
    int32_t height = 0;
    eglQuerySurface(display, surface, EGL_WIDTH, &width);
    eglQuerySurface(display, surface, EGL_HEIGHT, &height);
    epoc_print_int("width", width);
    epoc_print_int("height", height);

    epoc_print_int("context sharing nothing", (int32_t)eglCreateContext(display, config, 9, 0));
    print_error("error");
    const uint32_t context = eglCreateContext(display, config, 0, 0);
    epoc_print_int("context", (int32_t)context);
    epoc_print_int("context sharing OpenVG", (int32_t)eglCreateContext(display, config, context, 0));
    print_error("error");
    epoc_print_int("swap interval without context", (int32_t)eglSwapInterval(display, 1));
    print_error("error");

    epoc_print_int("make current", (int32_t)eglMakeCurrent(display, surface, surface, context));
    epoc_print_int("current context", (int32_t)eglGetCurrentContext());
    epoc_print_int("current draw surface", (int32_t)eglGetCurrentSurface(EGL_DRAW));
    epoc_print_int("current display", (int32_t)eglGetCurrentDisplay());
    epoc_print_int("bad surface name", (int32_t)eglGetCurrentSurface(0x3000));
    print_error("error");
    epoc_print_int("glClear found", eglGetProcAddress("glClear") != 0);
    epoc_print_int("vgClear found", eglGetProcAddress("vgClear") != 0);

    const float green[4] = {0.0f, 0.8f, 0.4f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, green);
    vgClear(0, 0, width, height);
    epoc_print_hex("vg error", (uint32_t)vgGetError());
    epoc_print_int("swap", (int32_t)eglSwapBuffers(display, surface));
    print_error("error");

    draw_wait_for_composition();

    epoc_print_int("release", (int32_t)eglMakeCurrent(display, 0, 0, 0));
    epoc_print_int("current context", (int32_t)eglGetCurrentContext());
    epoc_print_int("destroy", (int32_t)eglDestroyContext(display, context));
    return 0;
}
