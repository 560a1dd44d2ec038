/* An OpenGL ES 1.1 client of EGL that draws gles1_scene.h: it opens a window at
 * (20, 30), 100 x 80 pixels, makes a window surface and an ES 1.1 context current, draws the
 * lit, textured and fogged quad and the XOR quad through the dispatcher's GL calls, swaps,
 * waits for the screen to be composed and prints each answer and error on the way. Its host
 * twin, gles1_scene_twin.c, draws the same scene on Mesa's own OpenGL ES 1.1; the test compares
 * the window's part of the screenshot with it. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glColor4f, 0x1125, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glDisable, 0x1133, (uint32_t cap));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glEnable, 0x1137, (uint32_t cap));
EPOC_DISPATCH_FUNCTION(void, glEnableClientState, 0x1138, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glLogicOp, 0x1154, (uint32_t op));
EPOC_DISPATCH_FUNCTION(void, glTexCoordPointer, 0x1177, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border, uint32_t format,
        uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glVertexPointer, 0x1182, (int32_t size, uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glTexParameteri, 0x11A9, (uint32_t target, uint32_t pname, int32_t value));
EPOC_DISPATCH_FUNCTION(void, glDisableClientState, 0x1134, (uint32_t array));

EPOC_DISPATCH_FUNCTION(void, glFogf, 0x113B, (uint32_t pname, float value));
EPOC_DISPATCH_FUNCTION(void, glFogfv, 0x113C, (uint32_t pname, const float *values));
EPOC_DISPATCH_FUNCTION(void, glFrustumf, 0x1140, (float l, float r, float b, float t, float n, float f));
EPOC_DISPATCH_FUNCTION(void, glLightf, 0x114B, (uint32_t light, uint32_t pname, float value));
EPOC_DISPATCH_FUNCTION(void, glLightfv, 0x114C, (uint32_t light, uint32_t pname, const float *values));
EPOC_DISPATCH_FUNCTION(void, glLoadIdentity, 0x1151, (void));
EPOC_DISPATCH_FUNCTION(void, glMaterialfv, 0x1156, (uint32_t face, uint32_t pname, const float *values));
EPOC_DISPATCH_FUNCTION(void, glMatrixMode, 0x1159, (uint32_t mode));
EPOC_DISPATCH_FUNCTION(void, glNormalPointer, 0x1160, (uint32_t type, int32_t stride, const void *data));
EPOC_DISPATCH_FUNCTION(void, glRotatef, 0x116C, (float angle, float x, float y, float z));
EPOC_DISPATCH_FUNCTION(void, glTranslatef, 0x1180, (float x, float y, float z));

static void scene_report(const char *what, uint32_t value) { epoc_print_hex(what, value); }

#include "gles1_scene.h"

static ws_session ws;

int main(void) {
    const int32_t window = draw_connect_window(&ws, 20, 30, 100, 80);
    if (window < 0) {
        return 1;
    }

    draw_egl egl;
    draw_egl_window(&egl, EGL_OPENGL_ES_BIT, &ws, window, draw_print_steps | draw_print_made);

    draw_scene();

    epoc_print_int("swap", (int32_t)eglSwapBuffers(egl.display, egl.surface));
    epoc_print_hex("error", (uint32_t)eglGetError());

    draw_wait_for_composition();

    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(egl.display, egl.context));
    return 0;
}
