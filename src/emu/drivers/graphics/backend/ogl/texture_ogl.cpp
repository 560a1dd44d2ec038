/*
 * Creates, fills, copies and rebuilds OpenGL textures and renderbuffers, converting or decoding in
 * software pixel data the host cannot take. create and update_data settle on a host format first,
 * then upload; create also notes the image in records with the format the host was given.
 * copy_from, host_bytes and the rebuild on a new context work from those records, so they must
 * match what GL holds. Uploads and parameter changes run between bind and unbind, which keep the
 * caller's binding in the object itself. When the context goes, keep_for_new_context runs on the
 * old one and rebuild_on_new_context on the new one.
 */
#include "drivers/graphics/backend/ogl/texture_ogl.h"

#include "common/log.h"
#include "drivers/graphics/backend/ogl/common_ogl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/texture_decompress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>

namespace ulmaro::drivers {

namespace {

// Names the binding that bind has to save. Dimensions 4 to 9 are the six faces of one cube map and
// share its single binding point.
GLenum binding_query(std::int32_t dimension) {
    switch (dimension) {
    case 1:
        return GL_TEXTURE_BINDING_1D;
    case 3:
        return GL_TEXTURE_BINDING_3D;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return GL_TEXTURE_BINDING_CUBE_MAP;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

// Target for binding and parameters, where a cube map is addressed as a whole; face_target and
// image_target_of give the single face that image calls need. An unknown dimension gives 0, which
// is no texture target.
GLenum bind_target_of(std::int32_t dimension) {
    switch (dimension) {
    case 1:
        return GL_TEXTURE_1D;
    case 2:
        return GL_TEXTURE_2D;
    case 3:
        return GL_TEXTURE_3D;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return GL_TEXTURE_CUBE_MAP;
    default:
        return 0;
    }
}

// GL numbers the cube faces one after another, so dimension 4 is positive X and 7 is positive X
// plus 3, which is negative Y. The dimension must be 4 to 9.
GLenum face_target(std::int32_t dimension) {
    return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(dimension - 4);
}

// A range test, so the PVRTC formats must stay next to each other in the enum, with these two at
// the ends.
bool is_pvrtc(std::uint16_t format) {
    return format >= texture_format_pvrtc_4bppv1_rgb && format <= texture_format_pvrtc_2bppv1_rgba;
}

bool is_pvrtc_2bpp(std::uint16_t format) {
    return format == texture_format_pvrtc_2bppv1_rgb || format == texture_format_pvrtc_2bppv1_rgba;
}

// The sampling parameters a copy or a new context carries over; base and max level at 8 and 9.
constexpr GLenum sampling_parameters[] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
    GL_TEXTURE_WRAP_T, GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B, GL_TEXTURE_SWIZZLE_A,
    GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL, GL_TEXTURE_WRAP_R};

// How the pixels of an image of the host internal format are read back and given again.
struct transfer_format {
    GLenum format, type;
    std::size_t bytes;
};

// Depth and stencil images cannot be read back as colour, so they get formats of their own; other
// formats go through RGBA with 8 bits a channel. bytes is the size of one pixel, from which
// keep_for_new_context sizes its buffer.
transfer_format transfer_of(std::uint16_t internal) {
    switch (internal) {
    case texture_format_depth16:
    case texture_format_depth:
        return {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4};
    case texture_format_depth_stencil:
    case texture_format_depth24_stencil8:
        return {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4};
    case texture_format_stencil8:
        return {GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, 1};
    default:
        return {GL_RGBA, GL_UNSIGNED_BYTE, 4};
    }
}

GLenum image_target_of(std::int32_t dimension) {
    return dimension >= 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(dimension - 4)
                          : bind_target_of(dimension);
}

ogl_graphics_driver *ogl(graphics_driver *driver) {
    return static_cast<ogl_graphics_driver *>(driver);
}

// Software decoding of a compressed image the host cannot take: RGB bytes for ETC2, RGBA for
// PVRTC, rows tightly packed. False, logged by the decoder, for short data.
bool decode_image(std::uint16_t compressed_format, const void *data, std::size_t data_size, std::uint32_t width,
    std::uint32_t height, std::vector<std::uint8_t> &out) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (compressed_format == texture_format_etc2_rgb8) {
        return decode_etc2_rgb8_image(out, bytes, data_size, width, height);
    }
    // Short data must not cost a full-size image first: the decoder refuses it (with its log
    // line) before it writes anything.
    const bool is_2bpp = is_pvrtc_2bpp(compressed_format);
    if (!data || data_size < pvrtc_data_size(is_2bpp, width, height)) {
        return decode_pvrtc_image(bytes, data_size, is_2bpp, width, height, nullptr) != 0;
    }
    out.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return decode_pvrtc_image(bytes, data_size, is_2bpp, width, height, out.data()) != 0;
}

} // namespace

// Needs the context the name belongs to. After keep_for_new_context the name is 0 and nothing is
// deleted.
ogl_texture::~ogl_texture() {
    if (name) {
        glDeleteTextures(1, &name);
    }
}

GLenum ogl_texture::bind_target() const {
    return bind_target_of(dimension);
}

// Saves the active unit and what the chosen unit had bound, for unbind to put back. The saved
// values live in the object, so binding the same texture twice without unbind between loses the
// first ones. dimension must not change between the two calls, as it picks the target in both. The
// driver may be null; it is told about units above 0 alone.
void ogl_texture::bind(graphics_driver *driver, std::int32_t unit) {
    if (driver && unit > 0) {
        ogl(driver)->keep_texture_unit(static_cast<std::uint32_t>(unit));
    }
    glGetIntegerv(GL_ACTIVE_TEXTURE, &saved_active_unit);
    bound_unit = GL_TEXTURE0 + static_cast<GLenum>(unit);
    glActiveTexture(bound_unit);
    GLint previous = 0;
    glGetIntegerv(binding_query(dimension), &previous);
    saved_binding = static_cast<GLuint>(previous);
    glBindTexture(bind_target(), name);
}

void ogl_texture::unbind(graphics_driver *) {
    glActiveTexture(bound_unit);
    glBindTexture(bind_target(), saved_binding);
    glActiveTexture(static_cast<GLenum>(saved_active_unit));
    saved_binding = 0;
}

const ogl_texture::image_record *ogl_texture::find_image(std::int32_t dim, std::int32_t level) const {
    for (const auto &r : records) {
        if (r.dimension == dim && r.level == level) {
            return &r;
        }
    }
    return nullptr;
}

// Finds the record of this dimension and level or adds one, so a pair never has two. The reference
// lasts until the next add, which may move the vector's elements.
ogl_texture::image_record &ogl_texture::add_image(std::int32_t dim, std::int32_t level) {
    for (auto &r : records) {
        if (r.dimension == dim && r.level == level) {
            return r;
        }
    }
    image_record &r = records.emplace_back();
    r.dimension = dim;
    r.level = level;
    return r;
}

// Swaps red and blue of 4-byte pixels into tightly packed rows, after checking that the source is
// long enough. line is the source row length in pixels, 0 meaning the width. An image with a zero
// extent gives true and empty output, even for null data; otherwise null data or an alignment
// other than 1, 2, 4 or 8 gives false.
bool ogl_texture::convert_bgra_to_rgba(std::vector<std::uint8_t> &output, const void *data, std::size_t data_size,
    const std::int32_t (&extent)[3], std::int32_t dim, std::uint64_t line, std::uint32_t alignment) {
    const std::int32_t width = extent[0];
    const std::int32_t height = dim == 1 ? 1 : extent[1];
    const std::int32_t depth = dim == 3 ? extent[2] : 1;
    if (width < 0 || height < 0 || depth < 0) {
        return false;
    }
    output.clear();
    if (width == 0 || height == 0 || depth == 0) {
        return true;
    }
    if (!data || (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8)) {
        return false;
    }
    const std::uint64_t rows = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(depth);
    const std::uint64_t pixels = line ? line : static_cast<std::uint64_t>(width);
    if (pixels > std::numeric_limits<std::uint64_t>::max() / 4 - alignment) {
        return false;
    }
    // Row starts are rounded up to the alignment: 3 pixels with alignment 8 are 12 bytes, pitch
    // 16. The last row needs no padding, so two such rows need 16 + 12 = 28 bytes.
    const std::uint64_t pitch = (pixels * 4 + alignment - 1) / alignment * alignment;
    // Checked by division, since the product and sum in the size test below could overflow. A
    // single row needs no check and would divide by zero.
    if (rows - 1 != 0 && pitch > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(width) * 4) / (rows - 1)) {
        return false;
    }
    if (data_size < pitch * (rows - 1) + static_cast<std::uint64_t>(width) * 4) {
        return false;
    }
    output.resize(static_cast<std::size_t>(rows * width * 4));
    const auto *source = static_cast<const std::uint8_t *>(data);
    for (std::uint64_t row = 0; row < rows; row++) {
        const std::uint8_t *in = source + row * pitch;
        std::uint8_t *out = output.data() + row * width * 4;
        for (std::int32_t x = 0; x < width; x++) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
    }
    return true;
}

