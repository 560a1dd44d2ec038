#include "dispatch/libraries/gles_shared/gles_texture_calls.h"

#include <memory>
#include <vector>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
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
    if (target >= 0x8515 && target <= 0x851A && ctx.context_type() == egl_context_type_es2) {
        check = gl_texture_cube_map;
        return static_cast<std::uint8_t>(4 + (target - 0x8515));
    }
    return 0;
}

// Guest pixels of the call's process: a host view of `size` bytes at the address, or a copy
// when the range is not one host piece. Null, with ok false, when the range does not resolve.
struct guest_pixels {
    guest_pixels(system *sys, std::uint32_t address, std::uint64_t size) {
        if (address == 0 || size == 0) {
            return;
        }
        kernel_system *kern = sys->get_kernel_system();
        kernel::process *pr = kern ? kern->current_process() : nullptr;
        if (!pr || size > 0xFFFFFFFFu) {
            ok = false;
            return;
        }
        const mem::guest_memory memory = pr->get_memory();
        const auto length = static_cast<std::uint32_t>(size);
        data = memory.resolve_contiguous(address, length, mem::permission_read);
        if (data) {
            return;
        }
        copy.resize(length);
        if (!memory.read(address, copy.data(), length)) {
            ok = false;
            return;
        }
        data = copy.data();
    }

    const std::uint8_t *data = nullptr;
    std::vector<std::uint8_t> copy;
    bool ok = true;
};

void raise(system *sys, egl_context_es_shared *ctx, std::uint32_t code) {
    if (egl_controller *controller = get_egl_controller(sys)) {
        controller->set_context_api_error(ctx, code);
    }
}

void finish_mipmaps(egl_context_es_shared &ctx, gles_driver_texture &texture) {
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
    return row + a * (height - 1) * ((row + a - 1) / a);
}

std::uint32_t gles_bytes_per_pixel(std::uint32_t format, std::uint32_t type) {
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

std::uint32_t specify_texture_image(egl_context_es_shared &ctx, drivers::graphics_driver *driver,
    gles_driver_texture &texture, std::uint8_t kind, std::uint8_t level, std::uint16_t internal_format,
    std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size, std::uint32_t width,
    std::uint32_t height, std::uint32_t alignment) {
    const std::uint32_t dimensions[3] = {width, height, 1};
    if (texture.driver_handle) {
        ctx.builder.create_texture(texture.driver_handle, kind, level, internal_format, format, data_type, data, size,
            dimensions, 0, alignment);
        return 0;
    }
    gles_object_namespace &objects = *ctx.objects;
    const std::uint64_t reused = kind == 2 ? objects.reuse_2d_texture() : objects.reuse_other_texture();
    if (reused) {
        texture.driver_handle = reused;
        ctx.builder.create_texture(reused, kind, level, internal_format, format, data_type, data, size, dimensions, 0,
            alignment);
    } else {
        const drivers::handle made = drivers::create_texture(driver, kind, level, internal_format, format, data_type,
            data, size, dimensions, 0, alignment);
        if (!made) {
            return gl_invalid_operation;
        }
        texture.driver_handle = made;
    }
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
    if (static_cast<std::uint32_t>(level) > max_level || w > max_side || h > max_side) {
        return raise(sys, ctx, gl_invalid_value);
    }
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
    if (kind != 2 && w != h) {
        return raise(sys, ctx, gl_invalid_value);
    }
    egl_controller *controller = get_egl_controller(sys);
    drivers::graphics_driver *driver = controller ? controller->get_graphics_driver() : nullptr;
    std::uint16_t codes[3] = {};
    std::uint16_t swizzle[4] = {0, 1, 2, 3};
    gl_to_driver_texture_format(format, type, driver && driver->is_gles(), codes[0], codes[1], codes[2], swizzle);
    const std::uint64_t size = gles_image_size(gles_bytes_per_pixel(format, type), w, h, ctx->unpack_alignment);
    const guest_pixels data(sys, pixels.address, size);
    if (!data.ok) {
        return raise(sys, ctx, gl_invalid_value);
    }
    if (const std::uint32_t error = specify_texture_image(*ctx, driver, *texture, kind,
            static_cast<std::uint8_t>(level), codes[0], codes[1], codes[2], data.data, data.data ? size : 0, w, h,
            static_cast<std::uint32_t>(ctx->unpack_alignment))) {
        return raise(sys, ctx, error);
    }
    texture->set_image_info(target, level, vec2(width, height), format, false);
    texture->format = format;
    texture->size = vec2(width, height);
    finish_mipmaps(*ctx, *texture);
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
    if (!texture || !texture->driver_handle) {
        return raise(sys, ctx, gl_invalid_operation);
    }
    if (const std::uint32_t error = texture->check_target(target)) {
        return raise(sys, ctx, error);
    }
    if (xoffset < 0 || yoffset < 0 || static_cast<std::int64_t>(xoffset) + width > texture->size.x ||
        static_cast<std::int64_t>(yoffset) + height > texture->size.y) {
        return raise(sys, ctx, gl_invalid_value);
    }
    if (format != texture->format) {
        LOG_ERROR(hle_gles1, "Internal format and format passed to texture update does not match!");
        return raise(sys, ctx, gl_invalid_operation);
    }
    egl_controller *controller = get_egl_controller(sys);
    drivers::graphics_driver *driver = controller ? controller->get_graphics_driver() : nullptr;
    std::uint16_t codes[3] = {};
    std::uint16_t swizzle[4] = {};
    gl_to_driver_texture_format(format, type, driver && driver->is_gles(), codes[0], codes[1], codes[2], swizzle);
    const std::uint64_t size = gles_image_size(gles_bytes_per_pixel(format, type), w, h, ctx->unpack_alignment);
    const guest_pixels data(sys, pixels.address, size);
    if (!data.ok) {
        return raise(sys, ctx, gl_invalid_value);
    }
    const std::uint32_t offset[3] = {static_cast<std::uint32_t>(xoffset), static_cast<std::uint32_t>(yoffset), 0};
    const std::uint32_t dimensions[3] = {w, h, 1};
    ctx->builder.update_texture(texture->driver_handle, data.data, data.data ? size : 0,
        static_cast<std::uint8_t>(level), codes[1], codes[2], offset, dimensions, 0,
        static_cast<std::uint32_t>(ctx->unpack_alignment));
    finish_mipmaps(*ctx, *texture);
}

}  // namespace ulmaro::dispatch
