/* OpenVG paths and paints through EGL: the program makes a 64 x 64 pbuffer with
 * an OpenVG context, clears it to white and draws four paths, each in another
 * coordinate datatype:
 *   - a rectangle (S_16, scale 0.5) filled with a linear gradient, red to blue;
 *   - an ellipse from vguEllipse (F) filled with a radial gradient, yellow to
 *     green;
 *   - a triangle (S_8) filled magenta and stroked 3 wide in black;
 *   - a zigzag (S_32, scale 0.25, bias 2) stroked 4 wide with the linear
 *     gradient paint, round caps and joins.
 * It copies the pbuffer with eglCopyBuffers into a 64 x 64 bitmap of the font
 * and bitmap server and prints every fourth pixel, which vg_paths_check.py
 * compares with cairo drawing the same scene. A window of its own is on the
 * screen meanwhile, so that the run composes a picture. */
#include "fbs_client.h"
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgSetf, 0x1401, (uint32_t param, float value));
EPOC_DISPATCH_FUNCTION(void, vgSeti, 0x1402, (uint32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgSetParameteri, 0x140B, (uint32_t object, int32_t param, int32_t value));
EPOC_DISPATCH_FUNCTION(void, vgSetParameterfv, 0x140C, (uint32_t object, int32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgSetPaint, 0x142B, (uint32_t paint, uint32_t modes));
EPOC_DISPATCH_FUNCTION(void, vgSetColor, 0x142D, (uint32_t paint, uint32_t rgba));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePath, 0x1436,
    (int32_t format, int32_t datatype, float scale, float bias, int32_t segments, int32_t coordinates, uint32_t caps));
EPOC_DISPATCH_FUNCTION(void, vgAppendPathData, 0x143C, (uint32_t path, int32_t count, const uint8_t *segments, const void *data));
EPOC_DISPATCH_FUNCTION(uint32_t, vguEllipse, 0x1451, (uint32_t path, float cx, float cy, float width, float height));
EPOC_DISPATCH_FUNCTION(uint32_t, vgCreatePaint, 0x1456, (void));
EPOC_DISPATCH_FUNCTION(void, vgDrawPath, 0x1458, (uint32_t path, uint32_t modes));
EPOC_DISPATCH_FUNCTION(int32_t, vgGetError, 0x145C, (void));

#define VG_STROKE_LINE_WIDTH 0x1110
#define VG_STROKE_CAP_STYLE 0x1111
#define VG_STROKE_JOIN_STYLE 0x1112
#define VG_CLEAR_COLOR 0x1121
#define VG_CAP_ROUND 0x1701
#define VG_JOIN_ROUND 0x1801
#define VG_STROKE_PATH 1
#define VG_FILL_PATH 2
#define VG_PAINT_TYPE 0x1A00
#define VG_PAINT_COLOR_RAMP_STOPS 0x1A03
#define VG_PAINT_LINEAR_GRADIENT 0x1A04
#define VG_PAINT_RADIAL_GRADIENT 0x1A05
#define VG_PAINT_TYPE_LINEAR_GRADIENT 0x1B01
#define VG_PAINT_TYPE_RADIAL_GRADIENT 0x1B02
#define VG_PATH_DATATYPE_S_8 0
#define VG_PATH_DATATYPE_S_16 1
#define VG_PATH_DATATYPE_S_32 2
#define VG_PATH_DATATYPE_F 3
#define VG_CLOSE_PATH 0
#define VG_MOVE_TO 2
#define VG_LINE_TO 4
#define VG_HLINE_TO 6
#define VG_VLINE_TO 8
#define SIDE 64

static fbs_session fbs;
static ws_session ws;

static uint32_t pixel32(fbs_bitmap_record *record, int32_t x, int32_t y) {
    const uint8_t *row = fbs_pixels_of(&fbs, record) + y * record->byte_width;
    return *(const uint32_t *)(row + 4 * x);
}

static uint32_t gradient_paint(uint32_t type, uint32_t param, int32_t count, const float *geometry,
    const float *stops) {
    const uint32_t paint = vgCreatePaint();
    vgSetParameteri(paint, VG_PAINT_TYPE, (int32_t)type);
    vgSetParameterfv(paint, (int32_t)param, count, geometry);
    vgSetParameterfv(paint, VG_PAINT_COLOR_RAMP_STOPS, 10, stops);
    return paint;
}

int main(void) {
    draw_show_window(&ws);
    epoc_print_int("connect", fbs_connect(&fbs));

    draw_egl egl;
    draw_egl_pbuffer(&egl, EGL_OPENVG_BIT, SIDE, SIDE, draw_print_steps);
    epoc_print_hex("egl error", (uint32_t)eglGetError());

    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, white);
    vgClear(0, 0, SIDE, SIDE);

    /* The rectangle (4, 4) - (60, 28) at twice its size, scale 0.5. */
    const float linear[4] = {4.0f, 0.0f, 60.0f, 0.0f};
    const float red_to_blue[10] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
    const uint32_t linear_paint =
        gradient_paint(VG_PAINT_TYPE_LINEAR_GRADIENT, VG_PAINT_LINEAR_GRADIENT, 4, linear, red_to_blue);
    const uint32_t rect = vgCreatePath(0, VG_PATH_DATATYPE_S_16, 0.5f, 0.0f, 0, 0, 0xFFF);
    static const uint8_t rect_segments[5] = {VG_MOVE_TO, VG_HLINE_TO, VG_VLINE_TO, VG_HLINE_TO, VG_CLOSE_PATH};
    static const int16_t rect_coordinates[5] = {8, 8, 120, 56, 8};
    vgAppendPathData(rect, 5, rect_segments, rect_coordinates);
    vgSetPaint(linear_paint, VG_FILL_PATH);
    vgDrawPath(rect, VG_FILL_PATH);
    epoc_print_hex("rectangle error", (uint32_t)vgGetError());

    /* The ellipse centred at (20, 46), 28 x 24. */
    const float radial[5] = {20.0f, 46.0f, 20.0f, 46.0f, 14.0f};
    const float yellow_to_green[10] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f};
    const uint32_t radial_paint =
        gradient_paint(VG_PAINT_TYPE_RADIAL_GRADIENT, VG_PAINT_RADIAL_GRADIENT, 5, radial, yellow_to_green);
    const uint32_t ellipse = vgCreatePath(0, VG_PATH_DATATYPE_F, 1.0f, 0.0f, 0, 0, 0xFFF);
    epoc_print_hex("ellipse", vguEllipse(ellipse, 20.0f, 46.0f, 28.0f, 24.0f));
    vgSetPaint(radial_paint, VG_FILL_PATH);
    vgDrawPath(ellipse, VG_FILL_PATH);
    epoc_print_hex("ellipse error", (uint32_t)vgGetError());

    /* The triangle, filled and stroked with colour paints. */
    const uint32_t fill = vgCreatePaint();
    vgSetColor(fill, 0xCC22AAFFu);
    const uint32_t outline = vgCreatePaint();
    vgSetColor(outline, 0x000000FFu);
    const uint32_t triangle = vgCreatePath(0, VG_PATH_DATATYPE_S_8, 1.0f, 0.0f, 0, 0, 0xFFF);
    static const uint8_t triangle_segments[4] = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO, VG_CLOSE_PATH};
    static const int8_t triangle_coordinates[6] = {38, 36, 60, 36, 49, 58};
    vgAppendPathData(triangle, 4, triangle_segments, triangle_coordinates);
    vgSetPaint(fill, VG_FILL_PATH);
    vgSetPaint(outline, VG_STROKE_PATH);
    vgSetf(VG_STROKE_LINE_WIDTH, 3.0f);
    vgDrawPath(triangle, VG_FILL_PATH | VG_STROKE_PATH);
    epoc_print_hex("triangle error", (uint32_t)vgGetError());

    /* The zigzag (8, 33) (20, 39) (30, 33) stored as 4 (c - 2), stroked with the gradient. */
    const uint32_t zigzag = vgCreatePath(0, VG_PATH_DATATYPE_S_32, 0.25f, 2.0f, 0, 0, 0xFFF);
    static const uint8_t zigzag_segments[3] = {VG_MOVE_TO, VG_LINE_TO, VG_LINE_TO};
    static const int32_t zigzag_coordinates[6] = {24, 124, 72, 148, 112, 124};
    vgAppendPathData(zigzag, 3, zigzag_segments, zigzag_coordinates);
    vgSetPaint(linear_paint, VG_STROKE_PATH);
    vgSetf(VG_STROKE_LINE_WIDTH, 4.0f);
    vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_ROUND);
    vgSeti(VG_STROKE_JOIN_STYLE, VG_JOIN_ROUND);
    vgDrawPath(zigzag, VG_STROKE_PATH);
    epoc_print_hex("zigzag error", (uint32_t)vgGetError());

    fbs_bitmap made;
    epoc_print_int("bitmap", fbs_create_bitmap(&fbs, SIDE, SIDE, 12, &made));
    fbs_bitmap_record *record = fbs_record_of(&fbs, &made);
    const fbs_bitmap_object pixmap = fbs_object_of(&fbs, &made);
    epoc_print_int("copy", (int32_t)eglCopyBuffers(egl.display, egl.surface, &pixmap));
    epoc_print_hex("egl error", (uint32_t)eglGetError());
    /* Bitmap rows count from the top: row r is OpenVG's y = 63 - r. */
    for (int32_t row = 1; row < SIDE; row += 4) {
        for (int32_t x = 1; x < SIDE; x += 4) {
            epoc_print_int("x", x);
            epoc_print_int("row", row);
            epoc_print_hex("pixel", pixel32(record, x, row));
        }
    }

    epoc_print_int("release", (int32_t)eglMakeCurrent(egl.display, 0, 0, 0));
    draw_wait_for_composition();
    return 0;
}
