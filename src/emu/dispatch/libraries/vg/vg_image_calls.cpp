/*
 * Carries out the guest's OpenVG calls on images, surface pixels, masks and fonts, and the VGU
 * warp computations. Most calls take the thread's current context, turn handles into typed objects
 * with find, and pass the work to the object or context. Pixel data goes through guest_transfer,
 * which checks the request, copies the guest bytes into host memory and runs the actual transfer
 * as a callback, copying back only what a successful read produced. The warps differ: they need no
 * context and return their error to the guest instead of recording it.
 */
#include "dispatch/libraries/vg/vg_image_calls.h"

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "common/log.h"
#include "dispatch/dispatch_table.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_font.h"
#include "dispatch/libraries/vg/gnuVG_image.h"
#include "dispatch/libraries/vg/gnuVG_mask.h"
#include "dispatch/libraries/vg/gnuVG_path.h"
#include "dispatch/libraries/vg/vg_calls.h"
#include "dispatch/libraries/vg/vgu_warp.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/address_space.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

using namespace gnuVG;

namespace {

// The object the handle names when it is a T; otherwise VG_BAD_HANDLE_ERROR and null.
template <typename T>
std::shared_ptr<T> find(Context *ctx, std::uint32_t handle) {
    // An unknown handle is passed on as null with no error set at this point; the error set below
    // is for a live object of another type.
    auto object = ctx->get_object(handle);
    if (!object) {
        return nullptr;
    }
    // The result shares ownership, so a caller that keeps it holds the object alive for the rest
    // of its call.
    auto typed = std::dynamic_pointer_cast<T>(object);
    if (!typed) {
        ctx->set_error(VG_BAD_HANDLE_ERROR);
    }
    return typed;
}

// A transfer between guest pixel data and a record. The checks come in the transfers' own
// order (null data or an empty size, reading back from the surface, the format); then the
// whole extent the clipped rectangle touches is resolved in guest memory, copied into host
// memory for the transfer, and for a read copied back. An extent the process cannot access
// moves nothing and records VG_ILLEGAL_ARGUMENT_ERROR.
template <typename Run>
void guest_transfer(system *sys, Context *ctx, FrameBuffer &record, const SubRect *sub, std::uint32_t address,
    std::int32_t stride, VGuint format, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
    bool upload, Run &&run) {
    // Of the checks in this function this one comes first, so a null address is reported even when
    // the format is unknown too.
    if (address == 0 || width <= 0 || height <= 0) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // Gives the refused transfer a valid byte to point at instead of a null pointer.
    std::uint8_t unused = 0;
    if (!upload && !ctx->readable(record)) {
        // The transfer refuses it with its log line and touches no data.
        run(PixelData{&unused, 0});
        return;
    }
    // The format must be known before bytes_per_pixel is asked about it, since the alignment test
    // divides by that size.
    if (!transfer_format(format)) {
        ctx->set_error(VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return;
    }
    // Data must be aligned to its pixel size.
    if (address % static_cast<std::uint32_t>(bytes_per_pixel(format)) != 0) {
        // With four bytes per pixel, address 0x1002 leaves a remainder of 2 and is refused, while
        // 0x1004 passes.
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // Both are byte offsets from address, with end exclusive. They are signed and 64 bits wide
    // because rows may lie below address when the stride is negative.
    std::int64_t first = 0;
    std::int64_t end = 0;
    // On false there is nothing to move, and no error is added here.
    if (!ctx->transfer_extent(record, sub, stride, format, x, y, width, height, upload, first, end)) {
        return;
    }
    // If the extent runs from -128 to 64, start is 128 bytes below address and size is 192.
    const std::int64_t start = static_cast<std::int64_t>(address) + first;
    const std::int64_t size = end - first;
    // The sums are made in 64 bits, so an extent running off either end of the address space shows
    // up here instead of wrapping when start is narrowed to 32 bits below. An extent ending
    // exactly at the top is accepted.
    if (start < 0 || start + size > std::int64_t{mem::address_space_size}) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // What an upload writes goes to the driver as a host copy, held until the driver has run it.
    egl_controller *controller = get_egl_controller(sys);
    // Room is asked for before the guest's bytes are copied, so a refused upload allocates
    // nothing. A read needs none, as its host copy is used and dropped within this call.
    if (upload && !ctx->make_room(controller, controller ? controller->get_graphics_driver() : nullptr,
                      static_cast<std::uint64_t>(size))) {
        ctx->set_error(VG_OUT_OF_MEMORY_ERROR);
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    const guest_span<std::uint8_t> extent = guest.span<std::uint8_t>(static_cast<std::uint32_t>(start));
    std::vector<std::uint8_t> bytes;
    // A read back also fetches the guest's current bytes, because the whole extent is written back
    // later, including the gaps between rows. Ten 4-byte pixels with a stride of 64 leave 24 bytes
    // between one row and the next, and those must return unchanged.
    if ((!upload && !guest.writable(extent, static_cast<std::uint64_t>(size))) ||
        !guest.read(extent, static_cast<std::uint64_t>(size), bytes)) {
        return;
    }
    // bytes starts at the lowest address touched, not at the guest's data pointer, so the transfer
    // is told where that pointer falls. With first at -128 the offset is 128, and the guest's
    // first row begins at bytes[128].
    const bool wrote = run(PixelData{bytes.data(), -first});
    // When the transfer reports that it wrote nothing, the guest's memory is left untouched.
    if (!upload && wrote) {
        guest.write(extent, std::span<const std::uint8_t>(bytes));
    }
}

}  // namespace

// Images.

void vgGaussianBlur(system *sys, unsigned dst, unsigned src, float deviation_x, float deviation_y, VGTilingMode) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto d = ctx ? find<Image>(ctx, dst) : nullptr;
    // The source is looked up only once the destination is found, so the first bad handle decides
    // the error. A null s then covers a missing context and either bad handle.
    auto s = d ? find<Image>(ctx, src) : nullptr;
    if (!s) {
        return;
    }
    // The blur reads the source's whole storage while it draws into the destination's: images
    // that share one (the same image, a parent and its child, two children) would have the
    // driver sample the texture it renders into, whose pixels are then undefined, so they are
    // the overlap that OpenVG refuses.
    if (d->storage == s->storage) {
        ctx->set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    d->vgGaussianBlur(env, *s, deviation_x, deviation_y);
}

unsigned vgCreateImage(system *sys, VGImageFormat format, int width, int height, unsigned quality) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        LOG_ERROR(hle_dispatcher, "vgCreateImage() - No valid context available.");
        return 0;
    }
    // Only the failed framebuffer is handled here. An exhausted handle space passes through to the
    // entry wrapper, which records VG_OUT_OF_MEMORY_ERROR and answers 0 as well.
    try {
        return Object::create<Image>(*ctx, env, static_cast<VGuint>(format), width, height, quality);
    } catch (const Image::FailedToCreateImageException &) {
        LOG_ERROR(hle_dispatcher, "vgCreateImage() - Failed to prepare framebuffer.");
        return 0;
    }
}

void vgDestroyImage(system *sys, unsigned image) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // find serves as a type check, so a font's handle given to this call is refused and the font
    // survives. Its temporary reference is gone before destroy_object runs.
    if (ctx && find<Image>(ctx, image)) {
        ctx->destroy_object(env, image);
    }
}

