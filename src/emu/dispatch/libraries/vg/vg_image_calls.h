#pragma once

// The host functions of the OpenVG image, mask and font calls and of the VGU warps. Pixel data,
// glyph arrays and warp matrices are guest addresses: each transfer resolves the whole extent it
// touches (rows a stride apart, either sign) through the calling process's memory before moving
// a byte, so a rectangle or stride reaching past the guest's buffer is the call's
// illegal-argument error and never a host access outside it.

#include <cstdint>

#include "dispatch/stub_records.h"
#include "kernel/ptr.h"

namespace ulmaro {
class system;
}

namespace ulmaro::dispatch {

class row_list;

void vgGaussianBlur(system *sys, unsigned dst, unsigned src, float deviation_x, float deviation_y,
    VGTilingMode tiling);
unsigned vgCreateImage(system *sys, VGImageFormat format, int width, int height, unsigned quality);
void vgDestroyImage(system *sys, unsigned image);
void vgClearImage(system *sys, unsigned image, int x, int y, int width, int height);
void vgImageSubData(system *sys, unsigned image, ptr<const void> data, int stride, VGImageFormat format, int x, int y,
    int width, int height);
void vgGetImageSubData(system *sys, unsigned image, ptr<void> data, int stride, VGImageFormat format, int x, int y,
    int width, int height);
unsigned vgChildImage(system *sys, unsigned parent, int x, int y, int width, int height);
unsigned vgGetParent(system *sys, unsigned image);
void vgDrawImage(system *sys, unsigned image);
void vgCopyImage(system *sys, unsigned dst, int dx, int dy, unsigned src, int sx, int sy, int width, int height,
    bool dither);
void vgSetPixels(system *sys, int dx, int dy, unsigned src, int sx, int sy, int width, int height);
void vgGetPixels(system *sys, unsigned dst, int dx, int dy, int sx, int sy, int width, int height);
void vgWritePixels(system *sys, ptr<const void> data, int stride, VGImageFormat format, int dx, int dy, int width,
    int height);
void vgReadPixels(system *sys, ptr<void> data, int stride, VGImageFormat format, int sx, int sy, int width,
    int height);
void vgCopyPixels(system *sys, int dx, int dy, int sx, int sy, int width, int height);

unsigned vgCreateMaskLayer(system *sys, int width, int height);
void vgDestroyMaskLayer(system *sys, unsigned layer);
void vgFillMaskLayer(system *sys, unsigned layer, int x, int y, int width, int height, float value);
void vgCopyMask(system *sys, unsigned layer, int dx, int dy, int sx, int sy, int width, int height);
void vg_mask_emu(system *sys, unsigned mask, VGMaskOperation operation, int x, int y, int width, int height);
void vgRenderToMask(system *sys, unsigned path, unsigned modes, VGMaskOperation operation);

unsigned vgCreateFont(system *sys, int capacity_hint);
void vgDestroyFont(system *sys, unsigned font);
void vgSetGlyphToPath(system *sys, unsigned font, unsigned index, unsigned path, bool hinted,
    ptr<const float> origin, ptr<const float> escapement);
void vgSetGlyphToImage(system *sys, unsigned font, unsigned index, unsigned image, ptr<const float> origin,
    ptr<const float> escapement);
void vgClearGlyph(system *sys, unsigned font, unsigned index);
void vgDrawGlyph(system *sys, unsigned font, unsigned index, unsigned modes, bool hinting);
void vgDrawGlyphs(system *sys, unsigned font, int count, ptr<const unsigned> indices, ptr<const float> adjustments_x,
    ptr<const float> adjustments_y, unsigned modes, bool hinting);

unsigned vguComputeWarpQuadToSquare(system *sys, float sx0, float sy0, float sx1, float sy1, float sx2, float sy2,
    float sx3, float sy3, ptr<float> matrix);
unsigned vguComputeWarpSquareToQuad(system *sys, float dx0, float dy0, float dx1, float dy1, float dx2, float dy2,
    float dx3, float dy3, ptr<float> matrix);
unsigned vguComputeWarpQuadToQuad(system *sys, float dx0, float dy0, float dx1, float dy1, float dx2, float dy2,
    float dx3, float dy3, float sx0, float sy0, float sx1, float sy1, float sx2, float sy2, float sx3, float sy3,
    ptr<float> matrix);

// Binds the image, mask, font and warp calls to their dispatch numbers.
void register_vg_image_rows(row_list &rows);

}  // namespace ulmaro::dispatch
