/*
 * Turns guest GL texture calls into driver work for the texture bound in the current ES context.
 * An upload first validates its arguments, then resolves the guest pixels, makes room in graphics
 * memory, and finally queues commands on the context's builder; a failed check raises a GL error
 * on the context and returns early. Full uploads meet in specify_texture_image, which gives the
 * texture its driver handle, and the bookkeeping written afterwards (image info, format, size,
 * mipmap flag) is what later partial updates, framebuffer copies and mipmap requests test.
 * Paletted images are expanded on the CPU, level by level, before they take the same path.
 */
#include "dispatch/libraries/gles_shared/gles_texture_calls.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/log.h"
#include "dispatch/guest_call.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/guest_memory.h"
#include "mem/page_table.h"
#include "system/system.h"

namespace ulmaro::dispatch {

namespace {

constexpr std::uint32_t gl_texture_2d = 0x0DE1;
constexpr std::uint32_t gl_texture_cube_map = 0x8513;
constexpr std::uint32_t max_level = 10;
constexpr std::uint32_t max_side = 4096;

bool is_image_format(std::uint32_t format) {
    return (format >= 0x1906 && format <= 0x190A) || format == 0x80E1;
}

// The GL error of the pair (0 when valid).
std::uint32_t check_type(std::uint32_t format, std::uint32_t type) {
    // The format is tested by is_image_format before this is called, so the byte type can accept
    // it without a second look. The packed types fit one format each; a known type with the wrong
    // format is an invalid operation, an unknown type an invalid enum.
    switch (type) {
    case 0x1401:  // GL_UNSIGNED_BYTE
        return 0;
    case 0x8033:  // GL_UNSIGNED_SHORT_4_4_4_4
    case 0x8034:  // GL_UNSIGNED_SHORT_5_5_5_1
        return format == 0x1908 ? 0 : gl_invalid_operation;
    case 0x8363:  // GL_UNSIGNED_SHORT_5_6_5
        return format == 0x1907 ? 0 : gl_invalid_operation;
    default:
        return gl_invalid_enum;
    }
}

// The driver kind of an image target, with the target the texture's kind is checked against;
// 0 for a target the context does not take.
std::uint8_t image_kind(const egl_context_es_shared &ctx, std::uint32_t target, std::uint32_t &check) {
    if (target == gl_texture_2d) {
        check = gl_texture_2d;
        return 2;
    }
    // The six face targets are consecutive, so 0x8515 gives kind 4 and 0x851A gives kind 9. The
    // texture itself is checked against the cube map target, not the face. Outside an ES2 context
    // the faces fall through to 0, with check left as it was.
    if (target >= 0x8515 && target <= 0x851A && ctx.context_type() == egl_context_type_es2) {
        check = gl_texture_cube_map;
        return static_cast<std::uint8_t>(4 + (target - 0x8515));
    }
    return 0;
}

void raise(system *sys, egl_context_es_shared *ctx, std::uint32_t code) {
    // Without a controller there is nowhere to record the error, so it is dropped; callers return
    // straight after in either case.
    if (egl_controller *controller = get_egl_controller(sys)) {
        controller->set_context_api_error(ctx, code);
    }
}

void finish_mipmaps(egl_context_es_shared &ctx, gles_driver_texture &texture) {
    // The flag is cleared first because the new image makes any earlier mip chain stale. If the
    // texture does not generate automatically the flag stays false, which is what lets a later
    // glGenerateMipmap do the work. Call this after the image command has been queued, so that
    // generation follows the upload in the builder.
    texture.set_mipmaps_generated(false);
    if (texture.generate_mipmap) {
        ctx.builder.generate_mipmap(texture.driver_handle);
        texture.set_mipmaps_generated(true);
    }
}

}  // namespace

std::uint64_t gles_image_size(std::uint32_t bytes_per_pixel, std::uint32_t width, std::uint32_t height,
    std::int32_t alignment) {
    if (width == 0 || height == 0) {
        return 0;
    }
    const std::uint64_t a = alignment <= 0 ? 1 : static_cast<std::uint64_t>(alignment);
    const std::uint64_t row = static_cast<std::uint64_t>(bytes_per_pixel) * width;
    // The last row is counted without padding, so a guest buffer that ends right after its last
    // pixel is not read past. With 3 bytes per pixel, width 5, height 2 and alignment 4, a row is
    // 15 bytes padded to 16, and the size is 15 + 16 = 31.
    return row + a * (height - 1) * ((row + a - 1) / a);
}

std::uint32_t gles_bytes_per_pixel(std::uint32_t format, std::uint32_t type) {
    // The packed types hold a whole pixel in two bytes whatever the number of channels. The
    // one-byte and two-byte formats below ignore this, since check_type refuses packed types for
    // them.
    const bool packed = type == 0x8033 || type == 0x8034 || type == 0x8363;
    switch (format) {
    case 0x1906:
    case 0x1909:
        return 1;
    case 0x190A:
        return 2;
    case 0x1907:
        return packed ? 2 : 3;
    case 0x1908:
    case 0x80E1:
        return packed ? 2 : 4;
    default:
        return 0;
    }
}

// Charges the texture `image` bytes for its images once the graphics memory also has room for
// the host copy of `copy` bytes that the command list carries to the driver; false, with nothing
// changed, when it has not (GL_OUT_OF_MEMORY for the call).
bool charge_image(egl_context_es_shared &ctx, egl_controller *controller, drivers::graphics_driver *driver,
    gles_driver_texture &texture, std::uint64_t image, std::uint64_t copy) {
    // The room is asked for first and the charge is attempted only if that succeeds. The request
    // covers the texture's growth plus the transient copy, while the charge records the image
    // bytes alone.
    return ctx.make_room(controller, driver, ctx.objects->growth(texture, image) + copy) &&
           ctx.objects->charge(texture, image);
}

std::uint32_t specify_texture_image(egl_context_es_shared &ctx, drivers::graphics_driver *driver,
    gles_driver_texture &texture, std::uint8_t kind, std::uint8_t level, std::uint16_t internal_format,
    std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size, std::uint32_t width,
    std::uint32_t height, std::uint32_t alignment) {
    const std::uint32_t dimensions[3] = {width, height, 1};
    // A texture that already has a handle keeps it: the new image is queued on the builder and
    // neither the sampler state nor the current context of the shared objects is touched.
    if (texture.driver_handle) {
        ctx.builder.create_texture(texture.driver_handle, kind, level, internal_format, format, data_type, data, size,
            dimensions, 0, alignment);
        return 0;
    }
    gles_object_namespace &objects = *ctx.objects;
    // Retired handles are kept apart as 2D and other, so a cube face never takes over a handle
    // retired from a 2D texture.
    const std::uint64_t reused = kind == 2 ? objects.reuse_2d_texture(&ctx) : objects.reuse_other_texture(&ctx);
    if (reused) {
        texture.driver_handle = reused;
        ctx.builder.create_texture(reused, kind, level, internal_format, format, data_type, data, size, dimensions, 0,
            alignment);
    } else {
        // A new texture is made by a direct driver call rather than through the builder, because
        // its handle is needed at once for the commands that follow. On failure the texture is
        // left without a handle.
        const drivers::handle made = drivers::create_texture(driver, kind, level, internal_format, format, data_type,
            data, size, dimensions, 0, alignment);
        if (!made) {
            return gl_invalid_operation;
        }
        texture.driver_handle = made;
    }
    // Reached for a reused or a new handle. The handle is already stored in the texture at this
    // point, and the texture's sampler settings are applied to it, since a reused handle may still
    // carry those of its former owner.
    objects.current_context = &ctx;
    texture.apply_sampler_state();
    return 0;
}

void glTexImage2D(system *sys, unsigned target, int level, int internal_format, int width, int height, int,
    unsigned format, unsigned type, ptr<const void> pixels) {
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // The casts to unsigned fold the negative check into the upper bound: a width of -1 becomes
    // 4294967295 and is refused as too large.
    if (static_cast<std::uint32_t>(level) > max_level || w > max_side || h > max_side) {
        return raise(sys, ctx, gl_invalid_value);
    }
    // No conversion is done between formats, so the internal format has to name the same format as
    // the pixels.
    if (static_cast<std::uint32_t>(internal_format) != format) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    if (!is_image_format(format)) {
        return raise(sys, ctx, gl_invalid_enum);
    }
    if (const std::uint32_t error = check_type(format, type)) {
        return raise(sys, ctx, error);
    }
    gles_driver_texture *texture = ctx->bound_texture();
    if (!texture) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    std::uint32_t check = 0;
    const std::uint8_t kind = image_kind(*ctx, target, check);
    if (!kind) {
        return raise(sys, ctx, gl_invalid_enum);
    }
    if (const std::uint32_t error = texture->check_target(check)) {
        return raise(sys, ctx, error);
    }
    // Cube faces have to be square.
    if (kind != 2 && w != h) {
        return raise(sys, ctx, gl_invalid_value);
    }
    egl_controller *controller = get_egl_controller(sys);
    drivers::graphics_driver *driver = controller ? controller->get_graphics_driver() : nullptr;
    std::uint16_t codes[3] = {};
    // Starts as the identity, red to red and so on, and is handed to the format translation, which
    // also fills the three codes: internal format, format and data type in that order.
    std::uint16_t swizzle[4] = {0, 1, 2, 3};
    gl_to_driver_texture_format(format, type, driver && driver->is_gles(), codes[0], codes[1], codes[2], swizzle);
    const std::uint64_t size = gles_image_size(gles_bytes_per_pixel(format, type), w, h, ctx->unpack_alignment);
    // Null pixels leave the image undefined; others are resolved whole before any copy is taken.
    guest_bytes data;
    if (pixels && !guest_call(sys).bytes(pixels.address, size, false, data)) {
        return raise(sys, ctx, gl_invalid_value);
    }
    // With null pixels data.size() is 0, so room is needed for the image's growth alone. This
    // comes after the checks above so that a refused call leaves the accounting as it was.
    if (!charge_image(*ctx, controller, driver, *texture, texture->bytes_with(target, level, vec2(width, height)),
            data.size())) {
        return raise(sys, ctx, gl_out_of_memory);
    }
    // A null data pointer is passed on when no pixels were given, which still creates the image
    // with its size and format.
    if (const std::uint32_t error = specify_texture_image(*ctx, driver, *texture, kind,
            static_cast<std::uint8_t>(level), codes[0], codes[1], codes[2], data.size() ? data.data() : nullptr,
            data.size(), w, h,
            static_cast<std::uint32_t>(ctx->unpack_alignment))) {
        return raise(sys, ctx, error);
    }
    texture->set_image_info(target, level, vec2(width, height), format, false);
    // Kept as the guest's format, not the driver code, because glTexSubImage2D compares it with
    // the format the guest passes.
    texture->format = format;
    // The texture's size is its first level's: a smaller level leaves it, and with it what a
    // framebuffer attaching the texture measures.
    if (level == 0) {
        texture->size = vec2(width, height);
    }
    finish_mipmaps(*ctx, *texture);
    // Sent on each full upload, since re-specifying a texture with another format can need another
    // channel order on the same handle. The handle exists for certain here, as
    // specify_texture_image returned 0.
    ctx->builder.set_swizzle(texture->driver_handle, swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
}

void glTexSubImage2D(system *sys, unsigned target, int level, int xoffset, int yoffset, int width, int height,
    unsigned format, unsigned type, ptr<const void> pixels) {
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // Unlike a full upload, an update without pixels has nothing to do and is refused. Negative
    // sides turn into huge unsigned values and fail the same bound.
    if (static_cast<std::uint32_t>(level) > max_level || w > max_side || h > max_side || pixels.address == 0) {
        return raise(sys, ctx, gl_invalid_value);
    }
    if (!is_image_format(format)) {
        return raise(sys, ctx, gl_invalid_enum);
    }
    if (const std::uint32_t error = check_type(format, type)) {
        return raise(sys, ctx, error);
    }
    gles_driver_texture *texture = ctx->bound_texture();
    // A bound texture that never had an image has no driver handle, and there is nothing to
    // update.
    if (!texture || !texture->driver_handle) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    if (const std::uint32_t error = texture->check_target(target)) {
        return raise(sys, ctx, error);
    }
    // The sums are made in 64 bits so that a large offset cannot wrap round to a small value. On a
    // texture 256 wide, offset 200 with width 56 ends at 256 and passes; width 57 is refused.
    if (xoffset < 0 || yoffset < 0 || static_cast<std::int64_t>(xoffset) + width > texture->size.x ||
        static_cast<std::int64_t>(yoffset) + height > texture->size.y) {
        return raise(sys, ctx, gl_invalid_value);
    }
    // This also turns away compressed and paletted textures: their stored format is the compressed
    // internal format, which is_image_format does not accept, so it can never equal the format
    // given here.
    if (format != texture->format) {
        LOG_ERROR(hle_gles1, "Internal format and format passed to texture update does not match!");
        return raise(sys, ctx, gl_invalid_operation);
    }
    egl_controller *controller = get_egl_controller(sys);
    drivers::graphics_driver *driver = controller ? controller->get_graphics_driver() : nullptr;
    std::uint16_t codes[3] = {};
    std::uint16_t swizzle[4] = {};
    // Only the format and type codes are used below. The internal format and the swizzle belong to
    // the full upload and stay as that set them.
    gl_to_driver_texture_format(format, type, driver && driver->is_gles(), codes[0], codes[1], codes[2], swizzle);
    const std::uint64_t size = gles_image_size(gles_bytes_per_pixel(format, type), w, h, ctx->unpack_alignment);
    guest_bytes data;
    if (!guest_call(sys).bytes(pixels.address, size, false, data)) {
        return raise(sys, ctx, gl_invalid_value);
    }
    // The texture's own charge does not change, since an update adds no image; room is needed just
    // for the copy of the pixels that the command carries.
    if (!ctx->make_room(controller, driver, data.size())) {
        return raise(sys, ctx, gl_out_of_memory);
    }
    const std::uint32_t offset[3] = {static_cast<std::uint32_t>(xoffset), static_cast<std::uint32_t>(yoffset), 0};
    const std::uint32_t dimensions[3] = {w, h, 1};
    ctx->builder.update_texture(texture->driver_handle, data.size() ? data.data() : nullptr, data.size(),
        static_cast<std::uint8_t>(level), codes[1], codes[2], offset, dimensions, 0,
        static_cast<std::uint32_t>(ctx->unpack_alignment));
    finish_mipmaps(*ctx, *texture);
}

namespace {

// One paletted format: how wide an index is, how many bytes a palette entry takes, and the GL
// format and type of an entry, which become those of the expanded image.
struct palette_format {
    std::uint32_t index_bits;
    std::uint32_t entry_bytes;
    std::uint32_t format;
    std::uint32_t type;
};

// Indexed by the GL format minus 0x8B90, so the order is fixed. 0x8B92 is entry 2: 4-bit indices
// into two-byte entries of format 0x1907 and type 0x8363.
constexpr palette_format palette_formats[10] = {
    {4, 3, 0x1907, 0x1401}, {4, 4, 0x1908, 0x1401}, {4, 2, 0x1907, 0x8363}, {4, 2, 0x1908, 0x8033},
    {4, 2, 0x1908, 0x8034}, {8, 3, 0x1907, 0x1401}, {8, 4, 0x1908, 0x1401}, {8, 2, 0x1907, 0x8363},
    {8, 2, 0x1908, 0x8033}, {8, 2, 0x1908, 0x8034},
};

// 4-bit indices into 16 two-byte entries, sixteen index bytes at a time: the entries' low and
// high bytes are two tables of 16 that one byte shuffle each looks up for 16 indices, and the
// halves are interleaved again on the way out. Returns how many pixels were written (a multiple
// of 32); the caller does the rest. Only where the processor has the shuffle (SSSE3), asked at
// run time since the build targets plain x86-64.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("ssse3")]] std::uint64_t expand_nibbles_2_ssse3(std::uint8_t *out, const std::uint8_t *palette,
    const std::uint8_t *indices, std::uint64_t pixels) {
    alignas(16) std::uint8_t low[16];
    alignas(16) std::uint8_t high[16];
    // An entry stored as the bytes 0x34, 0x12 puts 0x34 in the low table and 0x12 in the high one,
    // at the same position, so one index finds both halves.
    for (int k = 0; k < 16; k++) {
        low[k] = palette[2 * k];
        high[k] = palette[2 * k + 1];
    }
    const __m128i low_table = _mm_load_si128(reinterpret_cast<const __m128i *>(low));
    const __m128i high_table = _mm_load_si128(reinterpret_cast<const __m128i *>(high));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    std::uint64_t j = 0;
    // Runs only while a full 16 index bytes remain, which are 32 pixels and 64 output bytes, so
    // neither the load nor the stores pass the end of their buffers.
    for (; j + 32 <= pixels; j += 32, indices += 16, out += 64) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices));
        // There is no byte-wise shift, so the 16-bit one lets bits of the neighbouring byte slide
        // into the upper nibble. The mask clears them; left in, they could select a wrong entry
        // or, with the top bit set, make the shuffle give zero.
        const __m128i first = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
        const __m128i second = _mm_and_si128(bytes, nibble);
        // Pixel order: each byte's high nibble, then its low one.
        const __m128i order[2] = {_mm_unpacklo_epi8(first, second), _mm_unpackhi_epi8(first, second)};
        for (int half = 0; half < 2; half++) {
            const __m128i lo = _mm_shuffle_epi8(low_table, order[half]);
            const __m128i hi = _mm_shuffle_epi8(high_table, order[half]);
            // Low and high bytes are woven back into two-byte entries, eight pixels per store, in
            // the byte order the palette had.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32 * half), _mm_unpacklo_epi8(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32 * half + 16), _mm_unpackhi_epi8(lo, hi));
        }
    }
    return j;
}

