/* OpenGL ES objects made, used and destroyed a thousand times over in each of their kinds, on
 * pbuffers: OpenGL ES 1.1 textures drawn, textures made and deleted eight at a time, buffers
 * drawn from, client arrays drawn with a flush each round, and whole contexts with objects in
 * them; OpenGL ES 2.0 shaders and programs (the program deleted while in use), framebuffers with
 * a texture and a renderbuffer deleted in either order, renderbuffers, and whole contexts. Each
 * cycle ends with the host's memory where it began (cycles.h), and no round meets an error. */
#include "cycles.h"

/* Runs two tables of rounds through run_cycles, first with the OpenGL ES 1.1 context current and
   then with the 2.0 one. A round makes its objects, uses them or only gives them storage, lets
   them go and returns 0 or an error code from errors(). Both APIs go through the same entry
   points, so a call acts on whichever context is current, and a round must leave the program's own
   context current when it returns. State such as enabled arrays and bindings carries over from
   round to round, so the rounds set or reset what the next ones depend on. */
EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glClear, 0x111E, (uint32_t mask));
EPOC_DISPATCH_FUNCTION(void, glDeleteTextures, 0x112E, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDisableClientState, 0x1134, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glDrawArrays, 0x1135, (uint32_t mode, int32_t first, int32_t count));
EPOC_DISPATCH_FUNCTION(void, glEnable, 0x1137, (uint32_t capability));
EPOC_DISPATCH_FUNCTION(void, glEnableClientState, 0x1138, (uint32_t array));
EPOC_DISPATCH_FUNCTION(void, glFlush, 0x113A, (void));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glReadPixels, 0x116B,
    (int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void *pixels));
