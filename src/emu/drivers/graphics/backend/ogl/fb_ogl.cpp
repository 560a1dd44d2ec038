/*
 * Implements the driver's framebuffer and buffer objects over GL. A framebuffer keeps its
 * drawables, cube faces and chosen draw and read buffers in members beside the GL state, so that
 * it can be put together again on a new context. Methods that attach or choose buffers act on
 * whatever framebuffer is bound, so they need a bind first; bind and unbind save and restore one
 * earlier binding. Reads go through the pack routines of common_ogl, then convert, flip or set
 * alpha on the CPU. A buffer remembers its size and usage for later growth and rebuilding.
 */
#include "drivers/graphics/backend/ogl/fb_ogl.h"

#include "common/log.h"
#include "drivers/graphics/backend/ogl/common_ogl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace ulmaro::drivers {

namespace {

// The binding to query and the target to bind for one usage, kept together so that bind and unbind
// agree on the target.
struct usage_targets {
    GLenum query;
    GLenum target;
};

usage_targets targets_of(std::uint32_t usage) {
    switch (usage) {
    case framebuffer_draw:
        return {GL_DRAW_FRAMEBUFFER_BINDING, GL_DRAW_FRAMEBUFFER};
    case framebuffer_read:
        return {GL_READ_FRAMEBUFFER_BINDING, GL_READ_FRAMEBUFFER};
    // Any other usage, such as framebuffer_draw_read, takes GL_FRAMEBUFFER, which binds for
    // drawing and reading at once.
    default:
        return {GL_FRAMEBUFFER_BINDING, GL_FRAMEBUFFER};
    }
}

// Changes the framebuffer bound to GL_FRAMEBUFFER, so the caller binds the right one first. A null
// drawable detaches whatever is at the point.
void attach(GLenum point, drawable *d, std::int32_t face) {
    if (!d) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, 0);
    } else if (d->get_drawable_type() == 1) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, d->driver_handle());
    } else {
        // Above three dimensions the texture is taken as a cube map and the face is added to the
        // constant of the first one: face 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_Y. Otherwise the
        // face is ignored. Mipmap level 0 is attached in both cases.
        const GLenum target = d->get_dimensions() <= 3 ? GL_TEXTURE_2D
                                                       : GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, d->driver_handle(), 0);
    }
}

// The alpha byte of a BGRA pixel read as a 32-bit word.
constexpr std::uint32_t alpha_bits = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
using word_vector [[gnu::vector_size(16), gnu::may_alias]] = std::uint32_t;

// A row of `width` BGRA pixels copied with alpha 255 (in place when the two are one), four pixels
// to a vector.
void copy_opaque(std::uint8_t *out, const std::uint8_t *in, std::int32_t width) {
    std::int32_t x = 0;
    // Loading through memcpy allows any alignment, and each vector is read whole before it is
    // written, so both pointers may be the same. A width of 7 takes pixels 0 to 3 here and 4 to 6
    // in the loop below.
    for (; x + 4 <= width; x += 4) {
        word_vector v;
        std::memcpy(&v, in + 4 * x, sizeof(v));
        v |= alpha_bits;
        std::memcpy(out + 4 * x, &v, sizeof(v));
    }
    for (; x < width; x++) {
        std::uint32_t word;
        std::memcpy(&word, in + 4 * x, 4);
        word |= alpha_bits;
        std::memcpy(out + 4 * x, &word, 4);
    }
}

// `words` BGRA pixels made opaque in place: single words up to a 16-byte boundary, then aligned
// vectors (misaligned ones, as rows after a bitmap record's 76 bytes are, take twice as long).
void make_opaque(std::uint8_t *pixels, std::size_t words) {
    std::size_t i = 0;
    // A start 12 bytes past a boundary needs one single pixel to reach the next. A start that is
    // not a multiple of 4 never reaches one, so this loop then does every pixel and the aligned
    // loops do not run.
    for (; i < words && reinterpret_cast<std::uintptr_t>(pixels + 4 * i) % 16; i++) {
        copy_opaque(pixels + 4 * i, pixels + 4 * i, 1);
    }
    // The casts below rely on the address now being a multiple of 16. With 39 pixels left, this
    // loop runs twice, the next one once, and the last takes the remaining three.
    for (; i + 16 <= words; i += 16) {
        auto *v = reinterpret_cast<word_vector *>(pixels + 4 * i);
        v[0] |= alpha_bits;
        v[1] |= alpha_bits;
        v[2] |= alpha_bits;
        v[3] |= alpha_bits;
    }
    for (; i + 4 <= words; i += 4) {
        auto *v = reinterpret_cast<word_vector *>(pixels + 4 * i);
        *v |= alpha_bits;
    }
    for (; i < words; i++) {
        copy_opaque(pixels + 4 * i, pixels + 4 * i, 1);
    }
}