std::uint64_t expand_nibbles_2(std::uint8_t *out, const std::uint8_t *palette, const std::uint8_t *indices,
    std::uint64_t pixels) {
    // The processor is asked once, at the first call. A result of 0 tells the caller that no pixel
    // was written, and its portable loops then do the whole image.
    static const bool has_shuffle = __builtin_cpu_supports("ssse3");
    return has_shuffle ? expand_nibbles_2_ssse3(out, palette, indices, pixels) : 0;
}
#else
std::uint64_t expand_nibbles_2(std::uint8_t *, const std::uint8_t *, const std::uint8_t *, std::uint64_t) {
    // Same contract as the vector version: nothing was written, so the caller starts at pixel 0.
    return 0;
}
#endif

// Writes the palette entry of each of `pixels` indices, 4-bit ones high nibble first. The entry
// size is a constant in each instantiation so that the copies become single moves.
template <std::uint32_t entry_bytes>
void expand_entries(std::uint8_t *out, const std::uint8_t *palette, const std::uint8_t *indices, std::uint64_t pixels,
    std::uint32_t index_bits) {
    if (index_bits == 8) {
        std::uint64_t j = 0;
        if constexpr (entry_bytes == 2 || entry_bytes == 4) {
            // Eight indices from one load, their entries gathered into vectors of 16 bytes: the
            // stores are whole vectors, and fewer loads leave the load ports to the palette.
            using entry_t = std::conditional_t<entry_bytes == 2, std::uint16_t, std::uint32_t>;
            using vector_t [[gnu::vector_size(16), gnu::may_alias]] = entry_t;
            const auto entry = [palette](std::uint64_t eight, unsigned k) {
                entry_t e;
                // Picks the byte that was at address k of the load on either byte order, so pixel
                // order is kept: for k = 3 the shift is 24 on a little-endian host and 32 on a
                // big-endian one.
                const unsigned shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
                // Copied with memcpy because the palette sits in guest data and need not be
                // aligned for the entry type.
                std::memcpy(&e, palette + static_cast<std::size_t>((eight >> shift) & 0xFFu) * entry_bytes,
                    entry_bytes);
                return e;
            };
            for (; j + 8 <= pixels; j += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, indices + j, 8);
                if constexpr (entry_bytes == 2) {
                    const vector_t v = {entry(eight, 0), entry(eight, 1), entry(eight, 2), entry(eight, 3),
                        entry(eight, 4), entry(eight, 5), entry(eight, 6), entry(eight, 7)};
                    std::memcpy(out + j * 2, &v, 16);
                } else {
                    const vector_t a = {entry(eight, 0), entry(eight, 1), entry(eight, 2), entry(eight, 3)};
                    const vector_t b = {entry(eight, 4), entry(eight, 5), entry(eight, 6), entry(eight, 7)};
                    std::memcpy(out + j * 4, &a, 16);
                    std::memcpy(out + j * 4 + 16, &b, 16);
                }
            }
        }
        // The remainder, or the whole image for three-byte entries, which have no vector path. Of
        // 20 pixels the loop above does 16 and this one 4.
        for (; j < pixels; j++) {
            std::memcpy(out + j * entry_bytes, palette + std::size_t{indices[j]} * entry_bytes, entry_bytes);
        }
        return;
    }
    std::uint64_t j = 0;
    if constexpr (entry_bytes == 2) {
        // The count returned is a multiple of 32, so what is left starts on a whole index byte.
        // When the vector path ran, fewer than 32 pixels remain and the pair table below is
        // skipped.
        j = expand_nibbles_2(out, palette, indices, pixels);
    }
    // 512 pixels are 256 index bytes, as many as the table has pairs; for less, building it would
    // cost more copies than it saves.
    if (pixels - j >= 512) {
        // Each index byte names a pair of entries: a table of the 256 pairs makes it one copy.
        constexpr std::uint32_t pair_bytes = 2 * entry_bytes;
        // At most 2048 bytes of stack, for four-byte entries.
        std::uint8_t pairs[256 * pair_bytes];
        for (std::uint32_t byte = 0; byte < 256; byte++) {
            std::memcpy(pairs + byte * pair_bytes, palette + (byte >> 4u) * entry_bytes, entry_bytes);
            std::memcpy(pairs + byte * pair_bytes + entry_bytes, palette + (byte & 0xFu) * entry_bytes, entry_bytes);
        }
        // Needs an even j, which holds because j starts at 0 or a multiple of 32. With an odd
        // pixel count the last one is left to the loop below, so that no pair is written past the
        // end of the output.
        for (; j + 1 < pixels; j += 2) {
            std::memcpy(out + j * entry_bytes, pairs + std::size_t{indices[j / 2]} * pair_bytes, pair_bytes);
        }
    }
    for (; j < pixels; j++) {
        // Even pixels take the high nibble, odd ones the low: pixel 4 is the top half of index
        // byte 2 and pixel 5 its bottom half.
        const std::uint32_t index = (indices[j / 2] >> (j % 2 ? 0u : 4u)) & 0xFu;
        std::memcpy(out + j * entry_bytes, palette + index * entry_bytes, entry_bytes);
    }
}

