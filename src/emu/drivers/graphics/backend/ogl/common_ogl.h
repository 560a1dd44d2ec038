#pragma once

// The OpenGL values of the driver's enumerations; values outside a table give 0 (GL_INVALID_ENUM
// for data formats), so GL refuses the call.

#include "drivers/graphics/backend/ogl/gl.h"

#include <cstdint>
#include <vector>

namespace ulmaro::drivers {

GLenum to_gl_data_format(std::uint32_t format);
GLenum to_gl_format(std::uint32_t format);
GLenum to_gl_data_type(std::uint32_t data_type);
GLenum to_gl_filter(std::uint32_t filter);
GLenum to_gl_wrap_direction(std::uint32_t direction);
GLenum to_gl_wrap_option(std::uint32_t option);
GLenum to_gl_swizzle(std::uint32_t swizzle);

// The bound read framebuffer's pixels in the rectangle as tightly packed RGBA bytes (rows in GL
// order); the pack state is left as it was.
std::vector<std::uint8_t> read_rgba_pixels(GLint x, GLint y, GLsizei width, GLsizei height);
// The same into width x height x 4 bytes at the destination.
void read_rgba_pixels_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination);
// The same as bytes blue, green, red, alpha (the order the textures of 32-bit bitmaps keep, read
// without conversion); false, nothing written, where the GL does not read that order.
bool read_bgra_pixels_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination);
// The same into rows `row_length` pixels apart, the top row first where asked (which needs
// GL_MESA_pack_invert).
bool read_bgra_rows_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination,
    GLint row_length, bool top_row_first);

// Where an image of the format attaches for a copy, and the buffer bits a blit of it moves.
struct attachment_point {
    GLenum point;
    GLbitfield mask;
};
attachment_point attachment_for_format(std::uint16_t format);

// Two scratch framebuffers bound for reading and drawing with the scissor test off, for copies
// between images; the previous bindings and scissor state come back when it goes, also when it
// is left through an exception.
class copy_framebuffers {
public:
    copy_framebuffers();
    ~copy_framebuffers();
    copy_framebuffers(const copy_framebuffers &) = delete;
    copy_framebuffers &operator=(const copy_framebuffers &) = delete;

    // Names the attachment as read and draw buffer and blits when both framebuffers are complete.
    bool blit(attachment_point at, GLint width, GLint height);
    // Detaches colour, depth and stencil from both.
    void detach();

private:
    GLint saved_read = 0;
    GLint saved_draw = 0;
    bool scissor = false;
    GLuint framebuffers[2] = {};
};

} // namespace ulmaro::drivers