void vgClearImage(system *sys, unsigned image, int x, int y, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto i = ctx ? find<Image>(ctx, image) : nullptr) {
        i->vgClearImage(env, x, y, width, height);
    }
}

void vgImageSubData(system *sys, unsigned image, ptr<const void> data, int stride, VGImageFormat format, int x, int y,
    int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto i = ctx ? find<Image>(ctx, image) : nullptr;
    if (!i) {
        return;
    }
    const auto f = static_cast<VGuint>(format);
    // The storage may be shared with a parent or child image, so the region goes along to say
    // which part of it belongs to this image.
    guest_transfer(sys, ctx, *i->storage, &i->region, data.address, stride, f, x, y, width, height, true,
        [&](const PixelData &pixels) {
            i->vgImageSubData(env, pixels, stride, f, x, y, width, height);
            // The answer plays no part in an upload: guest_transfer copies back for reads alone.
            return true;
        });
}

void vgGetImageSubData(system *sys, unsigned image, ptr<void> data, int stride, VGImageFormat format, int x, int y,
    int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto i = ctx ? find<Image>(ctx, image) : nullptr;
    if (!i) {
        return;
    }
    const auto f = static_cast<VGuint>(format);
    guest_transfer(sys, ctx, *i->storage, &i->region, data.address, stride, f, x, y, width, height, false,
        [&](const PixelData &pixels) {
            // The result decides whether guest_transfer copies the host bytes back to the guest.
            return ctx->read_pixels(env, *i->storage, &i->region, pixels, stride, f, x, y, width, height);
        });
}