void expand_indices(std::uint8_t *out, const std::uint8_t *palette, const std::uint8_t *indices, std::uint64_t pixels,
    std::uint32_t index_bits, std::uint32_t entry_bytes) {
    // Turns the run-time entry size into the template constant. The palette table has sizes of 2,
    // 3 and 4 only, so the default is the four-byte case.
    switch (entry_bytes) {
    case 2:
        return expand_entries<2>(out, palette, indices, pixels, index_bits);
    case 3:
        return expand_entries<3>(out, palette, indices, pixels, index_bits);
    default:
        return expand_entries<4>(out, palette, indices, pixels, index_bits);
    }
}

// The next mip level's side: 2 and 3 become 1, larger ones are halved.
std::uint32_t next_side(std::uint32_t side) {
    // A side never reaches 0, so a long narrow image keeps its short side at 1 while the other
    // shrinks: 16x4, 8x2, 4x1, 2x1, 1x1. The passes that size, expand and upload a paletted image
    // all step with this function; they have to agree or the offsets of the levels drift apart.
    return side <= 3 ? 1 : side / 2;
}

// Maps a block-compressed GL format to the driver's code and to the fourth swizzle component of
// the texture; 3 there leaves alpha as it is.
struct block_format {
    std::uint32_t gl;
    std::uint16_t code;
    std::uint16_t alpha;
};