EPOC_DISPATCH_FUNCTION(void, glTexCoordPointer, 0x1177, (int32_t size, uint32_t type, int32_t stride, const void *pointer));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glVertexPointer, 0x1182, (int32_t size, uint32_t type, int32_t stride, const void *pointer));
EPOC_DISPATCH_FUNCTION(void, glBindBuffer, 0x1185, (uint32_t target, uint32_t buffer));
EPOC_DISPATCH_FUNCTION(void, glBufferData, 0x1186, (uint32_t target, int32_t size, const void *data, uint32_t usage));
EPOC_DISPATCH_FUNCTION(void, glDeleteBuffers, 0x118B, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenBuffers, 0x118C, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glTexParameteri, 0x11A9, (uint32_t target, uint32_t name, int32_t value));
/* From here on, the entry points are called by the OpenGL ES 2.0 rounds alone. */
EPOC_DISPATCH_FUNCTION(void, glAttachShader, 0x11C0, (uint32_t program, uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glBindAttribLocation, 0x11C1, (uint32_t program, uint32_t index, const char *name));
EPOC_DISPATCH_FUNCTION(void, glBindFramebuffer, 0x11C2, (uint32_t target, uint32_t framebuffer));
EPOC_DISPATCH_FUNCTION(void, glBindRenderbuffer, 0x11C3, (uint32_t target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(void, glCompileShader, 0x11C9, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateProgram, 0x11CA, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, glCreateShader, 0x11CB, (uint32_t type));
EPOC_DISPATCH_FUNCTION(void, glDeleteFramebuffers, 0x11CC, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDeleteProgram, 0x11CD, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glDeleteRenderbuffers, 0x11CE, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glDeleteShader, 0x11CF, (uint32_t shader));
EPOC_DISPATCH_FUNCTION(void, glEnableVertexAttribArray, 0x11D2, (uint32_t index));
EPOC_DISPATCH_FUNCTION(void, glFramebufferRenderbuffer, 0x11D3,
    (uint32_t target, uint32_t attachment, uint32_t renderbuffer_target, uint32_t renderbuffer));
EPOC_DISPATCH_FUNCTION(void, glFramebufferTexture2D, 0x11D4,
    (uint32_t target, uint32_t attachment, uint32_t texture_target, uint32_t texture, int32_t level));
EPOC_DISPATCH_FUNCTION(void, glGenFramebuffers, 0x11D5, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenRenderbuffers, 0x11D6, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glLinkProgram, 0x11EB, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glRenderbufferStorage, 0x11ED,
    (uint32_t target, uint32_t internal_format, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, glShaderSource, 0x11EF,
    (uint32_t shader, int32_t count, const char *const *strings, const int32_t *lengths));
EPOC_DISPATCH_FUNCTION(void, glUseProgram, 0x1206, (uint32_t program));
EPOC_DISPATCH_FUNCTION(void, glVertexAttribPointer, 0x1210,
    (uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride, const void *pointer));

#define GL_TRIANGLE_STRIP 5
#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_DEPTH_BUFFER_BIT 0x0100
#define GL_TEXTURE_2D 0x0DE1
#define GL_VERTEX_ARRAY 0x8074
#define GL_TEXTURE_COORD_ARRAY 0x8078
#define GL_FLOAT 0x1406
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_LINEAR 0x2601
#define GL_ARRAY_BUFFER 0x8892
#define GL_STATIC_DRAW 0x88E4
#define GL_FRAGMENT_SHADER 0x8B30
#define GL_VERTEX_SHADER 0x8B31
#define GL_FRAMEBUFFER 0x8D40
#define GL_RENDERBUFFER 0x8D41
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_DEPTH_ATTACHMENT 0x8D00
#define GL_DEPTH_COMPONENT16 0x81A5
#define GL_RGBA4 0x8056

/* Textures of 128 x 128: 64 KiB of pixels each. */
#define SIDE 128

static ws_session ws;
static draw_egl es1;
static draw_egl es2;
/* Nothing writes to this array, so it holds zeros. It is the source both for a texture's level and
   for a vertex buffer of 128 * 128 * 4 = 65536 bytes. */
static uint32_t pixels[SIDE * SIDE];
/* A quad over the surface, as x, y pairs and as texture coordinates. */
static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
/* Pairs with quad by index: vertex (-1, -1) takes (0, 0) and vertex (1, 1) takes (1, 1). The order
   is that of a triangle strip, so four vertices make the two triangles. */
static const float corners[] = {0, 0, 1, 0, 0, 1, 1, 1};

/* A pixel read back: everything drawn so far is done. */
static void drain(void) {
    uint32_t pixel = 0;
    /* The pixel's value is not used. The read matters because glReadPixels can't return before the
       drawing ahead of it is done, which glFlush doesn't promise. */
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
}

/* Both error states are read before either is looked at, so a GL error doesn't leave an EGL error
   behind for the next round. GL comes first: 0x0502 with any EGL state gives 0x0502, while 0 with
   0x3000 (EGL_SUCCESS) gives 0. eglGetError tells only of the latest EGL call on the thread. */
static uint32_t errors(void) {
    const uint32_t gl = glGetError();
    const uint32_t egl = (uint32_t)eglGetError();
    return gl ? gl : egl != 0x3000 ? egl : 0;
}

/* Leaves the new texture bound, which draw_textured_quad relies on. The caller owns the name. */
static uint32_t texture_of_pixels(void) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    /* The default minifying filter wants mipmaps. With level 0 alone the texture would be
       incomplete, and the draw would go ahead untextured. */
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return texture;
}

static void draw_textured_quad(void) {
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, quad);
    glTexCoordPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    /* The vertex array stays enabled, but the texture coordinates are switched off so that later
       draws in this context, which set only vertices, don't fetch from corners. */
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

static uint32_t texture_drawn(void) {
    const uint32_t texture = texture_of_pixels();
    draw_textured_quad();
    /* The name goes straight after the draw, with no wait, so the draw may still be pending and
       need the pixels. Deleting a bound texture also puts the binding back to 0. */
    glDeleteTextures(1, &texture);
    return errors();
}

static uint32_t textures_eight_at_a_time(void) {
    uint32_t textures[8];
    glGenTextures(8, textures);
    for (int32_t i = 0; i < 8; i++) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        /* A null pointer still allocates the level, so a round holds 8 * 64 KiB = 512 KiB of
           texture storage without uploading or drawing anything. */
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    }
    glDeleteTextures(8, textures);
    return errors();
}

static uint32_t buffer_drawn(void) {
    uint32_t buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof pixels, pixels, GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    /* With a buffer bound, the last argument is an offset into it, not an address. The draw takes
       its four vertices from the first 4 * 2 * 4 = 32 bytes. */
    glVertexPointer(2, GL_FLOAT, 0, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    /* Must be unbound before the next round: with a buffer still bound, the address of quad passed
       to glVertexPointer would be taken as an offset. */
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    return errors();
}

static uint32_t client_arrays_flushed(void) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    /* Submits the draw without waiting for it, so rounds can follow each other while earlier ones
       are still running. */
    glFlush();
    return errors();
}

/* A second context on the surface with a texture and a buffer drawn, destroyed once the
 * program's own context is current again. */
static uint32_t context_of(draw_egl *egl, uint32_t (*use)(void)) {
    static const int32_t version_2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    /* The share context is 0, so the objects made in the second context belong to it alone and go
       with it. The API is told by address: es2 asks for client version 2, and es1 passes no
       attributes and gets the default, version 1. */
    const uint32_t second = eglCreateContext(egl->display, egl->config, 0, egl == &es2 ? version_2 : 0);
    eglMakeCurrent(egl->display, egl->surface, egl->surface, second);
    const uint32_t e = use();
    /* The switch comes before the destruction because a context that is still current is only
       marked for deletion and lives on. It also gives the following drain and rounds their own
       context back. */
    eglMakeCurrent(egl->display, egl->surface, egl->surface, egl->context);
    eglDestroyContext(egl->display, second);
    /* An error met inside the second context wins over one from switching back or destroying. */
    return e ? e : errors();
}

/* The texture is left undeleted on purpose of the round: destroying the context has to free it.
   The buffer is deleted by buffer_drawn itself. */
static uint32_t es1_objects(void) {
    const uint32_t texture = texture_of_pixels();
    draw_textured_quad();
    const uint32_t e = buffer_drawn();
    (void)texture;
    return e;
}

static uint32_t es1_context(void) {
    return context_of(&es1, es1_objects);
}

static const char vertex_source[] = "attribute vec2 a_pos;\n"
                                    "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
static const char fragment_source[] = "precision mediump float;\n"
                                      "void main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }\n";

/* The null lengths mean the text ends at its NUL. Compile status isn't read here; a shader that
   fails makes the link fail, and glUseProgram then raises an error that errors() returns. */
static uint32_t shader(uint32_t type, const char *text) {
    const uint32_t s = glCreateShader(type);
    glShaderSource(s, 1, &text, 0);
    glCompileShader(s);
    return s;
}

static uint32_t program_deleted_in_use(void) {
    const uint32_t vs = shader(GL_VERTEX_SHADER, vertex_source);
    const uint32_t fs = shader(GL_FRAGMENT_SHADER, fragment_source);
    const uint32_t program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    /* Takes effect only at the next link, so it has to come before glLinkProgram. It ties a_pos to
       index 0, which the attribute calls below use. */
    glBindAttribLocation(program, 0, "a_pos");
    glLinkProgram(program);
    glUseProgram(program);
    /* The shaders are only marked for deletion while attached, and go when the program does. */
    glDeleteShader(vs);
    glDeleteShader(fs);
    glVertexAttribPointer(0, 2, GL_FLOAT, 0, 0, quad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    /* The program is current, so it is only marked for deletion and the second draw still runs
       with it. glUseProgram(0) lets go of it, which frees the program and its two shaders. */
    glDeleteProgram(program);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
    return errors();
}

/* A framebuffer with a texture for colour and a renderbuffer for depth, cleared; then deleted,
 * the attachments first or the framebuffer first. */
static uint32_t framebuffer(int attachments_first) {
    uint32_t texture = 0;
    uint32_t depth = 0;
    uint32_t fb = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, SIDE, SIDE);
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    /* Also serves as the completeness check: clearing an incomplete framebuffer is
       GL_INVALID_FRAMEBUFFER_OPERATION, which errors() returns. */
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    /* Unbinding first matters when the attachments are deleted first. Deleting a texture or
       renderbuffer detaches it from the bound framebuffer only, so here the unbound framebuffer
       keeps both alive until it is deleted itself. It also makes drain read from the pbuffer
       again. */
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!attachments_first) {
        glDeleteFramebuffers(1, &fb);
    }
    glDeleteTextures(1, &texture);
    glDeleteRenderbuffers(1, &depth);
    if (attachments_first) {
        glDeleteFramebuffers(1, &fb);
    }
    return errors();
}

static uint32_t framebuffer_deleted_first(void) {
    return framebuffer(0);
}

static uint32_t framebuffer_deleted_last(void) {
    return framebuffer(1);
}

static uint32_t renderbuffer(void) {
    uint32_t rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    /* Gives the renderbuffer storage of 128 x 128; it is never attached or drawn to, so the round
       covers allocation and release alone. */
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, SIDE, SIDE);
    glDeleteRenderbuffers(1, &rb);
    return errors();
}

