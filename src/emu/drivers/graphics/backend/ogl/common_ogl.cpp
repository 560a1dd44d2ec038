/*
 * Turns the driver's enumeration numbers into GL constants, reads framebuffer pixels back and
 * copies images between framebuffers. Each translation indexes a constant table, so an entry must
 * not move. The read functions all end in one routine that borrows the pack state and puts it
 * back. For a copy, the caller builds copy_framebuffers, attaches an image to each of its two
 * bound framebuffers and calls blit with the point and mask from attachment_for_format.
 */
#include "drivers/graphics/backend/ogl/common_ogl.h"

#include <initializer_list>

namespace ulmaro::drivers {

namespace {

// An index past the end gives the fallback instead of reading beyond the table: swizzles has six
// entries, so 6 gives GL_ONE.
template <std::size_t N> GLenum lookup(const GLenum (&table)[N], std::uint32_t value, GLenum otherwise = 0) {
    return value < N ? table[value] : otherwise;
}

constexpr GLenum data_formats[] = {GL_UNSIGNED_BYTE, GL_BYTE, GL_UNSIGNED_SHORT, GL_SHORT, GL_FLOAT, GL_UNSIGNED_INT,
    GL_INT, GL_FIXED};

// Index 0 gives 0, the same as an index past the last one, 21. Positions 12 to 16 must agree with
// the cases of attachment_for_format.
constexpr GLenum formats[] = {0, GL_RED, GL_R8, GL_RG, GL_RG8, GL_RGB, GL_BGR, GL_BGRA, GL_RGBA, GL_RGBA4, GL_RGB5_A1,
    GL_RGB565, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_STENCIL_INDEX8, GL_DEPTH_STENCIL, GL_DEPTH24_STENCIL8,
    GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG,
    GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG};

constexpr GLenum data_types[] = {0, GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT_4_4_4_4,
    GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_INT_24_8};

constexpr GLenum filters[] = {GL_LINEAR, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
    GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};

constexpr GLenum wrap_directions[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
constexpr GLenum wrap_options[] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
constexpr GLenum swizzles[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE};

} // namespace

GLenum to_gl_data_format(std::uint32_t format) {
    // Only the low byte counts, so 0x104 reads as 4 and gives GL_FLOAT.
    return lookup(data_formats, format & 0xFF, GL_INVALID_ENUM);
}

GLenum to_gl_format(std::uint32_t format) {
    return lookup(formats, format & 0xFFFF);
}

GLenum to_gl_data_type(std::uint32_t data_type) {
    return lookup(data_types, data_type & 0xFFFF);
}

GLenum to_gl_filter(std::uint32_t filter) {
    return lookup(filters, filter & 0xFFFF);
}

GLenum to_gl_wrap_direction(std::uint32_t direction) {
    return lookup(wrap_directions, direction & 0xFFFF);
}

GLenum to_gl_wrap_option(std::uint32_t option) {
    return lookup(wrap_options, option & 0xFFFF);
}

GLenum to_gl_swizzle(std::uint32_t swizzle) {
    // The number is not masked here, so high bits send it to the GL_ONE fallback.
    return lookup(swizzles, swizzle, GL_ONE);
}

std::vector<std::uint8_t> read_rgba_pixels(GLint x, GLint y, GLsizei width, GLsizei height) {
    // The sizes are widened before they are multiplied, so a large rectangle does not overflow
    // int. The zero fill remains when the GL refuses the read.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    read_rgba_pixels_into(x, y, width, height, rgba.data());
    return rgba;
}

namespace {

constexpr GLenum gl_pack_invert_mesa = 0x8758;

// glReadPixels of 8-bit channels in the order, rows `row_length` pixels apart (0: tightly
// packed), the top row first where `invert` (GL_MESA_pack_invert); false when the GL refused it.
bool read_packed(GLint x, GLint y, GLsizei width, GLsizei height, GLenum order, std::uint8_t *destination,
    GLint row_length = 0, bool invert = false) {
    GLint pack_alignment = 4;
    GLint pack_row_length = 0;
    GLint pack_invert = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &pack_row_length);
    // With alignment 8, a row of 3 pixels (12 bytes) would be padded to 16. Alignment 1 leaves
    // row_length alone to set the distance between rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    // Errors of earlier calls would pass for this one's.
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; i++) {
    }
    if (invert) {
        glGetIntegerv(gl_pack_invert_mesa, &pack_invert);
        glPixelStorei(gl_pack_invert_mesa, 1);
    }
    // A GL without the invert extension reports an error for its setting; the read is then skipped
    // and the destination stays untouched.
    bool read = glGetError() == GL_NO_ERROR;
    if (read) {
        glReadPixels(x, y, width, height, order, GL_UNSIGNED_BYTE, destination);
        read = glGetError() == GL_NO_ERROR;
    }
    if (invert) {
        glPixelStorei(gl_pack_invert_mesa, pack_invert);
    }
    // The saved values come back after a failed read too.
    glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, pack_row_length);
    return read;
}

}  // namespace

