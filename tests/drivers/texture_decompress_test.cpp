// The software texture decoders: ETC2 against Mesa's own decoding (the compressed data uploaded
// to llvmpipe and read back), PVRTC against a decoder written in Python from the format's
// description.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/texture_decompress.h"
#include "support/captured_log.h"
#include "support/gl_objects.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

// Mesa's decoding of an ETC2 RGB8 image: uploaded compressed, then every texel fetched by a
// shader into an RGBA8 framebuffer (unsigned bytes go through the fetch exactly) and read back.
// Mesa cannot read compressed images back with glGetTexImage.
std::vector<std::uint8_t> mesa_etc2(const std::vector<std::uint8_t> &data, int width, int height) {
    // Pixel centres lie at half coordinates, so turning gl_FragCoord into integers makes pixel (x,
    // y) fetch texel (x, y): 2.5 becomes 2. No filtering or scaled coordinates come between the
    // decoded texel and the output.
    static const char *fragment = "#version 330 core\n"
                                  "uniform sampler2D t; out vec4 o;"
                                  "void main() { o = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }\n";
    const GLuint program = test::link_program(test::covering_vertex_shader, fragment);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL checks the byte count against the size in whole 4x4 blocks and rejects the upload if they
    // differ, so the data must be exactly 8 bytes for each block, partial edge blocks included.
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, width, height, 0,
        static_cast<GLsizei>(data.size()), data.data());
    // The default minifying filter expects mipmaps. With level 0 alone the texture would be
    // incomplete and the fetches would not give its texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    test::render_target target(width, height);
    GLuint vao = 0;
    // A core profile draws nothing without a bound vertex array. No attributes are set on it, so
    // the vertex shader has to place the four corners itself.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    // Bound again after the render target is made, so the draw doesn't depend on what that step
    // left bound.
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows are read from y = 0 up, and the shader put texel row 0 there, so the bytes come out in
    // the order of the compressed data with no flip.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);

    // Drops each fourth byte, the alpha, to match the tightly packed RGB that the decoder under
    // test returns.
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i), rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }
    return rgb;
}

// The context is a member, so it's built before SetUp runs and exists by the time the entry points
// are looked up. If loading fails, the test body is skipped.
struct gl_fixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(load_gl_entry_points(
            graphics::gl_api_desktop, [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); },
            nullptr));
    }
    test::headless_gl gl;
};

// A random block in the given mode: 0 individual, 1 differential, 2 T, 3 H, 4 planar.
std::uint64_t random_block(std::mt19937_64 &random, int mode) {
    std::uint64_t block = random();
    if (mode == 0) {
        // Bit 33 is the differential bit. Clearing it selects individual mode whatever the other
        // bits hold, so they can stay random.
        return block & ~(1ULL << 33);
    }
    block |= 1ULL << 33;
    // The base takes the top five bits of the channel's byte and the delta the low three, in two's
    // complement: base 30 with delta 3 gives 0xF3, and a delta of -1 is stored as 7.
    const auto set_channel = [&](unsigned base_bit, int value, int delta) {
        block &= ~(0xFFULL << base_bit);
        block |= (static_cast<std::uint64_t>(value) << (base_bit + 3)) | (static_cast<std::uint64_t>(delta & 7) << base_bit);
    };
    // A 5-bit base and signed 3-bit delta that stay inside 0..31 or leave it, as asked.
    const auto pick = [&](bool inside, int &value, int &delta) {
        // Draws again until the sum falls on the side asked for. Of the 256 pairs 16 leave the
        // range, such as 30 + 3 or 1 - 4, so an overflowing pair takes about 16 draws on average.
        do {
            value = static_cast<int>(random() % 32);
            delta = static_cast<int>(random() % 8) - 4;
        } while ((value + delta >= 0 && value + delta <= 31) != inside);
    };
    int r, dr, g, dg, b, db;
    pick(mode != 2, r, dr);
    pick(mode != 3, g, dg);
    pick(mode != 4, b, db);
    set_channel(56, r, dr);
    set_channel(48, g, dg);
    set_channel(40, b, db);
    return block;
}