// Rows `a` and `b` of `width` BGRA pixels trade places, made opaque on the way. Where the two
// rows start on the same 16-byte phase (rows a multiple of 16 bytes apart), single words go up
// to the first boundary and aligned vectors four at a time after it.
void swap_rows_opaque(std::uint8_t *a, std::uint8_t *b, std::size_t width) {
    // Both pixels are loaded before either is stored, so no spare row is needed. The range lets
    // the same code serve the single steps up to a boundary and the tail of the row.
    const auto swap_words = [&](std::size_t x, std::size_t end) {
        for (; x < end; x++) {
            std::uint32_t left;
            std::uint32_t right;
            std::memcpy(&left, a + 4 * x, 4);
            std::memcpy(&right, b + 4 * x, 4);
            left |= alpha_bits;
            right |= alpha_bits;
            std::memcpy(a + 4 * x, &right, 4);
            std::memcpy(b + 4 * x, &left, 4);
        }
    };
    std::size_t x = 0;
    // With equal phases, the same number of single pixels aligns both rows. With unequal ones x
    // stays 0, and the unaligned vectors further down take the row from its start.
    if (reinterpret_cast<std::uintptr_t>(a) % 16 == reinterpret_cast<std::uintptr_t>(b) % 16) {
        for (; x < width && reinterpret_cast<std::uintptr_t>(a + 4 * x) % 16; x++) {
            swap_words(x, x + 1);
        }
        for (; x + 16 <= width; x += 16) {
            auto *left = reinterpret_cast<word_vector *>(a + 4 * x);
            auto *right = reinterpret_cast<word_vector *>(b + 4 * x);
            // The left block is saved whole first, because the next four lines overwrite it.
            const word_vector l0 = left[0], l1 = left[1], l2 = left[2], l3 = left[3];
            left[0] = right[0] | alpha_bits;
            left[1] = right[1] | alpha_bits;
            left[2] = right[2] | alpha_bits;
            left[3] = right[3] | alpha_bits;
            right[0] = l0 | alpha_bits;
            right[1] = l1 | alpha_bits;
            right[2] = l2 | alpha_bits;
            right[3] = l3 | alpha_bits;
        }
    }
    // After the aligned loop at most 15 pixels are left: three vectors here and three single
    // pixels in the final call.
    for (; x + 4 <= width; x += 4) {
        word_vector left;
        word_vector right;
        std::memcpy(&left, a + 4 * x, sizeof(left));
        std::memcpy(&right, b + 4 * x, sizeof(right));
        left |= alpha_bits;
        right |= alpha_bits;
        std::memcpy(a + 4 * x, &right, sizeof(right));
        std::memcpy(b + 4 * x, &left, sizeof(left));
    }
    swap_words(x, width);
}

} // namespace

