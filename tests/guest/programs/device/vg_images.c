/* OpenVG images, masks and glyphs through EGL: the program makes a 32 x 32
 * pbuffer with an OpenVG context and
 *   - writes eight pixels into a 4 x 2 VG_sRGBA_8888 image and reads them back
 *     as VG_sRGBA_8888_PRE, VG_sRGB_565 and VG_A_8, and writes VG_sARGB_8888
 *     words into a second image read back as VG_sRGBA_8888;
 *   - makes a child image and asks for its parent and size;
 *   - blurs a 16 x 16 checkerboard of 4-pixel cells with a deviation of 1 and
 *     reads row 8 of the result;
 *   - clears the surface white, draws an 8 x 8 red image at (2, 2), fills the
 *     surface mask below y = 18 only, and draws the glyph run 0, 1, 0 from
 *     (14, 14) with masking on: glyph 0 a 4 x 6 blue square path, glyph 1 a
 *     4 x 4 green image, each advancing 6;
 *   - copies the pbuffer with eglCopyBuffers into a bitmap of the font and
 *     bitmap server and prints every second pixel.
 * vg_images_check.py computes what each line must say. A window of its own is
 * on the screen meanwhile, so that the run composes a picture. */
#include "fbs_client.h"
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgGaussianBlur, 0x1400,
    (uint32_t dst, uint32_t src, float deviation_x, float deviation_y, uint32_t tiling));