// ETC2 stores a block with its highest byte first, so the red byte at bits 56 to 63 comes first
// and the differential bit 33 ends up as bit 1 of byte 3.
std::vector<std::uint8_t> big_endian_blocks(const std::vector<std::uint64_t> &blocks) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint64_t block : blocks) {
        for (int i = 7; i >= 0; i--) {
            bytes.push_back(static_cast<std::uint8_t>(block >> (8 * i)));
        }
    }
    return bytes;
}

TEST_F(gl_fixture, etc2_decodes_ten_thousand_random_blocks_of_every_mode_as_mesa_does) {
    std::mt19937_64 random(20240611);
    const int columns = 100;
    const int rows = 100;
    std::vector<std::uint64_t> blocks;
    for (int i = 0; i < columns * rows; i++) {
        // The modes take turns, giving 2000 blocks of each. As 100 columns is a multiple of five,
        // a block's mode also follows from its column.
        blocks.push_back(random_block(random, i % 5));
    }
    const auto data = big_endian_blocks(blocks);
    std::vector<std::uint8_t> ours;
    ASSERT_TRUE(decode_etc2_rgb8_image(ours, data.data(), data.size(), columns * 4, rows * 4));
    const auto mesa = mesa_etc2(data, columns * 4, rows * 4);
    ASSERT_EQ(ours.size(), mesa.size());
    for (std::size_t i = 0; i < ours.size(); i++) {
        const std::size_t pixel = i / 3;
        // Finds the block from the byte so that a failure names its mode. Byte 4812 is pixel 1604,
        // at row 4 and column 4 of a 400-pixel row, so it lies in block 1 * 100 + 1 = 101, which
        // has mode 1.
        const std::size_t block = (pixel / (columns * 4) / 4) * columns + (pixel % (columns * 4)) / 4;
        ASSERT_EQ(ours[i], mesa[i]) << "byte " << i << " of block " << block << " (mode " << block % 5 << ")";
    }
}

TEST_F(gl_fixture, etc2_images_with_partial_edge_blocks_decode_as_mesa_does) {
    std::mt19937_64 random(7);
    // Sizes round up to whole blocks: 9x5 needs 3 by 2 blocks, six in all, and so is the one size
    // here that meets all five modes. 1x1 keeps a single texel of its only block.
    for (const auto &[width, height] : std::vector<std::pair<int, int>>{{6, 8}, {2, 2}, {3, 8}, {1, 1}, {9, 5}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::vector<std::uint64_t> blocks;
        for (std::size_t i = 0; i < etc2_rgb8_data_size(width, height) / 8; i++) {
            blocks.push_back(random_block(random, static_cast<int>(i % 5)));
        }
        const auto data = big_endian_blocks(blocks);
        std::vector<std::uint8_t> ours;
        ASSERT_TRUE(decode_etc2_rgb8_image(ours, data.data(), data.size(), width, height));
        EXPECT_EQ(ours, mesa_etc2(data, width, height));
        // Guards against an empty match: a draw that produced nothing would agree with a decoder
        // that wrote only zeros.
        EXPECT_NE(ours, std::vector<std::uint8_t>(ours.size(), 0));
    }
}

TEST(texture_decompress, short_data_is_refused) {
    test::captured_log log;
    // The output starts with five bytes in it to show that a refusal empties it and leaves no
    // stale picture behind. The data is one byte short of the four 8-byte blocks that 8x8 needs.
    std::vector<std::uint8_t> out(5, 1);
    std::vector<std::uint8_t> data(31);
    EXPECT_FALSE(decode_etc2_rgb8_image(out, data.data(), data.size(), 8, 8));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has("ETC2 image of 8x8 needs 32 bytes, got 31"));
    // The padding rule: 8x8 at 2 bits per pixel decodes as 16x8, four words.
    EXPECT_EQ(pvrtc_data_size(true, 8, 8), 32u);
    // A 4x4 image at 4 bits per pixel would fill one 8-byte word, but it is sized as 8x8, which
    // takes four.
    EXPECT_EQ(pvrtc_data_size(false, 4, 4), 32u);
    std::vector<std::uint8_t> pixels(8 * 8 * 4);
    EXPECT_EQ(decode_pvrtc_image(data.data(), data.size(), true, 8, 8, pixels.data()), 0u);
    EXPECT_TRUE(log.has("PVRTC image of 8x8 needs 32 bytes, got 31"));
    data.resize(32);
    // The return value counts the compressed bytes used, not the 256 bytes of pixels written, and
    // zero means refusal.
    EXPECT_EQ(decode_pvrtc_image(data.data(), data.size(), true, 8, 8, pixels.data()), 32u);
}