ogl_framebuffer::ogl_framebuffer(const std::vector<drawable *> &colours, const std::vector<std::int32_t> &faces,
    drawable *depth, drawable *stencil, std::int32_t depth_face, std::int32_t stencil_face, bool clear_colours)
    : color_buffers(colours.size(), nullptr)
    , depth_face(depth_face)
    , stencil_face(stencil_face) {
    // A colour without a face entry gets face 0, so color_faces is as long as color_buffers;
    // attach_all indexes both with one counter.
    for (std::size_t i = 0; i < color_buffers.size(); i++) {
        hold(color_buffers[i], colours[i]);
        color_faces.push_back(i < faces.size() ? faces[i] : 0);
    }
    hold(depth_buffer, depth);
    hold(stencil_buffer, stencil);
    glGenFramebuffers(1, &name);
    // The binding found here is put back by the unbind at the end. The attaching, the status check
    // and the clear in between act on the new framebuffer.
    bind(nullptr, framebuffer_draw_read);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max_color_attachments);
    attach_all();
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is logged but kept; set_color_buffer and set_depth_stencil_buffer
    // can still change its attachments.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        LOG_ERROR(driver_graphics, "Framebuffer not complete! Reason {}", status);
    }
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    // GL ES has no glClearDepth, which takes a double. The loader's pointer is then null and the
    // float version is used.
    if (glad_glClearDepth) {
        glClearDepth(0.0);
    } else {
        glClearDepthf(0.0f);
    }
    // The flag governs colour only: depth and stencil are cleared whenever they are given. With no
    // bit set, glClear is not called.
    GLbitfield mask = clear_colours ? GL_COLOR_BUFFER_BIT : 0;
    if (depth) {
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil) {
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask) {
        glClear(mask);
    }
    unbind(nullptr);
}

ogl_framebuffer::~ogl_framebuffer() {
    // Every slot is emptied through hold, the same way it was filled, before the GL name goes.
    for (drawable *&colour : color_buffers) {
        hold(colour, nullptr);
    }
    hold(depth_buffer, nullptr);
    hold(stencil_buffer, nullptr);
    if (name) {
        glDeleteFramebuffers(1, &name);
    }
}

void ogl_framebuffer::attach_all() {
    for (std::size_t i = 0; i < color_buffers.size(); i++) {
        if (color_buffers[i]) {
            attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), color_buffers[i], color_faces[i]);
        }
    }
    // One drawable serving as both goes to the joint depth-stencil point. Two null pointers are
    // equal as well, so a framebuffer without either lands here and attaches nothing.
    if (depth_buffer == stencil_buffer) {
        if (depth_buffer) {
            attach(GL_DEPTH_STENCIL_ATTACHMENT, depth_buffer, depth_face);
        }
    } else {
        if (depth_buffer) {
            attach(GL_DEPTH_ATTACHMENT, depth_buffer, depth_face);
        }
        if (stencil_buffer) {
            attach(GL_STENCIL_ATTACHMENT, stencil_buffer, stencil_face);
        }
    }
}

void ogl_framebuffer::keep_for_new_context() {
    // The old name is remembered for the name maps, where the driver's saved state looks up its
    // replacement. The drawables, faces and buffer choices stay in the members.
    lost_name = name;
    if (name) {
        glDeleteFramebuffers(1, &name);
        name = 0;
    }
}

void ogl_framebuffer::rebuild_on_new_context(gl_name_maps &maps) {
    // Zero means there was no name to replace, or that the framebuffer has already been rebuilt.
    if (!lost_name) {
        return;
    }
    glGenFramebuffers(1, &name);
    maps.framebuffers[lost_name] = name;
    lost_name = 0;
    bind(nullptr, framebuffer_draw_read);
    // This asks each drawable for its GL name, so textures and renderbuffers must have been
    // rebuilt before; restore_context keeps that order.
    attach_all();
    // Draw and read buffer choices belong to the GL framebuffer object, so a new one starts with
    // GL's defaults and must be told again. A negative index is skipped.
    if (draw_buffer_index >= 0) {
        set_draw_buffer(draw_buffer_index);
    }
    if (read_buffer_index >= 0) {
        set_read_buffer(read_buffer_index);
    }
    unbind(nullptr);
}

void ogl_framebuffer::bind(graphics_driver *, std::uint32_t usage) {
    const usage_targets t = targets_of(usage);
    // There is room for one earlier binding, so a second bind before the unbind replaces the saved
    // value. The usage is kept too, so that unbind restores the same target.
    glGetIntegerv(t.query, &saved_binding);
    glBindFramebuffer(t.target, name);
    bind_usage = usage;
}

void ogl_framebuffer::unbind(graphics_driver *) {
    // -1 marks that nothing is saved, so a second unbind in a row does nothing.
    if (saved_binding == -1) {
        return;
    }
    glBindFramebuffer(targets_of(bind_usage).target, static_cast<GLuint>(saved_binding));
    saved_binding = -1;
}

bool ogl_framebuffer::present(std::int32_t index) const {
    // An emptied slot counts as absent, so callers may use the entry after this check without
    // testing it for null.
    return index >= 0 && index < color_buffer_count() && color_buffers[static_cast<std::size_t>(index)];
}

