// Texture uploads the host cannot take as they are: BGRA data on GLES, and ETC2 and PVRTC images
// on a host without them, decoded in software.

#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/texture_decompress.h"
#include "graphics_driver_test.h"
#include "support/captured_log.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace ulmaro::drivers {
namespace {

using test_support::driver_fixture;

// A driver that pretends its host decodes neither ETC2 nor PVRTC.
struct software_decoding_driver : ogl_graphics_driver {
    using ogl_graphics_driver::ogl_graphics_driver;
    // Clears the two feature bits the texture code consults, so both formats take the software
    // path even where the host supports them. It has to be called before the first texture is
    // created, since that choice is made at upload.
    void drop_native_formats() { features &= ~(ogl_feature_es3_compatibility | ogl_feature_pvrtc); }
};

TEST(graphics_textures, bgra_on_gles_is_converted_only_when_forced_with_exactly_1) {
    const std::uint8_t bgra[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    // "10" begins with the accepted value, so it tells a comparison of the whole string from one
    // of its first character.
    for (const char *value : {"1", "10"}) {
        SCOPED_TRACE(value);
        // Set just while the fixture is constructed, because the driver reads it then. Removing it
        // straight afterwards keeps it from reaching later drivers in this process.
        setenv("ULMARO_FORCE_BGRA_CONVERSION", value, 1);
        driver_fixture f(test::headless_gl::api::gles3);
        unsetenv("ULMARO_FORCE_BGRA_CONVERSION");
        const bool forced = std::string(value) == "1";
        EXPECT_EQ(f.driver.forces_bgra_conversion(), forced);
        const handle h = f.create_texture(2, texture_format_bgra, texture_format_bgra, texture_data_type_ubyte, bgra, 8, 2, 1);
        auto *t = f.driver.get_object<ogl_texture>(h, object_kind::texture);
        ASSERT_EQ(t->images().size(), 1u);
        // The recorded image format shows which path was taken, as the pixels read back below are
        // the same on both.
        EXPECT_EQ(t->images()[0].format, forced ? texture_format_rgba : texture_format_bgra);
        const auto rgba = f.texture_pixels(t->driver_handle(), 2, 1);
        // Red and blue trade places and alpha stays: 10, 20, 30, 40 in BGRA order reads back as
        // 30, 20, 10, 40.
        EXPECT_EQ(rgba, (std::vector<std::uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));

        test::captured_log log;
        // One pixel of four 16-bit channels. The conversion handles 8-bit channels alone, so this
        // upload is refused when conversion is forced and is not its concern otherwise.
        const std::uint16_t shorts[4] = {};
        f.create_texture(2, texture_format_bgra, texture_format_bgra, texture_data_type_ushort, shorts, 8, 1, 1);
        EXPECT_EQ(log.has("Invalid BGRA8888 texture upload"), forced);
    }
}

TEST(graphics_textures, bgra_conversion_layouts) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> data(28);
    const std::int32_t size[3] = {3, 2, 1};
    // Rows start 16 bytes apart, but the last one needs just its three pixels, 12 bytes, so 16 +
    // 12 = 28 bytes are enough and 27 are not. The output is packed without padding: 3 * 2 * 4 =
    // 24 bytes.
    EXPECT_TRUE(ogl_texture::convert_bgra_to_rgba(out, data.data(), 28, size, 2, 4, 8));
    EXPECT_EQ(out.size(), 24u);
    EXPECT_FALSE(ogl_texture::convert_bgra_to_rgba(out, data.data(), 27, size, 2, 4, 8));
    // The data is long enough here, so it is the row alignment of 3 that gets refused.
    EXPECT_FALSE(ogl_texture::convert_bgra_to_rgba(out, data.data(), 28, size, 2, 4, 3));
    const std::int32_t empty[3] = {0, 2, 1};
    // An image of zero width is a success with no pixels, and `out` must end up empty instead of
    // keeping those of the first call.
    EXPECT_TRUE(ogl_texture::convert_bgra_to_rgba(out, data.data(), 28, empty, 2, 0, 4));
    EXPECT_TRUE(out.empty());
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

TEST(graphics_textures, compressed_images_without_host_support_are_decoded_by_their_format) {
    test::headless_gl gl;
    software_decoding_driver driver(window_system_info{}, gl.factory());
    driver.drop_native_formats();
    // Dispatches the command directly instead of queueing it, so the handle is written and the
    // data consumed before this returns; a temporary vector can therefore be passed. A refused
    // texture yields a null pointer.
    const auto create = [&](std::uint16_t format, const std::vector<std::uint8_t> &data, std::uint32_t w, std::uint32_t h) {
        handle result = 0;
        payload::create_texture p{};
        p.dimension = 2;
        p.internal_format = p.format = format;
        p.data_type = texture_data_type_compressed;
        p.data = const_cast<std::uint8_t *>(data.data());
        p.size = data.size();
        p.alignment = 4;
        p.texture_size[0] = w;
        p.texture_size[1] = h;
        p.result_handle = &result;
        graphics_command command;
        command.opcode = opcode_create_texture;
        write_payload(command, p);
        driver.dispatch(command);
        return driver.get_object<ogl_texture>(result, object_kind::texture);
    };
    // Reads level 0 back as RGBA through a temporary framebuffer. Images stored as RGB also come
    // back with four bytes per pixel, which is why the comparisons below step by 4 on one side and
    // 3 on the other.
    const auto pixels_of = [&](ogl_texture *t, int w, int h) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
        GLuint fb = 0;
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->driver_handle(), 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fb);
        return pixels;
    };

