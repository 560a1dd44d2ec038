/* Eight OpenGL ES 1.1 contexts that share nothing, each filling itself with textures of
 * 2048 x 2048 RGBA (16 MiB of driver memory each, at most 16 a context); then, once they are
 * gone, eight OpenVG contexts each filling itself with images of 1024 x 1024 (4 MiB each, at
 * most 64 a context) and a pbuffer of 2048 x 2048 beside them. Every context and surface draws
 * on one budget of graphics memory for the whole system: the first context's textures fill it
 * and the later contexts' first texture is GL_OUT_OF_MEMORY (0x505); the images have the room
 * the textures gave back and stop, all told, at VG_OUT_OF_MEMORY_ERROR (0x1002) (a new image's
 * zero fill is a host copy the budget holds until the driver has run it); the pbuffer is
 * EGL_BAD_ALLOC (0x3003) until the images go. The run's peak memory is bounded by the budget,
 * not by the number of contexts. A window of its own is on the screen meanwhile, so that the run
 * composes a picture. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateImage, 0x141C,
    (int32_t format, int32_t width, int32_t height, uint32_t quality));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define GL_TEXTURE_2D 0x0DE1
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define VG_sRGBA_8888 1
#define CONTEXTS 8
#define TEXTURES 16
#define IMAGES 64

/* Makes the contexts of the configuration's API, each current on the surface in turn while
 * `fill` runs and prints what it made; then none is current. */
static void make_contexts(draw_egl *egl, uint32_t contexts[CONTEXTS], void (*fill)(void)) {
    static char label[] = "context N";
    for (int32_t i = 0; i < CONTEXTS; i++) {
        contexts[i] = eglCreateContext(egl->display, egl->config, 0, 0);
        eglMakeCurrent(egl->display, egl->surface, egl->surface, contexts[i]);
        label[8] = (char)('1' + i);
        epoc_print(label);
        fill();
    }
    eglMakeCurrent(egl->display, 0, 0, 0);
}

static void destroy_contexts(draw_egl *egl, const uint32_t contexts[CONTEXTS]) {
    for (int32_t i = 0; i < CONTEXTS; i++) {
        eglDestroyContext(egl->display, contexts[i]);
    }
}

static void textures(void) {
    uint32_t names[TEXTURES];
    glGenTextures(TEXTURES, names);
    int32_t made = 0;
    uint32_t error = 0;
    while (made < TEXTURES && error == 0) {
        glBindTexture(GL_TEXTURE_2D, names[made]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2048, 2048, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
        error = glGetError();
        made += error == 0;
    }
    epoc_print_int("textures", made);
    epoc_print_hex("stopped by", error);
}

static void images(void) {
    int32_t made = 0;
    uint32_t error = 0;
    while (made < IMAGES && error == 0) {
        const uint32_t image = vgCreateImage(VG_sRGBA_8888, 1024, 1024, 0);
        error = (uint32_t)vgGetError();
        made += image != 0 && error == 0;
    }
    epoc_print_int("images", made);
    epoc_print_hex("stopped by", error);
}

/* A pbuffer of 2048 x 2048 (32 MiB with its depth and stencil) in the configuration: whether it
 * was made (it is destroyed again), and the error when not. */
static void large_pbuffer(draw_egl *egl) {
    const int32_t size[] = {EGL_WIDTH, 2048, EGL_HEIGHT, 2048, EGL_NONE};
    const uint32_t surface = eglCreatePbufferSurface(egl->display, egl->config, size);
    epoc_print_int("large pbuffer", surface != 0);
    epoc_print_hex("error", (uint32_t)eglGetError());
    if (surface) {
        eglDestroySurface(egl->display, surface);
    }
}

static ws_session ws;

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    uint32_t contexts[CONTEXTS];
    draw_egl gl;
    if (!draw_egl_pbuffer(&gl, EGL_OPENGL_ES_BIT, 8, 8, 0)) {
        epoc_print("no OpenGL ES context");
        return 1;
    }
    eglMakeCurrent(gl.display, 0, 0, 0);
    eglDestroyContext(gl.display, gl.context);
    epoc_print("OpenGL ES contexts sharing nothing");
    make_contexts(&gl, contexts, textures);
    destroy_contexts(&gl, contexts);

    draw_egl vg;
    if (!draw_egl_choose(&vg, EGL_PBUFFER_BIT, EGL_OPENVG_BIT, 0) || !draw_egl_pbuffer_surface(&vg, 8, 8)) {
        epoc_print("no OpenVG pbuffer");
        return 1;
    }
    epoc_print("OpenVG contexts");
    make_contexts(&vg, contexts, images);
    large_pbuffer(&vg);
    destroy_contexts(&vg, contexts);
    epoc_print("images gone");
    large_pbuffer(&vg);
    return 0;
}
