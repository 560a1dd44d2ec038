// Paletted textures beside Mesa's own OpenGL ES 1.1 (llvmpipe offers
// GL_OES_compressed_paletted_texture): for each of the ten formats, Mesa samples the compressed
// image it decodes itself and, in a second texture, the plain image our decoder made of the same
// bytes; both are drawn texel for texel with GL_NEAREST and read back, and must agree. The plain
// format of each palette entry is the one the extension names, written here on its own.

#include <gtest/gtest.h>

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <random>
#include <vector>

#include "dispatch/libraries/gles_shared/gles_texture_calls.h"
#include "support/headless_gl.h"

namespace ulmaro::test {

namespace {

struct paletted_format {
    GLenum format;
    int index_bits;
    GLenum entry_format;
    GLenum entry_type;
    int entry_bytes;
};

const paletted_format formats[] = {
    {GL_PALETTE4_RGB8_OES, 4, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {GL_PALETTE4_RGBA8_OES, 4, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_PALETTE4_R5_G6_B5_OES, 4, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {GL_PALETTE4_RGBA4_OES, 4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
    {GL_PALETTE4_RGB5_A1_OES, 4, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2},
    {GL_PALETTE8_RGB8_OES, 8, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {GL_PALETTE8_RGBA8_OES, 8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_PALETTE8_R5_G6_B5_OES, 8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {GL_PALETTE8_RGBA4_OES, 8, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
    {GL_PALETTE8_RGB5_A1_OES, 8, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2},
};

// Draws the bound texture over a viewport of its size, one texel per pixel, and reads it back.
std::vector<std::uint8_t> draw_texture(int width, int height) {
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    ::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ::glViewport(0, 0, width, height);
    ::glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    ::glClear(GL_COLOR_BUFFER_BIT);
    static const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static const GLfloat coords[] = {0, 0, 1, 0, 0, 1, 1, 1};
    ::glEnable(GL_TEXTURE_2D);
    ::glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    ::glEnableClientState(GL_VERTEX_ARRAY);
    ::glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    ::glVertexPointer(2, GL_FLOAT, 0, corners);
    ::glTexCoordPointer(2, GL_FLOAT, 0, coords);
    ::glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    ::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace

TEST(gles_paletted_reference_test, every_paletted_format_samples_as_mesa_decodes_it) {
    headless_gl reference(headless_gl::api::gles1, vec2(32, 32));
    std::mt19937 random(74);
    GLuint textures[2] = {};
    ::glGenTextures(2, textures);
    ::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const paletted_format &f : formats) {
        // Short images, and longer ones in whole blocks of 32 indices with a tail (31x17 is 16
        // blocks and 15 over; more than 512 indices, the size where the pair table is used).
        for (const auto &[width, height] :
            {std::pair{8, 4}, std::pair{3, 5}, std::pair{1, 1}, std::pair{31, 17}, std::pair{15, 9}}) {
            const std::size_t palette = static_cast<std::size_t>(f.index_bits == 4 ? 16 : 256) * f.entry_bytes;
            const std::size_t indices = (static_cast<std::size_t>(width) * height * f.index_bits + 7) / 8;
            std::vector<std::uint8_t> blob(palette + indices);
            for (std::uint8_t &b : blob) {
                b = static_cast<std::uint8_t>(random());
            }
            std::vector<std::uint8_t> decoded;
            std::vector<std::uint32_t> sizes;
            std::uint16_t format = 0;
            std::uint16_t type = 0;
            ASSERT_TRUE(dispatch::decode_paletted_texture(decoded, sizes, blob.data(),
                static_cast<std::uint32_t>(blob.size()), width, height, f.format, 1, format, type));
            ASSERT_EQ(decoded.size(), static_cast<std::size_t>(width) * height * f.entry_bytes);

            ::glBindTexture(GL_TEXTURE_2D, textures[0]);
            ::glCompressedTexImage2D(GL_TEXTURE_2D, 0, f.format, width, height, 0, static_cast<GLsizei>(blob.size()),
                blob.data());
            ASSERT_EQ(::glGetError(), 0u) << std::hex << f.format;
            const std::vector<std::uint8_t> theirs = draw_texture(width, height);
            ::glBindTexture(GL_TEXTURE_2D, textures[1]);
            ::glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.entry_format), width, height, 0, f.entry_format,
                f.entry_type, decoded.data());
            ASSERT_EQ(::glGetError(), 0u) << std::hex << f.format;
            const std::vector<std::uint8_t> ours = draw_texture(width, height);
            EXPECT_EQ(ours, theirs) << "format 0x" << std::hex << f.format << std::dec << " " << width << "x" << height;
        }
    }
    ::glDeleteTextures(2, textures);
}

}  // namespace ulmaro::test
