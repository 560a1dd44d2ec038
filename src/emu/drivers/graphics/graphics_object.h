#pragma once

// The graphics objects the driver keeps by handle, their kinds, and the enumerations that
// commands carry for them. Each kind's operations are an interface here; the OpenGL backend
// implements them.

#include "common/vecx.h"
#include "drivers/graphics/graphics_command.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace ulmaro::drivers {

class graphics_driver;

enum texture_format : std::uint16_t {
    texture_format_none = 0,
    texture_format_r = 1,
    texture_format_r8 = 2,
    texture_format_rg = 3,
    texture_format_rg8 = 4,
    texture_format_rgb = 5,
    texture_format_bgr = 6,
    texture_format_bgra = 7,
    texture_format_rgba = 8,
    texture_format_rgba4 = 9,
    texture_format_rgb5_a1 = 10,
    texture_format_rgb565 = 11,
    texture_format_depth16 = 12,
    texture_format_depth = 13,
    texture_format_stencil8 = 14,
    texture_format_depth_stencil = 15,
    texture_format_depth24_stencil8 = 16,
    texture_format_etc2_rgb8 = 17,
    texture_format_pvrtc_4bppv1_rgb = 18,
    texture_format_pvrtc_2bppv1_rgb = 19,
    texture_format_pvrtc_4bppv1_rgba = 20,
    texture_format_pvrtc_2bppv1_rgba = 21,
};

enum texture_data_type : std::uint16_t {
    texture_data_type_compressed = 0,
    texture_data_type_ubyte = 1,
    texture_data_type_ushort = 2,
    texture_data_type_ushort_4444 = 3,
    texture_data_type_ushort_565 = 4,
    texture_data_type_ushort_5551 = 5,
    texture_data_type_uint_24_8 = 6,
};

enum filter_option : std::uint16_t {
    filter_linear = 0,
    filter_nearest = 1,
    filter_nearest_mipmap_nearest = 2,
    filter_nearest_mipmap_linear = 3,
    filter_linear_mipmap_nearest = 4,
    filter_linear_mipmap_linear = 5,
};

enum addressing_direction : std::uint16_t { addressing_s = 0, addressing_t = 1, addressing_r = 2 };
enum addressing_option : std::uint16_t { addressing_clamp = 0, addressing_repeat = 1, addressing_mirrored = 2 };

enum channel_swizzle : std::uint16_t {
    swizzle_red = 0,
    swizzle_green = 1,
    swizzle_blue = 2,
    swizzle_alpha = 3,
    swizzle_zero = 4,
    swizzle_one = 5,
};

// Vertex component and index types.
enum data_format : std::uint8_t {
    data_format_ubyte = 0,
    data_format_byte = 1,
    data_format_ushort = 2,
    data_format_short = 3,
    data_format_float = 4,
    data_format_uint = 5,
    data_format_int = 6,
    data_format_fixed = 7,
};

// The kind of a copy entry of opcode 70: 0 texture, 1 renderbuffer, 3 bitmap, anything else a
// buffer.
enum copy_kind : std::uint32_t { copy_texture = 0, copy_renderbuffer = 1, copy_bitmap = 3 };

enum framebuffer_usage : std::uint32_t {
    framebuffer_draw = 1,
    framebuffer_read = 2,
    framebuffer_draw_read = 3,
};

enum class object_kind : std::uint8_t {
    texture,
    renderbuffer,
    framebuffer,
    buffer,
    shader_module,
    shader_program,
    input_descriptors,
};

const char *object_kind_name(object_kind kind);

class graphics_object {
public:
    explicit graphics_object(object_kind kind)
        : kind_(kind) {}
    virtual ~graphics_object() = default;
    object_kind kind() const { return kind_; }
    // The host memory the object's storage takes, as counted against the driver's budget.
    virtual std::uint64_t host_bytes() const { return 0; }

private:
    object_kind kind_;
};

class framebuffer;

// What a framebuffer can attach: a texture (type 0) or a renderbuffer (type 1). It knows the
// framebuffers that attach it, so that its destruction reaches those alone.
class drawable : public graphics_object {
public:
    using graphics_object::graphics_object;
    // Every framebuffer that still attaches the drawable forgets it.
    ~drawable() override;
    // A framebuffer's attachment came to name the drawable, or stopped naming it (once for each
    // attachment).
    void attached_to(framebuffer *user) { users.insert(user); }
    void detached_from(framebuffer *user);
    virtual void bind(graphics_driver *driver, std::int32_t unit) = 0;
    virtual void unbind(graphics_driver *driver) = 0;
    virtual vec2 get_size() const = 0;
    virtual std::uint16_t get_format() const = 0;
    virtual std::int32_t get_dimensions() const = 0;
    virtual std::uint32_t driver_handle() const = 0;
    virtual std::int32_t get_drawable_type() const = 0;

private:
    std::unordered_multiset<framebuffer *> users;
};