    // 6x8 RGB rows are 18 bytes: uploaded with alignment 1, they land where the decoder put them.
    const auto etc = random_bytes(etc2_rgb8_data_size(6, 8), 3);
    // A width of 6 is not a multiple of the 4x4 block, so the image takes 2 by 2 blocks of 8
    // bytes, 32 in all, and the decoder has to cut off the right-hand columns.
    ogl_texture *e = create(texture_format_etc2_rgb8, etc, 6, 8);
    ASSERT_NE(e, nullptr);
    // The texture goes on reporting the format it was created with, while its image records the
    // decoded one. The update further down depends on data still arriving as ETC2.
    EXPECT_EQ(e->get_format(), texture_format_etc2_rgb8);
    EXPECT_EQ(e->get_data_type(), texture_data_type_compressed);
    ASSERT_EQ(e->images().size(), 1u);
    EXPECT_EQ(e->images()[0].internal_format, texture_format_rgb);
    EXPECT_EQ(e->images()[0].data_type, texture_data_type_ubyte);
    EXPECT_TRUE(e->images()[0].compressed_data.empty());
    std::vector<std::uint8_t> decoded;
    ASSERT_TRUE(decode_etc2_rgb8_image(decoded, etc.data(), etc.size(), 6, 8));
    auto pixels = pixels_of(e, 6, 8);
    for (int i = 0; i < 6 * 8; i++) {
        ASSERT_EQ(pixels[4 * i], decoded[3 * i]) << "pixel " << i;
        ASSERT_EQ(pixels[4 * i + 2], decoded[3 * i + 2]) << "pixel " << i;
    }

    // An update of an ETC2 texture is decoded as ETC2.
    const auto block = random_bytes(8, 4);
    e->update_data(&driver, 0, {0, 4, 0}, {4, 4, 1}, 0, texture_format_etc2_rgb8, texture_data_type_compressed,
        block.data(), 8, 4);
    ASSERT_TRUE(decode_etc2_rgb8_image(decoded, block.data(), 8, 4, 4));
    pixels = pixels_of(e, 6, 8);
    // The block lands at row 4, column 0 of an image 6 pixels wide, so its first pixel is number
    // 24 and its red byte is at index 96.
    EXPECT_EQ(pixels[(4 * 6) * 4], decoded[0]);

    // PVRTC at 2 bits per pixel: an RGBA image; a partial update cannot be decoded.
    const auto pvrtc = random_bytes(pvrtc_data_size(true, 16, 8), 5);
    ogl_texture *p = create(texture_format_pvrtc_2bppv1_rgb, pvrtc, 16, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->images()[0].internal_format, texture_format_rgba);
    std::vector<std::uint8_t> rgba(16 * 8 * 4);
    decode_pvrtc_image(pvrtc.data(), pvrtc.size(), true, 16, 8, rgba.data());
    EXPECT_EQ(pixels_of(p, 16, 8), rgba);
    test::captured_log log;
    // The 8 bytes are one complete block, but PVRTC blends each pixel from the colours of
    // neighbouring blocks, so a block cannot be decoded on its own.
    p->update_data(&driver, 0, {8, 0, 0}, {8, 4, 1}, 0, texture_format_pvrtc_2bppv1_rgb, texture_data_type_compressed,
        pvrtc.data(), 8, 4);
    EXPECT_TRUE(log.has("PVRTC update of part of a level (8x4 at 8,0) cannot be decoded"));

    // Short compressed data is refused by the decoder, and the texture with it.
    log.clear();
    const std::vector<std::uint8_t> short_etc(10);
    EXPECT_EQ(create(texture_format_etc2_rgb8, short_etc, 8, 8), nullptr);
    EXPECT_TRUE(log.has("ETC2 image of 8x8 needs 32 bytes, got 10"));

    // Short PVRTC data for the largest image the host takes is refused before any image of that
    // size is made: the process's peak memory stays where it was (a decoded image would be 1 GiB).
    const auto peak_kib = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            // VmHWM is the highest resident size the process has had, in KiB. It does not fall
            // when memory is freed, so an image allocated and dropped in between would still show.
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stoll(line.substr(6));
            }
        }
        return 0LL;
    };
    log.clear();
    const long long before = peak_kib();
    // The size comes from the host's own limit, so the texture is not turned away for its
    // dimensions and the refusal is down to the 8 bytes of data.
    const std::uint32_t side = static_cast<std::uint32_t>(driver.get_max_texture_size());
    EXPECT_EQ(create(texture_format_pvrtc_4bppv1_rgba, std::vector<std::uint8_t>(8), side, side), nullptr);
    EXPECT_EQ(log.count("PVRTC image of " + std::to_string(side) + "x" + std::to_string(side) + " needs"), 1);
    // The allowance is 64 MiB for unrelated growth. With a side of 16384, a decoded RGBA image
    // would add 16384 * 16384 * 4 bytes, which is 1 GiB.
    EXPECT_LT(peak_kib() - before, 64 * 1024);
}

} // namespace
} // namespace ulmaro::drivers
