// Pixel transfer of the OpenVG context: guest data in any supported VGImageFormat to and from the
// RGBA textures of its records, and record to record by drawing, through host memory (when a
// format conversion is needed) or through a scratch texture (when source and destination share
// one).

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/vg/gnuVG_context.h"
#include "dispatch/libraries/vg/gnuVG_context_codes.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "drivers/graphics/graphics_object.h"

namespace ulmaro::gnuVG {

using namespace driver_codes;

namespace {

// The driver's pixel layout and component type that describe one VG format in an upload.
struct upload_format {
    std::uint16_t format;
    std::uint16_t data_type;
};

// The ARGB and XRGB formats fall to the RGBA default because write_pixels has already swapped
// their red and blue bytes. VG_sBGRA_8888 has a layout of its own and needs no swap.
upload_format upload_format_of(VGuint format) {
    using namespace drivers;
    switch (format) {
    case VG_sRGB_565:
        return {texture_format_rgb, texture_data_type_ushort_565};
    case VG_sRGBA_5551:
        return {texture_format_rgba, texture_data_type_ushort_5551};
    case VG_A_8:
        return {texture_format_r, texture_data_type_ubyte};
    case VG_sBGRA_8888:
        return {texture_format_bgra, texture_data_type_ubyte};
    default:
        return {texture_format_rgba, texture_data_type_ubyte};
    }
}

// The formats whose bytes write_pixels reorders before an upload; all have four bytes per pixel,
// which its loop relies on.
bool argb_format(VGuint format) {
    return format == VG_sXRGB_8888 || format == VG_sARGB_8888 || format == VG_sARGB_8888_PRE;
}

// The channels of a pixel read back as RGBA bytes, by the record's format; false for a record
// of a format without a reading.
bool channels_of(VGuint record_format, const std::uint8_t *p, std::uint8_t (&c)[4]) {
    switch (record_format) {
    case VG_sRGBA_8888:
    case VG_sRGBA_8888_PRE:
    case VG_sRGB_565:
    case VG_sRGBA_5551:
    case VG_sBGRA_8888:
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
        std::memcpy(c, p, 4);
        return true;
    case VG_A_8:
        // An alpha-only record keeps its value in the red channel, matching the single-channel
        // upload, so it is read from p[0] and the colour is white.
        c[0] = c[1] = c[2] = 255;
        c[3] = p[0];
        return true;
    case VG_sXRGB_8888:
        std::memcpy(c, p, 3);
        c[3] = 255;
        return true;
    default:
        return false;
    }
}

// Adding 127 before dividing rounds to nearest: c = 200 with a = 128 gives 25727 / 255 = 100. An
// alpha of 255 returns c unchanged.
std::uint8_t premultiply(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((c * a + 127) / 255);
}

std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t a) {
    // Zero alpha holds no colour to recover and would divide by zero. Half the alpha is added for
    // rounding: c = 100 with a = 128 gives 25564 / 128 = 199. The cap is for a colour above its
    // alpha, such as 200 with 100, which would give 510.
    return a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (a / 2 + c * 255) / a));
}

// Writes one pixel in the data format.
void store_pixel(VGuint format, const std::uint8_t (&c)[4], std::uint8_t *out) {
    switch (format) {
    case VG_sRGB_565: {
        // The low bits are dropped, not rounded: (255, 128, 0) becomes 31, 32 and 0, packed as
        // 0xFC00. The copy through memcpy allows an output address that is not aligned to two
        // bytes.
        const auto v = static_cast<std::uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
        std::memcpy(out, &v, 2);
        return;
    }
    case VG_sRGBA_5551: {
        const auto v =
            static_cast<std::uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 3) << 6) | ((c[2] >> 3) << 1) | (c[3] >> 7));
        std::memcpy(out, &v, 2);
        return;
    }
    case VG_A_8:
        out[0] = c[3];
        return;
    case VG_sXRGB_8888:
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
    case VG_sBGRA_8888:
        // These formats have blue first in memory, so red and blue trade places. The unused byte
        // of the X format is written as 255.
        out[0] = c[2];
        out[1] = c[1];
        out[2] = c[0];
        out[3] = format == VG_sXRGB_8888 ? 255 : c[3];
        return;
    default:
        std::memcpy(out, c, 4);
        return;
    }
}

}  // namespace