/* Unlike es1_objects, this deletes all it makes, so the context is destroyed with its objects
   already released. An error in the program round skips the framebuffer round. */
static uint32_t es2_objects(void) {
    const uint32_t e = program_deleted_in_use();
    return e ? e : framebuffer_deleted_first();
}

static uint32_t es2_context(void) {
    return context_of(&es2, es2_objects);
}

/* Stops at the first step that fails and gives 0. On success the new context is left current on a
   64 x 64 pbuffer. */
static int set_up(draw_egl *egl, int32_t renderable) {
    return draw_egl_choose(egl, EGL_PBUFFER_BIT, renderable, 0) && draw_egl_pbuffer_surface(egl, 64, 64) &&
           draw_egl_current(egl, renderable, 0);
}

static void es1_current(void) {
    eglMakeCurrent(es1.display, es1.surface, es1.surface, es1.context);
}

static void es2_current(void) {
    eglMakeCurrent(es2.display, es2.surface, es2.surface, es2.context);
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    /* The order counts: the last one set up stays current, so the OpenGL ES 1.1 table can run next
       without a switch. */
    if (!set_up(&es2, EGL_OPENGL_ES2_BIT) || !set_up(&es1, EGL_OPENGL_ES_BIT)) {
        epoc_print("no OpenGL ES pbuffers");
        return 1;
    }
    static const cycle es1_cycles[] = {
        {"texture drawn", texture_drawn},
        {"textures eight at a time", textures_eight_at_a_time},
        {"buffer drawn", buffer_drawn},
        {"client arrays flushed", client_arrays_flushed},
        {"OpenGL ES 1.1 context", es1_context},
    };
    run_cycles(es1_cycles, sizeof es1_cycles / sizeof es1_cycles[0], drain, drain);
    /* Without this switch the 2.0 rounds would call into the 1.1 context, which has no shaders or
       programs. */
    es2_current();
    static const cycle es2_cycles[] = {
        {"program deleted in use", program_deleted_in_use},
        {"framebuffer deleted first", framebuffer_deleted_first},
        {"framebuffer deleted last", framebuffer_deleted_last},
        {"renderbuffer", renderbuffer},
        {"OpenGL ES 2.0 context", es2_context},
    };
    run_cycles(es2_cycles, sizeof es2_cycles / sizeof es2_cycles[0], drain, drain);
    (void)es1_current;
    return 0;
}