constexpr block_format block_formats[] = {
    {0x8D64, 17, 5}, {0x8C00, 18, 5}, {0x8C01, 19, 5}, {0x8C02, 20, 3}, {0x8C03, 21, 3},
};

// The bytes a block-compressed image of the size takes.
std::uint64_t block_image_size(std::uint32_t format, std::uint64_t w, std::uint64_t h) {
    switch (format) {
    case 0x8D64:  // ETC1: 8 bytes per 4x4 block
        // Partial blocks count as whole ones: 10x5 pixels are 3 by 2 blocks, or 48 bytes.
        return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    case 0x8C00:  // PVRTC 4 bits per pixel, at least 8x8
    case 0x8C02:
        // A 4x4 image still takes the 8x8 minimum, 32 bytes. The minimum applies even to an empty
        // image, unlike the ETC1 case.
        return std::max<std::uint64_t>(w, 8) * std::max<std::uint64_t>(h, 8) * 4 / 8;
    default:  // PVRTC 2 bits per pixel, at least 16x8
        return std::max<std::uint64_t>(w, 16) * std::max<std::uint64_t>(h, 8) * 2 / 8;
    }
}

// The image target check of the image calls; 0 with the error set when it fails.
std::uint8_t checked_kind(egl_context_es_shared &ctx, gles_driver_texture &texture, std::uint32_t target,
    std::uint32_t &error) {
    std::uint32_t check = 0;
    // The target is judged first, then the texture: a target the context does not take is an
    // invalid enum, while a mismatch with the texture's kind gives whatever error check_target
    // returns. On success the error is left at 0.
    const std::uint8_t kind = image_kind(ctx, target, check);
    if (!kind) {
        error = gl_invalid_enum;
        return 0;
    }
    error = texture.check_target(check);
    return error ? 0 : kind;
}

}  // namespace