// Specifies one image of the texture, making the GL name on first use; the faces of a cube map
// come one call at a time with dimension 4 to 9. The fields keep what was requested, while the
// host_ variables follow what GL is given. The steps build on each other: format replacement,
// conversion or decoding, size check, zero fill, upload, record.
bool ogl_texture::create(graphics_driver *driver, std::uint8_t dim, std::uint8_t level, const std::uint32_t (&extent)[3],
    std::uint16_t requested_internal, std::uint16_t requested_format, std::uint16_t requested_type, const void *data,
    std::size_t data_size, std::uint64_t line, std::uint32_t alignment) {
    ogl_graphics_driver *d = ogl(driver);
    if (!name) {
        glGenTextures(1, &name);
    }
    // Set before bind, which picks the target from it.
    dimension = dim;
    for (int i = 0; i < 3; i++) {
        size[i] = static_cast<std::int32_t>(extent[i]);
    }
    data_type = requested_type;
    pixels_per_line = line;
    bind(driver, 0);
    // Kept as requested even when decoded pixels are stored instead: update_data reads it to tell
    // how later compressed data is packed.
    internal_format = requested_internal;
    format = requested_format;

    const bool gles = d->is_gles();
    const bool force = gles && d->forces_bgra_conversion();
    std::uint16_t host_internal = requested_internal;
    std::uint16_t host_format = requested_format;
    std::uint16_t host_type = requested_type;
    // Desktop GL takes BGRA as a format of client pixels but not as an internal format, so the
    // storage becomes RGBA while host_format may stay BGRA.
    if ((!gles || force) && host_internal == texture_format_bgra) {
        host_internal = texture_format_rgba;
    }
    std::vector<std::uint8_t> converted;
    if (force && host_format == texture_format_bgra) {
        if (data) {
            if (requested_type != texture_data_type_ubyte ||
                !convert_bgra_to_rgba(converted, data, data_size, size, dimension, line, alignment)) {
                LOG_ERROR(driver_graphics, "Invalid BGRA8888 texture upload");
                unbind(driver);
                return false;
            }
            data = converted.empty() ? nullptr : converted.data();
            data_size = converted.size();
            // The converted rows are packed, and at 4 bytes a pixel they always end on a multiple
            // of 4, so the caller's line and alignment no longer apply.
            line = 0;
            alignment = 4;
        }
        host_format = texture_format_rgba;
    }

    const std::uint32_t w = extent[0];
    const std::uint32_t h = dimension == 1 ? 1 : extent[1];
    const std::uint32_t depth = dimension == 3 ? extent[2] : 1;
    if (requested_type == texture_data_type_compressed) {
        const bool etc2 = requested_internal == texture_format_etc2_rgb8 && !(d->get_features() & ogl_feature_es3_compatibility);
        const bool pvrtc = is_pvrtc(requested_internal) && !(d->get_features() & ogl_feature_pvrtc);
        if (etc2 || pvrtc) {
            if (data && !decode_image(requested_internal, data, data_size, w, h, converted)) {
                unbind(driver);
                return false;
            }
            if (data) {
                data = converted.data();
                data_size = converted.size();
            }
            // The host format changes even without data, so that the image gets plain storage that
            // update_data can later fill with decoded pixels.
            host_internal = host_format = etc2 ? texture_format_rgb : texture_format_rgba;
            host_type = texture_data_type_ubyte;
            // Decoded rows are tightly packed.
            line = 0;
            // RGB rows need alignment 1: 5 pixels are 15 bytes, and with alignment 4 GL would look
            // for the next row at 16.
            alignment = 1;
        }
    } else if (data) {
        // GL gets a bare pointer here and would read past the end of short data, so the size it
        // will read, with line and alignment counted, is checked first.
        const std::size_t needed = uncompressed_image_size(w, h, depth, host_format, host_type, line, alignment);
        if (data_size < needed) {
            LOG_ERROR(driver_graphics, "Texture upload of {}x{}x{} needs {} bytes, got {}", w, h, depth, needed, data_size);
            unbind(driver);
            return false;
        }
    }
    // An image given no data holds zeros, never what the host's storage held before: the host
    // keeps a texture's storage when an image of the same size comes without data, and a
    // spare handle's storage held another object's pixels. The zeros are the allocator's fresh
    // pages for a large image, which cost nothing until read.
    std::unique_ptr<void, decltype(&std::free)> zeros(nullptr, &std::free);
    if (!data && host_type != texture_data_type_compressed) {
        line = 0;
        const std::size_t bytes = uncompressed_image_size(w, h, depth, host_format, host_type, line, alignment);
        if (bytes > 0) {
            zeros.reset(std::calloc(bytes, 1));
            if (!zeros) {
                LOG_ERROR(driver_graphics, "No memory for a texture image of {}x{}x{}", w, h, depth);
                unbind(driver);
                return false;
            }
            data = zeros.get();
        }
    }

    // Row length counts pixels, 0 meaning the image width. Both settings are state of the context:
    // the row length goes back to 0 after the upload but the alignment stays, so other uploads
    // must set their own.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(line));
    glPixelStorei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(alignment));
    const GLenum gl_internal = to_gl_format(host_internal);
    const GLenum gl_format = to_gl_format(host_format);
    const GLenum gl_type = to_gl_data_type(host_type);
    const auto gw = static_cast<GLsizei>(extent[0]);
    const auto gh = static_cast<GLsizei>(extent[1]);
    const auto gd = static_cast<GLsizei>(extent[2]);
    const auto image_size = static_cast<GLsizei>(data_size);
    bool ok = true;
    if (host_type != texture_data_type_compressed) {
        switch (dimension) {
        case 1:
            // OpenGL ES has no 1D textures.
            if (gles) {
                ok = false;
            } else {
                glTexImage1D(GL_TEXTURE_1D, level, static_cast<GLint>(gl_internal), gw, 0, gl_format, gl_type, data);
            }
            break;
        case 2:
            glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(gl_internal), gw, gh, 0, gl_format, gl_type, data);
            break;
        case 3:
            glTexImage3D(GL_TEXTURE_3D, level, static_cast<GLint>(gl_internal), gw, gh, gd, 0, gl_format, gl_type, data);
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            glTexImage2D(face_target(dimension), level, static_cast<GLint>(gl_internal), gw, gh, 0, gl_format, gl_type,
                data);
            break;
        default:
            ok = false;
            break;
        }
    } else {
        switch (dimension) {
        case 1:
            if (gles) {
                ok = false;
            } else {
                glCompressedTexImage1D(GL_TEXTURE_1D, level, gl_internal, gw, 0, image_size, data);
            }
            break;
        case 2:
            glCompressedTexImage2D(GL_TEXTURE_2D, level, gl_internal, gw, gh, 0, image_size, data);
            break;
        case 3:
            glCompressedTexImage3D(GL_TEXTURE_3D, level, gl_internal, gw, gh, gd, 0, image_size, data);
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            glCompressedTexImage2D(face_target(dimension), level, gl_internal, gw, gh, 0, image_size, data);
            break;
        default:
            ok = false;
            break;
        }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unbind(driver);
    if (!ok) {
        glDeleteTextures(1, &name);
        name = 0;
        return false;
    }
    // The record holds the host formats, not the requested ones, so that copy_from and
    // rebuild_on_new_context can specify an equal image. An image given again at the same level
    // overwrites its record.
    image_record &r = add_image(dimension, level);
    r.width = size[0];
    r.height = size[1];
    r.depth = size[2];
    r.internal_format = host_internal;
    r.format = host_format;
    r.data_type = host_type;
    r.compressed_data.clear();
    // Compressed bytes are kept in memory because copy_from specifies the copy from them, and
    // because OpenGL ES offers no call to read them back when the context goes.
    if (host_type == texture_data_type_compressed && data) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        r.compressed_data.assign(bytes, bytes + data_size);
    }
    return true;
}

