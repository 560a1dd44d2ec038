/* Two OpenGL ES 2.0 contexts of one share group, each current on a thread of its own with an
 * 8 x 8 pbuffer: what one context lets go of never reaches the objects the other makes, whenever
 * the first context's list reaches the driver. The main thread's context A makes a texture
 * (then a buffer), draws with it and deletes it without flushing; the second thread's context B
 * makes a texture (a buffer) of its own, draws with it and prints the pixel; A flushes; B draws
 * again and prints the pixel, which is the same. Each case runs twice, the second time with A
 * flushing before B makes its object (the control). Then a texture whose handle held a mip chain
 * is specified at its first level only: it is incomplete under the default filter, as a new
 * texture is, and samples black. Last, B makes a texture of one level under GL_NEAREST, A flushes
 * before B does, and A draws with it: B's filter reaches the driver after B's image, so the
 * texture samples green (the control: B flushes before A). */
#include "gl2_kit.h"
#include "two_contexts.h"

#define BLUE 0xFFFF0000u
#define GREEN 0xFF00FF00u

static draw_egl egl;
static uint32_t flat;
static uint32_t textured;

static uint32_t b_texture;
static uint32_t b_buffer;

static void b_makes_a_texture(void) {
    b_texture = gl2_texture(8, 8, GREEN);
    gl2_show_texture(textured, b_texture);
    epoc_print_hex("texture: B draws with its texture", gl2_pixel(4, 4));
}

static void b_draws_again(void) {
    gl2_show_texture(textured, b_texture);
    epoc_print_hex("texture: after A's list", gl2_pixel(4, 4));
    glDeleteTextures(1, &b_texture);
}

/* The flat program's quad in green from the buffer. */
static void draw_from_buffer(uint32_t buffer) {
    glUseProgram(flat);
    glUniform4f(glGetUniformLocation(flat, "u_colour"), 0.0f, 1.0f, 0.0f, 1.0f);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, 0);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

static uint32_t quad_buffer(void) {
    uint32_t buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(gl2_quad_vertices), gl2_quad_vertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

static void b_makes_a_buffer(void) {
    b_buffer = quad_buffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_from_buffer(b_buffer);
    epoc_print_hex("buffer: B draws from its buffer", gl2_pixel(4, 4));
}

static void b_draws_from_it_again(void) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_from_buffer(b_buffer);
    epoc_print_hex("buffer: after A's list", gl2_pixel(4, 4));
    glDeleteBuffers(1, &b_buffer);
}

static void a_flushes(void) {
    glFlush();
}

static uint32_t nearest_texture;

static void b_makes_a_nearest_texture(void) {
    nearest_texture = gl2_texture(8, 8, GREEN);
}

static void b_flushes(void) {
    glFlush();
}

static void filter_case(int control) {
    on_b(b_makes_a_nearest_texture);
    if (control) {
        on_b(b_flushes);
    }
    a_flushes();
    on_b(b_flushes);
    gl2_show_texture(textured, nearest_texture);
    epoc_print_hex("filter: A draws with B's texture", gl2_pixel(4, 4));
    glDeleteTextures(1, &nearest_texture);
}

static void texture_case(int control) {
    uint32_t mine = gl2_texture(8, 8, BLUE);
    gl2_show_texture(textured, mine);
    glDeleteTextures(1, &mine);
    if (control) {
        a_flushes();
    }
    on_b(b_makes_a_texture);
    a_flushes();
    on_b(b_draws_again);
}

static void buffer_case(int control) {
    uint32_t mine = quad_buffer();
    draw_from_buffer(mine);
    glDeleteBuffers(1, &mine);
    if (control) {
        a_flushes();
    }
    on_b(b_makes_a_buffer);
    a_flushes();
    on_b(b_draws_from_it_again);
}

/* A texture of a 2 x 2 first level and a 1 x 1 second, both green, complete under the default
 * mipmapped filter; deleted; a new one of the 2 x 2 level alone. */
static void mip_case(void) {
    static const uint32_t green[4] = {GREEN, GREEN, GREEN, GREEN};
    uint32_t chain = 0;
    glGenTextures(1, &chain);
    glBindTexture(GL_TEXTURE_2D, chain);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    gl2_show_texture(textured, chain);
    epoc_print_hex("mips: the complete chain", gl2_pixel(4, 4));
    glDeleteTextures(1, &chain);
    uint32_t single = 0;
    glGenTextures(1, &single);
    glBindTexture(GL_TEXTURE_2D, single);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    gl2_show_texture(textured, single);
    epoc_print_hex("mips: the first level alone", gl2_pixel(4, 4));
    glDeleteTextures(1, &single);
}

int main(void) {
    ws_session ws;
    if (two_contexts_open(&ws, &egl, &flat, &textured) != 0) {
        return 1;
    }
    for (int control = 0; control < 2; control++) {
        epoc_print(control ? "A flushes first" : "A does not flush first");
        texture_case(control);
        buffer_case(control);
        filter_case(control);
    }
    mip_case();
    second_context_end();
    epoc_print_hex("error", glGetError());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
