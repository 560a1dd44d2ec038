/* OpenVG objects other than images made, used and destroyed a thousand times over, on a
 * pbuffer: paths filled and stroked, paints destroyed while current, mask layers, fonts with
 * glyphs of paths and images that go first, and whole contexts with objects of every kind in
 * them, destroyed while current. Each cycle ends with the host's memory where it began
 * (cycles.h), and no round meets an error. */
#include "vg_cycles.h"

static uint32_t image_cleared(void) {
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    vgClearImage(image, 0, 0, SIDE, SIDE);
    vgDestroyImage(image);
    return error();
}

static uint32_t path_drawn(void) {
    const uint32_t path = shape();
    vgDrawPath(path, VG_FILL_PATH | VG_STROKE_PATH);
    vgDestroyPath(path);
    return error();
}

static uint32_t paint_destroyed_while_current(void) {
    const uint32_t paint = vgCreatePaint();
    vgSetColor(paint, 0x20C040FFu);
    vgSetPaint(paint, VG_FILL_PATH | VG_STROKE_PATH);
    vgDestroyPaint(paint);
    const uint32_t path = shape();
    vgDrawPath(path, VG_FILL_PATH);
    vgDestroyPath(path);
    return default_paints(error());
}

static uint32_t mask_layer(void) {
    const uint32_t layer = vgCreateMaskLayer(64, 64);
    vgFillMaskLayer(layer, 0, 0, 32, 32, 0.5f);
    vgDestroyMaskLayer(layer);
    return error();
}

static uint32_t font_of_paths_and_images(void) {
    static const float origin[2] = {0, 0};
    static const float escapement[2] = {8, 0};
    const uint32_t font = vgCreateFont(4);
    const uint32_t path = shape();
    const uint32_t image = vgCreateImage(VG_A_8, 32, 32, 0);
    vgClearImage(image, 0, 0, 32, 32);
    vgSetGlyphToPath(font, 1, path, 0, origin, escapement);
    vgSetGlyphToImage(font, 2, image, origin, escapement);
    vgDestroyPath(path);
    vgDestroyImage(image);
    vgDrawGlyph(font, 1, VG_FILL_PATH, 0);
    vgDrawGlyph(font, 2, VG_FILL_PATH, 0);
    vgDestroyFont(font);
    return error();
}

/* A second context with objects of every kind, drawn into the pbuffer and destroyed while
 * current; the program's own context is then current again. */
static uint32_t context_destroyed_while_current(void) {
    const uint32_t context = eglCreateContext(vg.display, vg.config, 0, 0);
    eglMakeCurrent(vg.display, vg.surface, vg.surface, context);
    uint32_t e = image_cleared();
    e = e ? e : path_drawn();
    const uint32_t image = vgCreateImage(VG_sRGBA_8888, SIDE, SIDE, 0);
    vgDrawImage(image);
    const uint32_t layer = vgCreateMaskLayer(64, 64);
    vgFillMaskLayer(layer, 0, 0, 32, 32, 0.5f);
    vgSeti(VG_MASKING, 1);
    vgClear(0, 0, 32, 32);
    const uint32_t paint = vgCreatePaint();
    vgSetPaint(paint, VG_FILL_PATH);
    e = e ? e : error();
    eglDestroyContext(vg.display, context);
    eglMakeCurrent(vg.display, vg.surface, vg.surface, vg.context);
    return e ? e : (uint32_t)(eglGetError() - 0x3000);
}

int main(void) {
    if (!vg_cycles_set_up()) {
        return 1;
    }
    static const cycle cycles[] = {
        {"path drawn", path_drawn},
        {"paint destroyed while current", paint_destroyed_while_current},
        {"mask layer", mask_layer},
        {"font of paths and images", font_of_paths_and_images},
        {"context destroyed while current", context_destroyed_while_current},
    };
    run_cycles(cycles, sizeof cycles / sizeof cycles[0], drain, drain);
    return 0;
}
