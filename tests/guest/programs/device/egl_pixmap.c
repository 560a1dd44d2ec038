/* EGL over bitmaps of the font and bitmap server. The program makes an 8 x 6
 * bitmap of 32-bit pixels with alpha (mode 12) whose pixel (x, y) is the word
 * 0xFF80yyxx with yy = 0x20 y and xx = 0x10 x, makes a pixmap surface over it
 * and an OpenVG context, clears the bottom-left 4 x 3 pixels of the surface
 * to red and finishes: the bitmap then holds red in rows 3-5, columns 0-3,
 * and its own pixels elsewhere, which went up into the surface and came back.
 * A pixel the program writes after eglWaitNative survives the next finish.
 * eglCopyBuffers then copies the surface into a 4 x 8 bitmap of 16-bit pixels
 * (mode 7): 4 x 6 pixels, the rows in the guest's order, the two last rows
 * left as they were. It prints the refusals of bad configurations, a second
 * surface over the same bitmap and a copy into a 1-bit bitmap too. A window
 * of its own is on the screen meanwhile, so that the run composes a picture. */
#include "fbs_client.h"
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(void, vgSetfv, 0x1403, (uint32_t param, int32_t count, const float *values));
EPOC_DISPATCH_FUNCTION(void, vgClear, 0x141B, (int32_t x, int32_t y, int32_t width, int32_t height));
EPOC_DISPATCH_FUNCTION(void, vgFinish, 0x145B, (void));

#define VG_CLEAR_COLOR 0x1121
#define OPENVG_32_BIT 0x16
#define OPENGL_ES_16_BIT 0x22

static fbs_session fbs;
static ws_session ws;

static void print_error(const char *what) {
    epoc_print_hex(what, (uint32_t)eglGetError());
}

static uint32_t pixel32(fbs_bitmap_record *record, int32_t x, int32_t y) {
    const uint8_t *row = fbs_pixels_of(&fbs, record) + y * record->byte_width;
    return *(const uint32_t *)(row + 4 * x);
}

static uint32_t pixel16(fbs_bitmap_record *record, int32_t x, int32_t y) {
    const uint8_t *row = fbs_pixels_of(&fbs, record) + y * record->byte_width;
    return *(const uint16_t *)(row + 2 * x);
}

static void print_pixel32(fbs_bitmap_record *record, const char *label, int32_t x, int32_t y) {
    epoc_print_hex(label, pixel32(record, x, y));
}