void read_rgba_pixels_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination) {
    read_packed(x, y, width, height, GL_RGBA, destination);
}

bool read_bgra_pixels_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination) {
    return read_packed(x, y, width, height, GL_BGRA, destination);
}

bool read_bgra_rows_into(GLint x, GLint y, GLsizei width, GLsizei height, std::uint8_t *destination,
    GLint row_length, bool top_row_first) {
    return read_packed(x, y, width, height, GL_BGRA, destination, row_length, top_row_first);
}

attachment_point attachment_for_format(std::uint16_t format) {
    switch (format) {
    case 12: // depth16
    case 13: // depth
        return {GL_DEPTH_ATTACHMENT, GL_DEPTH_BUFFER_BIT};
    case 14: // stencil8
        return {GL_STENCIL_ATTACHMENT, GL_STENCIL_BUFFER_BIT};
    case 15: // depth_stencil
    case 16: // depth24_stencil8
        return {GL_DEPTH_STENCIL_ATTACHMENT, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT};
    // Any other number, 0 and the compressed formats included, attaches as colour.
    default:
        return {GL_COLOR_ATTACHMENT0, GL_COLOR_BUFFER_BIT};
    }
}

copy_framebuffers::copy_framebuffers() {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_draw);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGenFramebuffers(2, framebuffers);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    glDisable(GL_SCISSOR_TEST);
}

copy_framebuffers::~copy_framebuffers() {
    // The old framebuffers are bound again before the scratch ones are deleted, because deleting a
    // bound framebuffer binds framebuffer 0 in its place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(saved_read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved_draw));
    glDeleteFramebuffers(2, framebuffers);
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
    }
}

bool copy_framebuffers::blit(attachment_point at, GLint width, GLint height) {
    // A depth or stencil copy has no colour image, so both buffers are set to none; a GL may call
    // a framebuffer incomplete when it names an empty colour buffer.
    const GLenum colour_buffer = at.point == GL_COLOR_ATTACHMENT0 ? GL_COLOR_ATTACHMENT0 : GL_NONE;
    glReadBuffer(colour_buffer);
    glDrawBuffers(1, &colour_buffer);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                          glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        // Both rectangles are equal, so nothing is scaled. GL accepts only GL_NEAREST when the
        // mask holds depth or stencil.
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, at.mask, GL_NEAREST);
    }
    return complete;
}

void copy_framebuffers::detach() {
    // Renderbuffer 0 removes whatever is attached, texture or renderbuffer. Clearing depth and
    // stencil separately also undoes a joint depth-stencil attachment.
    for (const GLenum target : {GL_READ_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER}) {
        for (const GLenum point : {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}) {
            glFramebufferRenderbuffer(target, point, GL_RENDERBUFFER, 0);
        }
    }
}

} // namespace ulmaro::drivers