// Filters live in the GL texture object, so it is bound for the change and the caller's binding
// restored. Unit 0 needs no driver, so null is passed; the other setters do the same.
void ogl_texture::set_filter(bool is_min, std::uint16_t filter) {
    bind(nullptr, 0);
    glTexParameteri(bind_target(), is_min ? GL_TEXTURE_MIN_FILTER : GL_TEXTURE_MAG_FILTER,
        static_cast<GLint>(to_gl_filter(filter)));
    unbind(nullptr);
}

void ogl_texture::set_wrap(std::uint16_t direction, std::uint16_t mode) {
    bind(nullptr, 0);
    glTexParameteri(bind_target(), to_gl_wrap_direction(direction), static_cast<GLint>(to_gl_wrap_option(mode)));
    unbind(nullptr);
}

void ogl_texture::set_swizzle(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) {
    bind(nullptr, 0);
    const GLenum target = bind_target();
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, static_cast<GLint>(to_gl_swizzle(r)));
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, static_cast<GLint>(to_gl_swizzle(g)));
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, static_cast<GLint>(to_gl_swizzle(b)));
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, static_cast<GLint>(to_gl_swizzle(a)));
    unbind(nullptr);
}

// The limit also decides how far generate_mipmap goes, so it has to be set before that call.
void ogl_texture::set_max_mip(std::uint32_t level) {
    bind(nullptr, 0);
    glTexParameteri(bind_target(), GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(level));
    unbind(nullptr);
}

