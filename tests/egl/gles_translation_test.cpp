// The GL to driver translations as tables. The GL enums are the loader's constants, generated
// from the Khronos registry; where the driver's backend exposes its own translation back to GL
// (vertex data types, texture formats, pixel types, swizzles) every code is taken back through it.

#include <gtest/gtest.h>

#include "dispatch/libraries/gles_shared/gles_translation.h"
#include "drivers/graphics/backend/ogl/common_ogl.h"

using namespace ulmaro;
using namespace ulmaro::dispatch;

// Apart from one literal code at the end, the driver's codes are not compared as numbers: each
// goes back through the backend's translation, and the GL enum that comes out is what counts.
TEST(gles_translation, texture_formats_and_pixel_types_reach_the_driver_as_gl_meant) {
    struct row {
        GLenum format;
        bool gles;
        GLenum internal;
        GLenum pixels;
        GLenum swizzle[4];
    };
    // Alpha and luminance are stored in red or red-green textures and put back by the swizzle: a
    // GL_LUMINANCE_ALPHA texel (200, 50) is stored as red 200, green 50 and sampled as (200, 200,
    // 200, 50). The flag matters for GL_BGRA alone among these rows: OpenGL ES wants the internal
    // format to match the pixel format, while desktop GL has no BGRA internal format and stores
    // RGBA.
    const row rows[] = {
        {GL_ALPHA, false, GL_R8, GL_RED, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}},
        {GL_RGB, false, GL_RGB, GL_RGB, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
        {GL_RGBA, false, GL_RGBA, GL_RGBA, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
        {GL_LUMINANCE, false, GL_R8, GL_RED, {GL_RED, GL_RED, GL_RED, GL_ONE}},
        {GL_LUMINANCE_ALPHA, false, GL_RG8, GL_RG, {GL_RED, GL_RED, GL_RED, GL_GREEN}},
        {GL_BGRA, true, GL_BGRA, GL_BGRA, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
        {GL_BGRA, false, GL_RGBA, GL_BGRA, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.format);
        // 99 marks an output as not written; it is expected back wherever a translation should
        // leave its output alone.
        std::uint16_t internal = 99, pixels = 99, type = 99, swizzle[4] = {99, 99, 99, 99};
        gl_to_driver_texture_format(r.format, GL_UNSIGNED_BYTE, r.gles, internal, pixels, type, swizzle);
        EXPECT_EQ(drivers::to_gl_format(internal), r.internal);
        EXPECT_EQ(drivers::to_gl_format(pixels), r.pixels);
        EXPECT_EQ(drivers::to_gl_data_type(type), GL_UNSIGNED_BYTE);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(drivers::to_gl_swizzle(swizzle[i]), r.swizzle[i]) << i;
        }
    }
    for (const GLenum type : {GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_SHORT_5_5_5_1}) {
        std::uint16_t internal = 99, pixels = 99, code = 99, swizzle[4] = {99, 99, 99, 99};
        // A format outside the table writes only the type.
        gl_to_driver_texture_format(GL_DEPTH_COMPONENT, type, false, internal, pixels, code, swizzle);
        EXPECT_EQ(drivers::to_gl_data_type(code), type);
        EXPECT_EQ(internal, 99);
        EXPECT_EQ(pixels, 99);
        EXPECT_EQ(swizzle[0], 99);
    }
    // The reverse of the case above: a known format with a type outside the table. The format is
    // still written and only the type keeps its 99, so the two are translated independently.
    std::uint16_t internal = 99, pixels = 99, code = 99, swizzle[4] = {};
    gl_to_driver_texture_format(GL_RGBA, GL_FLOAT, false, internal, pixels, code, swizzle);
    EXPECT_EQ(code, 99);
    EXPECT_EQ(internal, 8);
}

TEST(gles_translation, blend_factors_round_trip) {
    // The position in this list is the driver's code: GL_SRC_ALPHA, at index 2, has to give 2. An
    // entry inserted in the middle shifts the codes expected of all that follow.
    const GLenum factors[] = {GL_ONE, GL_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA,
        GL_ONE_MINUS_CONSTANT_ALPHA};
    for (std::uint32_t i = 0; i < std::size(factors); i++) {
        std::uint32_t code = 99;
        ASSERT_TRUE(gl_to_driver_blend_factor(factors[i], code)) << factors[i];
        EXPECT_EQ(code, i);
        EXPECT_EQ(driver_to_gl_blend_factor(code), factors[i]);
    }
    // The list fills codes 0 to 14, so 15 is the first one past it; the way back has no failure
    // result and answers GL_ONE.
    EXPECT_EQ(driver_to_gl_blend_factor(15), static_cast<std::uint32_t>(GL_ONE));
    std::uint32_t untouched = 99;
    // These sit right beside the accepted ranges: GL_SRC_ALPHA + 7 is 0x0309, one past
    // GL_SRC_ALPHA_SATURATE, and the other two follow GL_ONE_MINUS_CONSTANT_ALPHA.
    for (const GLenum refused : {GL_SRC_ALPHA + 7, GL_FUNC_ADD, GL_BLEND_COLOR}) {
        EXPECT_FALSE(gl_to_driver_blend_factor(refused, untouched));
    }
    EXPECT_EQ(untouched, 99u);
}

TEST(gles_translation, comparison_functions_and_stencil_operations_in_the_drivers_order) {
    // The driver's order: never, less, less-or-equal, greater, greater-or-equal, equal,
    // not-equal, always.
    const std::pair<GLenum, std::uint16_t> functions[] = {{GL_NEVER, 0}, {GL_LESS, 1}, {GL_EQUAL, 5}, {GL_LEQUAL, 2},
        {GL_GREATER, 3}, {GL_NOTEQUAL, 6}, {GL_GEQUAL, 4}, {GL_ALWAYS, 7}};
    // Subtracting GL_NEVER would not do as a translation: GL_EQUAL is 2 above it in GL but 5 in
    // the driver's order.
    for (const auto &[gl, driver] : functions) {
        std::uint16_t code = 99;
        EXPECT_TRUE(is_gl_compare_func(gl));
        ASSERT_TRUE(gl_to_driver_compare_func(gl, code));
        EXPECT_EQ(code, driver) << gl;
    }
    std::uint16_t untouched = 99;
    // The values just outside GL's range, 0x01FF and 0x0208, catch a bound that is off by one.
    EXPECT_FALSE(gl_to_driver_compare_func(GL_NEVER - 1, untouched));
    EXPECT_FALSE(gl_to_driver_compare_func(GL_ALWAYS + 1, untouched));
    EXPECT_FALSE(is_gl_compare_func(GL_ALWAYS + 1));
    // The driver's order: keep, replace, invert, increment, increment-wrap, decrement,
    // decrement-wrap, zero.
    const std::pair<GLenum, std::uint16_t> operations[] = {{GL_KEEP, 0}, {GL_REPLACE, 1}, {GL_INVERT, 2}, {GL_INCR, 3},
        {GL_INCR_WRAP, 4}, {GL_DECR, 5}, {GL_DECR_WRAP, 6}, {GL_ZERO, 7}};
    for (const auto &[gl, driver] : operations) {
        std::uint16_t code = 99;
        ASSERT_TRUE(gl_to_driver_stencil_op(gl, code));
        EXPECT_EQ(code, driver) << gl;
    }
    // GL_ONE is 1, right after GL_ZERO, which is 0 and a valid operation.
    EXPECT_FALSE(gl_to_driver_stencil_op(GL_ONE, untouched));
    // One variable went through all the refusals above, so this covers the comparison functions as
    // well.
    EXPECT_EQ(untouched, 99);
}

TEST(gles_translation, vertex_types_primitives_and_client_arrays) {
    for (const GLenum type : {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_FLOAT, GL_FIXED}) {
        std::uint8_t code = 99;
        ASSERT_TRUE(gl_to_driver_vertex_type(type, code)) << type;
        EXPECT_EQ(drivers::to_gl_data_format(code), type);
    }
    std::uint8_t untouched = 99;
    for (const GLenum refused : {GL_INT, GL_UNSIGNED_INT, GL_HALF_FLOAT, GL_DOUBLE}) {
        EXPECT_FALSE(gl_to_driver_vertex_type(refused, untouched)) << refused;
    }
    // Primitive modes keep their GL numbers, 0 to 6; 7 is the first one refused.
    for (std::uint32_t mode = GL_POINTS; mode <= GL_TRIANGLE_FAN; mode++) {
        std::uint8_t code = 99;
        EXPECT_TRUE(gl_to_driver_primitive(mode, code));
        EXPECT_EQ(code, mode);
    }
    EXPECT_FALSE(gl_to_driver_primitive(7, untouched));
    // Also covers the vertex types refused earlier, which were given the same variable.
    EXPECT_EQ(untouched, 99);

    // Declared before the reference and the array, so it is destroyed after both have let go of
    // the buffer.
    gles_object_namespace names(std::make_shared<common::memory_budget>(1u << 20));
    // Takes name 1, so that the buffer used below is 2 and its name can't be mistaken for a first
    // or default one.
    names.generate_buffer();
    const std::uint32_t buffer = names.generate_buffer();
    const gles_object_ref<gles_driver_buffer> held(names.get_buffer(buffer));
    gles_vertex_array array;
    // A stride of 0 means tightly packed: 3 floats of 4 bytes make 12. The explicit 20 below is
    // taken as it is.
    EXPECT_TRUE(array.assign(3, GL_FLOAT, 0, 0x1000, held));
    EXPECT_EQ(array.stride_in_bytes(), 12u);
    EXPECT_TRUE(array.assign(3, GL_FLOAT, 20, 0x1000, held));
    EXPECT_EQ(array.stride_in_bytes(), 20u);
    // GL_INT is refused before anything is stored: the type, pointer and buffer of the last
    // accepted call all remain.
    EXPECT_FALSE(array.assign(2, GL_INT, 0, 0x2000, {}));
    EXPECT_EQ(array.type, static_cast<std::uint32_t>(GL_FLOAT));
    EXPECT_EQ(array.pointer, 0x1000u);
    EXPECT_EQ(array.buffer_name(), 2u);
    // Four components each with stride 0, so the stride is four times the size of the type: 4 x 2
    // = 8 for shorts, 4 x 4 = 16 for GL_FIXED.
    const std::pair<GLenum, std::uint32_t> packed[] = {{GL_BYTE, 4}, {GL_UNSIGNED_BYTE, 4}, {GL_SHORT, 8},
        {GL_UNSIGNED_SHORT, 8}, {GL_FIXED, 16}};
    for (const auto &[type, bytes] : packed) {
        ASSERT_TRUE(array.assign(4, type, 0, 0, {}));
        EXPECT_EQ(array.stride_in_bytes(), bytes) << type;
    }
}
