/*
 * Creates images, shares their pixel records between parents and children, and hands clears,
 * transfers, draws and blurs to the context. Each image pairs a storage record with a region: a
 * child holds its parent's record and a rectangle in it, and a negative region width marks a root.
 * The region is passed along with the record, or added to the coordinates, so that work on a child
 * lands in its own rectangle. Operations that render into an image push the context's target,
 * switch to the record and pop the target afterwards. Two counts matter: the shared pointer keeps
 * the record itself alive, while reference_count tells free_resources when its driver objects can
 * go.
 */
#include "dispatch/libraries/vg/gnuVG_image.h"

#include <algorithm>

#include "common/log.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_object.h"
#include "kernel/kernel_obj.h"

namespace ulmaro::gnuVG {

// Runs from the cheapest check to the dearest: size, the object's own charge, the pixel budget,
// then the texture. Each failure throws, so no half-made image is left; the size and pixel budget
// checks record their error first.
Image::Image(Context *ctx, GraphicState &env, VGuint format, std::int32_t w, std::int32_t h, VGbitfield quality)
    : Object(ctx, sizeof(Image) + FrameBuffer::host_bytes) {
    const std::int32_t max = ctx->vgGeti(VG_MAX_IMAGE_WIDTH);
    const std::int64_t max_pixels = ctx->vgGeti(VG_MAX_IMAGE_PIXELS);
    // The product is taken in 64 bits: 65536 by 65536 is 2^32, which would wrap to 0 in 32 bits
    // and pass the limit.
    if (w <= 0 || h <= 0 || w > max || h > ctx->vgGeti(VG_MAX_IMAGE_HEIGHT) ||
        static_cast<std::int64_t>(w) * h > max_pixels) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        throw FailedToCreateImageException();
    }
    if (!charged()) {
        throw FailedToCreateImageException();
    }
    // The pixels are charged before anything holds them. A new image reads as zero: one zero row
    // repeated by a stride of 0, whose host copy of the whole image the command list holds until
    // the driver has run it, so the budget must have room for both.
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    storage = std::make_shared<FrameBuffer>();
    storage->pixels = common::budget_charge(ctx->memory);
    // Four bytes a pixel are counted whatever the format. A 1024 by 512 image charges 2097152
    // bytes and asks for room for 4194304.
    if (!ctx->make_room(env.controller, env.driver, 2 * bytes) || !storage->pixels.set(bytes)) {
        LOG_WARN(hle_dispatcher, "An image of {}x{} would pass the graphics memory budget", w, h);
        ctx->set_error(VG_OUT_OF_MEMORY_ERROR);
        throw FailedToCreateImageException();
    }
    this->quality = quality;
    if (!ctx->allocate_texture(env, *storage, format, w, h, quality, true)) {
        throw FailedToCreateImageException();
    }
    std::vector<std::uint8_t> zero(static_cast<std::size_t>(w) * 4);
    ctx->write_pixels(env, *storage, nullptr, PixelData{zero.data(), 0}, 0, format, 0, 0, w, h);
}

Image::Image(Context *ctx, Image *parent_image, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
    : Object(ctx, sizeof(Image)) {
    const std::int64_t extent_w = parent_image->width();
    const std::int64_t extent_h = parent_image->height();
    // The sums are 64-bit, so an x near 2^31 cannot wrap round and pass as inside the parent.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || static_cast<std::int64_t>(x) + w > extent_w ||
        static_cast<std::int64_t>(y) + h > extent_h) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        throw FailedToCreateImageException();
    }
    // The region is kept in the record's coordinates at any depth, so nothing has to walk up the
    // parents. A child at (5, 5) of a child at (10, 20) gets the region (15, 25), while
    // offset_in_parent stays (5, 5).
    const bool nested = parent_image->region.width >= 0;
    region = {x + (nested ? parent_image->region.x : 0), y + (nested ? parent_image->region.y : 0), w, h};
    offset_in_parent[0] = x;
    offset_in_parent[1] = y;
    storage = parent_image->storage;
    quality = parent_image->quality;
    // Counted only after the rectangle has passed, so a refused child leaves the shared record's
    // count alone.
    storage->reference_count++;
    parent = parent_image;
    in_parent = parent_image->children.emplace(ChildKey{x, y, w, h}, this);
}