// Lets GL make the levels, then adds records for them, so that copying and rebuilding cover them
// too. Sizes are halved with a minimum of 1 until 1x1 or the texture's maximum level: 8x2 gives
// 4x1, 2x1 and 1x1, or stops at 2x1 when the maximum level is 2.
void ogl_texture::generate_mipmap() {
    bind(nullptr, 0);
    glGenerateMipmap(bind_target());
    GLint max_level = 0;
    glGetTexParameteriv(bind_target(), GL_TEXTURE_MAX_LEVEL, &max_level);
    unbind(nullptr);
    // add_image can grow records and move its elements, so the loop walks a copy.
    const std::vector<image_record> base = records;
    for (const auto &r : base) {
        if (r.level != 0 || r.data_type == texture_data_type_compressed || max_level <= 0 ||
            (r.width == 1 && r.height == 1)) {
            continue;
        }
        std::int32_t w = r.width;
        std::int32_t h = r.height;
        for (std::int32_t level = 1; level <= max_level; level++) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            image_record &m = add_image(r.dimension, level);
            m.width = w;
            m.height = h;
            m.depth = r.depth;
            m.internal_format = r.internal_format;
            m.format = r.format;
            m.data_type = r.data_type;
            m.compressed_data = r.compressed_data;
            if (w == 1 && h == 1) {
                break;
            }
        }
    }
}