bool ogl_framebuffer::set_draw_buffer(std::int32_t index) {
    if (!present(index)) {
        return false;
    }
    const GLenum buffer = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index);
    glDrawBuffers(1, &buffer);
    // Recorded only for an index that passed the check, so a rebuild repeats the last accepted
    // choice.
    draw_buffer_index = index;
    return true;
}

bool ogl_framebuffer::set_read_buffer(std::int32_t index) {
    if (!present(index)) {
        return false;
    }
    glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index));
    read_buffer_index = index;
    return true;
}

bool ogl_framebuffer::set_depth_stencil_buffer(drawable *depth, drawable *stencil, std::int32_t depth_face,
    std::int32_t stencil_face) {
    hold(depth_buffer, depth);
    hold(stencil_buffer, stencil);
    this->depth_face = depth_face;
    this->stencil_face = stencil_face;
    // Unlike attach_all, this also passes null to attach, which removes the earlier attachment:
    // two null drawables clear the joint point, and a single null clears just its own.
    if (depth == stencil) {
        attach(GL_DEPTH_STENCIL_ATTACHMENT, depth, depth_face);
    } else {
        attach(GL_DEPTH_ATTACHMENT, depth, depth_face);
        attach(GL_STENCIL_ATTACHMENT, stencil, stencil_face);
    }
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

std::int32_t ogl_framebuffer::set_color_buffer(drawable *buffer, std::int32_t face, std::int32_t index) {
    const std::int32_t count = color_buffer_count();
    // -1 asks for any place. While the list is shorter than GL's limit a new entry goes at its
    // end, even when an earlier slot is empty: 3 entries under a limit of 8 give index 3. Only a
    // full list is searched for an empty slot, and -1 comes back when it has none.
    if (index == -1) {
        if (count + 1 <= max_color_attachments) {
            index = count;
        } else {
            const auto empty = std::find(color_buffers.begin(), color_buffers.end(), nullptr);
            if (empty == color_buffers.end()) {
                return -1;
            }
            index = static_cast<std::int32_t>(empty - color_buffers.begin());
        }
    }
    // The list has no room for an index past its end, nor GL for one past its attachments.
    if (index < 0 || index > count || index >= max_color_attachments) {
        return -1;
    }
    // An index equal to the count extends both lists by one, keeping them the same length; the new
    // null entry is the slot hold then fills.
    if (index == count) {
        color_buffers.push_back(nullptr);
        color_faces.push_back(face);
    } else {
        color_faces[static_cast<std::size_t>(index)] = face;
    }
    hold(color_buffers[static_cast<std::size_t>(index)], buffer);
    attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index), buffer, face);
    return index;
}

