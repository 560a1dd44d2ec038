/* OpenGL ES 2.0 texts the guest hands to the host: shader sources of 256 KiB (the longest a
 * shader takes; one of a megabyte is GL_INVALID_VALUE, 0x501), the copies a compiled shader and
 * a linked program keep, and names bound to attribute locations. Every host copy is charged to
 * the one graphics memory budget while it is held (128 MiB, the default), with what the host
 * driver holds for a compiled shader and a linked program, so each flood below stops at
 * GL_OUT_OF_MEMORY (0x505) with the refused call keeping nothing, and what a deleted object held
 * comes back for the next one. A name longer than any identifier needs (256 bytes) is
 * GL_INVALID_VALUE, and a program takes 256 pending bindings at most. The run's peak memory is
 * bounded by the budget, not by the floods. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glAttachShader, 0x11C0, (uint32_t program, uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glBindAttribLocation, 0x11C1, (uint32_t program, uint32_t index, const char *name));
EPOC_DISPATCH_FUNCTION(void, glCompileShader, 0x11C9, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateProgram, 0x11CA, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateShader, 0x11CB, (uint32_t type));
EPOC_DISPATCH_FUNCTION(void, glDeleteProgram, 0x11CD, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glDeleteShader, 0x11CF, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glGetProgramiv, 0x11DE, (uint32_t program, uint32_t pname, int32_t *value));
EPOC_DISPATCH_FUNCTION(void, glGetShaderiv, 0x11E3, (uint32_t shader, uint32_t pname, int32_t *value));
EPOC_DISPATCH_FUNCTION(void, glLinkProgram, 0x11EB, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glShaderSource, 0x11EF,
    (uint32_t shader, int32_t count, const char *const *strings, const int32_t *lengths));

#define GL_VERTEX_SHADER 0x8B31
#define GL_FRAGMENT_SHADER 0x8B30
#define GL_COMPILE_STATUS 0x8B81
#define GL_SHADER_SOURCE_LENGTH 0x8B88
#define GL_LINK_STATUS 0x8B82
#define TEXT_BYTES (256u << 10)
#define LARGE_BYTES (1u << 20)
#define SHADERS 2048
#define PROGRAMS 256
#define NAMES 2048
#define NAME_BYTES 200

static ws_session ws;
static uint32_t objects[SHADERS];
/* Two sources of 256 KiB (most of each a comment), a text of a megabyte, and the names, in a
 * chunk of their own. */
static char *vertex_text;
static char *fragment_text;
static char *large_text;
static char *name_text;

static void write_text(char *at, uint32_t bytes, const char *head, const char *tail) {
    uint32_t n = 0;
    for (const char *c = head; *c; c++) {
        at[n++] = *c;
    }
    uint32_t tail_bytes = 0;
    while (tail[tail_bytes]) {
        tail_bytes++;
    }
    while (n < bytes - tail_bytes) {
        at[n++] = 'x';
    }
    for (uint32_t i = 0; i < tail_bytes; i++) {
        at[n++] = tail[i];
    }
    at[n] = 0;
}

static uint32_t shader_of(uint32_t type, const char *text, int compile) {
    const uint32_t shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, 0);
    if (compile && glGetError() == 0) {
        glCompileShader(shader);
    }
    return shader;
}

static int32_t shader_value(uint32_t shader, uint32_t pname) {
    int32_t value = -1;
    glGetShaderiv(shader, pname, &value);
    return value;
}

static int32_t program_value(uint32_t program, uint32_t pname) {
    int32_t value = -1;
    glGetProgramiv(program, pname, &value);
    return value;
}

/* Shaders given a source each (compiled too when asked) until the budget refuses one: how many
 * were taken within the bounds, the error, and what the refused shader kept. All are deleted
 * again, and one more is taken. */
static void shader_flood(const char *label, int compile, int32_t least, int32_t most) {
    epoc_print(label);
    int32_t made = 0;
    uint32_t error = 0;
    uint32_t refused = 0;
    while (made < SHADERS && error == 0) {
        const uint32_t shader = shader_of(GL_VERTEX_SHADER, vertex_text, compile);
        error = glGetError();
        if (error == 0) {
            objects[made++] = shader;
        } else {
            refused = shader;
        }
    }
    epoc_print_int("taken within the bounds", made >= least && made <= most);
    epoc_print_hex("stopped by", error);
    if (refused) {
        epoc_print_int("refused source length", shader_value(refused, GL_SHADER_SOURCE_LENGTH));
        epoc_print_int("refused compiled", shader_value(refused, GL_COMPILE_STATUS));
        glDeleteShader(refused);
    }
    for (int32_t i = 0; i < made; i++) {
        glDeleteShader(objects[i]);
    }
    const uint32_t again = shader_of(GL_VERTEX_SHADER, vertex_text, compile);
    epoc_print_hex("after deleting, one more", glGetError());
    epoc_print_int("compiled", shader_value(again, GL_COMPILE_STATUS));
    glDeleteShader(again);
}

