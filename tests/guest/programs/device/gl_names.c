/* A name leads only to its own object. Two OpenGL ES 2.0 contexts of one share group, A on the
 * main thread and B on a thread of its own, each with an 8 x 8 pbuffer. Each case runs twice: as
 * found, and as a control that leaves out the deletion (or the step that matters) and must give
 * the same answer:
 * - framebuffer: B draws into its framebuffer, which holds B's texture; A deletes that
 *   framebuffer and makes one of its own (which may take the name) over A's green texture; B
 *   clears blue: A's texture stays green, B's turns blue;
 * - buffer: B draws a red quad from its buffer; A deletes the buffer and makes one (which may take
 *   the name) whose quad covers nothing; B draws again from what it has bound: the red quad;
 * - texture: B draws with its red texture; A deletes it; B draws again with what it has bound:
 *   red;
 * - renderbuffer: B's framebuffer holds a renderbuffer; A deletes it; B's framebuffer is still
 *   complete and clears green.
 * Then, in A alone:
 * - unit: the texture of unit 0 is deleted and a new one (which may take the name) is made on
 *   unit 1; a draw from unit 0 samples texture 0, black (the control binds the new texture on
 *   unit 0: green);
 * - detached: a framebuffer not bound keeps a texture whose name is deleted: bound again, it is
 *   complete and clears blue into it;
 * - no data: a blue texture is drawn and deleted, and a new one is given its first level without
 *   data: it holds zeros (the control makes the new one with no texture deleted before). */
#include "gl2_kit.h"
#include "two_contexts.h"

#define RED 0xFF0000FFu
#define GREEN 0xFF00FF00u
#define BLUE 0xFFFF0000u

static draw_egl egl;
static uint32_t flat;
static uint32_t textured;
static int control;

/* What B made, which A deletes (or, in the control, leaves to B to delete). */
static uint32_t b_object;
static uint32_t b_texture;
static uint32_t b_framebuffer;

static void gl2_clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

/* The texture's pixel (4, 4), read through a framebuffer of its own. */
static uint32_t texture_pixel(uint32_t texture) {
    uint32_t fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const uint32_t pixel = gl2_pixel(4, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    return pixel;
}

static void a_deletes(void (*remove)(int32_t, const uint32_t *)) {
    if (!control) {
        remove(1, &b_object);
    }
}

/* The name is B's to delete only while A has not: another object may have taken it since. */
static void b_deletes(void (*remove)(int32_t, const uint32_t *)) {
    if (control) {
        remove(1, &b_object);
    }
}

/* framebuffer */

static void b_binds_its_framebuffer(void) {
    b_texture = gl2_texture(8, 8, RED);
    glGenFramebuffers(1, &b_object);
    glBindFramebuffer(GL_FRAMEBUFFER, b_object);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b_texture, 0);
    gl2_clear(1, 0, 0);
    glFlush();
}