bool ogl_framebuffer::blit(const rect &source, const rect &destination, std::uint32_t buffer_bits,
    std::uint16_t filter) {
    GLbitfield mask = 0;
    // Bit 1 is colour, 2 is depth and 4 is stencil, so 5 moves colour and stencil.
    if (buffer_bits & 1) {
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (buffer_bits & 2) {
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (buffer_bits & 4) {
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // The scissor test would clip what a blit writes, so it is off for the call and comes back
    // only if it was on.
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(source.top.x, source.top.y, source.right(), source.bottom(), destination.top.x,
        destination.top.y, destination.right(), destination.bottom(), mask, to_gl_filter(filter));
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
    }
    return true;
}

bool ogl_framebuffer::remove_color_buffer(std::int32_t index) {
    if (!present(index)) {
        return false;
    }
    // The slot stays in the list as null, so the indices after it keep their meaning.
    hold(color_buffers[static_cast<std::size_t>(index)], nullptr);
    return true;
}

std::uint32_t ogl_framebuffer::get_color_buffer_handle(std::int32_t index) const {
    return present(index) ? color_buffers[static_cast<std::size_t>(index)]->driver_handle() : 0;
}

// Called by the drawable's destructor, which has let go of its record of this framebuffer.
void ogl_framebuffer::forget(const drawable *gone) {
    // The slots are set to null directly and not through hold, since the drawable is being
    // destroyed. It may sit in several slots, so every match is replaced.
    std::replace(color_buffers.begin(), color_buffers.end(), const_cast<drawable *>(gone), static_cast<drawable *>(nullptr));
    if (depth_buffer == gone) {
        depth_buffer = nullptr;
    }
    if (stencil_buffer == gone) {
        stencil_buffer = nullptr;
    }
}

bool ogl_framebuffer::read(std::uint16_t format, std::uint16_t data_type, vec2 position, vec2 size, void *destination) {
    if (format == texture_format_bgra && data_type == texture_data_type_ubyte) {
        // An empty rectangle counts as success and leaves the destination alone.
        return size.x <= 0 || size.y <= 0 ||
               read_bgra_pixels_into(position.x, position.y, size.x, size.y, static_cast<std::uint8_t *>(destination));
    }
    if (format != texture_format_rgb && format != texture_format_rgba && format != texture_format_rgba4) {
        LOG_ERROR(driver_graphics, "Framebuffer read only supports RGB/RGBA/RGBA4/BGRA (got format={})", format);
        return false;
    }
    // Each inequality demands both or neither: RGBA4 goes only with ushort_4444 and RGB only with
    // ushort_565. What passes with neither is RGBA, for which the next check leaves only ubyte.
    if ((format == texture_format_rgba4) != (data_type == texture_data_type_ushort_4444) ||
        (format == texture_format_rgb) != (data_type == texture_data_type_ushort_565)) {
        LOG_ERROR(driver_graphics, "Conflicted read back type/format!");
        return false;
    }
    if (data_type != texture_data_type_ubyte && data_type != texture_data_type_ushort_4444 &&
        data_type != texture_data_type_ushort_565) {
        LOG_ERROR(driver_graphics, "Unsupported format for read conversion {}", data_type);
        return false;
    }
    const std::int32_t w = size.x;
    const std::int32_t h = size.y;
    if (w <= 0 || h <= 0) {
        return true;
    }
    auto *out = static_cast<std::uint8_t *>(destination);
    if (data_type == texture_data_type_ubyte) {
        // Rows of whole words already have the destination's pitch: no copy between.
        read_rgba_pixels_into(position.x, position.y, w, h, out);
        return true;
    }
    const std::vector<std::uint8_t> rgba = read_rgba_pixels(position.x, position.y, w, h);

    // Rows of 16-bit pixels are padded to a multiple of 4 bytes: a width of 5 needs 10 bytes and
    // gets a pitch of 12.
    const std::size_t pitch = (2 * static_cast<std::size_t>(w) + 3) / 4 * 4;
    for (std::int32_t y = 0; y < h; y++) {
        const std::uint8_t *in = rgba.data() + static_cast<std::size_t>(y) * w * 4;
        std::uint8_t *row = out + static_cast<std::size_t>(y) * pitch;
        for (std::int32_t x = 0; x < w; x++) {
            const std::uint8_t *p = in + 4 * x;
            std::uint16_t word = 0;
            if (data_type == texture_data_type_ushort_4444) {
                // Dividing by 17 takes 0..255 to 0..15, since 255 / 17 is 15. Alpha has the top
                // four bits, then red, green and blue, so opaque red becomes 0xFF00.
                word = static_cast<std::uint16_t>((p[3] / 17) << 12 | (p[0] / 17) << 8 | (p[1] / 17) << 4 | (p[2] / 17));
            } else {
                // The top 5, 6 and 5 bits of red, green and blue are kept and alpha is dropped:
                // pure green becomes 63 << 5, or 0x07E0.
                word = static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
            }
            std::memcpy(row + 2 * x, &word, 2);
        }
    }
    return true;
}

bool ogl_framebuffer::read_bgra_rows(graphics_driver *driver, vec2 position, vec2 size, std::uint8_t *destination,
    std::size_t row_bytes, bool top_row_first, bool opaque) {
    const std::int32_t w = size.x;
    const std::int32_t h = size.y;
    if (w <= 0 || h <= 0) {
        return true;
    }
    auto *host = static_cast<ogl_graphics_driver *>(driver);
    // row_bytes is the distance between row starts. GL counts that distance in pixels, so it has
    // to be a multiple of 4: 400 bytes become a row length of 100.
    const auto row = [&](std::int32_t r) { return destination + static_cast<std::size_t>(r) * row_bytes; };
    // Rows of the width's length go as GL's default, which every GL takes.
    const auto row_length = static_cast<GLint>(row_bytes == static_cast<std::size_t>(w) * 4 ? 0 : row_bytes / 4);
    if (top_row_first && opaque) {
        // The alpha takes a pass over the rows anyway: GL's order straight into place (one copy,
        // faster than an inverted read's row by row), then each pair of rows trades places in
        // that same pass.
        if (!read_bgra_rows_into(position.x, position.y, w, h, destination, row_length, false)) {
            return false;
        }
        // With 5 rows, 0 and 4 trade places, then 1 and 3; row 2 is already in place and only has
        // its alpha set below.
        for (std::int32_t r = 0; r < h / 2; r++) {
            swap_rows_opaque(row(r), row(h - 1 - r), static_cast<std::size_t>(w));
        }
        if (h % 2) {
            make_opaque(row(h / 2), static_cast<std::size_t>(w));
        }
        return true;
    }
    // Straight into place where the GL lays the rows out as asked: then only the alpha is left.
    if (!top_row_first || host->reads_top_row_first()) {
        if (!read_bgra_rows_into(position.x, position.y, w, h, destination, row_length, top_row_first)) {
            return false;
        }
        // Without gaps between the rows the image is one run of pixels and takes a single pass.
        // With gaps each row is done by itself, so the bytes between rows are not changed.
        if (opaque && row_length == 0) {
            make_opaque(destination, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        }
        for (std::int32_t r = 0; opaque && row_length != 0 && r < h; r++) {
            make_opaque(row(r), static_cast<std::size_t>(w));
        }
        return true;
    }
    // GL's order into the scratch rows, then each row into its place.
    std::vector<std::uint8_t> &rows = host->read_scratch();
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    rows.resize(stride * static_cast<std::size_t>(h));
    if (!read_bgra_pixels_into(position.x, position.y, w, h, rows.data())) {
        return false;
    }
    for (std::int32_t r = 0; r < h; r++) {
        // GL's first row is the bottom one: with 4 rows, scratch row 3 goes to destination row 0.
        std::memcpy(row(r), rows.data() + static_cast<std::size_t>(h - 1 - r) * stride, stride);
    }
    return true;
}

// The low bits give the frequency, tested in the order 2 static, 4 dynamic, 1 stream; the high
// bits give the purpose, draw before copy before read. 0x402 gives GL_STATIC_DRAW. A hint lacking
// either part gives GL_INVALID_ENUM.
GLenum ogl_buffer::usage_of_hint(std::uint16_t hint) {
    const bool draw = hint & 0x400;
    const bool copy = hint & 0x1000;
    const bool read = hint & 0x800;
    const auto pick = [&](GLenum d, GLenum c, GLenum r) -> GLenum {
        return draw ? d : copy ? c : read ? r : GL_INVALID_ENUM;
    };
    if (hint & 2) {
        return pick(GL_STATIC_DRAW, GL_STATIC_COPY, GL_STATIC_READ);
    }
    if (hint & 4) {
        return pick(GL_DYNAMIC_DRAW, GL_DYNAMIC_COPY, GL_DYNAMIC_READ);
    }
    if (hint & 1) {
        return pick(GL_STREAM_DRAW, GL_STREAM_COPY, GL_STREAM_READ);
    }
    return GL_INVALID_ENUM;
}

ogl_buffer::~ogl_buffer() {
    if (name) {
        glDeleteBuffers(1, &name);
    }
}

void ogl_buffer::generate() {
    // GL may hand out a deleted name again, so a name alone cannot tell an old buffer from a new
    // one; this counter can. Identities start at 1, so the 0 that restore_context writes into
    // vertex_buffer_identities matches no buffer. Relaxed order is enough because only uniqueness
    // matters.
    static std::atomic<std::uint64_t> identities{0};
    glGenBuffers(1, &name);
    identity_ = identities.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ogl_buffer::bind(graphics_driver *driver) {
    if (!name) {
        return;
    }
    gl_bindings &bindings = static_cast<ogl_graphics_driver *>(driver)->gl_binding_record();
    // The driver's record spares a query to GL, which is asked only when the record does not know
    // the binding.
    if (bindings.array_buffer == gl_bindings::unknown) {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &saved_binding);
    } else {
        saved_binding = static_cast<GLint>(bindings.array_buffer);
    }
    bindings.bind_array_buffer(name);
}

void ogl_buffer::unbind(graphics_driver *driver) {
    if (name) {
        static_cast<ogl_graphics_driver *>(driver)->gl_binding_record().bind_array_buffer(
            static_cast<GLuint>(saved_binding));
    }
}

bool ogl_buffer::create(graphics_driver *driver, const void *data, std::size_t new_size, std::uint16_t usage_hint) {
    usage = usage_of_hint(usage_hint);
    // A second create keeps the name and replaces only the storage. With null data the storage is
    // allocated but its contents are undefined.
    if (!name) {
        generate();
    }
    bind(driver);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(new_size), data, usage);
    unbind(driver);
    size = new_size;
    return true;
}

void ogl_buffer::update_data(graphics_driver *driver, const void *data, std::size_t offset, std::size_t update_size) {
    bind(driver);
    if (offset + update_size > size) {
        // Growing from offset 0 means the update is longer than the old contents and covers them
        // all, so nothing needs to be kept.
        if (offset == 0) {
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(update_size), nullptr, usage);
        } else {
            // Grow the storage, keeping what it held.
            GLuint grown = 0;
            // glBufferData discards the old storage but the name must stay, so the contents go out
            // to a temporary buffer and back. With size 100, offset 80 and an update of 40, the
            // new size is 120: 100 bytes make the round trip, then the final write fills bytes 80
            // to 119.
            glGenBuffers(1, &grown);
            glBindBuffer(GL_COPY_WRITE_BUFFER, grown);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(offset + update_size), nullptr, usage);
            if (size) {
                glCopyBufferSubData(GL_ARRAY_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, static_cast<GLsizeiptr>(size));
            }
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            glBindBuffer(GL_COPY_READ_BUFFER, grown);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(offset + update_size), nullptr, usage);
            glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_ARRAY_BUFFER, 0, 0, static_cast<GLsizeiptr>(size));
            glBindBuffer(GL_COPY_READ_BUFFER, 0);
            glDeleteBuffers(1, &grown);
        }
        size = offset + update_size;
    }
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(update_size), data);
    unbind(driver);
}