bool decode_paletted_texture(std::vector<std::uint8_t> &out, std::vector<std::uint32_t> &level_sizes,
    const std::uint8_t *data, std::uint32_t image_size, std::uint32_t width, std::uint32_t height,
    std::uint32_t format, std::uint32_t levels, std::uint16_t &decoded_format, std::uint16_t &decoded_type) {
    // The range of the format is tested before it indexes the table below. The checks down to the
    // size comparison come before the outputs are written, so on false they hold what they held
    // before.
    if (format < 0x8B90 || format > 0x8B99 || !data || width > max_side || height > max_side || levels < 1 ||
        levels > 13) {
        return false;
    }
    const palette_format &f = palette_formats[format - 0x8B90];
    // The palette leads the data: 16 entries for 4-bit indices or 256 for 8-bit ones, so 48 bytes
    // for 4-bit indices with three-byte entries.
    const std::uint64_t palette = (f.index_bits == 4 ? 16 : 256) * f.entry_bytes;
    std::uint64_t expected = palette;
    std::uint32_t w = width;
    std::uint32_t h = height;
    for (std::uint32_t i = 0; i < levels; i++) {
        // A level is rounded up to whole bytes on its own, so the next one starts on a byte. For
        // format 0x8B92 at 4x4 with 3 levels: 32 palette bytes, then 8, 2 and 1 index bytes, 43 in
        // total.
        expected += (std::uint64_t{w} * h * f.index_bits + 7) / 8;
        w = next_side(w);
        h = next_side(h);
    }
    // An exact match is required, and it is this that keeps the expansion below inside the data,
    // since no later step tests a bound.
    if (expected != image_size) {
        return false;
    }
    level_sizes.clear();
    std::uint64_t total = 0;
    w = width;
    h = height;
    for (std::uint32_t i = 0; i < levels; i++) {
        // The output has one entry per pixel and no row padding: the 4x4 example takes 32 + 8 + 2
        // = 42 bytes.
        total += std::uint64_t{w} * h * f.entry_bytes;
        w = next_side(w);
        h = next_side(h);
    }
    // Every byte is written below: a vector of the right size already is not cleared first.
    out.resize(total);
    const std::uint8_t *indices = data + palette;
    std::size_t at = 0;
    w = width;
    h = height;
    for (std::uint32_t i = 0; i < levels; i++) {
        const std::uint64_t pixels = std::uint64_t{w} * h;
        expand_indices(out.data() + at, data, indices, pixels, f.index_bits, f.entry_bytes);
        level_sizes.push_back(static_cast<std::uint32_t>(pixels * f.entry_bytes));
        at += pixels * f.entry_bytes;
        // Has to use the same rounding as the expected size above, or the later levels would be
        // read from the wrong place.
        indices += (pixels * f.index_bits + 7) / 8;
        w = next_side(w);
        h = next_side(h);
    }
    std::uint16_t internal = 0;
    std::uint16_t swizzle[4] = {};
    // Just the format and type codes go back to the caller; the internal format code and the
    // swizzle are dropped. The caller passes the format code for both format arguments and sets
    // its own swizzle.
    gl_to_driver_texture_format(f.format, f.type, false, internal, decoded_format, decoded_type, swizzle);
    return true;
}

