#pragma once

// GL enums into the graphics driver's own codes, for what the OpenGL ES contexts record: texture
// formats and pixel types with the swizzle that gives one- and two-channel textures their
// OpenGL ES meaning, blend factors (both ways), comparison functions, stencil operations, vertex
// data types and primitive modes. The same functions validate the guest's arguments: a value is
// stored only when its translation succeeds. A translation that fails leaves its output alone.
// Also the client vertex array record and its two operations.

#include <cstdint>

#include "dispatch/libraries/gles_shared/gles_objects.h"

namespace ulmaro::dispatch {

// Writes the three format codes for a listed format and the type code for a listed type, each
// part independently; on an OpenGL ES host a BGRA image makes a BGRA texture, on a desktop host
// an RGBA texture filled from BGRA data.
void gl_to_driver_texture_format(std::uint32_t format, std::uint32_t type, bool host_is_gles,
    std::uint16_t &internal_format, std::uint16_t &pixel_format, std::uint16_t &pixel_type,
    std::uint16_t (&swizzle)[4]);
bool gl_to_driver_blend_factor(std::uint32_t factor, std::uint32_t &code);
// GL_ONE for a code past the table.
std::uint32_t driver_to_gl_blend_factor(std::uint32_t code);
bool gl_to_driver_compare_func(std::uint32_t function, std::uint16_t &code);
bool is_gl_compare_func(std::uint32_t value);
bool gl_to_driver_stencil_op(std::uint32_t operation, std::uint16_t &code);
// GL_INT and GL_UNSIGNED_INT are refused, as OpenGL ES has no such arrays.
bool gl_to_driver_vertex_type(std::uint32_t type, std::uint8_t &code);
bool gl_to_driver_primitive(std::uint32_t mode, std::uint8_t &code);

// A client array: components per element, GL data type, stride in bytes (0: packed), the guest
// address (or offset into the buffer) and the GL buffer bound when it was given, which the array
// holds (none: client memory).
struct gles_vertex_array {
    std::int32_t size = 4;
    std::uint32_t type = 0x1406;  // GL_FLOAT
    std::int32_t stride = 0;
    std::uint32_t pointer = 0;
    gles_object_ref<gles_driver_buffer> buffer;

    // Stores all five when the type is one a vertex array may have; false, with nothing stored,
    // otherwise. The callers check size and stride first.
    bool assign(std::int32_t new_size, std::uint32_t new_type, std::int32_t new_stride, std::uint32_t new_pointer,
        const gles_object_ref<gles_driver_buffer> &new_buffer);
    // The buffer's name as the guest asks for it (0 for client memory).
    std::uint32_t buffer_name() const { return buffer ? buffer->name : 0; }
    // The stride given, or the packed element size for a stride of 0.
    std::uint32_t stride_in_bytes() const;
    // The bytes of one element: the components times the type's size (0 for another type).
    std::uint32_t element_bytes() const;
};

}  // namespace ulmaro::dispatch