/* Programs linked from one compiled shader pair until the budget refuses one. */
static void program_flood(void) {
    epoc_print("linked programs");
    const uint32_t vertex = shader_of(GL_VERTEX_SHADER, vertex_text, 1);
    const uint32_t fragment = shader_of(GL_FRAGMENT_SHADER, fragment_text, 1);
    epoc_print_int("pair compiled",
        shader_value(vertex, GL_COMPILE_STATUS) == 1 && shader_value(fragment, GL_COMPILE_STATUS) == 1);
    int32_t made = 0;
    uint32_t error = 0;
    uint32_t refused = 0;
    while (made < PROGRAMS && error == 0) {
        const uint32_t program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        error = glGetError();
        if (error == 0) {
            objects[made++] = program;
        } else {
            refused = program;
        }
    }
    epoc_print_int("taken within the bounds", made >= 2 && made <= 4);
    epoc_print_hex("stopped by", error);
    epoc_print_int("refused linked", program_value(refused, GL_LINK_STATUS));
    glDeleteProgram(refused);
    for (int32_t i = 0; i < made; i++) {
        glDeleteProgram(objects[i]);
    }
    const uint32_t again = glCreateProgram();
    glAttachShader(again, vertex);
    glAttachShader(again, fragment);
    glLinkProgram(again);
    epoc_print_hex("after deleting, one more", glGetError());
    epoc_print_int("linked", program_value(again, GL_LINK_STATUS));
    glDeleteProgram(again);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

/* A name of the length, the number in its first letters. */
static const char *name_of(int32_t number, uint32_t length) {
    char *name = name_text;
    for (uint32_t i = 0; i < length; i++) {
        name[i] = (char)('a' + (i < 4 ? (number >> (4 * i)) & 15 : 0));
    }
    name[length] = 0;
    return name;
}

static void binding_names(void) {
    epoc_print("bound names");
    const uint32_t program = glCreateProgram();
    glBindAttribLocation(program, 1, large_text);
    epoc_print_hex("name of a megabyte", glGetError());
    glBindAttribLocation(program, 1, name_of(0, 257));
    epoc_print_hex("name of 257 bytes", glGetError());
    glBindAttribLocation(program, 1, name_of(0, 256));
    epoc_print_hex("name of 256 bytes", glGetError());
    int32_t taken = 1;
    uint32_t error = 0;
    while (taken < NAMES && error == 0) {
        glBindAttribLocation(program, (uint32_t)(taken & 7), name_of(taken, NAME_BYTES));
        error = glGetError();
        taken += error == 0;
    }
    epoc_print_int("names taken", taken);
    epoc_print_hex("stopped by", error);
    glBindAttribLocation(program, 2, name_of(1, NAME_BYTES));
    epoc_print_hex("a name taken already, again", glGetError());
    glDeleteProgram(program);
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    draw_egl egl;
    if (!draw_egl_pbuffer(&egl, EGL_OPENGL_ES2_BIT, 8, 8, 0)) {
        epoc_print("no OpenGL ES 2.0 context");
        return 1;
    }
    const uint32_t chunk_bytes = 2 * TEXT_BYTES + LARGE_BYTES + 0x1000;
    const epoc_chunk_create local = {0, 0, 0, chunk_bytes, (int32_t)chunk_bytes, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    if (chunk < 0) {
        epoc_print_int("no chunk", chunk);
        return 1;
    }
    vertex_text = (char *)epoc_chunk_base((uint32_t)chunk);
    fragment_text = vertex_text + TEXT_BYTES;
    large_text = fragment_text + TEXT_BYTES;
    name_text = large_text + LARGE_BYTES;
    write_text(vertex_text, TEXT_BYTES - 1, "#version 100\n//", "\nvoid main() { gl_Position = vec4(0.0); }\n");
    write_text(fragment_text, TEXT_BYTES - 1, "#version 100\n//", "\nvoid main() { gl_FragColor = vec4(1.0); }\n");
    write_text(large_text, LARGE_BYTES - 1, "#version 100\n//", "\nvoid main() { gl_Position = vec4(0.0); }\n");

    epoc_print("a source of a megabyte");
    const uint32_t large = shader_of(GL_VERTEX_SHADER, large_text, 0);
    epoc_print_hex("error", glGetError());
    epoc_print_int("source length", shader_value(large, GL_SHADER_SOURCE_LENGTH));
    glDeleteShader(large);

    /* 256 KiB and a little for each source; 4.5 MiB and a little for each compiled one. */
    shader_flood("shader sources", 0, 480, 512);
    shader_flood("compiled shaders", 1, 24, 32);
    program_flood();
    binding_names();
    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroyContext(egl.display, egl.context));
    return 0;
}
