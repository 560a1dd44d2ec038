/* Graphics objects that hold almost nothing, made until the one graphics memory budget refuses
 * one: each object is charged what the host holds for it (its records, the driver's and the host
 * GL's own object, 4 KiB) besides its storage, so the count stops at the budget whatever the
 * objects' sizes. The run's budget is 32 MiB (graphics-memory-budget-mb), which holds 8,192 such
 * objects. Eight OpenGL ES 1.1 contexts that share nothing each make textures of 1 x 1 pixel;
 * once they are gone, buffers of 4 bytes, then textures again, OpenGL ES 2.0 renderbuffers of
 * 1 x 1 each attached to a framebuffer, and OpenVG images of 1 x 1 and paints. Each flood stops
 * at GL_OUT_OF_MEMORY (0x505) or VG_OUT_OF_MEMORY_ERROR (0x1002) within the budget; what the
 * objects held comes back when they go, the teardown of everything takes moments, and the run's
 * peak memory is bounded by the budget, not by the objects' count. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glDeleteTextures, 0x112E, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glBindBuffer, 0x1185, (uint32_t target, uint32_t buffer));
EPOC_DISPATCH_FUNCTION(void, glBufferData, 0x1186, (uint32_t target, int32_t size, const void *data, uint32_t usage));
EPOC_DISPATCH_FUNCTION(void, glDeleteBuffers, 0x118B, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenBuffers, 0x118C, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glBindFramebuffer, 0x11C2, (uint32_t target, uint32_t framebuffer));
EPOC_DISPATCH_FUNCTION(void, glBindRenderbuffer, 0x11C3, (uint32_t target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(void, glDeleteFramebuffers, 0x11CC, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDeleteRenderbuffers, 0x11CE, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glFramebufferRenderbuffer, 0x11D3,
    (uint32_t target, uint32_t attachment, uint32_t renderbuffer_target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(void, glGenFramebuffers, 0x11D5, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenRenderbuffers, 0x11D6, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glRenderbufferStorage, 0x11ED,
    (uint32_t target, uint32_t format, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateImage, 0x141C,
    (int32_t format, int32_t width, int32_t height, uint32_t quality));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(void, vgDestroyImage, 0x141D, (uint32_t image));
EPOC_DISPATCH_FUNCTION(void, vgDestroyPaint, 0x142A, (uint32_t paint));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define GL_TEXTURE_2D 0x0DE1
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_ARRAY_BUFFER 0x8892
#define GL_STATIC_DRAW 0x88E4
#define GL_FRAMEBUFFER 0x8D40
#define GL_RENDERBUFFER 0x8D41
#define GL_RGBA4 0x8056
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define VG_sRGBA_8888 1
#define CONTEXTS 8
#define MOST 65536

static ws_session ws;
static uint32_t names[MOST];
static const uint32_t pixel = 0xFF00FF00u;

/* What a flood took (at least 1,024, at most the 8,192 the budget holds) and the error that
 * stopped it. */
static void print_flood(const char *label, int32_t made, uint32_t error) {
    epoc_print(label);
    epoc_print_int("taken at least 1024", made >= 1024);
    epoc_print_int("taken at most 8192", made <= 8192);
    epoc_print_hex("stopped by", error);
}

/* The error of the last call, once no earlier one failed. */
static void check(uint32_t *error) {
    if (*error == 0) {
        *error = glGetError();
    }
}

