/*
 * Lookup tables and switches turn GL enum values into small driver codes, and a failed match
 * doubles as the refusal of a guest argument. Each translator that returns bool writes its output
 * just before returning true, so a caller can pass live state directly. The texture translator
 * returns nothing, so a miss there shows only as unchanged outputs. The vertex array record relies
 * on the vertex type translator to accept a type, then works out its byte sizes from the stored GL
 * type, not from the driver code.
 */
#include "dispatch/libraries/gles_shared/gles_translation.h"

#include <array>
#include <utility>

namespace ulmaro::dispatch {

namespace {

// Codes 0 to 3 pick a channel of the stored texel; 4 and 5 supply a constant instead.
constexpr std::uint16_t swizzle_red = 0;
constexpr std::uint16_t swizzle_green = 1;
constexpr std::uint16_t swizzle_blue = 2;
constexpr std::uint16_t swizzle_alpha = 3;
constexpr std::uint16_t swizzle_zero = 4;
constexpr std::uint16_t swizzle_one = 5;

// The blend factors by driver code.
constexpr std::array<std::uint32_t, 15> blend_factors = {0x0001, 0x0000, 0x0302, 0x0303, 0x0304, 0x0305, 0x0300,
    0x0301, 0x0306, 0x0307, 0x0308, 0x8001, 0x8002, 0x8003, 0x8004};

void set_swizzle(std::uint16_t (&out)[4], std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

}  // namespace

void gl_to_driver_texture_format(std::uint32_t format, std::uint32_t type, bool host_is_gles,
    std::uint16_t &internal_format, std::uint16_t &pixel_format, std::uint16_t &pixel_type,
    std::uint16_t (&swizzle)[4]) {
    switch (format) {
    case 0x1906:  // GL_ALPHA
        internal_format = 2;
        pixel_format = 1;
        // The single stored channel is read as red, so a texel holding 0.5 samples as (0, 0, 0,
        // 0.5).
        set_swizzle(swizzle, swizzle_zero, swizzle_zero, swizzle_zero, swizzle_red);
        break;
    case 0x1907:  // GL_RGB
        internal_format = 5;
        pixel_format = 5;
        set_swizzle(swizzle, swizzle_red, swizzle_green, swizzle_blue, swizzle_one);
        break;
    case 0x1908:  // GL_RGBA
        internal_format = 8;
        pixel_format = 8;
        set_swizzle(swizzle, swizzle_red, swizzle_green, swizzle_blue, swizzle_alpha);
        break;
    case 0x1909:  // GL_LUMINANCE
        internal_format = 2;
        pixel_format = 1;
        // The format codes equal those of GL_ALPHA; only the swizzle tells the two apart, so it
        // must be applied along with them.
        set_swizzle(swizzle, swizzle_red, swizzle_red, swizzle_red, swizzle_one);
        break;
    case 0x190A:  // GL_LUMINANCE_ALPHA
        internal_format = 4;
        pixel_format = 3;
        // The second stored channel, green, carries the alpha.
        set_swizzle(swizzle, swizzle_red, swizzle_red, swizzle_red, swizzle_green);
        break;
    case 0x80E1:  // GL_BGRA
        internal_format = host_is_gles ? 7 : 8;
        pixel_format = 7;
        set_swizzle(swizzle, swizzle_red, swizzle_green, swizzle_blue, swizzle_alpha);
        break;
    default:
        break;
    }
    switch (type) {
    case 0x1401:  // GL_UNSIGNED_BYTE
        pixel_type = 1;
        break;
    case 0x8033:  // GL_UNSIGNED_SHORT_4_4_4_4
        pixel_type = 3;
        break;
    case 0x8363:  // GL_UNSIGNED_SHORT_5_6_5
        pixel_type = 4;
        break;
    case 0x8034:  // GL_UNSIGNED_SHORT_5_5_5_1
        pixel_type = 5;
        break;
    default:
        break;
    }
}

bool gl_to_driver_blend_factor(std::uint32_t factor, std::uint32_t &code) {
    // The position in the table is the driver code: 0x0302 sits at index 2 and gives 2. The
    // reverse lookup indexes the same table, so reordering it changes both directions together.
    for (std::uint32_t i = 0; i < blend_factors.size(); i++) {
        if (blend_factors[i] == factor) {
            code = i;
            return true;
        }
    }
    return false;
}

std::uint32_t driver_to_gl_blend_factor(std::uint32_t code) {
    return code < blend_factors.size() ? blend_factors[code] : 0x0001;
}

bool is_gl_compare_func(std::uint32_t value) {
    return value >= 0x0200 && value <= 0x0207;
}

bool gl_to_driver_compare_func(std::uint32_t function, std::uint16_t &code) {
    // GL's order is never, less, equal, less-or-equal, greater, not-equal, greater-or-equal,
    // always; the driver's is never, less, less-or-equal, greater, greater-or-equal, equal,
    // not-equal, always.
    static constexpr std::uint16_t codes[8] = {0, 1, 5, 2, 3, 6, 4, 7};
    // This check must come before the subtraction, which would wrap for a smaller value and index
    // outside the table. For example, 0x0203 (less-or-equal) reads entry 3 and gives 2.
    if (!is_gl_compare_func(function)) {
        return false;
    }
    code = codes[function - 0x0200];
    return true;
}

bool gl_to_driver_stencil_op(std::uint32_t operation, std::uint16_t &code) {
    // The GL values are scattered, hence pairs and a search. GL_ZERO is a real operation here, so
    // an argument of 0 succeeds with code 7.
    static constexpr std::pair<std::uint32_t, std::uint16_t> ops[] = {{0x1E00, 0}, {0x1E01, 1}, {0x150A, 2},
        {0x1E02, 3}, {0x8507, 4}, {0x1E03, 5}, {0x8508, 6}, {0x0000, 7}};
    for (const auto &[gl, driver] : ops) {
        if (gl == operation) {
            code = driver;
            return true;
        }
    }
    return false;
}

bool gl_to_driver_vertex_type(std::uint32_t type, std::uint8_t &code) {
    switch (type) {
    case 0x1400:  // GL_BYTE
        code = 1;
        return true;
    case 0x1401:  // GL_UNSIGNED_BYTE
        code = 0;
        return true;
    case 0x1402:  // GL_SHORT
        code = 3;
        return true;
    case 0x1403:  // GL_UNSIGNED_SHORT
        code = 2;
        return true;
    case 0x1406:  // GL_FLOAT
        code = 4;
        return true;
    case 0x140C:  // GL_FIXED
        code = 7;
        return true;
    default:
        return false;
    }
}

bool gl_to_driver_primitive(std::uint32_t mode, std::uint8_t &code) {
    // The modes from points (0) to triangle fan (6) keep their numbers. Testing before the cast
    // matters, as 0x100 would narrow to 0 and pass for points.
    if (mode > 6) {
        return false;
    }
    code = static_cast<std::uint8_t>(mode);
    return true;
}

bool gles_vertex_array::assign(std::int32_t new_size, std::uint32_t new_type, std::int32_t new_stride,
    std::uint32_t new_pointer, const gles_object_ref<gles_driver_buffer> &new_buffer) {
    // The code is discarded; the call serves only to test the type before any field changes.
    std::uint8_t code = 0;
    if (!gl_to_driver_vertex_type(new_type, code)) {
        return false;
    }
    size = new_size;
    type = new_type;
    stride = new_stride;
    pointer = new_pointer;
    buffer = new_buffer;
    return true;
}

std::uint32_t gles_vertex_array::stride_in_bytes() const {
    // A negative stride would become a huge unsigned value here. With stride 0, three GL_FLOAT
    // components give 12 bytes.
    return stride != 0 ? static_cast<std::uint32_t>(stride) : element_bytes();
}

std::uint32_t gles_vertex_array::element_bytes() const {
    const auto n = static_cast<std::uint32_t>(size);
    switch (type) {
    case 0x1400:
    case 0x1401:
        return n;
    case 0x1402:
    case 0x1403:
        return n * 2;
    case 0x1406:
    case 0x140C:
        return n * 4;
    default:
        return 0;
    }
}

}  // namespace ulmaro::dispatch