// Replaces part of an image already created. Data is converted or decoded much as in create, but
// the storage keeps its size and format, so nothing in the record changes apart from the kept
// compressed bytes. Data that is too short or cannot be converted or decoded leaves the texture as
// it was.
void ogl_texture::update_data(graphics_driver *driver, std::uint32_t level, const std::uint32_t (&offset)[3],
    const std::uint32_t (&extent)[3], std::uint64_t line, std::uint16_t update_format, std::uint16_t update_type,
    const void *data, std::size_t data_size, std::uint32_t alignment) {
    ogl_graphics_driver *d = ogl(driver);
    bind(driver, 0);
    std::uint16_t host_format = update_format;
    std::uint16_t host_type = update_type;
    std::vector<std::uint8_t> converted;
    const std::uint32_t w = extent[0];
    const std::uint32_t h = dimension == 1 ? 1 : extent[1];
    const std::uint32_t depth = dimension == 3 ? extent[2] : 1;
    const image_record *record = find_image(dimension == 3 || dimension == 1 ? dimension : 2, static_cast<std::int32_t>(level));

    if (d->is_gles() && d->forces_bgra_conversion() && update_format == texture_format_bgra) {
        const std::int32_t region[3] = {static_cast<std::int32_t>(extent[0]), static_cast<std::int32_t>(extent[1]),
            static_cast<std::int32_t>(extent[2])};
        if (update_type != texture_data_type_ubyte ||
            !convert_bgra_to_rgba(converted, data, data_size, region, dimension, line, alignment)) {
            LOG_ERROR(driver_graphics, "Invalid BGRA8888 texture update");
            unbind(driver);
            return;
        }
        data = converted.empty() ? nullptr : converted.data();
        data_size = converted.size();
        host_format = texture_format_rgba;
        line = 0;
        alignment = 4;
    } else if (update_type == texture_data_type_compressed && data) {
        // The texture's own format says how the data is compressed.
        const bool etc2 = internal_format == texture_format_etc2_rgb8 && !(d->get_features() & ogl_feature_es3_compatibility);
        const bool pvrtc = is_pvrtc(internal_format) && !(d->get_features() & ogl_feature_pvrtc);
        if (pvrtc && (offset[0] != 0 || offset[1] != 0 || !record || static_cast<std::int32_t>(w) != record->width ||
                         static_cast<std::int32_t>(h) != record->height)) {
            // PVRTC words depend on their neighbours: only a whole level can be decoded.
            LOG_ERROR(driver_graphics, "PVRTC update of part of a level ({}x{} at {},{}) cannot be decoded", w, h,
                offset[0], offset[1]);
            unbind(driver);
            return;
        }
        if (etc2 || pvrtc) {
            if (!decode_image(internal_format, data, data_size, w, h, converted)) {
                unbind(driver);
                return;
            }
            data = converted.data();
            data_size = converted.size();
            host_format = etc2 ? texture_format_rgb : texture_format_rgba;
            host_type = texture_data_type_ubyte;
            line = 0;
            alignment = 1;
        }
    } else if (data) {
        const std::size_t needed = uncompressed_image_size(w, h, depth, host_format, host_type, line, alignment);
        if (data_size < needed) {
            LOG_ERROR(driver_graphics, "Texture update of {}x{}x{} needs {} bytes, got {}", w, h, depth, needed, data_size);
            unbind(driver);
            return;
        }
    }

    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(line));
    glPixelStorei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(alignment));
    const auto x = static_cast<GLint>(offset[0]);
    const auto y = static_cast<GLint>(offset[1]);
    const auto z = static_cast<GLint>(offset[2]);
    const auto gw = static_cast<GLsizei>(extent[0]);
    const auto gh = static_cast<GLsizei>(extent[1]);
    const auto gd = static_cast<GLsizei>(extent[2]);
    const auto lv = static_cast<GLint>(level);
    if (host_type != texture_data_type_compressed) {
        const GLenum gl_format = to_gl_format(host_format);
        const GLenum gl_type = to_gl_data_type(host_type);
        if (dimension == 1 && !d->is_gles()) {
            glTexSubImage1D(GL_TEXTURE_1D, lv, x, gw, gl_format, gl_type, data);
        } else if (dimension == 2) {
            glTexSubImage2D(GL_TEXTURE_2D, lv, x, y, gw, gh, gl_format, gl_type, data);
        } else if (dimension == 3) {
            glTexSubImage3D(GL_TEXTURE_3D, lv, x, y, z, gw, gh, gd, gl_format, gl_type, data);
        }
    } else {
        const GLenum gl_format = to_gl_format(host_format);
        const auto image_size = static_cast<GLsizei>(data_size);
        if (dimension == 1 && !d->is_gles()) {
            glCompressedTexSubImage1D(GL_TEXTURE_1D, lv, x, gw, gl_format, image_size, data);
        } else if (dimension == 2) {
            glCompressedTexSubImage2D(GL_TEXTURE_2D, lv, x, y, gw, gh, gl_format, image_size, data);
            // Without this, a later copy_from would bring back the bytes from before the update.
            update_kept_copy(static_cast<std::int32_t>(level), offset, extent, data, data_size);
        } else if (dimension == 3) {
            glCompressedTexSubImage3D(GL_TEXTURE_3D, lv, x, y, z, gw, gh, gd, gl_format, image_size, data);
        }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    unbind(driver);
}