// Knows the size of more formats than transfer_format accepts, so a size above 0 does not mean the
// pixels can be transferred. 0 marks an unknown format, and callers must test for it before
// dividing by the result.
std::int32_t bytes_per_pixel(VGuint format) {
    switch (format) {
    case VG_sRGBA_8888:
    case VG_sRGBA_8888_PRE:
    case VG_sXRGB_8888:
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
    case VG_sBGRX_8888:
    case VG_sBGRA_8888:
    case 192:
    case 193:
        return 4;
    case VG_sRGB_565:
    case VG_sRGBA_5551:
    case VG_sRGBA_4444:
        return 2;
    case VG_A_8:
        return 1;
    default:
        return 0;
    }
}

// The same formats channels_of can read; one added here needs handling there, in store_pixel and
// in upload_format_of as well.
bool transfer_format(VGuint format) {
    switch (format) {
    case VG_sRGBA_8888:
    case VG_sRGBA_8888_PRE:
    case VG_sRGB_565:
    case VG_sRGBA_5551:
    case VG_A_8:
    case VG_sXRGB_8888:
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
    case VG_sBGRA_8888:
        return true;
    default:
        return false;
    }
}

bool premultiplied_format(VGuint format) {
    // Clearing bit 0x40, which marks the ARGB channel order, folds the ARGB form onto the RGBA
    // one: 0x42 becomes 2. One comparison then covers both premultiplied formats.
    return (format & ~0x40u) == VG_sRGBA_8888_PRE;
}

// The stride of rows without padding: a 565 row of 5 pixels takes 10 bytes.
std::int32_t Context::data_stride(VGuint format, std::int32_t width) {
    const std::int32_t bpp = bytes_per_pixel(format);
    if (bpp == 0) {
        LOG_ERROR(hle_dispatcher, "Unknown image format 0x{:X} to calculate data stride!", format);
        return 0;
    }
    return width * bpp;
}

// Narrows the request to the part inside the record or its sub-rectangle, and rewrites x, y, width
// and height in the record's coordinates. The offset is how far into the data the first kept pixel
// lies. Returns false, with the arguments unchanged, when nothing is left.
bool Context::clip_transfer(const FrameBuffer &record, const SubRect *sub, std::int32_t stride, std::int32_t bpp,
    std::int32_t &x, std::int32_t &y, std::int32_t &width, std::int32_t &height, std::int64_t &offset) const {
    // A sub-rectangle with a negative width counts as none, and the whole record is used.
    const bool use_sub = sub && sub->width >= 0;
    const std::int64_t bx = use_sub ? sub->x : 0;
    const std::int64_t by = use_sub ? sub->y : 0;
    const std::int64_t bw = use_sub ? sub->width : record.width;
    const std::int64_t bh = use_sub ? sub->height : record.height;
    // In 64 bits, so that a request near the 32-bit limits cannot wrap into the record.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(bw, static_cast<std::int64_t>(x) + width);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(bh, static_cast<std::int64_t>(y) + height);
    if (!(x0 < x1 && y0 < y1)) {
        return false;
    }
    // Must come before x and y are overwritten, as it needs the requested position. With x = -10,
    // width 50, four bytes per pixel and a record 100 wide, 40 columns remain and the offset is 40
    // bytes. A negative stride makes the row part negative.
    offset = static_cast<std::int64_t>(stride) * (y0 - y) + (x0 - x) * bpp;
    x = static_cast<std::int32_t>(bx + x0);
    y = static_cast<std::int32_t>(by + y0);
    width = static_cast<std::int32_t>(x1 - x0);
    height = static_cast<std::int32_t>(y1 - y0);
    return true;
}

bool Context::readable(const FrameBuffer &record) const {
    // Neither the surface nor a record with a positive scale can be read back or written directly.
    return &record != &surface_record && !(record.scale > 0);
}

// Computes which bytes of the data a transfer touches, as [first, end) relative to the data's
// address, with the same clipping as the transfer itself. It must stay in step with read_pixels
// and write_pixels, or the range would not cover what they access.
bool Context::transfer_extent(const FrameBuffer &record, const SubRect *sub, std::int32_t stride, VGuint format,
    std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool upload, std::int64_t &first,
    std::int64_t &end) const {
    const std::int32_t bpp = bytes_per_pixel(format);
    if (bpp == 0 || width <= 0 || height <= 0) {
        return false;
    }
    std::int64_t offset = 0;
    if (upload && !readable(record)) {
        // Uploads into the surface go whole through a scratch texture.
    } else if (!clip_transfer(record, sub, stride, bpp, x, y, width, height, offset)) {
        return false;
    }
    const std::int64_t last_row = static_cast<std::int64_t>(stride) * (height - 1);
    // With a negative stride the last row lies lowest in memory. Ten pixels of four bytes, 4 rows
    // and stride -40 put the last row at -120, so the range is -120 to 40.
    first = offset + std::min<std::int64_t>(0, last_row);
    end = offset + std::max<std::int64_t>(0, last_row) + static_cast<std::int64_t>(width) * bpp;
    return true;
}