int main(void) {
    if (draw_show_window(&ws) != 0) {
        return 1;
    }
    epoc_print_int("connect", fbs_connect(&fbs));
    fbs_bitmap made;
    epoc_print_int("bitmap", fbs_create_bitmap(&fbs, 8, 6, 12, &made));
    fbs_bitmap_record *record = fbs_record_of(&fbs, &made);
    for (int32_t y = 0; y < 6; y++) {
        uint32_t *row = (uint32_t *)(fbs_pixels_of(&fbs, record) + y * record->byte_width);
        for (int32_t x = 0; x < 8; x++) {
            row[x] = 0xFF800000u | (uint32_t)(0x20 * y) << 8 | (uint32_t)(0x10 * x);
        }
    }
    const fbs_bitmap_object pixmap = fbs_object_of(&fbs, &made);

    const uint32_t display = eglGetDisplay(0);
    eglInitialize(display, 0, 0);
    epoc_print_int("16-bit config", (int32_t)eglCreatePixmapSurface(display, OPENGL_ES_16_BIT, &pixmap, 0));
    print_error("error");
    epoc_print_int("unknown config", (int32_t)eglCreatePixmapSurface(display, 0x30, &pixmap, 0));
    print_error("error");
    const uint32_t surface = eglCreatePixmapSurface(display, OPENVG_32_BIT, &pixmap, 0);
    epoc_print_int("surface", (int32_t)surface);
    int32_t width = 0;
    int32_t height = 0;
    eglQuerySurface(display, surface, EGL_WIDTH, &width);
    eglQuerySurface(display, surface, EGL_HEIGHT, &height);
    epoc_print_int("width", width);
    epoc_print_int("height", height);
    epoc_print_int("second surface", (int32_t)eglCreatePixmapSurface(display, OPENVG_32_BIT, &pixmap, 0));
    print_error("error");

    const uint32_t context = eglCreateContext(display, OPENVG_32_BIT, 0, 0);
    epoc_print_int("make current", (int32_t)eglMakeCurrent(display, surface, surface, context));
    epoc_print_int("swap", (int32_t)eglSwapBuffers(display, surface));
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    vgSetfv(VG_CLEAR_COLOR, 4, red);
    /* OpenVG counts rows from the bottom. */
    vgClear(0, 0, 4, 3);
    vgFinish();
    print_pixel32(record, "pixel 0 0", 0, 0);
    print_pixel32(record, "pixel 7 0", 7, 0);
    print_pixel32(record, "pixel 3 2", 3, 2);
    print_pixel32(record, "pixel 4 3", 4, 3);
    print_pixel32(record, "pixel 0 3", 0, 3);
    print_pixel32(record, "pixel 3 5", 3, 5);
    print_pixel32(record, "pixel 7 5", 7, 5);

    /* A pixel written by the guest reaches the surface with eglWaitNative. */
    *(uint32_t *)(fbs_pixels_of(&fbs, record) + 4 * 7) = 0xFF00FF00u;
    epoc_print_int("wait native", eglWaitNative(EGL_CORE_NATIVE_ENGINE));
    epoc_print_int("wait native, other engine", eglWaitNative(0));
    print_error("error");
    epoc_print_int("wait GL", eglWaitGL());
    print_pixel32(record, "pixel 7 0", 7, 0);

    fbs_bitmap narrow;
    epoc_print_int("16-bit bitmap", fbs_create_bitmap(&fbs, 4, 8, 7, &narrow));
    fbs_bitmap_record *narrow_record = fbs_record_of(&fbs, &narrow);
    for (int32_t y = 0; y < 8; y++) {
        uint16_t *row = (uint16_t *)(fbs_pixels_of(&fbs, narrow_record) + y * narrow_record->byte_width);
        for (int32_t x = 0; x < 4; x++) {
            row[x] = 0x1234;
        }
    }
    const fbs_bitmap_object narrow_pixmap = fbs_object_of(&fbs, &narrow);
    epoc_print_int("copy", (int32_t)eglCopyBuffers(display, surface, &narrow_pixmap));
    epoc_print_hex("copied 0 0", pixel16(narrow_record, 0, 0));
    epoc_print_hex("copied 3 0", pixel16(narrow_record, 3, 0));
    epoc_print_hex("copied 0 5", pixel16(narrow_record, 0, 5));
    epoc_print_hex("copied 3 4", pixel16(narrow_record, 3, 4));
    epoc_print_hex("copied 0 6", pixel16(narrow_record, 0, 6));
    epoc_print_hex("copied 3 7", pixel16(narrow_record, 3, 7));

    fbs_bitmap mono;
    epoc_print_int("1-bit bitmap", fbs_create_bitmap(&fbs, 32, 2, 1, &mono));
    fbs_bitmap_record *mono_record = fbs_record_of(&fbs, &mono);
    *(uint32_t *)fbs_pixels_of(&fbs, mono_record) = 0x5A5A5A5Au;
    const fbs_bitmap_object mono_pixmap = fbs_object_of(&fbs, &mono);
    epoc_print_int("copy into 1-bit", (int32_t)eglCopyBuffers(display, surface, &mono_pixmap));
    print_error("error");
    epoc_print_hex("1-bit word", *(const uint32_t *)fbs_pixels_of(&fbs, mono_record));

    epoc_print_int("release", (int32_t)eglMakeCurrent(display, 0, 0, 0));
    epoc_print_int("destroy", (int32_t)eglDestroySurface(display, surface));
    const uint32_t again = eglCreatePixmapSurface(display, OPENVG_32_BIT, &pixmap, 0);
    epoc_print_int("surface again", again != 0);

    draw_wait_for_composition();
    return 0;
}
