#pragma once

// Texture images: full and partial uploads of uncompressed images into the texture bound to the
// active unit, and the step every full image upload shares (a driver texture for the
// first image, taken from the retired handles when there are any). Pixel data is a guest address
// whose whole extent, computed from the size, format, type and unpack alignment, is checked in
// the calling process.

#include <cstdint>
#include <vector>

#include "kernel/ptr.h"

namespace ulmaro {
class system;
namespace drivers {
class graphics_driver;
}
}  // namespace ulmaro

namespace ulmaro::dispatch {

class egl_context_es_shared;
class gles_driver_texture;

// Bytes of an image of the size with `bytes_per_pixel`, every row but the last padded to the
// alignment (0 counts as 1); 0 for an empty image.
std::uint64_t gles_image_size(std::uint32_t bytes_per_pixel, std::uint32_t width, std::uint32_t height,
    std::int32_t alignment);
// Bytes per pixel of an uncompressed format and type; 0 for a pair that is not one.
std::uint32_t gles_bytes_per_pixel(std::uint32_t format, std::uint32_t type);

// Specifies level `level` of the texture's driver image of driver kind `kind` (2 a 2D texture,
// 4-9 the cube faces): re-specified on the texture's handle, or on the most recently retired
// handle of its kind, or on a new driver texture; the sampler state follows a new handle. The
// GL error (GL_INVALID_OPERATION when the driver made no texture), 0 on success.
std::uint32_t specify_texture_image(egl_context_es_shared &context, drivers::graphics_driver *driver,
    gles_driver_texture &texture, std::uint8_t kind, std::uint8_t level, std::uint16_t internal_format,
    std::uint16_t format, std::uint16_t data_type, const void *data, std::uint64_t size, std::uint32_t width,
    std::uint32_t height, std::uint32_t alignment);

// Expands an OES paletted image of `levels` mip levels (1-13) into one image per level of
// palette entries: `out` holds the levels one after another, `level_sizes` their byte counts,
// and the decoded format and type codes of the entries are given. False for a format outside
// the ten paletted ones, no data, a side above 4096, a level count outside 1..13, or an image
// size other than the palette and the index data of every level need.
bool decode_paletted_texture(std::vector<std::uint8_t> &out, std::vector<std::uint32_t> &level_sizes,
    const std::uint8_t *data, std::uint32_t image_size, std::uint32_t width, std::uint32_t height,
    std::uint32_t format, std::uint32_t levels, std::uint16_t &decoded_format, std::uint16_t &decoded_type);

void glTexImage2D(system *sys, unsigned target, int level, int internal_format, int width, int height, int border,
    unsigned format, unsigned type, ptr<const void> pixels);
void glTexSubImage2D(system *sys, unsigned target, int level, int xoffset, int yoffset, int width, int height,
    unsigned format, unsigned type, ptr<const void> pixels);
// Paletted images are expanded; ETC1 and PVRTC data go to the driver compressed, cut to the
// bytes the size needs (fewer is GL_INVALID_VALUE).
void glCompressedTexImage2D(system *sys, unsigned target, int level, unsigned internal_format, int width,
    int height, int border, int image_size, ptr<const void> data);
// From the read surface into a specified image of the bound texture.
void glCopyTexSubImage2D(system *sys, unsigned target, int level, int xoffset, int yoffset, int x, int y, int width,
    int height);
void glGenerateMipmap(system *sys, unsigned target);

}  // namespace ulmaro::dispatch
