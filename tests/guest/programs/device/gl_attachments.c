/* A framebuffer's attachments changed while it stays bound: each change takes effect at the next
 * clear, draw or read. The program draws into an 8 x 8 pbuffer with an OpenGL ES 2.0 context and
 * runs every case twice, the second time with a glFlush right after the change (the control),
 * and prints the errors the calls after the change give and the pixels the textures show.
 * - deleted: the colour texture of the bound framebuffer is deleted and a new texture made; the
 *   framebuffer has no attachment left, so a clear and a draw into it are
 *   GL_INVALID_FRAMEBUFFER_OPERATION and the new texture keeps its own green;
 * - replaced: another texture is attached in place of the first; the clear goes into it, and the
 *   first keeps its blue;
 * - respecified: the attached texture is specified anew at twice the size; the clear covers it
 *   whole. */
#include "draw_setup.h"
#include "gl2_kit.h"

#define BLACK 0xFF000000u
#define BLUE 0xFFFF0000u
#define GREEN 0xFF00FF00u

static uint32_t flat;
static uint32_t textured;

static uint32_t bound_framebuffer(uint32_t texture) {
    uint32_t fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return fb;
}

static void clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

/* The texture over the pbuffer, and the pixel at (x, y). */
static uint32_t shown(uint32_t texture, int32_t x, int32_t y) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl2_show_texture(textured, texture);
    return gl2_pixel(x, y);
}

static void deleted(int control) {
    uint32_t first = gl2_texture(8, 8, BLACK);
    bound_framebuffer(first);
    clear(0, 0, 1);
    glDeleteTextures(1, &first);
    if (control) {
        glFlush();
    }
    const uint32_t second = gl2_texture(8, 8, GREEN);
    clear(1, 0, 0);
    epoc_print_hex("deleted: clear error", glGetError());
    gl2_fill(flat, 1, 0, 0);
    epoc_print_hex("deleted: draw error", glGetError());
    epoc_print_hex("deleted: the new texture", shown(second, 4, 4));
}

static void replaced(int control) {
    const uint32_t first = gl2_texture(8, 8, BLACK);
    const uint32_t second = gl2_texture(8, 8, BLACK);
    bound_framebuffer(first);
    clear(0, 0, 1);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, second, 0);
    if (control) {
        glFlush();
    }
    clear(0, 1, 0);
    epoc_print_hex("replaced: clear error", glGetError());
    epoc_print_hex("replaced: the first texture", shown(first, 4, 4));
    epoc_print_hex("replaced: the second texture", shown(second, 4, 4));
}

static void respecified(int control) {
    const uint32_t texture = gl2_texture(4, 4, BLACK);
    bound_framebuffer(texture);
    clear(0, 0, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    if (control) {
        glFlush();
    }
    glViewport(0, 0, 8, 8);
    clear(0, 1, 0);
    epoc_print_hex("respecified: clear error", glGetError());
    glViewport(0, 0, 8, 8);
    epoc_print_hex("respecified: the far corner", shown(texture, 7, 7));
}

int main(void) {
    ws_session ws;
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES2_BIT, 8, 8, draw_print_made);
    flat = gl2_flat_program();
    textured = gl2_texture_program();
    for (int control = 0; control < 2; control++) {
        epoc_print(control ? "with a flush after the change" : "without a flush");
        deleted(control);
        replaced(control);
        respecified(control);
    }
    epoc_print_hex("error", glGetError());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