unsigned vgChildImage(system *sys, unsigned parent, int x, int y, int width, int height) {
    Context *ctx = get_current_context(sys);
    auto p = ctx ? find<Image>(ctx, parent) : nullptr;
    if (!p) {
        return 0;
    }
    try {
        // A child draws on its parent's storage, which is why no graphics state is needed here,
        // unlike in vgCreateImage.
        return p->vgChildImage(x, y, width, height);
    } catch (const Image::FailedToCreateImageException &) {
        return 0;
    }
}

unsigned vgGetParent(system *sys, unsigned image) {
    Context *ctx = get_current_context(sys);
    auto i = ctx ? find<Image>(ctx, image) : nullptr;
    if (!i) {
        return 0;
    }
    // A parent whose handle was destroyed answers as none: its number may name another object.
    Image *parent = i->vgGetParent();
    // An image without a usable parent answers with its own handle, so 0 is left to mean a bad
    // handle or no context. Ownership is tested on the object, not on its number, which may have
    // been reused.
    return parent && ctx->owns_object(*parent) ? parent->get_handle() : i->get_handle();
}

void vgDrawImage(system *sys, unsigned image) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto i = ctx ? find<Image>(ctx, image) : nullptr) {
        i->vgDrawImage(env, false);
    }
}

void vgCopyImage(system *sys, unsigned dst, int dx, int dy, unsigned src, int sx, int sy, int width, int height,
    bool dither) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto d = ctx ? find<Image>(ctx, dst) : nullptr;
    // As in vgGaussianBlur, the source is looked up only after the destination is found.
    auto s = d ? find<Image>(ctx, src) : nullptr;
    if (s) {
        d->vgCopyImage(env, dx, dy, s, sx, sy, width, height, dither);
    }
}

void vgSetPixels(system *sys, int dx, int dy, unsigned src, int sx, int sy, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // Here the image is the source and the surface the destination, so src is the one handle to
    // resolve; in vgGetPixels the roles are reversed.
    if (auto s = ctx ? find<Image>(ctx, src) : nullptr) {
        s->vgSetPixels(env, dx, dy, sx, sy, width, height);
    }
}

void vgGetPixels(system *sys, unsigned dst, int dx, int dy, int sx, int sy, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto d = ctx ? find<Image>(ctx, dst) : nullptr) {
        d->vgGetPixels(env, dx, dy, sx, sy, width, height);
    }
}

void vgWritePixels(system *sys, ptr<const void> data, int stride, VGImageFormat format, int dx, int dy, int width,
    int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        return;
    }
    // Transfers with the surface use the context's internal framebuffer 0 and pass a null region,
    // as no image region applies. The reference is taken only after the context test above.
    FrameBuffer &target = *ctx->get_internal_framebuffer(0);
    const auto f = static_cast<VGuint>(format);
    guest_transfer(sys, ctx, target, nullptr, data.address, stride, f, dx, dy, width, height, true,
        [&](const PixelData &pixels) {
            ctx->write_pixels(env, target, nullptr, pixels, stride, f, dx, dy, width, height);
            return true;
        });
}

void vgReadPixels(system *sys, ptr<void> data, int stride, VGImageFormat format, int sx, int sy, int width,
    int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        return;
    }
    FrameBuffer &source = *ctx->get_internal_framebuffer(0);
    const auto f = static_cast<VGuint>(format);
    guest_transfer(sys, ctx, source, nullptr, data.address, stride, f, sx, sy, width, height, false,
        [&](const PixelData &pixels) {
            // A false answer leaves the guest's buffer as it was, as in vgGetImageSubData.
            return ctx->read_pixels(env, source, nullptr, pixels, stride, f, sx, sy, width, height);
        });
}

void vgCopyPixels(system *, int, int, int, int, int, int) {
    LOG_ERROR(hle_dispatcher, "Unimplemented copy pixels!");
}

// Masks.