// Mirrors a compressed 2D update in the record. A whole-level update replaces the bytes; a part is
// copied by rows of blocks, with offsets rounded down to a block, and a row that would run past
// either buffer is left out. Without data or a record for the level nothing is done.
void ogl_texture::update_kept_copy(std::int32_t level, const std::uint32_t (&offset)[3],
    const std::uint32_t (&extent)[3], const void *data, std::size_t data_size) {
    auto it = std::find_if(records.begin(), records.end(),
        [&](const image_record &r) { return r.dimension == 2 && r.level == level; });
    if (it == records.end() || !data) {
        return;
    }
    image_record &r = *it;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (offset[0] == 0 && offset[1] == 0 && static_cast<std::int32_t>(extent[0]) == r.width &&
        static_cast<std::int32_t>(extent[1]) == r.height) {
        r.compressed_data.assign(bytes, bytes + data_size);
        return;
    }
    // Counts 8 bytes for a block of 4x4 pixels. For an 8x8 update at (8,4) in a level 16 wide, a
    // row is 2 blocks or 16 bytes and the level has 4 columns, so the rows land at (4*1+2)*8 = 48
    // and (4*2+2)*8 = 80.
    const std::size_t row_bytes = (extent[0] + 3) / 4 * 8;
    const std::size_t record_columns = (static_cast<std::size_t>(r.width) + 3) / 4;
    for (std::size_t i = 0; i < (extent[1] + 3) / 4; i++) {
        const std::size_t from = i * row_bytes;
        const std::size_t to = (record_columns * (i + offset[1] / 4) + offset[0] / 4) * 8;
        if (from + row_bytes <= data_size && to + row_bytes <= r.compressed_data.size()) {
            std::memcpy(r.compressed_data.data() + to, bytes + from, row_bytes);
        }
    }
}

// The range also governs sampling, so copy_from, which narrows it for its blits, has to put it
// back.
void ogl_texture::set_mip_range(GLenum target, GLint base, GLint max) {
    bind(nullptr, 0);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, base);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, max);
    unbind(nullptr);
}

// Takes over the source's fields, records and sampling parameters, then gives storage to the
// images and fills them. Compressed images come from the kept bytes, the others are blitted on the
// GPU. A source that is neither 2D nor a cube map, or has no GL name, gives false with this
// texture unchanged; a failed blit gives false too, but the remaining images are still copied.
bool ogl_texture::copy_from(graphics_driver *driver, texture *source_texture) {
    auto *source = static_cast<ogl_texture *>(source_texture);
    if (source == this) {
        return true;
    }
    const GLenum source_target = source->bind_target();
    if (source->dimension < 1 || source->dimension > 9 ||
        (source_target != GL_TEXTURE_2D && source_target != GL_TEXTURE_CUBE_MAP) || !source->name) {
        return false;
    }
    if (!name) {
        glGenTextures(1, &name);
    } else {
        // The GL name can stay if the source has an image for every one held here, as they are all
        // specified over. A level the source lacks would remain, and a GL texture cannot change
        // its target, so in those cases a new name is made and the old one no longer refers to
        // this texture.
        const bool all_in_source = std::all_of(records.begin(), records.end(),
            [&](const image_record &r) { return source->find_image(r.dimension, r.level) != nullptr; });
        if (!all_in_source || bind_target() != source_target) {
            glDeleteTextures(1, &name);
            name = 0;
            glGenTextures(1, &name);
        }
    }
    dimension = source->dimension;
    std::copy(std::begin(source->size), std::end(source->size), std::begin(size));
    internal_format = source->internal_format;
    format = source->format;
    data_type = source->data_type;
    pixels_per_line = source->pixels_per_line;
    records = source->records;

    const auto &parameters = sampling_parameters;
    GLint values[std::size(sampling_parameters)] = {};
    GLfloat anisotropy = 1.0f;
    const bool has_anisotropy = driver->is_feature_supported(graphics_feature_anisotropic_filtering);
    source->bind(driver, 0);
    for (std::size_t i = 0; i < std::size(parameters); i++) {
        glGetTexParameteriv(source_target, parameters[i], &values[i]);
    }
    if (has_anisotropy) {
        glGetTexParameterfv(source_target, GL_TEXTURE_MAX_ANISOTROPY, &anisotropy);
    }
    source->unbind(driver);

    bind(driver, 0);
    for (std::size_t i = 0; i < std::size(parameters); i++) {
        glTexParameteri(source_target, parameters[i], values[i]);
    }
    if (has_anisotropy) {
        glTexParameterf(source_target, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto image_target = [](std::int32_t dim) { return dim == 2 ? GL_TEXTURE_2D : face_target(dim); };
    for (const auto &r : records) {
        if (r.data_type == texture_data_type_compressed) {
            glCompressedTexImage2D(image_target(r.dimension), r.level, to_gl_format(r.internal_format), r.width,
                r.height, 0, static_cast<GLsizei>(r.compressed_data.size()), r.compressed_data.data());
        } else {
            // The null pointer reserves storage without pixels; the blits below fill it.
            glTexImage2D(image_target(r.dimension), r.level, static_cast<GLint>(to_gl_format(r.internal_format)),
                r.width, r.height, 0, to_gl_format(r.format), to_gl_data_type(r.data_type), nullptr);
        }
    }
    unbind(driver);

    bool result = true;
    // glFramebufferTexture2D acts on the framebuffers bound for reading and drawing, so scratch
    // has to exist before the loop.
    copy_framebuffers scratch;
    for (const auto &r : records) {
        if (r.data_type == texture_data_type_compressed || r.width < 1 || r.height < 1) {
            continue;
        }
        // Narrowing both textures to the level makes it their base level, so whether the
        // framebuffers are complete does not depend on the other levels.
        source->set_mip_range(source_target, r.level, r.level);
        set_mip_range(source_target, r.level, r.level);
        const attachment_point at = attachment_for_format(r.internal_format);
        const GLenum target = image_target(r.dimension);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, at.point, target, source->name, r.level);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, at.point, target, name, r.level);
        const bool copied = scratch.blit(at, r.width, r.height);
        scratch.detach();
        if (!copied) {
            LOG_ERROR(driver_graphics, "Unable to copy texture image (format={}, level={}, size={}x{})",
                r.internal_format, r.level, r.width, r.height);
            result = false;
        }
    }
    // The loop leaves the range at the last level copied; both textures get back the source's base
    // and maximum level, entries 8 and 9 of sampling_parameters.
    source->set_mip_range(source_target, values[8], values[9]);
    set_mip_range(source_target, values[8], values[9]);
    return result;
}

