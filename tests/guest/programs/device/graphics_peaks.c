/* The host's memory at the graphics memory budget's edge. Textures of 2048 x 2048 RGBA (16 MiB
 * of driver memory each, made from the guest's texels) fill the budget until GL_OUT_OF_MEMORY
 * (0x505) and are deleted; then rounds of a 1024 x 1024 pbuffer made current, cleared and
 * destroyed while current; then the textures fill the budget again. Each phase prints what it
 * made and the first error it met. The run's peak resident memory stays within the runner's own
 * and three times the budget: the host's allocator once kept what the freed pbuffers' storage
 * gave back, some 100 KiB a round. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glClearColor, 0x111F, (float r, float g, float b, float a));
EPOC_DISPATCH_FUNCTION(void, glDeleteTextures, 0x112E, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glFinish, 0x1139, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));

#define GL_TEXTURE_2D 0x0DE1
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_DEPTH_BUFFER_BIT 0x0100
#define SIDE 2048
#define TEXTURES 16
#define PBUFFER_ROUNDS 2000

static draw_egl gl;
static uint32_t names[TEXTURES];

/* The texels every texture is made from. */
static uint8_t texels[SIDE * SIDE * 4];

static void fill(const char *label) {
    for (uint32_t i = 0; i < sizeof texels; i += 4096) {
        texels[i] = (uint8_t)i;
    }
    glGenTextures(TEXTURES, names);
    int32_t made = 0;
    uint32_t error = 0;
    while (made < TEXTURES && error == 0) {
        glBindTexture(GL_TEXTURE_2D, names[made]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        error = glGetError();
        made += error == 0;
    }
    glFinish();
    epoc_print_int(label, made);
    epoc_print_hex("stopped by", error);
}

/* A pbuffer made current and cleared, destroyed while current, then left for the program's own
 * surface. */
static uint32_t pbuffer_round(void) {
    static const int32_t size[] = {EGL_WIDTH, 1024, EGL_HEIGHT, 1024, EGL_NONE};
    const uint32_t surface = eglCreatePbufferSurface(gl.display, gl.config, size);
    eglMakeCurrent(gl.display, surface, surface, gl.context);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    eglDestroySurface(gl.display, surface);
    eglMakeCurrent(gl.display, gl.surface, gl.surface, gl.context);
    const uint32_t egl = (uint32_t)eglGetError();
    const uint32_t error = glGetError();
    return !surface ? 1 : egl != 0x3000 ? egl : error;
}

/* The rounds, then a read of a pixel, which waits until the host has run what the context's list
 * held (the destruction of the last pbuffers among it). */
static void pbuffer_rounds(int32_t count, uint32_t *error) {
    for (int32_t i = 0; i < count; i++) {
        const uint32_t e = pbuffer_round();
        *error = *error ? *error : e;
    }
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
}

static ws_session ws;

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    epoc_print_int("set up", (int32_t)draw_egl_pbuffer(&gl, EGL_OPENGL_ES_BIT, 16, 16, 0));
    fill("textures");
    glDeleteTextures(TEXTURES, names);
    glFinish();
    uint32_t error = 0;
    pbuffer_rounds(PBUFFER_ROUNDS, &error);
    epoc_print_hex("pbuffers error", error);
    fill("textures again");
    return 0;
}