// Returns true only when pixels were written to the data. An empty request or an unsupported data
// format also records a VG error; the other failures, such as a request wholly outside the record,
// return false without setting one here.
bool Context::read_pixels(GraphicState &env, FrameBuffer &source, const SubRect *sub, const PixelData &data,
    std::int32_t stride, VGuint format, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    if (!data.bytes || width <= 0 || height <= 0) {
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return false;
    }
    if (!readable(source)) {
        LOG_ERROR(hle_dispatcher, "Reading back from the drawing surface is not supported!\n");
        return false;
    }
    if (!transfer_format(format)) {
        set_error(VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return false;
    }
    // A dummy pixel shows whether the source's format has a reading before any driver work starts,
    // so the loop below can ignore the result.
    std::uint8_t probe[4] = {};
    std::uint8_t channels[4];
    if (!channels_of(source.format, probe, channels)) {
        return false;
    }
    const std::int32_t bpp = bytes_per_pixel(format);
    std::int64_t offset = 0;
    if (!clip_transfer(source, sub, stride, bpp, x, y, width, height, offset)) {
        return false;
    }
    if (!ensure_framebuffer(env, source)) {
        return false;
    }
    // Drawing recorded earlier has to reach the texture before it is read, or the result would
    // show older contents.
    flush(env, false);
    // The driver reads four bytes per pixel whatever the record's format; the conversion to the
    // data's format happens per pixel below.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    drivers::read_pixels(env.driver, source.framebuffer, vec2(x, y), vec2(width, height), drivers::texture_format_rgba,
        drivers::texture_data_type_ubyte, pixels.data());
    const bool source_pre = premultiplied_format(source.format);
    const bool data_pre = premultiplied_format(format);
    const std::uint8_t *p = pixels.data();
    for (std::int32_t row = 0; row < height; row++) {
        // Computed from the row number in 64 bits, so a negative stride simply walks backwards
        // through the data.
        std::uint8_t *out = data.at(offset + static_cast<std::int64_t>(row) * stride);
        for (std::int32_t column = 0; column < width; column++, p += 4, out += bpp) {
            std::uint8_t c[4];
            channels_of(source.format, p, c);
            if (source_pre != data_pre) {
                for (int k = 0; k < 3; k++) {
                    // Only the three colours change; both directions need the alpha as it is. A
                    // format without premultiplied alpha, such as 565, gets its colours divided by
                    // alpha when the source is premultiplied.
                    c[k] = data_pre ? premultiply(c[k], c[3]) : unpremultiply(c[k], c[3]);
                }
            }
            store_pixel(format, c, out);
        }
    }
    return true;
}