void ogl_buffer::keep_for_new_context(bool gles) {
    lost_name = name;
    kept.clear();
    if (!name) {
        return;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, name);
    if (size) {
        // The resize fills the copy with zeros, which remain if the mapping below fails.
        kept.resize(size);
        if (gles) {
            // GLES reads buffers only through a mapping.
            const void *mapped = glMapBufferRange(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
            if (mapped) {
                std::memcpy(kept.data(), mapped, size);
                glUnmapBuffer(GL_COPY_READ_BUFFER);
            }
        } else {
            glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(size), kept.data());
        }
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glDeleteBuffers(1, &name);
    name = 0;
}

void ogl_buffer::rebuild_on_new_context(gl_name_maps &maps) {
    if (!lost_name) {
        return;
    }
    // The buffer gets a new identity along with its new name.
    generate();
    maps.buffers[lost_name] = name;
    lost_name = 0;
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    // An empty buffer kept no bytes, so null is passed and no data is read.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), kept.empty() ? nullptr : kept.data(), usage);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    kept.clear();
    kept.shrink_to_fit();
}

bool ogl_buffer::copy_from(graphics_driver *, buffer *source_buffer) {
    auto *source = static_cast<ogl_buffer *>(source_buffer);
    // Going on with itself as source would replace the storage before the copy and lose the
    // contents.
    if (source == this) {
        return true;
    }
    if (!source->name) {
        return false;
    }
    if (!name) {
        generate();
    }
    usage = source->usage;
    size = source->size;
    // The copy targets leave GL_ARRAY_BUFFER alone, so the driver's record of that binding stays
    // right without an update.
    glBindBuffer(GL_COPY_READ_BUFFER, source->name);
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    GLint64 source_size = 0;
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &source_size);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(source_size), nullptr, usage);
    if (source_size) {
        glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, static_cast<GLsizeiptr>(source_size));
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return true;
}

} // namespace ulmaro::drivers