// Adds up the records without asking GL. Height and depth count as at least 1, so a 1D image with
// height 0 still counts its one row.
std::uint64_t ogl_texture::host_bytes() const {
    std::uint64_t total = 0;
    for (const image_record &r : records) {
        total += r.data_type == texture_data_type_compressed
                     ? r.compressed_data.size()
                     : image_host_bytes(r.internal_format, static_cast<std::uint64_t>(std::max(r.width, 0)),
                           static_cast<std::uint64_t>(std::max(r.height, 1)), static_cast<std::uint64_t>(std::max(r.depth, 1)));
    }
    return total;
}

std::uint64_t ogl_renderbuffer::host_bytes() const {
    return image_host_bytes(format, static_cast<std::uint64_t>(std::max(size.x, 0)),
        static_cast<std::uint64_t>(std::max(size.y, 0)), 1);
}

// Must run while the old context is still current. Parameters and, on desktop GL, pixels are read
// back before the texture is deleted. kept_pixels runs parallel to records, so records must not
// change before rebuild_on_new_context. On OpenGL ES, which has no glGetTexImage, its entries stay
// empty.
void ogl_texture::keep_for_new_context(ogl_graphics_driver *driver) {
    lost_name = name;
    kept_pixels.assign(records.size(), {});
    kept_parameters.clear();
    if (!name) {
        return;
    }
    const GLenum target = bind_target();
    bind(driver, 0);
    kept_parameters.resize(std::size(sampling_parameters));
    for (std::size_t i = 0; i < std::size(sampling_parameters); i++) {
        glGetTexParameteriv(target, sampling_parameters[i], &kept_parameters[i]);
    }
    if (driver->is_feature_supported(graphics_feature_anisotropic_filtering)) {
        glGetTexParameterfv(target, GL_TEXTURE_MAX_ANISOTROPY, &kept_anisotropy);
    }
    if (!driver->is_gles()) {
        // Rows must be packed as the buffer size below assumes: a stencil row of 5 pixels is 5
        // bytes, but with alignment 4 GL would write rows 8 bytes apart and run past the end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        for (std::size_t i = 0; i < records.size(); i++) {
            const image_record &r = records[i];
            // Reading back takes one face at a time, where binding takes the whole cube map.
            const GLenum image_target = image_target_of(r.dimension);
            if (r.width < 1) {
                continue;
            }
            if (r.data_type == texture_data_type_compressed) {
                GLint bytes = 0;
                glGetTexLevelParameteriv(image_target, r.level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &bytes);
                kept_pixels[i].resize(static_cast<std::size_t>(std::max(bytes, 0)));
                if (bytes > 0) {
                    glGetCompressedTexImage(image_target, r.level, kept_pixels[i].data());
                }
                continue;
            }
            const transfer_format t = transfer_of(r.internal_format);
            kept_pixels[i].resize(static_cast<std::size_t>(r.width) * std::max(r.height, 1) * std::max(r.depth, 1) *
                                  t.bytes);
            glGetTexImage(image_target, r.level, t.format, t.type, kept_pixels[i].data());
        }
    }
    unbind(driver);
    glDeleteTextures(1, &name);
    // With the name at 0 the destructor cannot delete an equal name that the new context gave to
    // something else.
    name = 0;
}