unsigned vgCreateMaskLayer(system *sys, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        return 0;
    }
    // The same split as in vgCreateImage: a failed framebuffer answers 0 here, and other
    // exceptions go on to the entry wrapper.
    try {
        return Object::create<MaskLayer>(*ctx, env, width, height);
    } catch (const MaskLayer::FailedToCreateMaskLayerException &) {
        LOG_ERROR(hle_dispatcher, "vgCreateMaskLayer() - Failed to prepare framebuffer.");
        return 0;
    }
}

void vgDestroyMaskLayer(system *sys, unsigned layer) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // The type check keeps this call from destroying an object that is not a mask layer.
    if (ctx && find<MaskLayer>(ctx, layer)) {
        ctx->destroy_object(env, layer);
    }
}

void vgFillMaskLayer(system *sys, unsigned layer, int x, int y, int width, int height, float value) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto l = ctx ? find<MaskLayer>(ctx, layer) : nullptr) {
        l->vgFillMaskLayer(env, x, y, width, height, value);
    }
}

void vgCopyMask(system *sys, unsigned layer, int dx, int dy, int sx, int sy, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto l = ctx ? find<MaskLayer>(ctx, layer) : nullptr) {
        l->vgCopyMask(env, dx, dy, sx, sy, width, height);
    }
}

// Its row is registered as vgMask, but the function has a name of its own because the body calls
// another function called vgMask, with the context as first argument.
void vg_mask_emu(system *sys, unsigned, VGMaskOperation operation, int x, int y, int width, int height) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (!ctx) {
        LOG_ERROR(hle_dispatcher, "vgMask() called without proper gnuVG context.");
        return;
    }
    vgMask(*ctx, env, static_cast<VGuint>(operation), x, y, width, height);
}

void vgRenderToMask(system *sys, unsigned path, unsigned modes, VGMaskOperation operation) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    // The handle names a path, not a mask: the path's shape is rendered into the context's mask.
    if (auto p = ctx ? find<Path>(ctx, path) : nullptr) {
        ctx->vgRenderToMask(env, *p, modes, static_cast<VGuint>(operation));
    }
}

// Fonts.

unsigned vgCreateFont(system *sys, int) {
    Context *ctx = get_current_context(sys);
    // The unnamed argument is OpenVG's glyph capacity, which the standard treats as a hint, so it
    // can be ignored.
    return ctx ? Object::create<Font>(*ctx) : 0;
}

void vgDestroyFont(system *sys, unsigned font) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (ctx && find<Font>(ctx, font)) {
        ctx->destroy_object(env, font);
    }
}

namespace {

// The origin and escapement of a glyph; false (the error recorded) for arrays the process
// cannot read.
bool glyph_vectors(system *sys, Context *ctx, ptr<const float> origin, ptr<const float> escapement,
    float (&o)[2], float (&e)[2]) {
    // Two floats are read for either vector, and both reads must succeed. When the second fails, o
    // is already filled, so the caller must use neither array on false.
    const guest_call guest = vg_guest(sys, ctx);
    return guest.read(vg_array(guest, origin), std::span<float>(o)) &&
           guest.read(vg_array(guest, escapement), std::span<float>(e));
}

}  // namespace

void vgSetGlyphToPath(system *sys, unsigned font, unsigned index, unsigned path, bool hinted,
    ptr<const float> origin, ptr<const float> escapement) {
    Context *ctx = get_current_context(sys);
    auto f = ctx ? find<Font>(ctx, font) : nullptr;
    if (!f) {
        return;
    }
    // No path makes a glyph that only advances, as a space does.
    std::shared_ptr<Path> p;
    // A null p has two causes that must stay apart: VG_INVALID_HANDLE skips the lookup and goes on
    // without a path, while a handle that names no path ends the call.
    if (path != VG_INVALID_HANDLE && !(p = find<Path>(ctx, path))) {
        return;
    }
    float o[2];
    float e[2];
    // The vectors are read after both handles are resolved, so a bad handle is reported before a
    // bad array, and the glyph is replaced only when all inputs are good.
    if (glyph_vectors(sys, ctx, origin, escapement, o, e)) {
        f->vgSetGlyphToPath(index, p, hinted, o, e);
    }
}

