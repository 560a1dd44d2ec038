/* OpenVG's core through EGL: the program makes a 16 x 8 pbuffer with an OpenVG
 * context, sets and reads parameters and the path matrix, prints the strings
 * vgGetString gives, clears the whole surface to blue and then, with
 * scissoring on, the rectangle (2, 1) 4 x 3 to red, and copies the pbuffer with
 * eglCopyBuffers into a 16 x 8 bitmap of the font and bitmap server (32-bit
 * pixels with alpha). OpenVG counts rows from the bottom and bitmaps from the
 * top, so the red rows are bitmap rows 4-6, columns 2-5. Floats are printed as
 * their bit patterns. A window of its own is on the screen meanwhile, so that
 * the run composes a picture. */
#include "fbs_client.h"
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgSeti, 0x1402, (uint32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgSetiv, 0x1404, (uint32_t param, int32_t count, const int32_t *values));
EPOC_DISPATCH_FUNCTION(int32_t, vgGeti, 0x1406, (uint32_t param));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetVectorSize, 0x1407, (uint32_t param));
EPOC_DISPATCH_FUNCTION(void, vgGetfv, 0x1408, (uint32_t param, int32_t count, float *values));
EPOC_DISPATCH_FUNCTION(void, vgGetiv, 0x1409, (uint32_t param, int32_t count, int32_t *values));
EPOC_DISPATCH_FUNCTION(void, vgLoadMatrix, 0x1414, (const float *matrix));
EPOC_DISPATCH_FUNCTION(void, vgGetMatrix, 0x1415, (float *matrix));
EPOC_DISPATCH_FUNCTION(void, vgTranslate, 0x1417, (float tx, float ty));
EPOC_DISPATCH_FUNCTION(void, vgScale, 0x1418, (float sx, float sy));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(const char *, vgGetString, 0x144C, (uint32_t name));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_MATRIX_MODE 0x1100
#define VG_SCISSOR_RECTS 0x1106
#define VG_STROKE_LINE_WIDTH 0x1110
#define VG_STROKE_DASH_PATTERN 0x1114
#define VG_CLEAR_COLOR 0x1121
#define VG_SCISSORING 0x1131
#define VG_MAX_SCISSOR_RECTS 0x1160
#define VG_MATRIX_PATH_USER_TO_SURFACE 0x1400
#define VG_MATRIX_IMAGE_USER_TO_SURFACE 0x1401
#define VG_VENDOR 0x2300
#define VG_EXTENSIONS 0x2303

static fbs_session fbs;
static ws_session ws;

static uint32_t bits_of(float value) {
    union {
        float f;
        uint32_t u;
    } v;
    v.f = value;
    return v.u;
}

static uint32_t pixel32(fbs_bitmap_record *record, int32_t x, int32_t y) {
    const uint8_t *row = fbs_pixels_of(&fbs, record) + y * record->byte_width;
    return *(const uint32_t *)(row + 4 * x);
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    epoc_print_int("connect", fbs_connect(&fbs));

    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENVG_BIT, 16, 8, draw_print_steps | draw_print_chosen | draw_print_made);
    epoc_print_hex("egl error", (uint32_t)eglGetError());

    /* Strings: the vendor, renderer, version and extensions. */
    for (uint32_t name = VG_VENDOR; name <= VG_EXTENSIONS; name++) {
        const char *text = vgGetString(name);
        epoc_print(!text ? "(none)" : text[0] ? text : "(empty)");
    }

    /* Parameters. */
    epoc_print_hex("matrix mode", (uint32_t)vgGeti(VG_MATRIX_MODE));
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_IMAGE_USER_TO_SURFACE);
    epoc_print_hex("matrix mode set", (uint32_t)vgGeti(VG_MATRIX_MODE));
    vgSeti(VG_MATRIX_MODE, 0x1234);
    epoc_print_hex("bad mode error", (uint32_t)vgGetError());
    epoc_print_hex("matrix mode kept", (uint32_t)vgGeti(VG_MATRIX_MODE));
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_PATH_USER_TO_SURFACE);
    const float width[1] = {2.5f};
    vgSetfv(VG_STROKE_LINE_WIDTH, 1, width);
    float read_width[1] = {0};
    vgGetfv(VG_STROKE_LINE_WIDTH, 1, read_width);
    epoc_print_hex("line width", bits_of(read_width[0]));
    const float dashes[3] = {4.0f, 2.0f, 1.0f};
    vgSetfv(VG_STROKE_DASH_PATTERN, 3, dashes);
    epoc_print_int("dash count", vgGetVectorSize(VG_STROKE_DASH_PATTERN));
    float read_dashes[2] = {0, 0};
    vgGetfv(VG_STROKE_DASH_PATTERN, 2, read_dashes);
    epoc_print_hex("dash 0", bits_of(read_dashes[0]));
    epoc_print_hex("dash 1", bits_of(read_dashes[1]));
    const int32_t scissoring[1] = {0};
    vgSetiv(VG_SCISSORING, 1, scissoring);
    epoc_print_int("scissoring", vgGeti(VG_SCISSORING));
    epoc_print_hex("parameter error", (uint32_t)vgGetError());
    epoc_print_int("scissor rects at most", vgGeti(VG_MAX_SCISSOR_RECTS));

    /* The path matrix: loaded, then translated and scaled. */
    const float shear[9] = {1.0f, 0.5f, 0.0f, 0.25f, 1.0f, 0.0f, 3.0f, 4.0f, 1.0f};
    vgLoadMatrix(shear);
    vgTranslate(2.0f, 8.0f);
    vgScale(2.0f, 0.5f);
    float matrix[9] = {0};
    vgGetMatrix(matrix);
    for (int i = 0; i < 9; i++) {
        epoc_print_hex("matrix", bits_of(matrix[i]));
    }
    epoc_print_hex("vg error", (uint32_t)vgGetError());

    /* Blue everywhere, then red inside the one scissor rectangle. */
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, blue);
    vgClear(0, 0, 16, 8);
    const int32_t rect[4] = {2, 1, 4, 3};
    vgSetiv(VG_SCISSOR_RECTS, 4, rect);
    vgSeti(VG_SCISSORING, 1);
    int32_t read_rect[4] = {0};
    vgGetiv(VG_SCISSOR_RECTS, 4, read_rect);
    epoc_print_int("scissor x", read_rect[0]);
    epoc_print_int("scissor height", read_rect[3]);
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, red);
    vgClear(0, 0, 16, 8);
    epoc_print_hex("vg error", (uint32_t)vgGetError());

    fbs_bitmap made;
    epoc_print_int("bitmap", fbs_create_bitmap(&fbs, 16, 8, 12, &made));
    fbs_bitmap_record *record = fbs_record_of(&fbs, &made);
    const fbs_bitmap_object pixmap = fbs_object_of(&fbs, &made);
    epoc_print_int("copy", (int32_t)eglCopyBuffers(egl.display, egl.surface, &pixmap));
    epoc_print_hex("egl error", (uint32_t)eglGetError());
    /* Inside the rectangle, its corners and one pixel past each side. */
    static const int32_t probes[][2] = {{2, 4}, {5, 6}, {3, 5}, {1, 5}, {6, 5}, {3, 3}, {3, 7}, {0, 0}, {15, 7}};
    for (unsigned i = 0; i < sizeof(probes) / sizeof(probes[0]); i++) {
        epoc_print_int("x", probes[i][0]);
        epoc_print_int("y", probes[i][1]);
        epoc_print_hex("pixel", pixel32(record, probes[i][0], probes[i][1]));
    }

    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    draw_wait_for_composition();
    return 0;
}