// Both links are cut here: surviving children forget this image, so that their own destructors do
// not erase from a map that is gone. Erasing by iterator removes exactly this child, even when
// others have the same rectangle.
Image::~Image() {
    for (auto &[key, child] : children) {
        child->parent = nullptr;
    }
    if (parent) {
        parent->children.erase(in_parent);
    }
}

float Image::vgGetParameterf(std::int32_t) {
    context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
    return 0.0f;
}

// The format belongs to the shared record, but the size is the image's own: a child answers its
// rectangle, not the record's extent.
std::int32_t Image::vgGetParameteri(std::int32_t param) {
    switch (static_cast<VGuint>(param)) {
    case VG_IMAGE_FORMAT:
        return static_cast<std::int32_t>(storage->format);
    case VG_IMAGE_WIDTH:
        return width();
    case VG_IMAGE_HEIGHT:
        return height();
    default:
        context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return -1;
    }
}

void Image::vgGetParameterfv(std::int32_t, std::int32_t, float *) {
    context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
}

void Image::vgGetParameteriv(std::int32_t param, std::int32_t count, std::int32_t *values) {
    const auto p = static_cast<VGuint>(param);
    // The range test relies on format, width and height having consecutive values in that order. A
    // refusal leaves values untouched.
    if (count != 1 || p < VG_IMAGE_FORMAT || p > VG_IMAGE_HEIGHT) {
        context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    values[0] = vgGetParameteri(param);
}

// Each image sharing the record gives up one count. The last one returns the driver objects and
// empties the record in place, so that other holders of the pointer see no stale handles.
void Image::free_resources(GraphicState &env) {
    if (--storage->reference_count == 0 && context) {
        context->release_framebuffer(env, *storage);
        *storage = FrameBuffer{};
    }
}

void Image::do_state(kernel::state_archive &archive) {
    context->framebuffer_do_state(archive, *storage);
    archive.raw(region);
    archive.raw(offset_in_parent);
    archive.raw(quality);
}

// A live child of the same rectangle answers its existing handle. Otherwise the child constructor
// checks the rectangle and enters the new child in children, where the next call finds it.
std::uint32_t Image::vgChildImage(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // Newest first: an older child of the rectangle lives on only after the guest destroyed it.
    const auto [first, end] = children.equal_range(ChildKey{x, y, w, h});
    for (auto it = end; it != first;) {
        --it;
        if (context->owns_object(*it->second)) {
            return it->second->get_handle();
        }
    }
    return Object::create<Image>(*context, this, x, y, w, h);
}

void Image::vgClearImage(GraphicState &env, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // Clipped to the image, so that a child clears nothing outside its rectangle.
    const std::int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // With a width of 100, an x of -10 and a w of 30 clear columns 0 to 19. A zero or negative w
    // leaves x0 at or past x1, and nothing is drawn.
    const std::int64_t x1 = std::min<std::int64_t>(width(), static_cast<std::int64_t>(x) + w);
    const std::int64_t y1 = std::min<std::int64_t>(height(), static_cast<std::int64_t>(y) + h);
    if (!(x0 < x1 && y0 < y1)) {
        return;
    }
    const std::int32_t ox = region.width >= 0 ? region.x : 0;
    const std::int32_t oy = region.width >= 0 ? region.y : 0;
    context->push_target();
    // On failure the entry just pushed is dropped by hand; without that the stack would grow with
    // each refused target.
    if (!context->render_to(env, *storage)) {
        context->target_stack.pop_back();
        return;
    }
    context->vgClear(env, static_cast<std::int32_t>(ox + x0), static_cast<std::int32_t>(oy + y0),
        static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0));
    context->pop_target(env);
}