void vgSetGlyphToImage(system *sys, unsigned font, unsigned index, unsigned image, ptr<const float> origin,
    ptr<const float> escapement) {
    Context *ctx = get_current_context(sys);
    auto f = ctx ? find<Font>(ctx, font) : nullptr;
    if (!f) {
        return;
    }
    std::shared_ptr<Image> i;
    // As with paths, VG_INVALID_HANDLE is allowed and leaves i null, while any other handle must
    // name an image.
    if (image != VG_INVALID_HANDLE && !(i = find<Image>(ctx, image))) {
        return;
    }
    float o[2];
    float e[2];
    if (glyph_vectors(sys, ctx, origin, escapement, o, e)) {
        f->vgSetGlyphToImage(index, i, o, e);
    }
}

void vgClearGlyph(system *sys, unsigned font, unsigned index) {
    Context *ctx = get_current_context(sys);
    if (auto f = ctx ? find<Font>(ctx, font) : nullptr) {
        f->vgClearGlyph(index);
    }
}

void vgDrawGlyph(system *sys, unsigned font, unsigned index, unsigned modes, bool hinting) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    if (auto f = ctx ? find<Font>(ctx, font) : nullptr) {
        f->vgDrawGlyph(env, index, modes, hinting);
    }
}

void vgDrawGlyphs(system *sys, unsigned font, int count, ptr<const unsigned> indices, ptr<const float> adjustments_x,
    ptr<const float> adjustments_y, unsigned modes, bool hinting) {
    GraphicState env;
    Context *ctx = get_current_context(sys, &env);
    auto f = ctx ? find<Font>(ctx, font) : nullptr;
    // These tests come before guest memory is read. The count must also be positive before the
    // cast to unsigned below, where -1 would become 4294967295.
    if (!f || !(modes & (VG_STROKE_PATH | VG_FILL_PATH)) || count <= 0) {
        return;
    }
    const guest_call guest = vg_guest(sys, ctx);
    const auto n = static_cast<std::uint32_t>(count);
    std::vector<unsigned> index_values;
    std::vector<float> x_values;
    std::vector<float> y_values;
    // The adjustment arrays are optional: a null one is skipped and its vector stays empty. A
    // misaligned one is not null at this test, so it is read, vg_array turns it into address 0,
    // and the call ends with a range error.
    if (!guest.read(vg_array(guest, indices), n, index_values) ||
        (adjustments_x && !guest.read(vg_array(guest, adjustments_x), n, x_values)) ||
        (adjustments_y && !guest.read(vg_array(guest, adjustments_y), n, y_values))) {
        return;
    }
    // Null tells the font that no adjustments were given. The guest address decides this, not the
    // vector, whose data() may be non-null or null when empty.
    f->vgDrawGlyphs(env, count, index_values.data(), adjustments_x.address ? x_values.data() : nullptr,
        adjustments_y.address ? y_values.data() : nullptr, modes, hinting);
}

// VGU warps: pure computations, with no context needed.

namespace {

unsigned write_warp(system *sys, ptr<float> address, const auto &compute) {
    // Built without an error target, because a failure here is returned as a VGU code and not
    // recorded in a context.
    const guest_call guest(sys);
    // Tested before computing, so an unusable matrix address wins over an error from the warp
    // itself.
    if (!guest.writable(address, 9)) {
        return VGU_ILLEGAL_ARGUMENT_ERROR;
    }
    float m[9];
    const std::uint32_t error = compute(m);
    // The matrix is written only after a successful computation; on an error the guest's nine
    // floats keep their old values.
    if (error == VGU_NO_ERROR && !guest.write(address, std::span<const float>(m))) {
        return VGU_ILLEGAL_ARGUMENT_ERROR;
    }
    return error;
}

}  // namespace

unsigned vguComputeWarpQuadToSquare(system *sys, float sx0, float sy0, float sx1, float sy1, float sx2, float sy2,
    float sx3, float sy3, ptr<float> matrix) {
    // The corners are packed as x, y pairs in argument order, so corner n lies at quad[2n] and
    // quad[2n + 1].
    const float quad[8] = {sx0, sy0, sx1, sy1, sx2, sy2, sx3, sy3};
    return write_warp(sys, matrix, [&](float(&m)[9]) { return warp_quad_to_square(quad, m); });
}

unsigned vguComputeWarpSquareToQuad(system *sys, float dx0, float dy0, float dx1, float dy1, float dx2, float dy2,
    float dx3, float dy3, ptr<float> matrix) {
    const float quad[8] = {dx0, dy0, dx1, dy1, dx2, dy2, dx3, dy3};
    return write_warp(sys, matrix, [&](float(&m)[9]) { return warp_square_to_quad(quad, m); });
}

