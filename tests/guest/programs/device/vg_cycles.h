/* What the OpenVG cycle programs share: the calls they make, a pbuffer with an OpenVG context
 * current on it, the drain (the surface read back into a bitmap) and a shape to draw. */
#ifndef VG_CYCLES_H
#define VG_CYCLES_H

#include "fbs_client.h"
#include "cycles.h"

EPOC_DISPATCH_FUNCTION(void, vgGaussianBlur, 0x1400,
    (uint32_t dst, uint32_t src, float deviation_x, float deviation_y, uint32_t tiling));
EPOC_DISPATCH_FUNCTION(void, vgSeti, 0x1402, (uint32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgSetParameteri, 0x140B, (uint32_t object, int32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateImage, 0x141C, (uint32_t format, int32_t width, int32_t height, uint32_t quality));
EPOC_DISPATCH_FUNCTION(void, vgDestroyImage, 0x141D, (uint32_t image));
EPOC_DISPATCH_FUNCTION(void, vgClearImage, 0x141E, (uint32_t image, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgImageSubData, 0x141F,
    (uint32_t image, const void *data, int32_t stride, uint32_t format, int32_t x, int32_t y, int32_t width,
        int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgGetImageSubData, 0x1420,
    (uint32_t image, void *data, int32_t stride, uint32_t format, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgChildImage, 0x1421, (uint32_t parent, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgDrawImage, 0x1423, (uint32_t image));
EPOC_DISPATCH_FUNCTION(void, vgGetPixels, 0x1426,
    (uint32_t image, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgDestroyPaint, 0x142A, (uint32_t paint));
EPOC_DISPATCH_FUNCTION(void, vgSetPaint, 0x142B, (uint32_t paint, uint32_t modes));
EPOC_DISPATCH_FUNCTION(void, vgSetColor, 0x142D, (uint32_t paint, uint32_t rgba));
EPOC_DISPATCH_FUNCTION(void, vgPaintPattern, 0x142F, (uint32_t paint, uint32_t image));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateMaskLayer, 0x1430, (int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgDestroyMaskLayer, 0x1431, (uint32_t layer));
EPOC_DISPATCH_FUNCTION(void, vgFillMaskLayer, 0x1432,
    (uint32_t layer, int32_t x, int32_t y, int32_t width, int32_t height, float value));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePath, 0x1436,
    (int32_t format, int32_t datatype, float scale, float bias, int32_t segments, int32_t coordinates, uint32_t caps));
EPOC_DISPATCH_FUNCTION(void, vgDestroyPath, 0x1437, (uint32_t path));
EPOC_DISPATCH_FUNCTION(void, vgAppendPathData, 0x143C, (uint32_t path, int32_t count, const uint8_t *segments, const void *data));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateFont, 0x1445, (int32_t hint));
EPOC_DISPATCH_FUNCTION(void, vgDestroyFont, 0x1446, (uint32_t font));
EPOC_DISPATCH_FUNCTION(void, vgSetGlyphToPath, 0x1447,
    (uint32_t font, uint32_t index, uint32_t path, uint32_t hinted, const float *origin, const float *escapement));
EPOC_DISPATCH_FUNCTION(void, vgSetGlyphToImage, 0x1448,
    (uint32_t font, uint32_t index, uint32_t image, const float *origin, const float *escapement));
EPOC_DISPATCH_FUNCTION(void, vgDrawGlyph, 0x144A, (uint32_t font, uint32_t index, uint32_t modes, uint32_t hinting));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(void, vgDrawPath, 0x1458, (uint32_t path, uint32_t modes));
EPOC_DISPATCH_FUNCTION(void, vgFinish, 0x145B, (void));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_STROKE_PATH 1
#define VG_FILL_PATH 2
#define VG_PATH_DATATYPE_F 3
#define VG_MOVE_TO_ABS 2
#define VG_LINE_TO_ABS 4
#define VG_CUBIC_TO_ABS 12
#define VG_CLOSE_PATH 0
#define VG_sRGBA_8888 1
#define VG_A_8 11
#define VG_TILE_PAD 0x1D01
#define VG_PAINT_TYPE 0x1A00
#define VG_PAINT_TYPE_PATTERN 0x1B03
#define VG_MASKING 0x1130
#define VG_PATH_CAPABILITY_ALL 0xFFF

/* Images of 128 x 128: 64 KiB of pixels each. */
#define SIDE 128

static ws_session ws;
static draw_egl vg;
static fbs_session fbs;
static fbs_bitmap_object pixmap;

/* The surface read back into a bitmap: everything drawn so far is done. Twice: the second
 * flush lets go of what the first one's list still needed. */
static inline void drain(void) {
    eglCopyBuffers(vg.display, vg.surface, &pixmap);
    eglCopyBuffers(vg.display, vg.surface, &pixmap);
}

static inline uint32_t error(void) {
    return (uint32_t)vgGetError();
}

/* A closed curved shape over most of the surface. */
static inline uint32_t shape(void) {
    static const uint8_t segments[] = {VG_MOVE_TO_ABS, VG_LINE_TO_ABS, VG_CUBIC_TO_ABS, VG_LINE_TO_ABS, VG_CLOSE_PATH};
    static const float points[] = {4, 4, 60, 8, 70, 30, 40, 60, 20, 62, 6, 40};
    const uint32_t path = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, VG_PATH_CAPABILITY_ALL);
    vgAppendPathData(path, 5, segments, points);
    return path;
}

/* The default paints current again; handle 0 does it and answers VG_BAD_HANDLE_ERROR, which
 * is taken. Answers `error`. */
static inline uint32_t default_paints(uint32_t error) {
    vgSetPaint(0, VG_FILL_PATH | VG_STROKE_PATH);
    vgGetError();
    return error;
}

/* A window of its own on the screen, so that the run composes a picture, the bitmap the drain
 * reads into, and the context current on a 64 x 64 pbuffer; false, with a line printed, when
 * one of them could not be made. */
static int vg_cycles_set_up(void) {
    if (draw_show_window(&ws) != 0) {
        return 0;
    }
    fbs_bitmap made;
    if (fbs_connect(&fbs) != 0 || fbs_create_bitmap(&fbs, 8, 8, 12, &made) != 0) {
        epoc_print("no bitmap");
        return 0;
    }
    pixmap = fbs_object_of(&fbs, &made);
    if (!draw_egl_choose(&vg, EGL_PBUFFER_BIT, EGL_OPENVG_BIT, 0) || !draw_egl_pbuffer_surface(&vg, 64, 64) ||
        !draw_egl_current(&vg, EGL_OPENVG_BIT, 0)) {
        epoc_print("no OpenVG pbuffer");
        return 0;
    }
    /* The context's pools of client vertices are walked once by a long run of draws, so that
     * what they hold has settled too. */
    const uint32_t path = shape();
    for (int32_t i = 0; i < 2000; i++) {
        vgDrawPath(path, VG_FILL_PATH | VG_STROKE_PATH);
    }
    vgDestroyPath(path);
    drain();
    return 1;
}

#endif