EPOC_DISPATCH_FUNCTION(void, vgSeti, 0x1402, (uint32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgGetfv, 0x1408, (uint32_t param, int32_t count, float *values));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetParameteri, 0x1410, (uint32_t object, int32_t param));
EPOC_DISPATCH_FUNCTION(void, vgTranslate, 0x1417, (float tx, float ty));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateImage, 0x141C, (uint32_t format, int32_t width, int32_t height, uint32_t quality));
EPOC_DISPATCH_FUNCTION(void, vgImageSubData, 0x141F,
    (uint32_t image, const void *data, int32_t stride, uint32_t format, int32_t x, int32_t y, int32_t width,
        int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgGetImageSubData, 0x1420,
    (uint32_t image, void *data, int32_t stride, uint32_t format, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgChildImage, 0x1421, (uint32_t parent, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgGetParent, 0x1422, (uint32_t image));
EPOC_DISPATCH_FUNCTION(void, vgDrawImage, 0x1423, (uint32_t image));
EPOC_DISPATCH_FUNCTION(void, vgSetPaint, 0x142B, (uint32_t paint, uint32_t modes));
EPOC_DISPATCH_FUNCTION(void, vgSetColor, 0x142D, (uint32_t paint, uint32_t rgba));
EPOC_DISPATCH_FUNCTION(void, vgMask, 0x1434,
    (uint32_t mask, uint32_t operation, int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePath, 0x1436,
    (int32_t format, int32_t datatype, float scale, float bias, int32_t segments, int32_t coordinates, uint32_t caps));
EPOC_DISPATCH_FUNCTION(void, vgAppendPathData, 0x143C, (uint32_t path, int32_t count, const uint8_t *segments, const void *data));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreateFont, 0x1445, (int32_t hint));
EPOC_DISPATCH_FUNCTION(void, vgSetGlyphToPath, 0x1447,
    (uint32_t font, uint32_t index, uint32_t path, uint32_t hinted, const float *origin, const float *escapement));
EPOC_DISPATCH_FUNCTION(void, vgSetGlyphToImage, 0x1448,
    (uint32_t font, uint32_t index, uint32_t image, const float *origin, const float *escapement));
EPOC_DISPATCH_FUNCTION(void, vgDrawGlyphs, 0x144B,
    (uint32_t font, int32_t count, const uint32_t *indices, const float *adjust_x, const float *adjust_y,
        uint32_t modes, uint32_t hinting));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_MATRIX_MODE 0x1100
#define VG_CLEAR_COLOR 0x1121
#define VG_GLYPH_ORIGIN 0x1122
#define VG_MASKING 0x1130
#define VG_MATRIX_IMAGE_USER_TO_SURFACE 0x1401
#define VG_CLEAR_MASK 0x1500
#define VG_FILL_MASK 0x1501
#define VG_FILL_PATH 2
#define VG_TILE_PAD 0x1D01
#define VG_sRGBA_8888 1
#define VG_sRGBA_8888_PRE 2
#define VG_sRGB_565 3
#define VG_A_8 11
#define VG_sARGB_8888 65
#define VG_IMAGE_QUALITY_BETTER 4
#define VG_IMAGE_WIDTH 0x1E01
#define VG_MOVE_TO 2
#define VG_HLINE_TO 6
#define VG_VLINE_TO 8
#define VG_CLOSE_PATH 0
#define VG_PATH_DATATYPE_F 3
#define SIDE 32

static fbs_session fbs;
static ws_session ws;

static uint32_t solid_image(uint32_t rgba, int32_t side) {
    static uint32_t pixels[64];
    for (int i = 0; i < side * side; i++) {
        pixels[i] = rgba;
    }
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, side, side, VG_IMAGE_QUALITY_BETTER);
    vgImageSubData(image, pixels, 4 * side, VG_sRGBA_8888, 0, 0, side, side);
    return image;
}

int main(void) {
    draw_show_window(&ws);
    epoc_print_int("connect", fbs_connect(&fbs));
    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENVG_BIT, SIDE, SIDE, draw_print_steps);

    /* Eight pixels, R, G, B, A from the low byte up, in three formats. */
    static const uint32_t pixels[8] = {0x800000FFu, 0xFF32C864u, 0x001E140Au, 0xFFFFFFFFu, 0x40FF8000u,
        0xC8332211u, 0x0A5A0FF0u, 0x04030201u};
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, 4, 2, 0);
    vgImageSubData(image, pixels, 16, VG_sRGBA_8888, 0, 0, 4, 2);
    uint32_t words[8];
    vgGetImageSubData(image, words, 16, VG_sRGBA_8888_PRE, 0, 0, 4, 2);
    for (int i = 0; i < 8; i++) {
        epoc_print_hex("premultiplied", words[i]);
    }
    uint16_t halves[8];
    vgGetImageSubData(image, halves, 8, VG_sRGB_565, 0, 0, 4, 2);
    for (int i = 0; i < 8; i++) {
        epoc_print_hex("565", halves[i]);
    }
    uint32_t alphas[2];
    vgGetImageSubData(image, alphas, 4, VG_A_8, 0, 0, 4, 2);
    epoc_print_hex("alpha", alphas[0]);
    epoc_print_hex("alpha", alphas[1]);
    /* The same pixels as ARGB words, A in the high byte. */
    uint32_t argb[8];
    for (int i = 0; i < 8; i++) {
        const uint32_t p = pixels[i];
        argb[i] = (p & 0xFF000000u) | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
    const uint32_t second = vgCreateImage(VG_sARGB_8888, 4, 2, 0);
    vgImageSubData(second, argb, 16, VG_sARGB_8888, 0, 0, 4, 2);
    vgGetImageSubData(second, words, 16, VG_sRGBA_8888, 0, 0, 4, 2);
    for (int i = 0; i < 8; i++) {
        epoc_print_hex("from argb", words[i]);
    }
    const uint32_t child = vgChildImage(image, 1, 0, 3, 2);
    epoc_print_int("parent", vgGetParent(child) == image);
    epoc_print_int("child width", vgGetParameteri(child, VG_IMAGE_WIDTH));
    epoc_print_hex("image error", (uint32_t)vgGetError());

    /* The blur. */
    static uint32_t board[256];
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            board[y * 16 + x] = ((x / 4) + (y / 4)) % 2 == 0 ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    const uint32_t checkers = vgCreateImage(VG_sRGBA_8888, 16, 16, 0);
    vgImageSubData(checkers, board, 64, VG_sRGBA_8888, 0, 0, 16, 16);
    const uint32_t blurred = vgCreateImage(VG_sRGBA_8888, 16, 16, 0);
    vgGaussianBlur(blurred, checkers, 1.0f, 1.0f, VG_TILE_PAD);
    uint32_t row[16];
    vgGetImageSubData(blurred, row, 64, VG_sRGBA_8888, 0, 8, 16, 1);
    for (int i = 0; i < 16; i++) {
        epoc_print_int("blurred", (int32_t)(row[i] & 0xFF));
    }
    epoc_print_hex("blur error", (uint32_t)vgGetError());

    /* The scene. */
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, white);
    vgClear(0, 0, SIDE, SIDE);
    const uint32_t red = solid_image(0xFF0000FFu, 8);
    vgSeti(VG_MATRIX_MODE, VG_MATRIX_IMAGE_USER_TO_SURFACE);
    vgTranslate(2.0f, 2.0f);
    vgDrawImage(red);
    vgMask(0, VG_CLEAR_MASK, 0, 0, SIDE, SIDE);
    vgMask(0, VG_FILL_MASK, 0, 0, SIDE, 18);
    vgSeti(VG_MASKING, 1);
    const uint32_t blue = vgCreatePaint();
    vgSetColor(blue, 0x0000FFFFu);
    vgSetPaint(blue, VG_FILL_PATH);
    const uint32_t square = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    static const uint8_t segments[5] = {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO, VG_HLINE_TO, VG_CLOSE_PATH};
    static const float coordinates[5] = {0.0f, 0.0f, 4.0f, 6.0f, 0.0f};
    vgAppendPathData(square, 5, segments, coordinates);
    const uint32_t font = vgCreateFont(2);
    const float origin[2] = {0.0f, 0.0f};
    const float escapement[2] = {6.0f, 0.0f};
    vgSetGlyphToPath(font, 0, square, 0, origin, escapement);
    vgSetGlyphToImage(font, 1, solid_image(0xFF00FF00u, 4), origin, escapement);
    const float start[2] = {14.0f, 14.0f};
    vgSetfv(VG_GLYPH_ORIGIN, 2, start);
    static const uint32_t run[3] = {0, 1, 0};
    vgDrawGlyphs(font, 3, run, 0, 0, VG_FILL_PATH, 0);
    vgSeti(VG_MASKING, 0);
    float moved[2] = {0, 0};
    vgGetfv(VG_GLYPH_ORIGIN, 2, moved);
    epoc_print_int("origin x", (int32_t)moved[0]);
    epoc_print_hex("scene error", (uint32_t)vgGetError());

    fbs_bitmap made;
    epoc_print_int("bitmap", fbs_create_bitmap(&fbs, SIDE, SIDE, 12, &made));
    fbs_bitmap_record *record = fbs_record_of(&fbs, &made);
    const fbs_bitmap_object pixmap = fbs_object_of(&fbs, &made);
    epoc_print_int("copy", (int32_t)eglCopyBuffers(egl.display, egl.surface, &pixmap));
    epoc_print_hex("egl error", (uint32_t)eglGetError());
    for (int32_t r = 0; r < SIDE; r += 2) {
        const uint8_t *line = fbs_pixels_of(&fbs, record) + r * record->byte_width;
        for (int32_t x = 0; x < SIDE; x += 2) {
            epoc_print_int("x", x);
            epoc_print_int("row", r);
            epoc_print_hex("pixel", *(const uint32_t *)(line + 4 * x));
        }
    }
    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    draw_wait_for_composition();
    return 0;
}
