/* OpenVG calls handed arrays whose byte counts come to exactly 4 GiB (0x40000000 values of four
 * bytes, 0x20000000 points of eight), at address 0 or at an address that is not aligned to their
 * values, on an 8 x 8 pbuffer. No such array can be read or written, however the count is
 * multiplied out: vgGetiv does nothing and records no error, the other calls record
 * VG_ILLEGAL_ARGUMENT_ERROR (0x1001) and vguPolygon answers VGU_ILLEGAL_ARGUMENT_ERROR (0xF001),
 * each at once and without the host taking memory for the count (the run's peak memory is
 * bounded). The same calls with a readable array of four values still work. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgGetfv, 0x1408, (uint32_t param, int32_t count, float *values));
EPOC_DISPATCH_FUNCTION(void, vgGetiv, 0x1409, (uint32_t param, int32_t count, int32_t *values));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgSetParameterfv, 0x140C,
    (uint32_t object, int32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgSetParameteriv, 0x140E,
    (uint32_t object, int32_t param, int32_t count, const int32_t *values));
EPOC_DISPATCH_FUNCTION(void, vgGetParameterfv, 0x1412, (uint32_t object, int32_t param, int32_t count, float *values));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePath, 0x1436,
    (int32_t format, int32_t datatype, float scale, float bias, int32_t segments, int32_t coordinates, uint32_t caps));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateFont, 0x1445, (int32_t capacity));
EPOC_DISPATCH_FUNCTION(void, vgDrawGlyphs, 0x144B,
    (uint32_t font, int32_t count, const uint32_t *indices, const float *adjustments_x, const float *adjustments_y,
        uint32_t modes, uint32_t hinting));
EPOC_DISPATCH_FUNCTION(uint32_t, vguPolygon, 0x144E,
    (uint32_t path, const float *points, int32_t count, uint32_t closed));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_SCISSOR_RECTS 0x1106
#define VG_CLEAR_COLOR 0x1121
#define VG_PAINT_TYPE 0x1A00
#define VG_PAINT_COLOR 0x1A01
#define VG_PATH_DATATYPE_F 3
#define VG_FILL_PATH 2
#define WORDS_OF_4_GIB 0x40000000
#define POINTS_OF_4_GIB 0x20000000

static float four[5];

int main(void) {
    draw_egl egl;
    if (!draw_egl_pbuffer(&egl, EGL_OPENVG_BIT, 8, 8, 0)) {
        epoc_print("no context");
        return 1;
    }
    /* An address two bytes into a readable array: aligned for nothing of four bytes. */
    float *odd = (float *)((uint8_t *)four + 2);
    const uint32_t paint = vgCreatePaint();
    const uint32_t path = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    const uint32_t font = vgCreateFont(0);
    epoc_print_hex("made", (uint32_t)vgGetError());

    vgGetiv(VG_SCISSOR_RECTS, WORDS_OF_4_GIB, 0);
    epoc_print_hex("vgGetiv at 0", (uint32_t)vgGetError());
    vgGetiv(VG_SCISSOR_RECTS, WORDS_OF_4_GIB, (int32_t *)odd);
    epoc_print_hex("vgGetiv misaligned", (uint32_t)vgGetError());
    vgGetfv(VG_CLEAR_COLOR, WORDS_OF_4_GIB, 0);
    epoc_print_hex("vgGetfv at 0", (uint32_t)vgGetError());
    vgGetfv(VG_CLEAR_COLOR, WORDS_OF_4_GIB, odd);
    epoc_print_hex("vgGetfv misaligned", (uint32_t)vgGetError());
    vgSetParameterfv(paint, VG_PAINT_COLOR, WORDS_OF_4_GIB, 0);
    epoc_print_hex("vgSetParameterfv at 0", (uint32_t)vgGetError());
    vgSetParameteriv(paint, VG_PAINT_TYPE, WORDS_OF_4_GIB, (const int32_t *)odd);
    epoc_print_hex("vgSetParameteriv misaligned", (uint32_t)vgGetError());
    vgGetParameterfv(paint, VG_PAINT_COLOR, WORDS_OF_4_GIB, odd);
    epoc_print_hex("vgGetParameterfv misaligned", (uint32_t)vgGetError());
    vgDrawGlyphs(font, WORDS_OF_4_GIB, 0, 0, 0, VG_FILL_PATH, 0);
    epoc_print_hex("vgDrawGlyphs at 0", (uint32_t)vgGetError());
    vgDrawGlyphs(font, WORDS_OF_4_GIB, (const uint32_t *)odd, 0, 0, VG_FILL_PATH, 0);
    epoc_print_hex("vgDrawGlyphs misaligned", (uint32_t)vgGetError());
    epoc_print_hex("vguPolygon at 0", vguPolygon(path, 0, POINTS_OF_4_GIB, 1));
    epoc_print_hex("vguPolygon misaligned", vguPolygon(path, odd, POINTS_OF_4_GIB, 1));

    /* Four readable values, set and read back. */
    for (int i = 0; i < 4; i++) {
        four[i] = 0.25f * (float)(i + 1);
    }
    vgSetfv(VG_CLEAR_COLOR, 4, four);
    for (int i = 0; i < 4; i++) {
        four[i] = 0;
    }
    vgGetfv(VG_CLEAR_COLOR, 4, four);
    epoc_print_int("clear colour, blue in quarters", (int32_t)(four[2] * 4.0f));
    epoc_print_hex("readable", (uint32_t)vgGetError());
    return 0;
}