class texture : public drawable {
public:
    texture()
        : drawable(object_kind::texture) {}
    std::int32_t get_drawable_type() const override { return 0; }
    virtual bool create(graphics_driver *driver, std::uint8_t dimension, std::uint8_t level, const std::uint32_t (&size)[3],
        std::uint16_t internal_format, std::uint16_t format, std::uint16_t data_type, const void *data,
        std::size_t data_size, std::uint64_t pixels_per_line, std::uint32_t alignment) = 0;
    virtual void set_filter(bool is_min, std::uint16_t filter) = 0;
    virtual void set_wrap(std::uint16_t direction, std::uint16_t mode) = 0;
    virtual void set_swizzle(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) = 0;
    virtual void generate_mipmap() = 0;
    virtual void set_max_mip(std::uint32_t level) = 0;
    virtual void update_data(graphics_driver *driver, std::uint32_t level, const std::uint32_t (&offset)[3],
        const std::uint32_t (&size)[3], std::uint64_t pixels_per_line, std::uint16_t format, std::uint16_t data_type,
        const void *data, std::size_t data_size, std::uint32_t alignment) = 0;
    virtual std::uint16_t get_data_type() const = 0;
    virtual bool copy_from(graphics_driver *driver, texture *source) = 0;
};

class renderbuffer : public drawable {
public:
    renderbuffer()
        : drawable(object_kind::renderbuffer) {}
    std::int32_t get_drawable_type() const override { return 1; }
    std::int32_t get_dimensions() const override { return 2; }
    virtual bool create(graphics_driver *driver, vec2 size, std::uint16_t format) = 0;
    virtual bool copy_from(graphics_driver *driver, renderbuffer *source) = 0;
};

class framebuffer : public graphics_object {
public:
    framebuffer()
        : graphics_object(object_kind::framebuffer) {}
    virtual void bind(graphics_driver *driver, std::uint32_t usage) = 0;
    virtual void unbind(graphics_driver *driver) = 0;
    virtual bool set_draw_buffer(std::int32_t index) = 0;
    virtual bool set_read_buffer(std::int32_t index) = 0;
    virtual bool set_depth_stencil_buffer(drawable *depth, drawable *stencil, std::int32_t depth_face,
        std::int32_t stencil_face) = 0;
    // The index used, or -1.
    virtual std::int32_t set_color_buffer(drawable *buffer, std::int32_t face, std::int32_t index) = 0;
    virtual bool blit(const rect &source, const rect &destination, std::uint32_t buffer_bits, std::uint16_t filter) = 0;
    virtual bool remove_color_buffer(std::int32_t index) = 0;
    virtual bool read(std::uint16_t format, std::uint16_t data_type, vec2 position, vec2 size, void *destination) = 0;
    // The rectangle as bytes blue, green, red, alpha into rows `row_bytes` apart (a multiple of 4,
    // at least the width's), top row first or in GL's order, with alpha 255 when `opaque`; false,
    // nothing written, where the host does not read that order.
    virtual bool read_bgra_rows(graphics_driver *driver, vec2 position, vec2 size, std::uint8_t *destination,
        std::size_t row_bytes, bool top_row_first, bool opaque) = 0;
    virtual std::uint32_t get_color_buffer_handle(std::int32_t index) const = 0;
    // Empties every entry that names the drawable, which is being destroyed.
    virtual void forget(const drawable *gone) = 0;

protected:
    // Points an attachment at the drawable (or none), keeping the drawables' records of which
    // framebuffers attach them.
    void hold(drawable *&attachment, drawable *d) {
        if (attachment == d) {
            return;
        }
        if (attachment) {
            attachment->detached_from(this);
        }
        attachment = d;
        if (d) {
            d->attached_to(this);
        }
    }
};

class buffer : public graphics_object {
public:
    buffer()
        : graphics_object(object_kind::buffer) {}
    virtual void bind(graphics_driver *driver) = 0;
    virtual void unbind(graphics_driver *driver) = 0;
    virtual bool create(graphics_driver *driver, const void *data, std::size_t size, std::uint16_t usage_hint) = 0;
    virtual void update_data(graphics_driver *driver, const void *data, std::size_t offset, std::size_t size) = 0;
    virtual bool copy_from(graphics_driver *driver, buffer *source) = 0;
    virtual std::uint32_t driver_handle() const = 0;
};

class shader_module : public graphics_object {
public:
    shader_module()
        : graphics_object(object_kind::shader_module) {}
    virtual bool compile(graphics_driver *driver, const char *source, std::size_t size, std::uint32_t stage,
        std::string *info_log) = 0;
};

class shader_program : public graphics_object {
public:
    shader_program()
        : graphics_object(object_kind::shader_program) {}
    virtual bool link(graphics_driver *driver, shader_module *vertex, shader_module *fragment, std::string *info_log) = 0;
    virtual bool use(graphics_driver *driver) = 0;
    // -1 when the program has none of that name.
    virtual std::int32_t get_uniform_location(const char *name) = 0;
    virtual std::int32_t get_attribute_location(const char *name) = 0;
    // The metadata blob (null when it cannot be described).
    virtual const std::uint8_t *get_metadata() = 0;
};

class input_descriptors : public graphics_object {
public:
    input_descriptors()
        : graphics_object(object_kind::input_descriptors) {}
    virtual bool modify(graphics_driver *driver, const input_descriptor *descriptors, std::uint32_t count) = 0;
};

} // namespace ulmaro::drivers