// Does nothing if there was no GL texture when the old context went. Otherwise it makes a new
// name, notes it in maps under the old one, gives the recorded images again and then sets the
// parameters, which were kept in the order of sampling_parameters.
void ogl_texture::rebuild_on_new_context(ogl_graphics_driver *driver, gl_name_maps &maps) {
    if (!lost_name) {
        return;
    }
    glGenTextures(1, &name);
    maps.textures[lost_name] = name;
    lost_name = 0;
    const GLenum target = bind_target();
    bind(driver, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (std::size_t i = 0; i < records.size(); i++) {
        const image_record &r = records[i];
        const GLenum image_target = image_target_of(r.dimension);
        const std::vector<std::uint8_t> &pixels = kept_pixels[i];
        const void *data = pixels.empty() ? nullptr : pixels.data();
        const auto internal = to_gl_format(r.internal_format);
        if (r.data_type == texture_data_type_compressed) {
            // The bytes read back come first; the record's own copy stands in when nothing was
            // read, as on OpenGL ES.
            const std::vector<std::uint8_t> &bytes = pixels.empty() ? r.compressed_data : pixels;
            const auto size_bytes = static_cast<GLsizei>(bytes.size());
            if (r.dimension == 3) {
                glCompressedTexImage3D(image_target, r.level, internal, r.width, r.height, r.depth, 0, size_bytes,
                    bytes.data());
            } else if (r.dimension != 1) {
                glCompressedTexImage2D(image_target, r.level, internal, r.width, r.height, 0, size_bytes, bytes.data());
            }
            continue;
        }
        // Kept pixels must go back in the format they were read in, which can differ from the
        // recorded one: a depth16 image was read as 32-bit integers. Without kept pixels the
        // recorded format goes with a null pointer and the image gets storage alone.
        const transfer_format t = data ? transfer_of(r.internal_format)
                                       : transfer_format{to_gl_format(r.format), to_gl_data_type(r.data_type), 0};
        if (r.dimension == 1) {
            glTexImage1D(image_target, r.level, static_cast<GLint>(internal), r.width, 0, t.format, t.type, data);
        } else if (r.dimension == 3) {
            glTexImage3D(image_target, r.level, static_cast<GLint>(internal), r.width, r.height, r.depth, 0, t.format,
                t.type, data);
        } else {
            glTexImage2D(image_target, r.level, static_cast<GLint>(internal), r.width, r.height, 0, t.format, t.type,
                data);
        }
    }
    for (std::size_t i = 0; i < kept_parameters.size(); i++) {
        glTexParameteri(target, sampling_parameters[i], kept_parameters[i]);
    }
    if (!kept_parameters.empty() && driver->is_feature_supported(graphics_feature_anisotropic_filtering)) {
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, kept_anisotropy);
    }
    unbind(driver);
    kept_pixels.clear();
    kept_parameters.clear();
}

// Keeps the old name for the map but no pixels: after the rebuild size and format are as before,
// the contents undefined.
void ogl_renderbuffer::keep_for_new_context() {
    lost_name = name;
    if (name) {
        glDeleteRenderbuffers(1, &name);
        name = 0;
    }
}

void ogl_renderbuffer::rebuild_on_new_context(ogl_graphics_driver *driver, gl_name_maps &maps) {
    if (!lost_name) {
        return;
    }
    // name is 0 here, so create makes a new one and gives it storage from the size and format
    // still held.
    create(driver, size, format);
    maps.renderbuffers[lost_name] = name;
    lost_name = 0;
}

ogl_renderbuffer::~ogl_renderbuffer() {
    if (name) {
        glDeleteRenderbuffers(1, &name);
    }
}

// Holds one saved binding in the object, as textures do, so bind and unbind must come in pairs and
// not be nested.
void ogl_renderbuffer::bind(graphics_driver *, std::int32_t) {
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &saved_binding);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
}

void ogl_renderbuffer::unbind(graphics_driver *) {
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(saved_binding));
    saved_binding = 0;
}

// Can be called again on a live renderbuffer: the name stays and the storage is replaced, which
// loses the contents.
bool ogl_renderbuffer::create(graphics_driver *driver, vec2 new_size, std::uint16_t new_format) {
    if (!name) {
        glGenRenderbuffers(1, &name);
    }
    size = new_size;
    format = new_format;
    bind(driver, 0);
    glRenderbufferStorage(GL_RENDERBUFFER, to_gl_format(format), size.x, size.y);
    unbind(driver);
    return true;
}

// create gives this renderbuffer the source's size and format, dropping its own pixels, before the
// blit. An empty source counts as copied; a source without a GL name gives false and leaves this
// one untouched.
bool ogl_renderbuffer::copy_from(graphics_driver *driver, renderbuffer *source_buffer) {
    auto *source = static_cast<ogl_renderbuffer *>(source_buffer);
    if (source == this) {
        return true;
    }
    if (!source->name) {
        return false;
    }
    create(driver, source->size, source->format);
    if (size.x < 1 || size.y < 1) {
        return true;
    }
    copy_framebuffers scratch;
    const attachment_point at = attachment_for_format(format);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, at.point, GL_RENDERBUFFER, source->name);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, at.point, GL_RENDERBUFFER, name);
    const bool complete = scratch.blit(at, size.x, size.y);
    scratch.detach();
    return complete;
}

} // namespace ulmaro::drivers