// The Python reference decodes a whole file of words; ours must match byte for byte.
TEST(texture_decompress, pvrtc_matches_the_reference_decoder) {
    std::mt19937_64 random(99);
    struct image_case {
        bool is_2bpp;
        std::uint32_t width, height;
        int colour_mode; // 0 random, 1 all translucent, 2 all opaque
        bool force_mode_bit;
    };
    const std::vector<image_case> cases = {
        {false, 4, 4, 0, false}, {false, 8, 8, 0, false}, {false, 16, 16, 0, false}, {false, 32, 8, 2, true},
        {false, 8, 32, 1, false}, {true, 8, 8, 0, false}, {true, 16, 16, 0, false}, {true, 32, 16, 0, true},
        {true, 16, 32, 1, false}, {false, 16, 16, 1, true},
    };
    const std::string dir = ::testing::TempDir();
    for (std::size_t n = 0; n < cases.size(); n++) {
        const auto &c = cases[n];
        SCOPED_TRACE("case " + std::to_string(n));
        std::vector<std::uint8_t> data(pvrtc_data_size(c.is_2bpp, c.width, c.height));
        for (std::size_t i = 0; i < data.size(); i += 8) {
            std::uint64_t word = random();
            // The upper half of each word holds the two block colours and the mode bit, and the
            // lower half the modulation data, which stays random in all the cases.
            std::uint32_t colour = static_cast<std::uint32_t>(word >> 32);
            if (c.colour_mode == 1) {
                // Bits 15 and 31 are the opaque flags of the block's two colours. Clearing both
                // makes each colour carry alpha bits, and setting both takes alpha out of the
                // picture.
                colour &= ~0x80008000u;
            } else if (c.colour_mode == 2) {
                colour |= 0x80008000u;
            }
            if (c.force_mode_bit) {
                // Bit 0 picks how the modulation bits are read. Left random it varies from block
                // to block; forced, all blocks use the second way.
                colour |= 1;
            }
            word = (word & 0xFFFFFFFFu) | (static_cast<std::uint64_t>(colour) << 32);
            for (int b = 0; b < 8; b++) {
                // PVRTC words are stored with the lowest byte first, the reverse of the ETC2
                // blocks above, so the colours land in bytes 4 to 7.
                data[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
            }
        }
        std::vector<std::uint8_t> ours(static_cast<std::size_t>(c.width) * c.height * 4);
        ASSERT_EQ(decode_pvrtc_image(data.data(), data.size(), c.is_2bpp, c.width, c.height, ours.data()), data.size());

        // Named by process: the sanitizer build of this test may run at the same time.
        const std::string stem = dir + "/pvrtc_" + std::to_string(getpid());
        const std::string in = stem + "_in.bin";
        const std::string out = stem + "_out.bin";
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the script is started.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
        const std::string command = ULMARO_PYTHON " " ULMARO_SOURCE_DIR "/tests/drivers/pvrtc_reference.py " +
                                    std::string(c.is_2bpp ? "2" : "4") + " " + std::to_string(c.width) + " " +
                                    std::to_string(c.height) + " " + in + " " + out;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream result(out, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<std::uint8_t> reference((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
        // Removed before the comparisons, since a failing ASSERT returns at once and would leave
        // the files behind.
        std::remove(in.c_str());
        std::remove(out.c_str());
        ASSERT_EQ(reference.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); i++) {
            ASSERT_EQ(ours[i], reference[i]) << "byte " << i << " (pixel " << (i / 4) % c.width << ","
                                             << (i / 4) / c.width << " channel " << i % 4 << ")";
        }
        // Agreement alone wouldn't show that alpha was exercised, so the translucent cases must
        // also yield at least one alpha below 255.
        if (c.colour_mode == 1) {
            bool translucent = false;
            for (std::size_t i = 3; i < ours.size(); i += 4) {
                translucent |= ours[i] < 255;
            }
            EXPECT_TRUE(translucent);
        }
    }
}

} // namespace
} // namespace ulmaro::drivers
