/* OpenVG fed paths that a careless host would take minutes or gigabytes over, through an EGL
 * pbuffer: four coincident cubics that fold back onto their start over a billion units (about
 * 100 bytes of path data), filled and stroked; the length of 1604 such cubics; a path appended
 * to itself until it is full; a thousand child images of one image found again; a comb of
 * 16,384 points whose teeth all cross a sweep line and a star of 1,023 lines that cross each
 * other, filled under both rules (the stencil fills them); an image of 16384 x 16384 (a
 * gigabyte of pixels), and up to 200,000 paths and paints, which the context's memory budget
 * stops, then gives back once they are destroyed. Every call answers at once, and the path that
 * is full, the image and the object past the budget answer VG_OUT_OF_MEMORY_ERROR (0x1002). A
 * window of its own is on the screen meanwhile, so that the run composes a picture. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePath, 0x1436,
    (int32_t format, int32_t datatype, float scale, float bias, int32_t segments, int32_t coordinates, uint32_t caps));
EPOC_DISPATCH_FUNCTION(void, vgAppendPath, 0x143B, (uint32_t destination, uint32_t source));
EPOC_DISPATCH_FUNCTION(void, vgAppendPathData, 0x143C, (uint32_t path, int32_t count, const uint8_t *segments, const void *data));
EPOC_DISPATCH_FUNCTION(float, vgPathLength, 0x1441, (uint32_t path, int32_t start, int32_t count));
EPOC_DISPATCH_FUNCTION(void, vgSeti, 0x1402, (uint32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetParameteri, 0x1410, (uint32_t object, int32_t param));
EPOC_DISPATCH_FUNCTION(void, vgDrawPath, 0x1458, (uint32_t path, uint32_t modes));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateImage, 0x141C, (int32_t format, int32_t width, int32_t height, uint32_t quality));
EPOC_DISPATCH_FUNCTION(uint32_t, vgChildImage, 0x1421, (uint32_t parent, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgDestroyImage, 0x141D, (uint32_t image));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(void, vgDestroyPaint, 0x142A, (uint32_t paint));
EPOC_DISPATCH_FUNCTION(void, vgDestroyPath, 0x1437, (uint32_t path));

#define VG_STROKE_PATH 1
#define VG_FILL_PATH 2
#define VG_PATH_DATATYPE_F 3
#define VG_PATH_NUM_SEGMENTS 0x1604
#define VG_CLOSE_PATH 0
#define VG_MOVE_TO 2
#define VG_LINE_TO 4
#define VG_CUBIC_TO 12
#define VG_sRGBA_8888 1
#define FOLDED 1604
#define VG_FILL_RULE 0x1101
#define VG_EVEN_ODD 0x1900
#define VG_NON_ZERO 0x1901

static ws_session ws;
static uint8_t segments[FOLDED + 2];
static float coordinates[2 + 6 * FOLDED];
#define COMB_POINTS 16384
#define STAR_POINTS 1023
static uint8_t line_segments[COMB_POINTS + 1];
static float line_points[2 * COMB_POINTS];
#define FLOOD 200000
static uint32_t flood[FLOOD];

/* A move to (0, 0) and `count` folded cubics; the number of segments. */
static int32_t folded_path(int32_t count) {
    segments[0] = VG_MOVE_TO;
    coordinates[0] = 0.0f;
    coordinates[1] = 0.0f;
    for (int32_t i = 0; i < count; i++) {
        float *c = &coordinates[2 + 6 * i];
        segments[1 + i] = VG_CUBIC_TO;
        c[0] = 1e9f;
        c[1] = 1e9f;
        c[2] = -1e9f;
        c[3] = 1e9f;
        c[4] = 0.0f;
        c[5] = 0.0f;
    }
    segments[1 + count] = VG_CLOSE_PATH;
    return count + 2;
}

/* A closed polygon through the first `count` points of line_points, filled under the rule. */
static void fill_lines(int32_t count, int32_t rule) {
    const uint32_t path = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    line_segments[0] = VG_MOVE_TO;
    for (int32_t i = 1; i < count; i++) {
        line_segments[i] = VG_LINE_TO;
    }
    line_segments[count] = VG_CLOSE_PATH;
    vgAppendPathData(path, count + 1, line_segments, line_points);
    vgSeti(VG_FILL_RULE, rule);
    vgDrawPath(path, VG_FILL_PATH);
}