static void b_clears_blue(void) {
    gl2_clear(0, 0, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
}

static void framebuffer_case(void) {
    on_b(b_binds_its_framebuffer);
    a_deletes(glDeleteFramebuffers);
    const uint32_t mine_texture = gl2_texture(8, 8, GREEN);
    uint32_t mine = 0;
    glGenFramebuffers(1, &mine);
    glBindFramebuffer(GL_FRAMEBUFFER, mine);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mine_texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    on_b(b_clears_blue);
    epoc_print_hex("framebuffer: A's texture", texture_pixel(mine_texture));
    epoc_print_hex("framebuffer: B's texture", texture_pixel(b_texture));
    glDeleteFramebuffers(1, &mine);
    glDeleteTextures(1, &mine_texture);
    glDeleteTextures(1, &b_texture);
    if (control) {
        glDeleteFramebuffers(1, &b_object);
    }
}

/* buffer */

static void b_draws_from_its_buffer(void) {
    glGenBuffers(1, &b_object);
    glBindBuffer(GL_ARRAY_BUFFER, b_object);
    glBufferData(GL_ARRAY_BUFFER, sizeof(gl2_quad_vertices), gl2_quad_vertices, GL_STATIC_DRAW);
    glUseProgram(flat);
    glUniform4f(glGetUniformLocation(flat, "u_colour"), 1.0f, 0.0f, 0.0f, 1.0f);
    glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, 0);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl2_clear(0, 0, 0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glFlush();
}

static void b_draws_again(void) {
    gl2_clear(0, 0, 0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    epoc_print_hex("buffer: B draws again", gl2_pixel(4, 4));
    b_deletes(glDeleteBuffers);
}

static void buffer_case(void) {
    static const float nowhere[12] = {0};
    on_b(b_draws_from_its_buffer);
    a_deletes(glDeleteBuffers);
    uint32_t mine = 0;
    glGenBuffers(1, &mine);
    glBindBuffer(GL_ARRAY_BUFFER, mine);
    glBufferData(GL_ARRAY_BUFFER, sizeof(nowhere), nowhere, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFlush();
    on_b(b_draws_again);
    glDeleteBuffers(1, &mine);
}

/* texture */

static void b_draws_with_its_texture(void) {
    b_object = gl2_texture(8, 8, RED);
    gl2_show_texture(textured, b_object);
    glFlush();
}

static void b_draws_with_what_it_has_bound(void) {
    gl2_clear(0, 0, 0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    epoc_print_hex("texture: B draws again", gl2_pixel(4, 4));
    glBindTexture(GL_TEXTURE_2D, 0);
    b_deletes(glDeleteTextures);
}

static void texture_case(void) {
    on_b(b_draws_with_its_texture);
    a_deletes(glDeleteTextures);
    const uint32_t mine = gl2_texture(8, 8, GREEN);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
    on_b(b_draws_with_what_it_has_bound);
    glDeleteTextures(1, &mine);
}

/* renderbuffer */

static void b_binds_a_renderbuffer_framebuffer(void) {
    glGenRenderbuffers(1, &b_object);
    glBindRenderbuffer(GL_RENDERBUFFER, b_object);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 8, 8);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &b_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, b_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, b_object);
    gl2_clear(1, 0, 0);
    glFlush();
}

/* The bound framebuffer's completeness, the pixel a clear in the colour gives it and the error,
 * under the three labels; then the framebuffer is unbound and deleted. */
static void clear_and_report(const char *const labels[3], uint32_t *framebuffer, float r, float g, float b) {
    epoc_print_hex(labels[0], glCheckFramebufferStatus(GL_FRAMEBUFFER));
    gl2_clear(r, g, b);
    epoc_print_hex(labels[1], gl2_pixel(4, 4));
    epoc_print_hex(labels[2], glGetError());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, framebuffer);
}

static void b_clears_green(void) {
    static const char *const labels[3] = {"renderbuffer: B's framebuffer", "renderbuffer: B clears",
        "renderbuffer: error"};
    clear_and_report(labels, &b_framebuffer, 0, 1, 0);
    b_deletes(glDeleteRenderbuffers);
}

static void renderbuffer_case(void) {
    on_b(b_binds_a_renderbuffer_framebuffer);
    a_deletes(glDeleteRenderbuffers);
    glFlush();
    on_b(b_clears_green);
}

/* A alone */

static void unit_case(void) {
    uint32_t old = gl2_texture(8, 8, RED);
    glDeleteTextures(1, &old);
    const uint32_t next = gl2_texture_on(0x84C1, 8, 8, GREEN);
    glActiveTexture(0x84C0);
    if (control) {
        glBindTexture(GL_TEXTURE_2D, next);
    }
    gl2_clear(0, 0, 1);
    gl2_draw_quad(textured);
    epoc_print_hex("unit: unit 0 samples", gl2_pixel(4, 4));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &next);
}

static void detached_case(void) {
    uint32_t texture = gl2_texture(8, 8, RED);
    uint32_t fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!control) {
        glDeleteTextures(1, &texture);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    static const char *const labels[3] = {"detached: the framebuffer", "detached: clears", "detached: error"};
    clear_and_report(labels, &fb, 0, 0, 1);
    if (control) {
        glDeleteTextures(1, &texture);
    }
}

static void no_data_case(void) {
    if (!control) {
        uint32_t blue = gl2_texture(8, 8, BLUE);
        gl2_show_texture(textured, blue);
        glFinish();
        glDeleteTextures(1, &blue);
    }
    uint32_t fresh = 0;
    glGenTextures(1, &fresh);
    glBindTexture(GL_TEXTURE_2D, fresh);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    epoc_print_hex("no data: the new texture", texture_pixel(fresh));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &fresh);
}

int main(void) {
    ws_session ws;
    if (two_contexts_open(&ws, &egl, &flat, &textured) != 0) {
        return 1;
    }
    static void (*const cases[])(void) = {framebuffer_case, buffer_case, texture_case, renderbuffer_case, unit_case,
        detached_case, no_data_case};
    for (control = 0; control < 2; control++) {
        epoc_print(control ? "control" : "as found");
        for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
            cases[i]();
        }
    }
    second_context_end();
    epoc_print_hex("error", glGetError());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
