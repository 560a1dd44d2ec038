/* Programs linked again run the code of their last link. With an OpenGL ES 2.0 context on a
 * 24 x 8 pbuffer:
 * - recompiled: a program drawing red is drawn, its fragment shader is given a source drawing
 *   green and compiled, and the program is linked and drawn again: green; the control links a
 *   new program with the recompiled shader;
 * - relinked: one program is linked 20 times, each time with a fragment shader of another
 *   colour, and drawn into column i of the pbuffer after link i, without a flush; the columns
 *   read back in their colours. The control flushes after each draw. */
#include "draw_setup.h"
#include "gl2_kit.h"

EPOC_DISPATCH_FUNCTION(void, glDetachShader, 0x11D0, (uint32_t program, uint32_t shader));

static const char red_source[] = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
static const char green_source[] =
    "precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";

static void recompiled(void) {
    const uint32_t vertex = gl2_shader(GL_VERTEX_SHADER, gl2_position_vertex);
    const uint32_t fragment = gl2_shader(GL_FRAGMENT_SHADER, red_source);
    const uint32_t program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "a_pos");
    glLinkProgram(program);
    glViewport(0, 0, 24, 8);
    gl2_draw_quad(program);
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
    epoc_print_hex("error", glGetError());
    eglMakeCurrent(egl.display, 0, 0, 0);
    eglDestroyContext(egl.display, egl.context);
    return 0;
}