void Image::vgImageSubData(GraphicState &env, const PixelData &data, std::int32_t stride, VGuint format,
    std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    context->write_pixels(env, *storage, &region, data, stride, format, x, y, w, h);
}

void Image::vgGetImageSubData(GraphicState &env, const PixelData &data, std::int32_t stride, VGuint format,
    std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    context->read_pixels(env, *storage, &region, data, stride, format, x, y, w, h);
}

// Source and destination can be the same record, as with a parent and its child; then only the two
// regions tell them apart.
void Image::vgCopyImage(GraphicState &env, std::int32_t dx, std::int32_t dy, const std::shared_ptr<Image> &source,
    std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h, bool) {
    context->copy_pixels(env, *storage, *source->storage, dx, dy, sx, sy, w, h, &region, &source->region);
}

// Copies from this image to the context's framebuffer 0; vgGetPixels goes the other way. The
// framebuffer's region is null because it is used whole.
void Image::vgSetPixels(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
    std::int32_t w, std::int32_t h) {
    context->copy_pixels(env, *context->get_internal_framebuffer(0), *storage, dx, dy, sx, sy, w, h, nullptr,
        &region);
}

void Image::vgGetPixels(GraphicState &env, std::int32_t dx, std::int32_t dy, std::int32_t sx, std::int32_t sy,
    std::int32_t w, std::int32_t h) {
    context->copy_pixels(env, *storage, *context->get_internal_framebuffer(0), dx, dy, sx, sy, w, h, &region,
        nullptr);
}

void Image::vgDrawImage(GraphicState &env, bool as_glyph) {
    if (!context) {
        return;
    }
    // An alpha-only image is drawn as coverage in the image modes other than normal. The 1 by 1
    // kernel below is what vgGaussianBlur works out for a deviation of 0.
    const bool coverage = storage->format == VG_A_8 && context->image_mode != VG_DRAW_IMAGE_NORMAL;
    context->render_texture(env, *storage, 1, 1, sub(), as_glyph, coverage);
}

void Image::vgGaussianBlur(GraphicState &env, Image &source, float deviation_x, float deviation_y) {
    // Deviations past the largest make kernels beyond the programs' limits; NaN makes none.
    const auto valid = [](float v) { return v >= 0 && v <= static_cast<float>(vg_max_gaussian_std_deviation); };
    if (!valid(deviation_x) || !valid(deviation_y)) {
        context->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // The kernel size is 8 times the deviation plus 1, truncated: 1.5 gives 13, and anything below
    // 0.125 gives 1, which leaves that axis unblurred.
    const auto kx = static_cast<std::int32_t>(8.0 * deviation_x + 1.0);
    const auto ky = static_cast<std::int32_t>(8.0 * deviation_y + 1.0);
    context->push_target();
    if (!context->render_to(env, *storage)) {
        context->target_stack.pop_back();
        return;
    }
    // The kernels sample between texels: a source kept with nearest filtering is blurred
    // through linear filtering, then given its own filter back.
    const drivers::handle texture = source.storage->color_texture;
    // The filter is changed only when an axis really blurs. The texture is shared with parent and
    // children, so leaving it linear would change how they are sampled too.
    const bool nearest = source.quality != VG_IMAGE_QUALITY_BETTER && (kx > 1 || ky > 1);
    if (nearest) {
        context->builder.set_texture_filter(texture, true, drivers::filter_linear);
        context->builder.set_texture_filter(texture, false, drivers::filter_linear);
    }
    context->render_texture(env, *source.storage, kx, ky, nullptr, false, false);
    if (nearest) {
        context->builder.set_texture_filter(texture, true, drivers::filter_nearest);
        context->builder.set_texture_filter(texture, false, drivers::filter_nearest);
    }
    context->pop_target(env);
}

}  // namespace ulmaro::gnuVG