static int32_t textures(uint32_t *error) {
    int32_t made = 0;
    *error = 0;
    while (made < MOST && *error == 0) {
        glGenTextures(1, &names[made]);
        check(error);
        if (*error == 0) {
            glBindTexture(GL_TEXTURE_2D, names[made]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
            check(error);
        }
        made += *error == 0;
    }
    return made;
}

static int32_t buffers(uint32_t *error) {
    int32_t made = 0;
    *error = 0;
    while (made < MOST && *error == 0) {
        glGenBuffers(1, &names[made]);
        check(error);
        if (*error == 0) {
            glBindBuffer(GL_ARRAY_BUFFER, names[made]);
            glBufferData(GL_ARRAY_BUFFER, 4, &pixel, GL_STATIC_DRAW);
            check(error);
        }
        made += *error == 0;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return made;
}

/* Renderbuffers of 1 x 1, each attached to a framebuffer of its own: two objects a round. */
static int32_t renderbuffers(uint32_t *error) {
    int32_t made = 0;
    *error = 0;
    while (made + 1 < MOST && *error == 0) {
        glGenRenderbuffers(1, &names[made]);
        check(error);
        if (*error == 0) {
            glBindRenderbuffer(GL_RENDERBUFFER, names[made]);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, 1, 1);
            check(error);
        }
        if (*error == 0) {
            glGenFramebuffers(1, &names[made + 1]);
            check(error);
        }
        if (*error == 0) {
            glBindFramebuffer(GL_FRAMEBUFFER, names[made + 1]);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, names[made]);
            check(error);
        }
        made += *error == 0 ? 2 : 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return made;
}

static int32_t vg_objects(uint32_t *error) {
    int32_t made = 0;
    *error = 0;
    while (made + 1 < MOST && *error == 0) {
        names[made] = vgCreateImage(VG_sRGBA_8888, 1, 1, 0);
        names[made + 1] = names[made] ? vgCreatePaint() : 0;
        *error = (uint32_t)vgGetError();
        made += *error == 0 ? 2 : 0;
    }
    return made;
}

static void delete_gl(void (*remove)(int32_t, const uint32_t *), int32_t made) {
    remove(made, names);
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl es1;
    if (!draw_egl_pbuffer(&es1, EGL_OPENGL_ES_BIT, 8, 8, 0)) {
        epoc_print("no OpenGL ES context");
        return 1;
    }
    eglMakeCurrent(es1.display, 0, 0, 0);
    eglDestroyContext(es1.display, es1.context);

    /* The first context's textures fill the budget; the others find it full. */
    uint32_t contexts[CONTEXTS];
    int32_t total = 0;
    uint32_t error = 0;
    for (int32_t i = 0; i < CONTEXTS; i++) {
        contexts[i] = eglCreateContext(es1.display, es1.config, 0, 0);
        eglMakeCurrent(es1.display, es1.surface, es1.surface, contexts[i]);
        total += textures(&error);
    }
    eglMakeCurrent(es1.display, 0, 0, 0);
    print_flood("textures of eight contexts", total, error);
    for (int32_t i = 0; i < CONTEXTS; i++) {
        eglDestroyContext(es1.display, contexts[i]);
    }

    contexts[0] = eglCreateContext(es1.display, es1.config, 0, 0);
    eglMakeCurrent(es1.display, es1.surface, es1.surface, contexts[0]);
    int32_t made = buffers(&error);
    print_flood("buffers", made, error);
    delete_gl(glDeleteBuffers, made);
    made = textures(&error);
    print_flood("textures after the buffers went", made, error);
    delete_gl(glDeleteTextures, made);
    eglMakeCurrent(es1.display, 0, 0, 0);
    eglDestroyContext(es1.display, contexts[0]);
    eglDestroySurface(es1.display, es1.surface);

    draw_egl es2;
    if (!draw_egl_pbuffer(&es2, EGL_OPENGL_ES2_BIT, 8, 8, 0)) {
        epoc_print("no OpenGL ES 2.0 context");
        return 1;
    }
    made = renderbuffers(&error);
    print_flood("renderbuffers and framebuffers", made, error);
    for (int32_t i = 0; i < made; i += 2) {
        glDeleteFramebuffers(1, &names[i + 1]);
        glDeleteRenderbuffers(1, &names[i]);
    }
    eglMakeCurrent(es2.display, 0, 0, 0);
    eglDestroyContext(es2.display, es2.context);
    eglDestroySurface(es2.display, es2.surface);

    draw_egl vg;
    if (!draw_egl_choose(&vg, EGL_PBUFFER_BIT, EGL_OPENVG_BIT, 0) || !draw_egl_pbuffer_surface(&vg, 8, 8) ||
        !draw_egl_current(&vg, EGL_OPENVG_BIT, 0)) {
        epoc_print("no OpenVG context");
        return 1;
    }
    made = vg_objects(&error);
    print_flood("images and paints", made, error);
    for (int32_t i = 0; i < made; i += 2) {
        vgDestroyPaint(names[i + 1]);
        vgDestroyImage(names[i]);
    }
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, 1, 1, 0);
    epoc_print_hex("after destroying, one more image", (uint32_t)vgGetError());
    vgDestroyImage(image);
    eglMakeCurrent(vg.display, 0, 0, 0);
    eglDestroyContext(vg.display, vg.context);
    return 0;
}
