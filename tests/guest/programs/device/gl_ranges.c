/* OpenGL ES 1.1 calls whose arrays lie at the end of a chunk's committed memory, on an 8 x 8
 * pbuffer. A count that reaches past the end (glDeleteTextures and glDeleteBuffers of 0x3FFFFFFF
 * names, a paletted texture of 0x7FFFFFFF bytes, a 4 x 4 image of 64 bytes from 16 before the
 * end) is GL_INVALID_VALUE and deletes or specifies nothing, without the host taking memory for
 * what the guest never mapped (the run's peak memory is bounded); a query whose value would run
 * past the end is GL_INVALID_VALUE and writes nothing. The program ends with 7 when every call
 * answered as it should. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, glBindTexture, 0x111C, (uint32_t target, uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glCompressedTexImage2D, 0x1129,
    (uint32_t target, int32_t level, uint32_t format, int32_t width, int32_t height, int32_t border, int32_t size,
        const void *data));
EPOC_DISPATCH_FUNCTION(void, glDeleteTextures, 0x112E, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenTextures, 0x1142, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glGetError, 0x1143, (void));
EPOC_DISPATCH_FUNCTION(void, glGetIntegerv, 0x1144, (uint32_t pname, int32_t *values));
EPOC_DISPATCH_FUNCTION(void, glTexImage2D, 0x117C,
    (uint32_t target, int32_t level, int32_t internal, int32_t width, int32_t height, int32_t border,
        uint32_t format, uint32_t type, const void *pixels));
EPOC_DISPATCH_FUNCTION(void, glDeleteBuffers, 0x118B, (int32_t count, const uint32_t *names));
EPOC_DISPATCH_FUNCTION(void, glGenBuffers, 0x118C, (int32_t count, uint32_t *names));
EPOC_DISPATCH_FUNCTION(uint32_t, glIsBuffer, 0x119E, (uint32_t name));
EPOC_DISPATCH_FUNCTION(uint32_t, glIsTexture, 0x11A0, (uint32_t name));
EPOC_DISPATCH_FUNCTION(void, glBindBuffer, 0x1185, (uint32_t target, uint32_t name));

#define GL_TEXTURE_2D 0x0DE1
#define GL_MAX_VIEWPORT_DIMS 0x0D3A
#define GL_ARRAY_BUFFER_BINDING 0x8894
#define GL_PALETTE8_RGBA8_OES 0x8B96
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_ARRAY_BUFFER 0x8892
#define GL_INVALID_VALUE 0x0501

static int all_as_expected = 1;

static void expect(const char *label, uint32_t got, uint32_t wanted) {
    epoc_print_hex(label, got);
    if (got != wanted) {
        all_as_expected = 0;
    }
}

/* Makes two objects named at `names`, binds each, and deletes 0x3FFFFFFF names from there. */
static void delete_too_many(const char *what, uint32_t *names, uint32_t made[2], void (*gen)(int32_t, uint32_t *),
    void (*bind)(uint32_t, uint32_t), uint32_t target, void (*del)(int32_t, const uint32_t *),
    uint32_t (*is)(uint32_t)) {
    epoc_print(what);
    gen(2, names);
    made[0] = names[0];
    made[1] = names[1];
    bind(target, made[0]);
    bind(target, made[1]);
    expect("made", glGetError(), 0);
    del(0x3FFFFFFF, names);
    expect("deleting 0x3FFFFFFF", glGetError(), GL_INVALID_VALUE);
    expect("kept", is(made[0]) && is(made[1]), 1);
}

int main(void) {
    draw_egl egl;
    if (!draw_egl_pbuffer(&egl, EGL_OPENGL_ES_BIT, 8, 8, 0)) {
        epoc_print("no context");
        return 1;
    }

    /* 16 KiB committed of 64 KiB: the page after the committed ones is not mapped. */
    const epoc_chunk_create local = {0, 0, 0, 0x4000, 0x10000, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    volatile uint8_t *end = (volatile uint8_t *)epoc_chunk_base((uint32_t)chunk) + 0x4000;
    uint32_t *names = (uint32_t *)(end - 8);

    /* Two textures and two buffers named in the last two words, then deleted by a count that
     * runs 4 GiB past them. */
    uint32_t textures[2];
    uint32_t buffers[2];
    delete_too_many("textures", names, textures, glGenTextures, glBindTexture, GL_TEXTURE_2D, glDeleteTextures,
        glIsTexture);
    delete_too_many("buffers", names, buffers, glGenBuffers, glBindBuffer, GL_ARRAY_BUFFER, glDeleteBuffers,
        glIsBuffer);

    /* Texture data that the size says runs past the end. */
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_PALETTE8_RGBA8_OES, 4, 4, 0, 0x7FFFFFFF, (const void *)(end - 64));
    expect("a paletted texture of 0x7FFFFFFF bytes", glGetError(), GL_INVALID_VALUE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, (const void *)(end - 16));
    expect("a 4 x 4 image 16 bytes before the end", glGetError(), GL_INVALID_VALUE);

    /* Queries whose values would cross the end write nothing. */
    volatile uint32_t *last = (volatile uint32_t *)(end - 4);
    *last = 0xAAAAAAAA;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, (int32_t *)(end - 4));
    expect("two values into the last word", glGetError(), GL_INVALID_VALUE);
    expect("last word left", *last, 0xAAAAAAAA);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, (int32_t *)(end - 4));
    expect("one value into the last word", glGetError(), 0);
    expect("binding written", *last == buffers[1], 1);
    return all_as_expected ? 7 : 1;
}
