#pragma once

// OpenVG masking: the mask layer object, whose texture record (sized by the surface scale) keeps
// mask values in its alpha channel, and the fills and copies the mask calls make of it and of the
// drawing surface's mask (the context's mask framebuffer).

#include <cstdint>
#include <stdexcept>

#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_object.h"

namespace ulmaro::gnuVG {

class MaskLayer : public Object {
public:
    struct FailedToCreateMaskLayerException : std::runtime_error {
        FailedToCreateMaskLayerException()
            : std::runtime_error("gnuVG mask layer not created.") {}
    };

    // A layer of the size, every value 1. A size vgCreateImage would refuse records
    // VG_ILLEGAL_ARGUMENT_ERROR and throws; a texture not made throws without an error.
    MaskLayer(Context *context, GraphicState &env, std::int32_t width, std::int32_t height);

    void vgSetParameterf(std::int32_t, float) override { refuse(); }
    void vgSetParameteri(std::int32_t, std::int32_t) override { refuse(); }
    void vgSetParameterfv(std::int32_t, std::int32_t, const float *) override { refuse(); }
    void vgSetParameteriv(std::int32_t, std::int32_t, const std::int32_t *) override { refuse(); }
    float vgGetParameterf(std::int32_t) override {
        refuse();
        return 0.0f;
    }
    std::int32_t vgGetParameteri(std::int32_t) override {
        refuse();
        return 0;
    }
    std::int32_t vgGetParameterVectorSize(std::int32_t) override { return 0; }
    void vgGetParameterfv(std::int32_t, std::int32_t, float *) override { refuse(); }
    void vgGetParameteriv(std::int32_t, std::int32_t, std::int32_t *) override { refuse(); }
    void free_resources(GraphicState &env) override;
    void do_state(kernel::state_archive &archive) override;
    std::uint64_t *get_framebuffer() override { return &storage.color_texture; }

    void vgFillMaskLayer(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
        float value);
    // The drawing surface's mask at (sx, sy) into this layer at (dx, dy).
    void vgCopyMask(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
        std::int32_t width, std::int32_t height);

    FrameBuffer storage;

private:
    void refuse() { context->set_error(VG_ILLEGAL_ARGUMENT_ERROR); }
};

// Fills the rectangle of the record's alpha with the value, with source blending, no colour
// transform and no scissoring, leaving the context's state as it was.
void fill_mask(Context &ctx, GraphicState &env, FrameBuffer &record, std::int32_t x, std::int32_t y,
    std::int32_t width, std::int32_t height, float value);

// vgMask: CLEAR and FILL set the rectangle of the surface mask to 0 or 1. The other operations
// would take a mask layer or an image as their source, which this mask does not support: they
// record VG_BAD_HANDLE_ERROR.
void vgMask(Context &ctx, GraphicState &env, VGuint operation, std::int32_t x, std::int32_t y, std::int32_t width,
    std::int32_t height);

}  // namespace ulmaro::gnuVG