void glCompressedTexImage2D(system *sys, unsigned target, int level, unsigned internal_format, int width,
    int height, int border, int image_size, ptr<const void> data) {
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    // The level is not tested here because its meaning depends on the format: paletted images
    // count it down from 0, block-compressed ones up.
    if (w > max_side || h > max_side || data.address == 0) {
        return raise(sys, ctx, gl_invalid_value);
    }
    gles_driver_texture *texture = ctx->bound_texture();
    if (!texture) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    std::uint32_t error = 0;
    const std::uint8_t kind = checked_kind(*ctx, *texture, target, error);
    if (!kind) {
        return raise(sys, ctx, error);
    }
    if (kind != 2 && w != h) {
        return raise(sys, ctx, gl_invalid_value);
    }
    egl_controller *controller = get_egl_controller(sys);
    drivers::graphics_driver *driver = controller ? controller->get_graphics_driver() : nullptr;
    std::uint16_t alpha = 3;
    if (internal_format >= 0x8B90 && internal_format <= 0x8B99) {
        // A paletted level is the negated number of extra mip levels in the data: 0 means the base
        // image alone, -2 three levels, and -12 the 13 levels that a side of 4096 needs.
        if (level < -12 || level > 0) {
            return raise(sys, ctx, gl_invalid_value);
        }
        if (border != 0) {
            return raise(sys, ctx, gl_invalid_operation);
        }
        // The indices are resolved whole before a copy of them is taken.
        guest_bytes bytes;
        std::vector<std::uint8_t> decoded;
        std::vector<std::uint32_t> sizes;
        std::uint16_t format = 0;
        std::uint16_t type = 0;
        // The order matters: a size of 0 or less is refused before it is cast to unsigned, and the
        // decoder sees the bytes only after the guest range has been resolved.
        if (image_size <= 0 || !guest_call(sys).bytes(data.address, static_cast<std::uint32_t>(image_size), false, bytes) ||
            !decode_paletted_texture(decoded, sizes, bytes.data(), static_cast<std::uint32_t>(image_size), w, h,
                internal_format, static_cast<std::uint32_t>(1 - level), format, type)) {
            return raise(sys, ctx, gl_invalid_value);
        }
        // The level-0 image, and at most a third more for the levels below it.
        const std::uint64_t base = texture->bytes_with(target, 0, vec2(width, height));
        if (!charge_image(*ctx, controller, driver, *texture, base + base / 3, decoded.size())) {
            return raise(sys, ctx, gl_out_of_memory);
        }
        // The base level goes first because this step may give the texture its handle, which the
        // smaller levels below then use. The alignment is 1, not the guest's, since the decoded
        // rows are packed tightly. sizes[0] exists because the decoder accepts at least one level.
        if (const std::uint32_t failed = specify_texture_image(*ctx, driver, *texture, kind, 0, format, format, type,
                decoded.data(), sizes[0], w, h, 1)) {
            return raise(sys, ctx, failed);
        }
        // Recorded as compressed although the driver holds expanded pixels: the guest specified a
        // compressed image, and glCopyTexSubImage2D refuses those.
        texture->set_image_info(target, 0, vec2(width, height), internal_format, true);
        // Walks the decoded levels, which lie one after another, so the offset moves on by each
        // level's byte count.
        std::size_t at = sizes[0];
        std::uint32_t lw = w;
        std::uint32_t lh = h;
        for (std::size_t i = 1; i < sizes.size(); i++) {
            lw = next_side(lw);
            lh = next_side(lh);
            const std::uint32_t dims[3] = {lw, lh, 1};
            ctx->builder.create_texture(texture->driver_handle, kind, static_cast<std::uint8_t>(i), format, format,
                type, decoded.data() + at, sizes[i], dims, 0, 1);
            texture->set_image_info(target, static_cast<std::int32_t>(i), vec2(static_cast<std::int32_t>(lw),
                static_cast<std::int32_t>(lh)), internal_format, true);
            at += sizes[i];
        }
        alpha = 3;
    } else {
        const block_format *found = nullptr;
        for (const block_format &b : block_formats) {
            if (b.gl == internal_format) {
                found = &b;
            }
        }
        if (!found) {
            LOG_ERROR(hle_dispatcher, "Unrecognised internal format 0x{:X} for compressed texture!", internal_format);
            return raise(sys, ctx, gl_invalid_enum);
        }
        // The driver takes the level as one byte, so a larger one would be cut to a different
        // level by the cast below.
        if (level < 0 || level > 0xFF) {
            return raise(sys, ctx, gl_invalid_value);
        }
        // The driver decodes as many bytes as the size needs: fewer are refused, more are cut.
        const std::uint64_t needed = block_image_size(internal_format, w, h);
        // The sign is tested first, as a negative size cast to 64 bits unsigned would look like
        // more than enough.
        if (image_size < 0 || static_cast<std::uint64_t>(image_size) < needed) {
            return raise(sys, ctx, gl_invalid_value);
        }
        guest_bytes bytes;
        // Resolves the needed bytes rather than image_size, so an oversized count from the guest
        // does not make the call depend on memory it never uses.
        if (!guest_call(sys).bytes(data.address, needed, false, bytes)) {
            return raise(sys, ctx, gl_invalid_value);
        }
        if (!charge_image(*ctx, controller, driver, *texture, texture->bytes_with(target, level, vec2(width, height)),
                needed)) {
            return raise(sys, ctx, gl_out_of_memory);
        }
        // Compressed images have no separate pixel format or type: the same code serves as
        // internal format and format, and the type is 0.
        if (const std::uint32_t failed = specify_texture_image(*ctx, driver, *texture, kind,
                static_cast<std::uint8_t>(level), found->code, found->code, 0, bytes.data(), needed, w, h,
                static_cast<std::uint32_t>(ctx->unpack_alignment))) {
            return raise(sys, ctx, failed);
        }
        texture->set_image_info(target, level, vec2(width, height), internal_format, true);
        alpha = found->alpha;
    }
    // Holds the compressed format in both branches, which makes a later glTexSubImage2D on this
    // texture fail its format comparison.
    texture->format = internal_format;
    // A paletted image gives its levels from the first (a level of 0 or less).
    if (level <= 0) {
        texture->size = vec2(width, height);
    }
    finish_mipmaps(*ctx, *texture);
    // Colours pass straight through; alpha is 3 for paletted images and comes from the block
    // format's table entry otherwise.
    ctx->builder.set_swizzle(texture->driver_handle, 0, 1, 2, alpha);
}

