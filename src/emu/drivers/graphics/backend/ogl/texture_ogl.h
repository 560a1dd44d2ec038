#pragma once

// Textures and renderbuffers of the OpenGL backend. A texture keeps a record of every image
// (level, or level of a cube face) specified for it, so that a copy can rebuild them all; on
// hosts without ETC2 or PVRTC it decodes such images in software, and on GLES hosts it can turn
// BGRA data into RGBA itself.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/gl_state_ogl.h"
#include "drivers/graphics/graphics_object.h"

#include <vector>

namespace ulmaro::drivers {

class ogl_graphics_driver;

class ogl_texture : public texture {
public:
    struct image_record {
        std::int32_t dimension = 0;
        std::int32_t level = 0;
        std::int32_t width = 0, height = 0, depth = 0;
        std::uint16_t internal_format = 0;
        std::uint16_t format = 0;
        std::uint16_t data_type = 0;
        std::vector<std::uint8_t> compressed_data;
    };

    ogl_texture() = default;
    ~ogl_texture() override;

    void bind(graphics_driver *driver, std::int32_t unit) override;
    void unbind(graphics_driver *driver) override;
    vec2 get_size() const override { return vec2(size[0], size[1]); }
    std::uint16_t get_format() const override { return internal_format; }
    std::int32_t get_dimensions() const override { return dimension; }
    std::uint32_t driver_handle() const override { return name; }
    bool create(graphics_driver *driver, std::uint8_t dimension, std::uint8_t level, const std::uint32_t (&size)[3],
        std::uint16_t internal_format, std::uint16_t format, std::uint16_t data_type, const void *data,
        std::size_t data_size, std::uint64_t pixels_per_line, std::uint32_t alignment) override;
    void set_filter(bool is_min, std::uint16_t filter) override;
    void set_wrap(std::uint16_t direction, std::uint16_t mode) override;
    void set_swizzle(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) override;
    void generate_mipmap() override;
    void set_max_mip(std::uint32_t level) override;
    void update_data(graphics_driver *driver, std::uint32_t level, const std::uint32_t (&offset)[3],
        const std::uint32_t (&size)[3], std::uint64_t pixels_per_line, std::uint16_t format, std::uint16_t data_type,
        const void *data, std::size_t data_size, std::uint32_t alignment) override;
    std::uint16_t get_data_type() const override { return data_type; }
    bool copy_from(graphics_driver *driver, texture *source) override;
    std::uint64_t host_bytes() const override;

    const image_record *find_image(std::int32_t dimension, std::int32_t level) const;
    image_record &add_image(std::int32_t dimension, std::int32_t level);
    const std::vector<image_record> &images() const { return records; }
    void set_mip_range(GLenum target, GLint base, GLint max);

    // The host's context goes: every image and the sampling parameters are read into host
    // memory and the GL texture is deleted. On a GLES host, which cannot read textures back, the
    // images come back empty.
    void keep_for_new_context(ogl_graphics_driver *driver);
    // On the new context: the texture made again with what it held, its new name in the maps.
    void rebuild_on_new_context(ogl_graphics_driver *driver, gl_name_maps &maps);

    // BGRA bytes turned into tightly packed RGBA; false when the layout cannot be read.
    static bool convert_bgra_to_rgba(std::vector<std::uint8_t> &output, const void *data, std::size_t data_size,
        const std::int32_t (&size)[3], std::int32_t dimension, std::uint64_t pixels_per_line, std::uint32_t alignment);

private:
    GLenum bind_target() const;
    // Brings the kept compressed copy of a 2-D level up to date after an update.
    void update_kept_copy(std::int32_t level, const std::uint32_t (&offset)[3], const std::uint32_t (&extent)[3],
        const void *data, std::size_t data_size);

    std::int32_t dimension = 0;
    std::int32_t size[3] = {};
    std::uint16_t internal_format = 0;
    std::uint16_t format = 0;
    std::uint16_t data_type = 0;
    std::uint64_t pixels_per_line = 0;
    GLuint name = 0;
    GLuint saved_binding = 0;
    GLint saved_active_unit = 0;
    GLenum bound_unit = 0;
    std::vector<image_record> records;
    // Kept across a context loss: the pixels of each record (empty when not read), the sampling
    // parameters and the name the texture had.
    std::vector<std::vector<std::uint8_t>> kept_pixels;
    std::vector<GLint> kept_parameters;
    GLfloat kept_anisotropy = 1.0f;
    GLuint lost_name = 0;
};

class ogl_renderbuffer : public renderbuffer {
public:
    ~ogl_renderbuffer() override;
    void bind(graphics_driver *driver, std::int32_t unit) override;
    void unbind(graphics_driver *driver) override;
    vec2 get_size() const override { return size; }
    std::uint16_t get_format() const override { return format; }
    std::uint32_t driver_handle() const override { return name; }
    bool create(graphics_driver *driver, vec2 size, std::uint16_t format) override;
    bool copy_from(graphics_driver *driver, renderbuffer *source) override;
    std::uint64_t host_bytes() const override;
    // A renderbuffer is made again empty: what it holds is drawn again each frame.
    void keep_for_new_context();
    void rebuild_on_new_context(ogl_graphics_driver *driver, gl_name_maps &maps);

private:
    vec2 size;
    std::uint16_t format = 0;
    GLuint name = 0;
    GLint saved_binding = 0;
    GLuint lost_name = 0;
};

} // namespace ulmaro::drivers