int main(void) {
    draw_show_window(&ws);
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENVG_BIT, 64, 64, draw_print_steps);

    /* Four coincident folded cubics, filled and stroked. */
    const uint32_t folded = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    vgAppendPathData(folded, folded_path(4), segments, coordinates);
    vgDrawPath(folded, VG_FILL_PATH | VG_STROKE_PATH);
    epoc_print_hex("folded fill error", (uint32_t)vgGetError());

    /* The length of 1604 of them, about 3.7e12: its binary exponent. */
    const uint32_t long_path = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    const int32_t long_segments = folded_path(FOLDED);
    vgAppendPathData(long_path, long_segments, segments, coordinates);
    union {
        float f;
        uint32_t u;
    } length;
    length.f = vgPathLength(long_path, 0, long_segments);
    epoc_print_int("length exponent", (int32_t)(length.u >> 23) - 127);
    epoc_print_hex("length error", (uint32_t)vgGetError());

    /* 401 segments appended to themselves until the path is full. */
    const uint32_t doubled = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    segments[0] = VG_MOVE_TO;
    for (int32_t i = 1; i < 401; i++) {
        segments[i] = VG_LINE_TO;
    }
    for (int32_t i = 0; i < 802; i++) {
        coordinates[i] = (float)(i % 13);
    }
    vgAppendPathData(doubled, 401, segments, coordinates);
    int32_t appends = 0;
    int32_t error = 0;
    while (appends < 40 && (error = vgGetError()) == 0) {
        vgAppendPath(doubled, doubled);
        appends++;
    }
    epoc_print_int("appends", appends);
    epoc_print_hex("append error", (uint32_t)error);
    epoc_print_int("segments", vgGetParameteri(doubled, VG_PATH_NUM_SEGMENTS));

    /* A thousand children of one image, each found again. */
    const uint32_t parent = vgCreateImage(VG_sRGBA_8888, 64, 64, 0);
    uint32_t first = 0;
    int32_t found = 0;
    for (int32_t round = 0; round < 2; round++) {
        for (int32_t i = 0; i < 1000; i++) {
            const uint32_t child = vgChildImage(parent, i % 50, i / 50, 1, 1);
            if (round == 0 && i == 0) {
                first = child;
            }
            found += round == 1 && child != 0;
        }
    }
    epoc_print_int("children found", found);
    epoc_print_int("first child again", vgChildImage(parent, 0, 0, 1, 1) == first);
    epoc_print_hex("child error", (uint32_t)vgGetError());

    /* The comb: 4095 teeth a unit high and 1000 long on a spine at x = -10. */
    for (int32_t i = 0; i < 4095; i++) {
        const float y = (float)(2 * i);
        const float tooth[8] = {0, y, 1000, y, 1000, y + 1, 0, y + 1};
        for (int32_t k = 0; k < 8; k++) {
            line_points[8 * i + k] = tooth[k];
        }
    }
    const float spine[8] = {-10, 8190, -10, 4095, -10, -1, -5, -1};
    for (int32_t k = 0; k < 8; k++) {
        line_points[8 * 4095 + k] = spine[k];
    }
    fill_lines(COMB_POINTS, VG_NON_ZERO);
    epoc_print_hex("comb fill error", (uint32_t)vgGetError());
    /* The star: 1023 points round a circle of radius 30 (turned by the cosine and sine of
     * 2 pi / 1023 from one to the next), each joined to the 122nd after it. */
    double x = 30, y = 0;
    for (int32_t k = 0; k < STAR_POINTS; k++) {
        coordinates[2 * k] = (float)(32 + x);
        coordinates[2 * k + 1] = (float)(32 + y);
        const double turned = x * 0.9999811384617625 - y * 0.0061418825059790854;
        y = x * 0.0061418825059790854 + y * 0.9999811384617625;
        x = turned;
    }
    for (int32_t i = 0; i < STAR_POINTS; i++) {
        const int32_t at = (i * 122) % STAR_POINTS;
        line_points[2 * i] = coordinates[2 * at];
        line_points[2 * i + 1] = coordinates[2 * at + 1];
    }
    fill_lines(STAR_POINTS, VG_EVEN_ODD);
    fill_lines(STAR_POINTS, VG_NON_ZERO);
    epoc_print_hex("star fill error", (uint32_t)vgGetError());

    /* A gigabyte of pixels is past the budget; an image of 1024 x 1024 still fits. */
    epoc_print_hex("huge image", vgCreateImage(VG_sRGBA_8888, 16384, 16384, 0));
    epoc_print_hex("huge image error", (uint32_t)vgGetError());
    const uint32_t megapixel = vgCreateImage(VG_sRGBA_8888, 1024, 1024, 0);
    epoc_print_int("a megapixel image", megapixel != 0);
    vgDestroyImage(megapixel);

    /* Paths and paints by turns until the budget refuses one, each path holding a few segments. */
    int32_t made = 0;
    int32_t refusal = 0;
    for (; made < FLOOD; made++) {
        uint32_t object;
        if (made & 1) {
            object = vgCreatePaint();
        } else {
            object = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
            if (object) {
                vgAppendPathData(object, 5, segments, coordinates);
            }
        }
        if (!object) {
            refusal = vgGetError();
            break;
        }
        flood[made] = object;
    }
    epoc_print_int("flood refused before 200000", made < FLOOD);
    epoc_print_int("flood made more than 10000", made > 10000);
    epoc_print_hex("flood error", (uint32_t)refusal);
    for (int32_t i = 0; i < made; i++) {
        if (i & 1) {
            vgDestroyPaint(flood[i]);
        } else {
            vgDestroyPath(flood[i]);
        }
    }
    epoc_print_hex("destroy error", (uint32_t)vgGetError());
    const uint32_t again = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    epoc_print_int("a path after the flood", again != 0);
    const uint32_t image_again = vgCreateImage(VG_sRGBA_8888, 1024, 1024, 0);
    epoc_print_int("an image after the flood", image_again != 0);
    epoc_print_hex("after error", (uint32_t)vgGetError());

    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    return 0;
}
