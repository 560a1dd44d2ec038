#pragma once

// The OpenVG image: a rectangle of pixels in a driver texture. A root image owns its texture
// record; a child image (vgChildImage) is a sub-rectangle of its parent sharing the parent's
// record, so writes through either show through both. Children stay valid when their parent
// goes; the record's driver objects go back to the context when the last image sharing it is
// freed.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_object.h"

namespace ulmaro::gnuVG {

class Image : public Object {
public:
    struct FailedToCreateImageException : std::runtime_error {
        FailedToCreateImageException()
            : std::runtime_error("gnuVG image not created.") {}
    };

    // A root image: an illegal size records VG_ILLEGAL_ARGUMENT_ERROR and throws; a refused
    // format or a texture not made throws without an error.
    Image(Context *context, GraphicState &env, VGuint format, std::int32_t width, std::int32_t height,
        VGbitfield quality);
    // A child of the parent at (x, y) in the parent's own coordinates; throws (after recording
    // VG_ILLEGAL_ARGUMENT_ERROR) for a rectangle that leaves the parent.
    Image(Context *context, Image *parent, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    ~Image() override;

    void vgSetParameterf(std::int32_t, float) override {}
    void vgSetParameteri(std::int32_t, std::int32_t) override {}
    void vgSetParameterfv(std::int32_t, std::int32_t, const float *) override {}
    void vgSetParameteriv(std::int32_t, std::int32_t, const std::int32_t *) override {}
    float vgGetParameterf(std::int32_t param) override;
    std::int32_t vgGetParameteri(std::int32_t param) override;
    std::int32_t vgGetParameterVectorSize(std::int32_t) override { return 1; }
    void vgGetParameterfv(std::int32_t param, std::int32_t count, float *values) override;
    void vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) override;
    void free_resources(GraphicState &env) override;
    void do_state(kernel::state_archive &archive) override;
    std::uint64_t *get_framebuffer() override { return &storage->color_texture; }

    // The live child with that rectangle, or a new one; 0 (VG_ILLEGAL_ARGUMENT_ERROR) for a
    // rectangle outside this image.
    std::uint32_t vgChildImage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    Image *vgGetParent() const { return parent; }
    void vgClearImage(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void vgImageSubData(GraphicState &env, const PixelData &data, std::int32_t stride, VGuint format, std::int32_t x,
        std::int32_t y, std::int32_t width, std::int32_t height);
    void vgGetImageSubData(GraphicState &env, const PixelData &data, std::int32_t stride, VGuint format,
        std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void vgCopyImage(GraphicState &env, std::int32_t dx, std::int32_t dy, const std::shared_ptr<Image> &source,
        std::int32_t sx, std::int32_t sy, std::int32_t width, std::int32_t height, bool dither);
    void vgSetPixels(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
        std::int32_t width, std::int32_t height);
    void vgGetPixels(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
        std::int32_t width, std::int32_t height);
    void vgDrawImage(GraphicState &env, bool as_glyph);
    // Blurs the source's whole record into this image's. A deviation below 0, above
    // VG_MAX_GAUSSIAN_STD_DEVIATION or not a number records VG_ILLEGAL_ARGUMENT_ERROR.
    void vgGaussianBlur(GraphicState &env, Image &source, float deviation_x, float deviation_y);

    std::int32_t width() const { return region.width >= 0 ? region.width : storage->width; }
    std::int32_t height() const { return region.width >= 0 ? region.height : storage->height; }
    // The region for the transfers: null for a root image, which covers its whole record.
    const SubRect *sub() const { return region.width >= 0 ? &region : nullptr; }

    Image *parent = nullptr;
    std::shared_ptr<FrameBuffer> storage;
    SubRect region;
    std::int32_t offset_in_parent[2] = {-1, -1};
    // The allowed quality the record was made with, which chose its filter.
    VGbitfield quality = 0;
    // The children by their rectangle (x and y in this image, width, height), oldest first among
    // equal rectangles, so that vgChildImage finds the live one without a scan.
    using ChildKey = std::array<std::int32_t, 4>;
    std::multimap<ChildKey, Image *> children;
    // This child's entry in its parent's children.
    std::multimap<ChildKey, Image *>::iterator in_parent;
};

}  // namespace ulmaro::gnuVG
