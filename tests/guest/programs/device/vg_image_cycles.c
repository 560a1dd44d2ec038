/* OpenVG images made, used and destroyed a thousand times over, on a pbuffer: cleared, drawn
 * with a finish each round, written, a child image whose parent goes first, the pattern of a
 * paint that outlives it, and blurred. Each cycle ends with the host's memory where it began
 * (cycles.h), and no round meets an error. */
#include "vg_cycles.h"

static uint32_t image_cleared(void) {
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    vgClearImage(image, 0, 0, SIDE, SIDE);
    vgDestroyImage(image);
    return error();
}

static uint32_t image_drawn_and_finished(void) {
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    vgClearImage(image, 0, 0, SIDE / 2, SIDE / 2);
    vgDrawImage(image);
    vgFinish();
    vgDestroyImage(image);
    return error();
}

static uint32_t image_written(void) {
    static uint32_t row[64];
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    vgImageSubData(image, row, 0, VG_sRGBA_8888, 0, 0, 64, SIDE);
    vgDestroyImage(image);
    return error();
}

static uint32_t child_after_parent(void) {
    const uint32_t parent = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    const uint32_t child = vgChildImage(parent, 16, 16, SIDE / 2, SIDE / 2);
    vgDestroyImage(parent);
    vgClearImage(child, 0, 0, SIDE / 2, SIDE / 2);
    vgDrawImage(child);
    vgDestroyImage(child);
    return error();
}

static uint32_t pattern_image_first(void) {
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, 64, 64, 0);
    vgClearImage(image, 0, 0, 64, 64);
    const uint32_t paint = vgCreatePaint();
    vgSetParameteri(paint, VG_PAINT_TYPE, VG_PAINT_TYPE_PATTERN);
    vgPaintPattern(paint, image);
    vgDestroyImage(image);
    vgSetPaint(paint, VG_FILL_PATH);
    const uint32_t path = shape();
    vgDrawPath(path, VG_FILL_PATH);
    const uint32_t e = default_paints(error());
    vgDestroyPaint(paint);
    vgDestroyPath(path);
    return e ? e : error();
}

static uint32_t blur(void) {
    const uint32_t source = vgCreateImage(VG_sRGBA_8888, 64, 64, 0);
    const uint32_t target = vgCreateImage(VG_sRGBA_8888, 64, 64, 0);
    vgClearImage(source, 0, 0, 32, 32);
    vgGaussianBlur(target, source, 2.0f, 3.0f, VG_TILE_PAD);
    vgDestroyImage(source);
    vgDrawImage(target);
    vgDestroyImage(target);
    return error();
}

int main(void) {
    if (!vg_cycles_set_up()) {
        return 1;
    }
    static const cycle cycles[] = {
        {"image cleared", image_cleared},
        {"image drawn and finished", image_drawn_and_finished},
        {"image written", image_written},
        {"child image after its parent", child_after_parent},
        {"pattern paint after its image", pattern_image_first},
        {"blur", blur},
    };
    run_cycles(cycles, sizeof cycles / sizeof cycles[0], drain, drain);
    return 0;
}