void glCopyTexSubImage2D(system *sys, unsigned target, int level, int xoffset, int yoffset, int x, int y, int width,
    int height) {
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    gles_driver_texture *texture = ctx->bound_texture();
    if (!texture) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    std::uint32_t error = 0;
    const std::uint8_t kind = checked_kind(*ctx, *texture, target, error);
    if (!kind) {
        return raise(sys, ctx, error);
    }
    if (static_cast<std::uint32_t>(level) > 12 || width < 0 || height < 0 || xoffset < 0 || yoffset < 0) {
        return raise(sys, ctx, gl_invalid_value);
    }
    // Images are recorded by target and level, so a cube face or a mip level is measured by its
    // own size instead of the texture's.
    const auto image = texture->images.find({target, level});
    if (image == texture->images.end() || !texture->driver_handle || image->second.compressed) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    const gles_driver_texture::image_info &info = image->second;
    // Written as subtractions so that nothing can overflow; the offsets are known by then to be no
    // larger than the image. In a 64 wide image, offset 60 leaves 4 pixels, so a width of 5 is
    // refused.
    if (xoffset > info.size.x || yoffset > info.size.y || width > info.size.x - xoffset ||
        height > info.size.y - yoffset) {
        return raise(sys, ctx, gl_invalid_value);
    }
    egl_context_es_shared::copy_source source;
    egl_controller *controller = get_egl_controller(sys);
    // A failed preparation ends the call without an error being raised here.
    if (!ctx->prepare_read(controller ? controller->get_graphics_driver() : nullptr, controller)) {
        return;
    }
    // The error is still 0 from checked_kind, so a value other than 0 after a failure was set by
    // this call; a failure that leaves it 0 just drops the copy.
    if (!ctx->get_copy_source(source, error)) {
        if (error) {
            raise(sys, ctx, error);
        }
        return;
    }
    const std::uint32_t format = info.format;
    // These formats store alpha, which a source without an alpha channel cannot supply.
    if (!source.alpha && (format == 0x1906 || format == 0x1908 || format == 0x190A || format == 0x80E1)) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    // Tested after the checks above, so an empty copy still reports their errors.
    if (width == 0 || height == 0) {
        return;
    }
    const double s = source.scale;
    // Done in double before the conversion below, because casting a double outside the range of a
    // 32-bit integer is undefined. A rectangle beyond it is dropped without an error.
    if (x * s < -2147483648.0 || y * s < -2147483648.0 || width * s + x * s > 2147483647.0 ||
        height * s + y * s > 2147483647.0) {
        return;
    }
    const auto scaled = [](double v, double by) { return static_cast<std::int32_t>(v * by); };
    // The guest's units are scaled separately on the two sides, since surface and image can each
    // have their own scale. With x = 10, width = 20, a source scale of 2 and an image scale of 1,
    // 40 pixels from 20 on are read and 20 are written. Fractions are cut towards zero.
    const rect from(scaled(x, s), scaled(y, s), scaled(width, s), scaled(height, s));
    const double t = info.scale;
    const rect to(scaled(xoffset, t), scaled(yoffset, t), scaled(width, t), scaled(height, t));
    ctx->builder.copy_framebuffer_to_texture(source.object, texture->driver_handle, kind,
        static_cast<std::uint32_t>(level), from, to, format == 0x1906 || format == 0x190A);
    texture->set_mipmaps_generated(false);
    // finish_mipmaps is not used here because it would regenerate after a copy into any level.
    // Generation rebuilds the smaller levels from the base, so running it after a copy into level
    // 1 would overwrite what was just copied.
    if (texture->generate_mipmap && level == 0) {
        ctx->builder.generate_mipmap(texture->driver_handle);
        texture->set_mipmaps_generated(true);
    }
}

void glGenerateMipmap(system *sys, unsigned target) {
    egl_context_es_shared *ctx = current_es_context(sys);
    if (!ctx) {
        return;
    }
    gles_driver_texture *texture = ctx->bound_texture();
    if (!texture) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    if (const std::uint32_t error = texture->check_target(target)) {
        return raise(sys, ctx, error);
    }
    // A chain that is still current is not built again. Uploads and copies clear the flag, so the
    // next request after a change does reach the driver.
    if (!texture->mipmaps_generated) {
        ctx->builder.generate_mipmap(texture->driver_handle);
        texture->set_mipmaps_generated(true);
    }
}

}  // namespace ulmaro::dispatch