unsigned vguComputeWarpQuadToQuad(system *sys, float dx0, float dy0, float dx1, float dy1, float dx2, float dy2,
    float dx3, float dy3, float sx0, float sy0, float sx1, float sy1, float sx2, float sy2, float sx3, float sy3,
    ptr<float> matrix) {
    // The destination corners come first in the argument list and the source corners second.
    // Swapping the two would compute the inverse mapping.
    const float destination[8] = {dx0, dy0, dx1, dy1, dx2, dy2, dx3, dy3};
    const float source[8] = {sx0, sy0, sx1, sy1, sx2, sy2, sx3, sy3};
    return write_warp(
        sys, matrix, [&](float(&m)[9]) { return warp_quad_to_quad(destination, source, m); });
}

void register_vg_image_rows(row_list &rows) {
    // These numbers surround the ones bound in register_vg_rows, so a new row must be checked
    // against both lists.
    add_vg_row<0x1400, vgGaussianBlur>(rows, "vgGaussianBlur");
    add_vg_row<0x141c, vgCreateImage>(rows, "vgCreateImage");
    add_vg_row<0x141d, vgDestroyImage>(rows, "vgDestroyImage");
    add_vg_row<0x141e, vgClearImage>(rows, "vgClearImage");
    add_vg_row<0x141f, vgImageSubData>(rows, "vgImageSubData");
    add_vg_row<0x1420, vgGetImageSubData>(rows, "vgGetImageSubData");
    add_vg_row<0x1421, vgChildImage>(rows, "vgChildImage");
    add_vg_row<0x1422, vgGetParent>(rows, "vgGetParent");
    add_vg_row<0x1423, vgDrawImage>(rows, "vgDrawImage");
    add_vg_row<0x1424, vgCopyImage>(rows, "vgCopyImage");
    add_vg_row<0x1425, vgSetPixels>(rows, "vgSetPixels");
    add_vg_row<0x1426, vgGetPixels>(rows, "vgGetPixels");
    add_vg_row<0x1427, vgWritePixels>(rows, "vgWritePixels");
    add_vg_row<0x1428, vgReadPixels>(rows, "vgReadPixels");
    add_vg_row<0x1429, vgCopyPixels>(rows, "vgCopyPixels");
    add_vg_row<0x1430, vgCreateMaskLayer>(rows, "vgCreateMaskLayer");
    add_vg_row<0x1431, vgDestroyMaskLayer>(rows, "vgDestroyMaskLayer");
    add_vg_row<0x1432, vgFillMaskLayer>(rows, "vgFillMaskLayer");
    add_vg_row<0x1433, vgCopyMask>(rows, "vgCopyMask");
    add_vg_row<0x1434, vg_mask_emu>(rows, "vgMask");
    add_vg_row<0x1435, vgRenderToMask>(rows, "vgRenderToMask");
    add_vg_row<0x1445, vgCreateFont>(rows, "vgCreateFont");
    add_vg_row<0x1446, vgDestroyFont>(rows, "vgDestroyFont");
    add_vg_row<0x1447, vgSetGlyphToPath>(rows, "vgSetGlyphToPath");
    add_vg_row<0x1448, vgSetGlyphToImage>(rows, "vgSetGlyphToImage");
    add_vg_row<0x1449, vgClearGlyph>(rows, "vgClearGlyph");
    add_vg_row<0x144a, vgDrawGlyph>(rows, "vgDrawGlyph");
    add_vg_row<0x144b, vgDrawGlyphs>(rows, "vgDrawGlyphs");
    // The warp numbers lie within 0x144d to 0x1455, where vg_no_context_value answers
    // VGU_BAD_HANDLE_ERROR, so that is what the guest gets if an exception leaves one of them.
    add_vg_row<0x1453, vguComputeWarpQuadToSquare>(rows, "vguComputeWarpQuadToSquare");
    add_vg_row<0x1454, vguComputeWarpSquareToQuad>(rows, "vguComputeWarpSquareToQuad");
    add_vg_row<0x1455, vguComputeWarpQuadToQuad>(rows, "vguComputeWarpQuadToQuad");
}

}  // namespace ulmaro::dispatch
