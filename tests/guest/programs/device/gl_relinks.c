/* Programs linked again run the code of their last successful link. With an OpenGL ES 2.0
 * context on a 24 x 8 pbuffer:
 * - recompiled: a program drawing red is drawn, its fragment shader is given a source drawing
 *   green and compiled, and the program is linked and drawn again: green; the control links a
 *   new program with the recompiled shader;
 * - relinked: one program is linked 20 times, each time with a fragment shader of another
 *   colour, and drawn into column i of the pbuffer after link i, without a flush; the columns
 *   read back in their colours. The control flushes after each draw;
 * - failed: the program in use loses its fragment shader and is linked again, which fails: it
 *   draws on with the code of its last link, red, without an error, and glUseProgram refuses it;
 *   the control attaches a green shader before the link: green;
 * - uniforms: the flat program draws its u_colour, red, and is linked again unchanged, which
 *   gives u_colour zero: it draws transparent black; the control gives u_colour green after the
 *   link. */
#include "draw_setup.h"
#include "gl2_kit.h"

static const char red_source[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
static const char green_source[] =
    "precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";

/* A program of the position shader and a red fragment shader, linked and drawn over the
 * pbuffer; its shaders. */
static uint32_t red_program(uint32_t *vertex, uint32_t *fragment) {
    *vertex = gl2_shader(GL_VERTEX_SHADER, gl2_position_vertex);
    *fragment = gl2_shader(GL_FRAGMENT_SHADER, red_source);
    const uint32_t program = glCreateProgram();
    glAttachShader(program, *vertex);
    glAttachShader(program, *fragment);
    glBindAttribLocation(program, 0, "a_pos");
    glLinkProgram(program);
    glViewport(0, 0, 24, 8);
    gl2_draw_quad(program);
    return program;
}

static void recompiled(void) {
    uint32_t vertex = 0;
    uint32_t fragment = 0;
    const uint32_t program = red_program(&vertex, &fragment);
    epoc_print_hex("recompiled: before", gl2_pixel(4, 4));
    const char *text = green_source;
    glShaderSource(fragment, 1, &text, 0);
    glCompileShader(fragment);
    glLinkProgram(program);
    gl2_draw_quad(program);
    epoc_print_hex("recompiled: linked again", gl2_pixel(4, 4));
    const uint32_t fresh = glCreateProgram();
    glAttachShader(fresh, vertex);
    glAttachShader(fresh, fragment);
    glBindAttribLocation(fresh, 0, "a_pos");
    glLinkProgram(fresh);
    gl2_draw_quad(fresh);
    epoc_print_hex("recompiled: a new program (control)", gl2_pixel(4, 4));
}

static void relinked(int control) {
    const uint32_t vertex = gl2_shader(GL_VERTEX_SHADER, gl2_position_vertex);
    const uint32_t program = glCreateProgram();
    glAttachShader(program, vertex);
    glBindAttribLocation(program, 0, "a_pos");
    static char source[128];
    uint32_t fragment = 0;
    for (int i = 0; i < 20; i++) {
        if (fragment) {
            glDetachShader(program, fragment);
        }
        /* Red i * 12 + 10 of 255, green and blue 0. */
        const char head[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(";
        const char tail[] = ".0 / 255.0, 0.0, 0.0, 1.0); }\n";
        unsigned at = 0;
        for (unsigned k = 0; head[k]; k++) {
            source[at++] = head[k];
        }
        const int red = i * 12 + 10;
        if (red >= 100) {
            source[at++] = (char)('0' + red / 100);
        }
        source[at++] = (char)('0' + red / 10 % 10);
        source[at++] = (char)('0' + red % 10);
        for (unsigned k = 0; tail[k]; k++) {
            source[at++] = tail[k];
        }
        source[at] = 0;
        fragment = gl2_shader(GL_FRAGMENT_SHADER, source);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glViewport(i, 0, 1, 8);
        gl2_draw_quad(program);
        if (control) {
            glFlush();
        }
    }
    static uint32_t row[24];
    glReadPixels(0, 4, 24, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
    int wrong = 0;
    for (int i = 0; i < 20; i++) {
        const uint32_t expected = 0xFF000000u | (uint32_t)(i * 12 + 10);
        wrong += row[i] != expected;
    }
    epoc_print_int(control ? "relinked with flushes: wrong columns" : "relinked: wrong columns", wrong);
}

EPOC_DISPATCH_FUNCTION(void, glGetProgramiv, 0x11DE, (uint32_t program, uint32_t pname, int32_t *value));

#define GL_LINK_STATUS 0x8B82

static void failed(int control) {
    uint32_t vertex = 0;
    uint32_t fragment = 0;
    const uint32_t program = red_program(&vertex, &fragment);
    glDetachShader(program, fragment);
    if (control) {
        glAttachShader(program, gl2_shader(GL_FRAGMENT_SHADER, green_source));
    }
    glLinkProgram(program);
    int32_t status = -1;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    epoc_print_int(control ? "failed (control): linked" : "failed: linked", status);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    epoc_print_hex(control ? "failed (control): drawn" : "failed: drawn", gl2_pixel(4, 4));
    epoc_print_hex(control ? "failed (control): error" : "failed: error", glGetError());
    glUseProgram(program);
    epoc_print_hex(control ? "failed (control): made current" : "failed: made current", glGetError());
    glUseProgram(0);
}

static void uniforms(int control) {
    const uint32_t flat = gl2_flat_program();
    gl2_fill(flat, 1.0f, 0.0f, 0.0f);
    glLinkProgram(flat);
    glUseProgram(flat);
    if (control) {
        glUniform4f(glGetUniformLocation(flat, "u_colour"), 0.0f, 1.0f, 0.0f, 1.0f);
    }
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl2_draw_quad(flat);
    epoc_print_hex(control ? "uniforms (control): linked again" : "uniforms: linked again", gl2_pixel(4, 4));
}

int main(void) {
    ws_session ws;
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENGL_ES2_BIT, 24, 8, draw_print_made);
    recompiled();
    relinked(0);
    relinked(1);
    failed(0);
    failed(1);
    uniforms(0);
    uniforms(1);
    epoc_print_hex("error", glGetError());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