void Context::write_pixels(GraphicState &env, FrameBuffer &destination, const SubRect *sub, const PixelData &data,
    std::int32_t stride, VGuint format, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    if (!data.bytes || width <= 0 || height <= 0) {
        set_error(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (!transfer_format(format)) {
        set_error(VG_UNSUPPORTED_IMAGE_FORMAT_ERROR);
        return;
    }
    if (!readable(destination)) {
        // The surface takes the pixels through a scratch texture of their own size.
        FrameBuffer scratch;
        if (!allocate_texture(env, scratch, format, width, height, VG_IMAGE_QUALITY_NONANTIALIASED, true)) {
            return;
        }
        // The scratch record has the data's own format and size, so this inner call needs no
        // sub-rectangle and writes from the origin. Clipping to the surface is left to
        // copy_pixels.
        write_pixels(env, scratch, nullptr, data, stride, format, 0, 0, width, height);
        copy_pixels(env, destination, scratch, x, y, 0, 0, width, height, nullptr, nullptr);
        release_framebuffer(env, scratch);
        return;
    }
    const std::int32_t bpp = bytes_per_pixel(format);
    std::int64_t offset = 0;
    if (!clip_transfer(destination, sub, stride, bpp, x, y, width, height, offset)) {
        return;
    }
    if (stride % bpp != 0) {
        LOG_WARN(hle_dispatcher, "Stride byte count is odd compare to pixel size! VG Image may contains distortion!");
    }
    // Only four-byte pixels are converted, because the loop below takes the fourth byte as alpha.
    const bool convert = bpp == 4 && premultiplied_format(destination.format) != premultiplied_format(format);
    const upload_format f = upload_format_of(format);
    const std::uint32_t position[3] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0};
    const std::uint32_t size[3] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * bpp;
    if (!convert && stride > 0 && stride % bpp == 0 && !argb_format(format)) {
        // Straight from the data, rows a stride apart.
        const std::uint64_t bytes = static_cast<std::uint64_t>(height - 1) * stride + row_bytes;
        // The last row counts only its own pixels, so nothing past the end of the data is claimed:
        // stride 64, 10 pixels of four bytes and 3 rows make 128 + 40 = 168 bytes. The row length
        // is passed in pixels, here 16, hence the test that the stride divides evenly.
        builder.update_texture(destination.color_texture, data.at(offset), bytes, 0, f.format, f.data_type, position,
            size, static_cast<std::uint64_t>(stride / bpp), 1);
        return;
    }
    // Packed rows: for a negative or zero stride, a stride that splits pixels, and the formats
    // that need their bytes changed.
    auto packed = std::make_unique<std::uint8_t[]>(row_bytes * height);
    const bool destination_pre = premultiplied_format(destination.format);
    for (std::int32_t row = 0; row < height; row++) {
        std::uint8_t *out = packed.get() + row_bytes * row;
        // The changes below are made in this copy, so the guest's data stays as it was.
        std::memcpy(out, data.at(offset + static_cast<std::int64_t>(row) * stride), row_bytes);
        if (!argb_format(format) && !convert) {
            continue;
        }
        for (std::int32_t column = 0; column < width; column++) {
            std::uint8_t *p = out + 4 * column;
            if (argb_format(format)) {
                std::swap(p[0], p[2]);
                if (format == VG_sXRGB_8888) {
                    // Set before the conversion, which reads this byte as alpha; the data's own
                    // value there has no meaning.
                    p[3] = 255;
                }
            }
            if (convert) {
                for (int k = 0; k < 3; k++) {
                    p[k] = destination_pre ? premultiply(p[k], p[3]) : unpremultiply(p[k], p[3]);
                }
            }
        }
    }
    // The buffer is handed over to the builder, so it need not outlive this call here. Its rows
    // are packed, so the row length is the width.
    builder.update_texture(destination.color_texture, std::move(packed), row_bytes * height, 0, f.format,
        f.data_type, position, size, static_cast<std::uint64_t>(width), 1);
}

// Clips once against both records, then takes one of three ways: through host memory, through a
// scratch texture, or by drawing a textured quad. The first two call back into these methods with
// clipped positions in the records' own coordinates, which is why they pass no sub-rectangles.
void Context::copy_pixels(GraphicState &env, FrameBuffer &destination, FrameBuffer &source, std::int32_t dx,
    std::int32_t dy, std::int32_t sx, std::int32_t sy, std::int32_t width, std::int32_t height,
    const SubRect *destination_sub, const SubRect *source_sub) {
    if (&source == &surface_record) {
        LOG_ERROR(hle_dispatcher, "Copying from the drawing surface is not supported!\n");
        return;
    }
    struct bounds {
        std::int64_t x, y, w, h;
    };
    auto bounds_of = [](const FrameBuffer &record, const SubRect *sub) {
        if (sub && sub->width >= 0) {
            return bounds{sub->x, sub->y, sub->width, sub->height};
        }
        return bounds{0, 0, record.width, record.height};
    };
    const bounds db = bounds_of(destination, destination_sub);
    const bounds sb = bounds_of(source, source_sub);
    // i and j count pixels from the start of the request, and the range kept is valid in both
    // records. With dx = -5, sx = 0, width 20, a destination 100 wide and a source 10 wide, i runs
    // from 5 to 10: five columns, from source column 5 to destination column 0.
    const std::int64_t i0 = std::max<std::int64_t>({0, -static_cast<std::int64_t>(dx), -static_cast<std::int64_t>(sx)});
    const std::int64_t i1 = std::min<std::int64_t>({width, db.w - dx, sb.w - sx});
    const std::int64_t j0 = std::max<std::int64_t>({0, -static_cast<std::int64_t>(dy), -static_cast<std::int64_t>(sy)});
    const std::int64_t j1 = std::min<std::int64_t>({height, db.h - dy, sb.h - sy});
    if (!(i0 < i1 && j0 < j1)) {
        return;
    }
    const auto w = static_cast<std::int32_t>(i1 - i0);
    const auto h = static_cast<std::int32_t>(j1 - j0);
    const auto x = static_cast<std::int32_t>(db.x + dx + i0);
    const auto y = static_cast<std::int32_t>(db.y + dy + j0);
    const auto u = static_cast<std::int32_t>(sb.x + sx + i0);
    const auto v = static_cast<std::int32_t>(sb.y + sy + j0);
    // The textures are compared, not the records, since two records may share one texture.
    const bool same_texture = source.color_texture == destination.color_texture;
    bool memory = false;
    if (&destination != &surface_record) {
        // An alpha-only destination needs the source's alpha in its red channel, and a change of
        // premultiplication needs arithmetic per pixel; the plain texture draw below does neither.
        memory = destination.format == VG_A_8 ||
                 premultiplied_format(destination.format) != premultiplied_format(source.format);
    }
    if (memory) {
        const std::int32_t stride = data_stride(destination.format, w);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stride) * h);
        const PixelData data{buffer.data(), 0};
        // Written only after a successful read; otherwise the zeroed buffer would overwrite the
        // destination.
        if (read_pixels(env, source, nullptr, data, stride, destination.format, u, v, w, h)) {
            write_pixels(env, destination, nullptr, data, stride, destination.format, x, y, w, h);
        }
        return;
    }
    // Drawing into a texture while sampling it has undefined results in GL, so the pixels go to a
    // scratch texture first. That also makes overlapping areas come out right.
    if (same_texture) {
        FrameBuffer scratch;
        if (!allocate_texture(env, scratch, source.format, w, h, VG_IMAGE_QUALITY_NONANTIALIASED, true)) {
            return;
        }
        copy_pixels(env, scratch, source, 0, 0, u, v, w, h, nullptr, nullptr);
        copy_pixels(env, destination, scratch, x, y, 0, 0, w, h, nullptr, nullptr);
        release_framebuffer(env, scratch);
        return;
    }
    push_target();
    apply_pending_state(env);
    if (!render_to(env, destination)) {
        target_stack.pop_back();
        return;
    }
    if (&destination != &surface_record) {
        builder.set_feature(feature_stencil_test, false);
    }
    Shader *shader = use_program(env, caps_bits::texture);
    if (!shader) {
        // Once the destination is the target, every way out goes through pop_target so that the
        // earlier target returns.
        pop_target(env);
        return;
    }
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The corners are already mapped below with derived[5], so a matrix in the shader would apply
    // a second transform.
    shader->set_modelview_projection(identity);
    // A copy must replace the destination's pixels, alpha included, so the source blend mode is
    // forced for this draw and the caller's mode put back afterwards.
    const std::uint32_t saved_blend = blend_code;
    if (blend_code != blend_code_of(VG_BLEND_SRC)) {
        blend_code = blend_code_of(VG_BLEND_SRC);
        apply_blend_mode();
    }
    builder.set_texture_wrap(source.color_texture, drivers::addressing_s, drivers::addressing_clamp);
    builder.set_texture_wrap(source.color_texture, drivers::addressing_t, drivers::addressing_clamp);
    shader->set_image_texture(source.color_texture);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const Point corners[4] = {Point(fx, fy), Point(fx + fw, fy), Point(fx + fw, fy + fh), Point(fx, fy + fh)};
    float vertices[8];
    for (int i = 0; i < 4; i++) {
        const Point p = derived[5].map_point(corners[i]);
        vertices[2 * i] = p.x;
        vertices[2 * i + 1] = p.y;
    }
    const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
    // Texture coordinates are fractions of the whole source: columns 16 to 48 of a texture 64 wide
    // run from 0.25 to 0.75.
    const float s0 = static_cast<float>(u) / sw, t0 = static_cast<float>(v) / sh;
    const float s1 = static_cast<float>(u + w) / sw, t1 = static_cast<float>(v + h) / sh;
    // In the same corner order as the vertices; changing one order alone would mirror or twist the
    // copy.
    const float texcoords[8] = {s0, t0, s1, t0, s1, t1, s0, t1};
    setup_vertex_buffers(env.driver, vertices, sizeof(vertices), 0, texcoords, sizeof(texcoords), 0);
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static constexpr std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    std::uint64_t index_offset = 0;
    const std::uint64_t indices = upload_indices(env.driver, quad, 6, &index_offset);
    shader->builder = &builder;
    shader->draw_indexed(indices, static_cast<std::int32_t>(index_offset), 6);
    // Applied again only if it was changed above, which avoids a needless state change.
    if (blend_code != saved_blend) {
        blend_code = saved_blend;
        apply_blend_mode();
    }
    pop_target(env);
}

}  // namespace ulmaro::gnuVG
