#pragma once

// Framebuffers and buffers of the OpenGL backend.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/gl_state_ogl.h"
#include "drivers/graphics/graphics_object.h"

#include <vector>

namespace ulmaro::drivers {

class ogl_framebuffer : public framebuffer {
public:
    // Attaches the drawables (which it does not own) and clears the depth and stencil ones; the
    // colour ones too unless they hold pixels to keep.
    ogl_framebuffer(const std::vector<drawable *> &colours, const std::vector<std::int32_t> &faces, drawable *depth,
        drawable *stencil, std::int32_t depth_face, std::int32_t stencil_face, bool clear_colours);
    ~ogl_framebuffer() override;

    void bind(graphics_driver *driver, std::uint32_t usage) override;
    void unbind(graphics_driver *driver) override;
    bool set_draw_buffer(std::int32_t index) override;
    bool set_read_buffer(std::int32_t index) override;
    bool set_depth_stencil_buffer(drawable *depth, drawable *stencil, std::int32_t depth_face,
        std::int32_t stencil_face) override;
    std::int32_t set_color_buffer(drawable *buffer, std::int32_t face, std::int32_t index) override;
    bool blit(const rect &source, const rect &destination, std::uint32_t buffer_bits, std::uint16_t filter) override;
    bool remove_color_buffer(std::int32_t index) override;
    bool read(std::uint16_t format, std::uint16_t data_type, vec2 position, vec2 size, void *destination) override;
    bool read_bgra_rows(graphics_driver *driver, vec2 position, vec2 size, std::uint8_t *destination,
        std::size_t row_bytes, bool top_row_first, bool opaque) override;
    std::uint32_t get_color_buffer_handle(std::int32_t index) const override;
    void forget(const drawable *gone) override;

    GLuint driver_handle() const { return name; }
    std::int32_t color_buffer_count() const { return static_cast<std::int32_t>(color_buffers.size()); }

    // The host's context goes: the GL framebuffer is deleted; on the new context it is made again
    // over the same attachments (rebuilt before it), without clearing them.
    void keep_for_new_context();
    void rebuild_on_new_context(gl_name_maps &maps);

private:
    bool present(std::int32_t index) const;
    void attach_all();

    std::vector<drawable *> color_buffers;
    std::vector<std::int32_t> color_faces;
    drawable *depth_buffer = nullptr;
    drawable *stencil_buffer = nullptr;
    std::int32_t depth_face = 0;
    std::int32_t stencil_face = 0;
    // The attachment indices last named as draw and read buffer; -1 for GL's own choice.
    std::int32_t draw_buffer_index = -1;
    std::int32_t read_buffer_index = -1;
    GLuint name = 0;
    GLuint lost_name = 0;
    GLint saved_binding = -1;
    std::uint32_t bind_usage = framebuffer_draw_read;
    GLint max_color_attachments = 0;
};

class ogl_buffer : public buffer {
public:
    ~ogl_buffer() override;
    void bind(graphics_driver *driver) override;
    void unbind(graphics_driver *driver) override;
    bool create(graphics_driver *driver, const void *data, std::size_t size, std::uint16_t usage_hint) override;
    void update_data(graphics_driver *driver, const void *data, std::size_t offset, std::size_t size) override;
    bool copy_from(graphics_driver *driver, buffer *source) override;
    std::uint32_t driver_handle() const override { return name; }
    // Unique to the GL buffer of the moment among all buffers ever made (a deleted buffer's name
    // can come back for another).
    std::uint64_t identity() const { return identity_; }
    std::size_t get_size() const { return size; }
    std::uint64_t host_bytes() const override { return size; }
    // The host's context goes: the contents are read into host memory and the GL buffer deleted;
    // on the new context it is made again with them.
    void keep_for_new_context(bool gles);
    void rebuild_on_new_context(gl_name_maps &maps);

    static GLenum usage_of_hint(std::uint16_t hint);

private:
    // Makes the GL buffer and gives it a new identity.
    void generate();

    GLuint name = 0;
    GLuint lost_name = 0;
    std::uint64_t identity_ = 0;
    std::vector<std::uint8_t> kept;
    GLint saved_binding = 0;
    GLenum usage = 0;
    std::size_t size = 0;
};

} // namespace ulmaro::drivers
