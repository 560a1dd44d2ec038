// The shared driver's tables, bitmaps, framebuffers, buffers, textures, shaders and vertex
// layouts on llvmpipe.

#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/shader_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "drivers/graphics/shader_metadata.h"
#include "drivers/graphics/texture_decompress.h"
#include "graphics_driver_test.h"
#include "support/captured_log.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>

#include <unistd.h>

namespace ulmaro::drivers {
namespace {

using test_support::driver_fixture;

// Object handles are table indices counted from one, while a bitmap's handle is its index with bit
// 32 set, so the first bitmap (0x100000001) and the first texture (1) live side by side. Handle 0
// means nothing in both tables.
TEST(graphics_objects, handles_count_from_one_and_reuse_emptied_entries) {
    driver_fixture f;
    const handle first_bitmap = f.create_bitmap(vec2(4, 4), 32);
    EXPECT_EQ(first_bitmap, 0x100000001u);
    const std::uint8_t none[1] = {};
    // Null data with size 0 is accepted and makes storage without contents. The next call differs
    // only in giving a real pointer with that size, which falls short of the 16 bytes a 2x2 RGBA
    // image takes.
    const handle a = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 2, 2);
    // A texture whose data is too short is refused: no handle, no table entry.
    const handle b = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, none, 0, 2, 2);
    const handle c = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 2, 2);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(c, 2u);
    // The answer tells whether the handle lies within the table, not whether anything was there.
    // With two entries made, 1 answers true even the second time, while 0 and 3 are outside and
    // answer false.
    EXPECT_TRUE(f.driver.delete_graphics_object(1));
    EXPECT_TRUE(f.driver.delete_graphics_object(1)); // already empty
    EXPECT_FALSE(f.driver.delete_graphics_object(0));
    EXPECT_FALSE(f.driver.delete_graphics_object(3));
    // Entry 2 is still taken and entry 1 was emptied above, so the new texture goes into 1 and the
    // table does not grow to a third entry.
    EXPECT_EQ(f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 2, 2), 1u);

    EXPECT_NE(f.driver.get_bitmap(first_bitmap), nullptr);
    EXPECT_EQ(f.driver.get_bitmap(1), nullptr);          // no bit 32
    EXPECT_EQ(f.driver.get_bitmap(0x100000000), nullptr); // index 0
    EXPECT_EQ(f.driver.get_bitmap(0x100000002), nullptr); // past the table

    test::captured_log log;
    graphics_command_builder builder;
    builder.destroy_bitmap(0x100000002);
    f.run(builder);
    EXPECT_TRUE(log.has("Invalid bitmap handle to destroy"));
}

// Each 1x1 RGBA texture counts as 4 bytes in memory_in_use, so the totals can be followed by hand:
// six textures give 24, three deleted leave 12, and two made again give 20.
TEST(graphics_objects, the_tables_give_the_lowest_free_handle_and_count_what_they_hold) {
    driver_fixture f;
    const std::uint32_t pixel = 0xFF00FF00u;
    const auto texture = [&] {
        return f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, &pixel, 4, 1, 1);
    };
    std::vector<handle> made;
    for (int i = 0; i < 6; i++) {
        made.push_back(texture());
    }
    EXPECT_EQ(made, (std::vector<handle>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(f.driver.memory_in_use(), 24u);
    // The handles are freed out of order so that the order of reuse shows. Taking the last one
    // freed would give 4 first and taking the first one freed would give 5, but the lowest free
    // entry gives 2 and then 4. Entry 5 stays empty afterwards.
    for (const handle h : {5u, 2u, 4u}) {
        f.driver.delete_graphics_object(h);
    }
    EXPECT_EQ(f.driver.memory_in_use(), 12u);
    EXPECT_EQ(texture(), 2u);
    EXPECT_EQ(texture(), 4u);
    const handle bitmap = f.create_bitmap(vec2(16, 16), 32);
    // The 16x16 bitmap adds two images of 4 bytes a pixel, 1024 bytes each: its colour, and the
    // depth and stencil that the fixture's default of 24 bits asks for. The total is 20 + 2048 =
    // 2068.
    EXPECT_EQ(f.driver.memory_in_use(), 20u + 2 * 16 * 16 * 4);
    graphics_command_builder b;
    b.destroy_bitmap(bitmap);
    // Nothing has drawn into this bitmap, so its storage goes at once instead of being kept for
    // the next one of its size, and the total falls straight back to the textures' 20 bytes.
    f.run(b);
    EXPECT_EQ(f.driver.memory_in_use(), 20u);
    EXPECT_EQ(f.create_bitmap(vec2(4, 4), 32), bitmap);

    // A texture attached by two framebuffers, once as depth and stencil both: a framebuffer that
    // goes first lets go of it, and the texture's end empties the other's entries.
    auto *t = f.driver.get_object<drawable>(1, object_kind::texture);
    auto *u = f.driver.get_object<drawable>(3, object_kind::texture);
    std::unique_ptr<framebuffer> first = make_framebuffer(&f.driver, {t}, {0}, u, 0, u, 0);
    std::unique_ptr<framebuffer> second = make_framebuffer(&f.driver, {u, t}, {0, 0}, nullptr, 0, nullptr, 0);
    // This framebuffer must go before texture 3 does. If the texture still listed it as a user,
    // deleting the texture below would reach into a destroyed object.
    first.reset();
    f.driver.delete_graphics_object(3);
    // The second framebuffer holds texture 3 at entry 0 and texture 1 at entry 1. Deleting a
    // texture empties its own entry without moving the others, so entry 1 keeps its index and its
    // handle until texture 1 goes too.
    EXPECT_EQ(second->get_color_buffer_handle(0), 0u);
    EXPECT_NE(second->get_color_buffer_handle(1), 0u);
    f.driver.delete_graphics_object(1);
    EXPECT_EQ(second->get_color_buffer_handle(1), 0u);
}

TEST(graphics_objects, the_projection_follows_the_target) {
    driver_fixture f;
    graphics_command_builder builder;
    builder.set_swapchain_size(vec2(800, 600));
    f.run(builder);
    EXPECT_EQ(f.driver.get_target_size().y, 600);
    // The matrix is column-major: element 5 scales y and element 13 moves it. For the screen 2/600
    // and -1 take y = 0 to -1 and y = 600 to 1.
    EXPECT_FLOAT_EQ(f.driver.get_projection()[5], 2.0f / 600);
    EXPECT_FLOAT_EQ(f.driver.get_projection()[13], -1.0f);

    const handle bitmap = f.create_bitmap(vec2(100, 50), 32);
    // The swapchain size is set while the bitmap is bound, so the projection takes its height of
    // 600 from that command but has the sign of a bitmap target: y = 0 goes to 1 and y = 600 to
    // -1. The target size remains the bitmap's own 100x50.
    builder.bind_bitmap(bitmap);
    builder.set_swapchain_size(vec2(800, 600));
    f.run(builder);
    EXPECT_FLOAT_EQ(f.driver.get_projection()[5], -2.0f / 600);
    EXPECT_FLOAT_EQ(f.driver.get_projection()[13], 1.0f);
    EXPECT_EQ(f.driver.get_target_size(), vec2(100, 50));

    // Binding the screen again changes the target size but does not rebuild the projection, which
    // stays the same bit for bit. Whoever wants the matrix of the new target has to set it after
    // the bind.
    float before[16];
    std::memcpy(before, f.driver.get_projection(), sizeof(before));
    builder.bind_bitmap(0);
    f.run(builder);
    EXPECT_EQ(f.driver.get_target_size(), vec2(800, 600));
    EXPECT_EQ(std::memcmp(before, f.driver.get_projection(), sizeof(before)), 0);
}

// The texture's level 0 as 16-bit words, read through GL.
std::vector<std::uint16_t> words_of(driver_fixture &f, handle bitmap, int w, int h) {
    auto *t = static_cast<ogl_texture *>(f.driver.get_bitmap(bitmap)->tex.get());
    std::vector<std::uint16_t> words(static_cast<std::size_t>(w) * h);
    glBindTexture(GL_TEXTURE_2D, t->driver_handle());
    // A row of three words is 6 bytes. With GL's default pack alignment of 4 the second row would
    // start at byte 8 and end at byte 14, past the 12 bytes of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, words.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return words;
}

TEST(graphics_objects, rgb444_uploads_become_opaque_rgba4) {
    driver_fixture f;
    const handle bitmap = f.create_bitmap(vec2(3, 2), 12);
    // Rows of 3 pixels padded to 8 bytes; the top nibble of each word is dropped.
    const std::uint16_t source[8] = {0x0ABC, 0x1ABC, 0x0123, 0xEEEE, 0x0456, 0x0789, 0x0FFF, 0xEEEE};
    f.driver.update_bitmap(bitmap, sizeof(source), vec2(0, 0), vec2(3, 2), source, 0);
    // Each word moves up by four bits and gets F as its alpha, so 0x0ABC and 0x1ABC both become
    // 0xABCF. The 0xEEEE words are the row padding and must not turn up in the result.
    EXPECT_EQ(words_of(f, bitmap, 3, 2), (std::vector<std::uint16_t>{0xABCF, 0xABCF, 0x123F, 0x456F, 0x789F, 0xFFFF}));

    test::captured_log log;
    const handle wide = f.create_bitmap(vec2(10, 3), 12);
    // A row of ten 16-bit pixels is 20 bytes, already a multiple of four, so three rows need 60.
    // The 40 bytes here cover only two rows, and the upload of exactly 60 further down is taken.
    std::vector<std::uint8_t> short_data(40);
    f.driver.update_bitmap(wide, 40, vec2(0, 0), vec2(10, 3), short_data.data(), 0);
    EXPECT_TRUE(log.has("Invalid RGB444 bitmap upload"));
    log.clear();
    std::vector<std::uint8_t> enough(60, 0x11);
    f.driver.update_bitmap(wide, enough.size(), vec2(0, 0), vec2(10, 3), enough.data(), 0);
    EXPECT_FALSE(log.has("Invalid RGB444 bitmap upload"));
    // A size that is not known is not trusted: nothing is read.
    f.driver.update_bitmap(wide, 0, vec2(0, 0), vec2(10, 3), enough.data(), 0);
    EXPECT_TRUE(log.has("Invalid RGB444 bitmap upload"));

    // A data-less upload keeps the raw words, shown through the green, blue, alpha, one swizzle.
    f.driver.update_bitmap(bitmap, 0, vec2(0, 0), vec2(3, 2), nullptr, 0);
    // The raw word 0x0ABC has its unused nibble where RGBA4 keeps red, so every channel sits one
    // place later than its name. Sampling red from green and fixing alpha at one puts this right
    // without converting the words.
    auto *t = static_cast<ogl_texture *>(f.driver.get_bitmap(bitmap)->tex.get());
    GLint swizzle[4] = {};
    glBindTexture(GL_TEXTURE_2D, t->driver_handle());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(swizzle[0], GL_GREEN);
    EXPECT_EQ(swizzle[3], GL_ONE);
}

// A refusal is recognised by its log line, which gives the bytes needed and the bytes given. Most
// sizes here are one byte short or exactly enough, so an error of one in the length calculation
// shows up.
TEST(graphics_objects, uploads_shorter_than_what_gl_reads_are_refused) {
    driver_fixture f;
    test::captured_log log;
    const handle bitmap = f.create_bitmap(vec2(4, 4), 32);
    std::vector<std::uint8_t> data(4 * 4 * 4 - 1, 0xFF);
    f.driver.update_bitmap(bitmap, data.size(), vec2(0, 0), vec2(4, 4), data.data(), 0);
    EXPECT_TRUE(log.has("Bitmap upload of 4x4 needs 64 bytes, got 63"));

    // A size of 0 does not let the upload read the whole image: it is refused as too short.
    log.clear();
    f.driver.update_bitmap(bitmap, 0, vec2(0, 0), vec2(4, 4), data.data(), 0);
    EXPECT_TRUE(log.has("Bitmap upload of 4x4 needs 64 bytes, got 0"));

    // A 3x2 RGB texture with alignment 4 reads 12 + 9 bytes: the refused texture gets no handle.
    std::vector<std::uint8_t> rgb(20);
    EXPECT_EQ(f.create_texture(2, texture_format_rgb, texture_format_rgb, texture_data_type_ubyte, rgb.data(), 20, 3, 2),
        0u);
    EXPECT_TRUE(log.has("Texture upload of 3x2x1 needs 21 bytes, got 20"));
    EXPECT_EQ(f.driver.get_graphics_object(1), nullptr);

    rgb.resize(21);
    // Exactly 21 bytes are enough because the last row is not padded to the alignment. The handle
    // is 1 again, which shows that the refused texture before it used up no entry.
    ASSERT_EQ(f.create_texture(2, texture_format_rgb, texture_format_rgb, texture_data_type_ubyte, rgb.data(), 21, 3, 2),
        1u);
    graphics_command_builder builder;
    const std::uint32_t at[3] = {0, 0, 0};
    const std::uint32_t extent[3] = {3, 2, 1};
    log.clear();
    // Updates of an existing texture go through the same length check as its creation: three RGB
    // pixels are 9 bytes, padded to 12 for the first row and left at 9 for the last.
    builder.update_texture(1, rgb.data(), 20, 0, texture_format_rgb, texture_data_type_ubyte, at, extent, 0, 4);
    f.run(builder);
    EXPECT_TRUE(log.has("Texture update of 3x2x1 needs 21 bytes, got 20"));
}

// Bytes the numpy script expects for reading the RGBA pixels back at a depth.
std::vector<std::uint8_t> numpy_expected(const std::vector<std::uint8_t> &rgba, int w, int h, int bpp) {
    // The process id keeps the files of test processes running at the same time apart, as they
    // share the temporary directory.
    const std::string stem = ::testing::TempDir() + "/read_" + std::to_string(getpid());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream still open here could leave the script reading an incomplete file.
    std::ofstream(stem + ".in", std::ios::binary).write(reinterpret_cast<const char *>(rgba.data()), rgba.size());
    const std::string command = ULMARO_PYTHON " " ULMARO_SOURCE_DIR "/tests/drivers/read_reference.py " + std::to_string(w) +
                                " " + std::to_string(h) + " " + std::to_string(bpp) + " " + stem + ".in " + stem + ".out";
    // A failing script marks the test as failed but does not end this function, which then answers
    // whatever the output file holds, or nothing if there is none. The caller checks for an empty
    // answer before comparing.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(stem + ".out", std::ios::binary);
    // The extra parentheses around the first iterator keep this line a variable definition.
    // Without them it would be parsed as the declaration of a function.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((stem + ".in").c_str());
    std::remove((stem + ".out").c_str());
    return bytes;
}

TEST(graphics_objects, read_bitmap_converts_each_depth_like_the_reference) {
    driver_fixture f;
    for (const int bpp : {8, 12, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        const int w = 3;
        const int h = 2;
        const handle target = f.create_bitmap(vec2(w, h), static_cast<std::uint32_t>(bpp));
        // Draw known colours into it: clear to a colour that exercises the rounding.
        drivers::bitmap *b = f.driver.get_bitmap(target);
        // The bitmap's framebuffer has to be made before it can be bound and drawn into, so
        // init_fb comes before any use of fb.
        b->init_fb(&f.driver);
        b->fb->bind(&f.driver, framebuffer_draw_read);
        // 16 and 17 lie on either side of the step at which a four-bit channel goes from 0 to 1,
        // since 255 / 15 is 17, and 34 is exactly two steps. A conversion that rounds differently
        // from the reference therefore gives other bytes.
        glClearColor(255 / 255.0f, 16 / 255.0f, 17 / 255.0f, 34 / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The reference starts from the pixels GL reads back and not from the clear colour, so any
        // precision lost in storing the colour is already in its input and only the conversion of
        // the read is compared.
        std::vector<std::uint8_t> rgba(w * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        b->fb->unbind(&f.driver);

        // Row padding is left as it was: start from zeros, as the reference pads.
        std::vector<std::uint8_t> out(64, 0);
        const std::int32_t status = f.call(opcode_read_bitmap,
            payload::read_bitmap{target, vec2(0, 0), vec2(w, h), static_cast<std::uint64_t>(bpp), out.data()});
        // Reading a bitmap answers 1 when it worked and 0 when it was refused, unlike the creating
        // commands, which answer 0 for success and -1 for failure.
        EXPECT_EQ(status, 1);
        const auto expected = numpy_expected(rgba, w, h, bpp);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
    }
    // The word of the documented pixel.
    const auto expected = numpy_expected({255, 16, 17, 34}, 1, 1, 12);
    // As a little-endian word this is 0x2F01: alpha 2, red F, green 0, blue 1. Green shows that
    // the value is cut off and not rounded, as 16 * 15 / 255 is 0.94 and becomes 0, while blue at
    // 17 gives exactly 1.
    EXPECT_EQ(expected, (std::vector<std::uint8_t>{0x01, 0x2F}));
    EXPECT_EQ(numpy_expected({255, 255, 255, 255}, 1, 1, 16), (std::vector<std::uint8_t>{0xFF, 0xFF}));

    test::captured_log log;
    std::uint8_t out[16];
    // 0x100000001 is the first bitmap the loop made and is still alive, so it is the depth of 15
    // that is refused and not the handle. The null destination further down is refused as well,
    // but without a log line.
    EXPECT_EQ(f.call(opcode_read_bitmap, payload::read_bitmap{0x100000001, vec2(0, 0), vec2(1, 1), 15, out}), 0);
    EXPECT_TRUE(log.has("Unsupported BPP type to read format from (value=15)"));
    log.clear();
    EXPECT_EQ(f.call(opcode_read_bitmap, payload::read_bitmap{0x100000001, vec2(0, 0), vec2(1, 1), 32, nullptr}), 0);
    EXPECT_TRUE(log.text().empty());
}

TEST(graphics_objects, framebuffer_attachments_clearing_and_binding) {
    driver_fixture f;
    const handle colour = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 4, 4);
    const handle depth = f.create_texture(2, texture_format_depth24_stencil8, texture_format_depth_stencil,
        texture_data_type_uint_24_8, nullptr, 0, 4, 4);
    handle fb_handle = 0;
    const handle colours[1] = {colour};
    const std::int32_t faces[1] = {0};
    // The depth texture is named for both depth and stencil, which makes the driver attach it at
    // the combined attachment point that the query below asks about.
    EXPECT_EQ(f.call(opcode_create_framebuffer,
                  payload::create_framebuffer{colours, faces, 1, depth, depth, 0, 0, &fb_handle}),
        0);
    auto *fb = f.driver.get_object<ogl_framebuffer>(fb_handle, object_kind::framebuffer);
    ASSERT_NE(fb, nullptr);
    fb->bind(&f.driver, framebuffer_draw_read);
    GLint type = 0;
    GLint name = 0;
    // GL answers a query of the combined attachment only when depth and stencil hold the same
    // object, and raises an error otherwise. The name is therefore checked against the one texture
    // given for both.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(static_cast<GLuint>(name), f.driver.get_object<ogl_texture>(depth, object_kind::texture)->driver_handle());
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    EXPECT_EQ(type, GL_TEXTURE);
    // The values start out different from what is expected, so a read that fails and writes
    // nothing cannot pass for a cleared attachment. The textures were made without data, and the
    // zeros show that attaching them cleared them.
    std::uint8_t pixel[4] = {9, 9, 9, 9};
    float depth_value = 1.0f;
    GLint stencil_value = 7;
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth_value);
    glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil_value);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(depth_value, 0.0f);
    EXPECT_EQ(stencil_value, 0);
    // A texture that holds pixels keeps them when a framebuffer attaches it.
    const std::vector<std::uint8_t> red(4 * 4 * 4, 0xFF);
    const handle drawn = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte,
        red.data(), red.size(), 4, 4);
    const handle drawn_colours[1] = {drawn};
    handle over_drawn = 0;
    EXPECT_EQ(f.call(opcode_create_framebuffer,
                  payload::create_framebuffer{drawn_colours, faces, 1, 0, 0, 0, 0, &over_drawn}),
        0);
    f.driver.get_object<ogl_framebuffer>(over_drawn, object_kind::framebuffer)->bind(&f.driver, framebuffer_draw_read);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    fb->bind(&f.driver, framebuffer_draw_read);

    // Index -1 appends; with every attachment used, the emptied one is reused; full gives -1.
    GLint max = 0;
    // The limit is asked of the host because it varies. GL 3 guarantees at least eight colour
    // attachments, so the entry 3 emptied below exists on any such host.
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max);
    auto *t = f.driver.get_object<ogl_texture>(colour, object_kind::texture);
    EXPECT_EQ(fb->set_color_buffer(t, 0, -1), 1);
    while (fb->color_buffer_count() < max) {
        fb->set_color_buffer(t, 0, -1);
    }
    EXPECT_EQ(fb->set_color_buffer(t, 0, -1), -1);
    EXPECT_TRUE(fb->remove_color_buffer(3));
    EXPECT_EQ(fb->set_color_buffer(t, 0, -1), 3);
    // An index past the list is refused rather than written past it.
    auto *small = static_cast<ogl_framebuffer *>(
        make_framebuffer(&f.driver, {t}, {0}, nullptr, 0, nullptr, 0).release());
    small->bind(&f.driver, framebuffer_draw_read);
    EXPECT_EQ(small->set_color_buffer(t, 0, 3), -1);
    EXPECT_EQ(small->color_buffer_count(), 1);
    // Binding remembers what was bound before and unbinding puts it back, so the nested pair has
    // to close first. This one gives the binding back to fb, which is then unbound in turn.
    small->unbind(&f.driver);
    // release() took the framebuffer out of its unique_ptr and it is in no table, so it has to be
    // deleted here by hand.
    delete small;
    fb->unbind(&f.driver);

    // Destroying an attached texture empties its entries.
    EXPECT_NE(fb->get_color_buffer_handle(0), 0u);
    f.driver.delete_graphics_object(colour);
    EXPECT_EQ(fb->get_color_buffer_handle(0), 0u);
    // An emptied entry cannot be chosen for drawing: the call answers false instead of pointing GL
    // at an attachment that is no longer there.
    EXPECT_FALSE(fb->set_draw_buffer(0));

    // Read binding only comes back after a read bind; a draw-and-read bind restores both to the
    // draw binding.
    GLuint others[2];
    // Two different names for drawing and reading make visible which of them an unbind puts back.
    // With one name for both, the two cases below would look the same.
    glGenFramebuffers(2, others);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, others[0]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, others[1]);
    fb->bind(&f.driver, framebuffer_read);
    GLint read_binding = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding);
    EXPECT_EQ(static_cast<GLuint>(read_binding), fb->driver_handle());
    fb->unbind(&f.driver);
    GLint draw_binding = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    EXPECT_EQ(static_cast<GLuint>(read_binding), others[1]);
    EXPECT_EQ(static_cast<GLuint>(draw_binding), others[0]);
    // A bind for both drawing and reading remembers only the draw binding. others[1] was bound for
    // reading before it, yet others[0] is bound there afterwards, so code that needs a separate
    // read binding has to restore it itself.
    fb->bind(&f.driver, framebuffer_draw_read);
    fb->unbind(&f.driver);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_binding);
    EXPECT_EQ(static_cast<GLuint>(read_binding), others[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, others);

    // Unknown attachments release the waiter with -1 and handle 0.
    test::captured_log log;
    const handle unknown[1] = {42};
    // 99 is there to be overwritten: it shows that a failed command still writes 0 to the result
    // handle instead of leaving the caller with an old value.
    fb_handle = 99;
    EXPECT_EQ(f.call(opcode_create_framebuffer, payload::create_framebuffer{unknown, faces, 1, 0, 0, 0, 0, &fb_handle}),
        -1);
    EXPECT_EQ(fb_handle, 0u);
}

std::vector<std::uint8_t> buffer_bytes(ogl_buffer *b, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The copy target is used so that reading a buffer back does not disturb the array or element
    // buffer bindings the driver works with.
    glBindBuffer(GL_COPY_READ_BUFFER, b->driver_handle());
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(size), bytes.data());
    GLint64 gl_size = 0;
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &gl_size);
    // Every call also checks that the GL storage has exactly the size given, so the callers' sizes
    // of 100, 110 and 200 are expectations in their own right and not just lengths to read.
    EXPECT_EQ(static_cast<std::size_t>(gl_size), size);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

TEST(graphics_objects, buffers_update_grow_and_copy) {
    EXPECT_EQ(ogl_buffer::usage_of_hint(0x402), static_cast<GLenum>(GL_STATIC_DRAW));
    EXPECT_EQ(ogl_buffer::usage_of_hint(0x1804), static_cast<GLenum>(GL_DYNAMIC_COPY));
    EXPECT_EQ(ogl_buffer::usage_of_hint(0x0001), static_cast<GLenum>(GL_INVALID_ENUM));

    driver_fixture f;
    std::vector<std::uint8_t> data(100);
    // Each byte holds its own index, so bytes that were moved or lost when the storage grows show
    // up in the comparison.
    for (std::size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    handle h = 0;
    EXPECT_EQ(f.call(opcode_create_buffer, payload::create_buffer{data.data(), 100, 0x402, 0, &h}), 0);
    auto *b = f.driver.get_object<ogl_buffer>(h, object_kind::buffer);
    EXPECT_EQ(buffer_bytes(b, 100), data);

    // Past the end at an offset: the storage grows and keeps what it held.
    graphics_command_builder builder;
    // The command list takes the array over and run releases it after the dispatch. It has to come
    // from new[] and must not be deleted here.
    auto *tail = new std::uint8_t[20];
    std::memset(tail, 0xEE, 20);
    builder.update_buffer_data(h, 90, tail, 20);
    f.run(builder);
    // 20 bytes written at 90 end at 110, ten past the old end. The bytes below 90 must survive the
    // move to larger storage, while 90 to 99 are overwritten. The object stays the same through
    // this, so b remains usable.
    auto grown = buffer_bytes(b, 110);
    EXPECT_EQ(std::vector<std::uint8_t>(grown.begin(), grown.begin() + 90),
        std::vector<std::uint8_t>(data.begin(), data.begin() + 90));
    EXPECT_EQ(grown[109], 0xEE);

    // A copy reads back the same bytes.
    std::vector<copy_entry> entries{{copy_kind(2), 0, h, 0}};
    // The command writes the new handle into the entry's destination, so the entries have to
    // outlive the call and are read back from the same vector.
    EXPECT_EQ(f.call(opcode_copy_objects, payload::copy_objects{entries.data(), 1}), 0);
    auto *copy = f.driver.get_object<ogl_buffer>(entries[0].destination, object_kind::buffer);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(buffer_bytes(copy, 110), grown);
    EXPECT_EQ(copy->get_size(), 110u);

    // From offset 0 past the end, the storage is made anew with exactly that size.
    auto *fresh = new std::uint8_t[200]();
    builder.update_buffer_data(h, 0, fresh, 200);
    f.run(builder);
    EXPECT_EQ(buffer_bytes(b, 200), std::vector<std::uint8_t>(200, 0));
}

TEST(graphics_objects, program_metadata_and_vertex_layouts) {
    driver_fixture f;
    const char vertex[] = "#version 330 core\n"
                          "layout(location = 0) in vec2 in_position;\n"
                          "layout(location = 1) in vec4 in_colour;\n"
                          "out vec4 v;\n"
                          "void main() { v = in_colour; gl_Position = vec4(in_position, 0.0, 1.0); }\n"
                          "\0trailing garbage that is not source";
    // GL may drop a uniform that is never used and may shorten an array to its highest index in
    // use. Reading lights[0], lights[3] and u_model keeps both uniforms active and the array at
    // its full size of 4.
    const char fragment[] = "#version 330 core\n"
                            "uniform vec4 lights[4];\nuniform mat4 u_model;\nin vec4 v; out vec4 o;\n"
                            "void main() { o = v * lights[0] * lights[3] * u_model[0]; }\n";
    handle vs = 0;
    handle fs = 0;
    // The size reaches past the NUL: only what comes before it is compiled.
    EXPECT_EQ(f.call(opcode_create_shader_module, payload::create_shader_module{vertex, sizeof(vertex), 0, &vs, nullptr}), 0);
    // Here the size leaves the closing NUL out, so the source has to be bounded by its length,
    // while the vertex shader above is bounded by its NUL.
    EXPECT_EQ(f.call(opcode_create_shader_module,
                  payload::create_shader_module{fragment, sizeof(fragment) - 1, 1, &fs, nullptr}),
        0);
    const std::uint8_t *blob = nullptr;
    handle program = 0;
    EXPECT_EQ(f.call(opcode_create_shader_program, payload::create_shader_program{vs, fs, &blob, &program, nullptr}), 0);
    ASSERT_NE(blob, nullptr);
    const shader_program_metadata meta(blob);
    EXPECT_EQ(meta.get_attribute_count(), 2);
    EXPECT_EQ(meta.get_uniform_count(), 2);
    std::int32_t location = 0;
    std::int32_t type = 0;
    std::int32_t size = 0;
    // GL reports an array uniform under the name of its first element, lights[0], but the record
    // is found under the bare name. Both names lead to the same location, and the later elements
    // have no entry of their own, so lights[1] answers -1.
    ASSERT_TRUE(meta.find_uniform("lights", &location, &type, &size));
    EXPECT_EQ(type, shader_var_vec4);
    EXPECT_EQ(size, 4);
    auto *linked = f.driver.get_object<ogl_shader_program>(program, object_kind::shader_program);
    EXPECT_EQ(location, glGetUniformLocation(linked->program_handle(), "lights[0]"));
    EXPECT_EQ(meta.get_uniform_binding("lights[0]"), location);
    EXPECT_EQ(meta.get_uniform_binding("lights[1]"), -1);
    EXPECT_EQ(meta.get_attribute_binding("in_colour"), 1);
    std::string name;
    // Indices run from 0 to the count less one. The count itself is refused and the location is
    // set to -1, so a value from an earlier call does not linger.
    EXPECT_FALSE(meta.get_uniform_info(meta.get_uniform_count(), name, &location, &type, &size));
    EXPECT_EQ(location, -1);
    bool found_matrix = false;
    // The order in which GL lists the uniforms is not fixed, so the matrix is searched for by name
    // instead of being expected at a given index.
    for (int i = 0; i < meta.get_uniform_count(); i++) {
        ASSERT_TRUE(meta.get_uniform_info(i, name, &location, &type, &size));
        found_matrix |= name == "u_model" && type == shader_var_mat4;
    }
    EXPECT_TRUE(found_matrix);
    // The pointer answered on creation is the program's own record and not a copy, so nothing here
    // releases it.
    EXPECT_EQ(linked->get_metadata(), blob);

    // A layout re-specifies only the attributes whose buffer slot changed.
    const input_descriptor layout[2] = {{0, 0, 0x42, 8, 0}, {1, 0, 0x44, 16, 1}};
    handle descriptors = 0;
    EXPECT_EQ(f.call(opcode_create_input_descriptors,
                  payload::create_input_descriptors{
                      reinterpret_cast<std::uint8_t *>(const_cast<input_descriptor *>(layout)), 2, 0, &descriptors}),
        0);
    auto *d = f.driver.get_object<input_descriptors_ogl>(descriptors, object_kind::input_descriptors);
    GLuint buffers[3];
    glGenBuffers(3, buffers);
    std::uint32_t slots[10] = {buffers[0], buffers[1]};
    std::uint64_t identities[10] = {1, 2};
    gl_bindings &bindings = f.driver.gl_binding_record();
    const auto bound_buffer = [](GLuint location) {
        GLint name = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &name);
        return static_cast<GLuint>(name);
    };
    d->activate(bindings, slots, identities);
    EXPECT_EQ(bound_buffer(0), buffers[0]);
    EXPECT_EQ(bound_buffer(1), buffers[1]);
    // Point attribute 0 elsewhere behind the layout's back: an unchanged slot is left alone...
    glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    // The raw GL calls above went past the driver's record of what is bound. Without dropping the
    // record, the driver could skip a bind it believes to be in place already.
    bindings.forget();
    d->activate(bindings, slots, identities);
    EXPECT_EQ(bound_buffer(0), buffers[2]);
    // ... and a changed slot re-specifies exactly its attribute.
    slots[1] = buffers[0];
    // Identity 1 belongs to buffers[0], as it does in slot 0. The name and the identity of a slot
    // describe the same buffer and have to change together.
    identities[1] = 1;
    d->activate(bindings, slots, identities);
    EXPECT_EQ(bound_buffer(0), buffers[2]);
    EXPECT_EQ(bound_buffer(1), buffers[0]);
    glBindVertexArray(0);
    glDeleteBuffers(3, buffers);
    bindings.forget();

    // The slot arrays have ten entries, so 10 is the first slot past their end and the layout is
    // refused.
    const input_descriptor bad[1] = {{0, 0, 0x42, 8, 10}};
    EXPECT_FALSE(d->modify(&f.driver, bad, 1));
}

TEST(graphics_objects, textures_records_mipmaps_and_kept_copies) {
    driver_fixture f;
    test::captured_log log;
    // A dimension GL has no target for makes nothing.
    EXPECT_EQ(f.create_texture(10, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 2, 2), 0u);
    EXPECT_EQ(f.driver.get_graphics_object(1), nullptr);

    // Pitch: 3 RGBA pixels from rows of 4.
    std::vector<std::uint8_t> pixels(4 * 2 * 4);
    // Each byte's value is its own index, so a byte read back tells where it came from. Rows are
    // 12 bytes in the texture but 16 in the source, hence byte 12 of the read must hold 16 and not
    // 12.
    for (std::size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<std::uint8_t>(i);
    }
    const handle pitched =
        f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, pixels.data(), pixels.size(), 3, 2, 4);
    auto *p = f.driver.get_object<ogl_texture>(pitched, object_kind::texture);
    const auto read = f.texture_pixels(p->driver_handle(), 3, 2);
    EXPECT_EQ(read[12], pixels[16]); // row 1 starts at source pixel 4
    EXPECT_EQ(read[11], pixels[11]);

    // Mipmap records halve down to 1x1 or the maximum level.
    const handle mip = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 16, 4);
    auto *m = f.driver.get_object<ogl_texture>(mip, object_kind::texture);
    m->generate_mipmap();
    // The levels are 16x4, 8x2, 4x1, 2x1 and 1x1. A side that has reached 1 stays there while the
    // other goes on halving.
    ASSERT_EQ(m->images().size(), 5u);
    EXPECT_EQ(m->images()[2].width, 4);
    EXPECT_EQ(m->images()[2].height, 1);
    EXPECT_EQ(m->images()[4].width, 1);

    // A compressed level kept as uploaded; a 4x4 update at (4, 4) of a 16x16 level lands at 40.
    std::vector<std::uint8_t> blocks(etc2_rgb8_data_size(16, 16), 0);
    const handle etc = f.create_texture(2, texture_format_etc2_rgb8, texture_format_etc2_rgb8, texture_data_type_compressed,
        blocks.data(), blocks.size(), 16, 16);
    auto *e = f.driver.get_object<ogl_texture>(etc, object_kind::texture);
    ASSERT_EQ(e->images().size(), 1u);
    // A block covers 4x4 pixels and takes 8 bytes, so the 16x16 level has 4 * 4 blocks, 128 bytes
    // in all. The pixel position (4, 4) is block column 1 of block row 1, which begins at (1 * 4 +
    // 1) * 8 = 40.
    EXPECT_EQ(e->images()[0].compressed_data.size(), 128u);
    const std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    e->update_data(&f.driver, 0, {4, 4, 0}, {4, 4, 1}, 0, texture_format_etc2_rgb8, texture_data_type_compressed, block, 8, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(e->images()[0].compressed_data.begin() + 40,
                  e->images()[0].compressed_data.begin() + 48),
        std::vector<std::uint8_t>(block, block + 8));
    EXPECT_EQ(e->images()[0].compressed_data[39], 0);
}

TEST(graphics_objects, copies_of_depth_stencil_and_cube_faces_read_back) {
    driver_fixture f;
    // A cube with distinct faces.
    handle cube = 0;
    for (int face = 0; face < 6; face++) {
        // The faces are filled with 10, 50, 90, 130, 170 and 210, all within a byte and all
        // different, so a face copied to the wrong place or copied twice is noticed.
        std::vector<std::uint8_t> rgba(4 * 4 * 4, static_cast<std::uint8_t>(40 * face + 10));
        if (face == 0) {
            // Dimension 4 with no existing handle makes the cube and fills its first face. The
            // other faces are then given to the same handle as dimensions 5 to 9.
            cube = f.create_texture(4, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, rgba.data(),
                rgba.size(), 4, 4);
        } else {
            // The asynchronous replacement of the texture's contents owns a copy of its data.
            graphics_command_builder builder;
            const std::uint32_t size[3] = {4, 4, 0};
            builder.create_texture(cube, static_cast<std::uint8_t>(4 + face), 0, texture_format_rgba,
                texture_format_rgba, texture_data_type_ubyte, rgba.data(), rgba.size(), size, 0, 4);
            f.run(builder);
        }
    }
    std::vector<copy_entry> entries{{copy_texture, 0, cube, 0}};
    EXPECT_EQ(f.call(opcode_copy_objects, payload::copy_objects{entries.data(), 1}), 0);
    auto *copy = f.driver.get_object<ogl_texture>(entries[0].destination, object_kind::texture);
    ASSERT_NE(copy, nullptr);
    for (int face = 0; face < 6; face++) {
        const auto pixels = f.texture_pixels(copy->driver_handle(), 4, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
        EXPECT_EQ(pixels[0], 40 * face + 10) << "face " << face;
    }

    // Depth and stencil of a bitmap copy.
    const handle source = f.create_bitmap(vec2(4, 4), 32);
    bitmap *s = f.driver.get_bitmap(source);
    s->init_fb(&f.driver);
    s->fb->bind(&f.driver, framebuffer_draw_read);
    // None of these values is GL's usual clear value for its buffer, so the copy cannot match by
    // merely having been cleared.
    glClearDepth(0.25);
    glClearStencil(0x5A);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    s->fb->unbind(&f.driver);
    std::vector<copy_entry> bitmaps{{copy_bitmap, 0, source, 0}};
    EXPECT_EQ(f.call(opcode_copy_objects, payload::copy_objects{bitmaps.data(), 1}), 0);
    bitmap *d = f.driver.get_bitmap(bitmaps[0].destination);
    ASSERT_NE(d, nullptr);
    // The copy arrives with its framebuffer already made, which is why init_fb is not called here
    // as it was for the source.
    d->fb->bind(&f.driver, framebuffer_draw_read);
    float depth = 0;
    GLint stencil = 0;
    std::uint8_t colour[4] = {};
    glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    glReadPixels(2, 2, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, colour);
    d->fb->unbind(&f.driver);
    // 0.25 has no exact value in 24-bit depth, where one step is about 6e-8, so the comparison
    // allows a small difference.
    EXPECT_NEAR(depth, 0.25f, 1e-6);
    EXPECT_EQ(stencil, 0x5A);
    EXPECT_EQ(colour[0], 255);

    // A copy entry of an unknown source fails the command; the one before it stays made.
    std::vector<copy_entry> mixed{{copy_bitmap, 0, source, 0}, {copy_texture, 0, 77, 0}};
    EXPECT_EQ(f.call(opcode_copy_objects, payload::copy_objects{mixed.data(), 2}), -1);
    EXPECT_NE(f.driver.get_bitmap(mixed[0].destination), nullptr);
}

// One command of each handle-taking opcode, each given a handle of every kind it must not
// act on: the mismatch is logged and nothing else happens (run under the address sanitizer).
TEST(graphics_objects, handles_of_the_wrong_kind_are_refused) {
    driver_fixture f;
    handle module = 0;
    const char vs[] = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    f.call(opcode_create_shader_module, payload::create_shader_module{vs, sizeof(vs), 0, &module, nullptr});
    const handle tex = f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 2, 2);
    handle buf = 0;
    f.call(opcode_create_buffer, payload::create_buffer{nullptr, 16, 0x402, 0, &buf});
    handle layout = 0;
    f.call(opcode_create_input_descriptors, payload::create_input_descriptors{nullptr, 0, 0, &layout});
    handle rb = 0;
    f.call(opcode_create_renderbuffer, payload::create_renderbuffer{vec2(2, 2), texture_format_rgba, 0, &rb});
    handle fb = 0;
    const handle colours[1] = {tex};
    const std::int32_t faces[1] = {0};
    f.call(opcode_create_framebuffer, payload::create_framebuffer{colours, faces, 1, 0, 0, 0, 0, &fb});
    // All six have to exist. The loop below relies on each handle naming a live object of its own
    // kind, because a handle of 0 would be refused for another reason.
    ASSERT_TRUE(module && tex && buf && layout && rb && fb);

    const std::vector<handle> everything = {module, tex, buf, layout, rb, fb};
    // One command together with the handles it may act on. build records the command with the
    // handle under test in the place that is checked, and every other argument is one the command
    // could accept.
    struct row {
        const char *name;
        std::vector<handle> accepted;
        std::function<void(graphics_command_builder &, handle)> build;
    };
    const std::uint32_t zero3[3] = {0, 0, 0};
    const std::uint32_t one3[3] = {1, 1, 1};
    const std::uint8_t bytes[16] = {};
    const std::vector<row> rows = {
        {"update_texture", {tex},
            [&](auto &b, handle h) { b.update_texture(h, bytes, 4, 0, texture_format_rgba, 1, zero3, one3, 0, 4); }},
        {"set_texture_filter", {tex}, [](auto &b, handle h) { b.set_texture_filter(h, true, 1); }},
        {"set_texture_wrap", {tex}, [](auto &b, handle h) { b.set_texture_wrap(h, 0, 1); }},
        {"generate_mipmap", {tex}, [](auto &b, handle h) { b.generate_mipmap(h); }},
        {"set_texture_max_mip", {tex}, [](auto &b, handle h) { b.set_texture_max_mip(h, 2); }},
        {"set_swizzle", {tex}, [](auto &b, handle h) { b.set_swizzle(h, 0, 1, 2, 3); }},
        {"bind_texture", {tex}, [](auto &b, handle h) { b.bind_texture(h, 0); }},
        {"update_buffer_data", {buf},
            [](auto &b, handle h) { b.update_buffer_data(h, 0, new std::uint8_t[4](), 4); }},
        {"create_texture existing", {tex},
            [&](auto &b, handle h) { b.create_texture(h, 2, 0, texture_format_rgba, texture_format_rgba, 1, nullptr, 0, one3, 0, 4); }},
        {"create_buffer existing", {buf}, [&](auto &b, handle h) { b.create_buffer(h, bytes, 16, 0x402); }},
        {"create_renderbuffer existing", {rb}, [](auto &b, handle h) { b.create_renderbuffer(h, vec2(2, 2), 8); }},
        {"create_input_descriptors existing", {layout},
            [](auto &b, handle h) { b.create_input_descriptors(h, nullptr, 0); }},
        {"set_framebuffer_color_buffer", {fb}, [&](auto &b, handle h) { b.set_framebuffer_color_buffer(h, tex, 0, 0); }},
        {"set_framebuffer_color_buffer buffer", {tex, rb}, [&](auto &b, handle h) { b.set_framebuffer_color_buffer(fb, h, 0, 0); }},
        {"set_framebuffer_depth_stencil_buffer", {tex, rb},
            [&](auto &b, handle h) { b.set_framebuffer_depth_stencil_buffer(fb, h, 0, h, 0); }},
    };
    for (const auto &r : rows) {
        // Thirteen rows accept one handle and refuse five, and the two that attach to a
        // framebuffer accept two and refuse four, which makes 73 refused commands.
        for (const handle h : everything) {
            const bool accepted = std::find(r.accepted.begin(), r.accepted.end(), h) != r.accepted.end();
            if (accepted) {
                continue;
            }
            SCOPED_TRACE(std::string(r.name) + " with handle " + std::to_string(h));
            // The log is captured anew for each command, so the message found below comes from
            // this one and not from an earlier refusal.
            test::captured_log log;
            graphics_command_builder builder;
            r.build(builder, h);
            // run releases what a command owns after the dispatch whether or not it was carried
            // out, so the array recorded for update_buffer_data is freed although the command was
            // refused.
            f.run(builder);
            EXPECT_NE(log.text().find("names a"), std::string::npos) << log.text();
        }
    }
    // A program made from a buffer and a texture instead of modules fails.
    test::captured_log log;
    handle program = 0;
    EXPECT_EQ(f.call(opcode_create_shader_program, payload::create_shader_program{buf, tex, nullptr, &program, nullptr}), -1);
    EXPECT_TRUE(log.has("Fail to create shader program!"));
    // Unknown existing texture under a status word: -1 and handle 0.
    handle result = 5;
    // A nonzero existing handle asks for that texture to be specified again instead of a new one
    // being made. As 40 names nothing, the command fails and the 5 in result is replaced by 0.
    payload::create_texture p{};
    p.dimension = 2;
    p.existing = 40;
    p.result_handle = &result;
    EXPECT_EQ(f.call(opcode_create_texture, p), -1);
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(log.has("Texture object with handle 40 does not exist!"));
}

} // namespace
} // namespace ulmaro::drivers

namespace ulmaro::drivers {
namespace {

// A driver whose host is taken to lack GL_MESA_pack_invert, so that reads asking for the top row
// first go through its scratch rows.
class driver_without_pack_invert final : public ogl_graphics_driver {
public:
    using ogl_graphics_driver::ogl_graphics_driver;
    // Only this one bit is cleared and the other features stay as they were found when the driver
    // was made. It has to be called after construction and before the first read that is meant to
    // take the scratch rows.
    void forget_pack_invert() { features &= ~std::uint32_t{ogl_feature_pack_invert}; }
};

}  // namespace

// BGRA reads into rows of a longer stride, in GL's order or top row first, with the alpha kept or
// made opaque, beside the rows GL itself reads; with and without inverted packing, and over rows
// that start off a 16-byte boundary. Strides it cannot give and unknown flags are refused with
// nothing written.
TEST(graphics_objects, bgra_rows_are_read_in_the_layout_asked) {
    test::headless_gl gl(test::headless_gl::api::core);
    for (const bool invert : {true, false}) {
        SCOPED_TRACE(invert ? "inverted packing" : "scratch rows");
        driver_without_pack_invert driver(window_system_info{}, gl.factory());
        if (!invert) {
            driver.forget_pack_invert();
        } else {
            // Without this check a host lacking the extension would send both passes through the
            // scratch rows, and the inverted packing would go untested unnoticed.
            ASSERT_TRUE(driver.reads_top_row_first());
        }
        // Seven pixels go by words and single vectors; 37 take the aligned runs of four vectors
        // too (rows a multiple of 16 bytes apart), and an even height has no middle row.
        for (const auto &[w, h] : {std::pair{7, 5}, std::pair{37, 4}}) {
            handle target = 0;
            test_support::call(driver, opcode_create_bitmap, payload::create_bitmap{vec2(w, h), 32, &target, 24});
            std::vector<std::uint8_t> pixels(w * h * 4);
            for (std::size_t i = 0; i < pixels.size(); i++) {
                // The factor 37 is odd, so any 256 bytes in a row are all different once cut to a
                // byte. Swapped channels, shifted pixels and exchanged rows therefore change the
                // result.
                pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
            }
            driver.update_bitmap(target, pixels.size(), vec2(0, 0), vec2(w, h), pixels.data(), 0);
            // GL's own read of the rows, bottom row first.
            drivers::bitmap *b = driver.get_bitmap(target);
            b->init_fb(&driver);
            b->fb->bind(&driver, framebuffer_draw_read);
            std::vector<std::uint8_t> gl_rows(pixels.size());
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, gl_rows.data());
            b->fb->unbind(&driver);
            // A 32-bit bitmap takes its data as BGRA, so reading it as BGRA gives the upload back
            // unchanged. The rows checked here are the base from which every expected layout below
            // is built.
            ASSERT_EQ(gl_rows, pixels);

            // The row lengths are 28 and 40 bytes for the width of 7, and 148 and 160 for 37. Only
            // 160 is a multiple of 16, so it alone keeps every row equally aligned.
            for (const std::uint64_t row_bytes :
                {static_cast<std::uint64_t>(w * 4), static_cast<std::uint64_t>(w * 4 + 12)}) {
                for (const std::uint32_t flags : {0u, read_bitmap_top_row_first, read_bitmap_opaque,
                         read_bitmap_top_row_first | read_bitmap_opaque}) {
                    SCOPED_TRACE(testing::Message() << "row bytes " << row_bytes << " flags " << flags);
                    for (const std::size_t offset : {0, 4}) {
                        // Everything starts as 0xEE and only pixel bytes are changed in the
                        // expectation. Comparing the whole vectors thus also checks that the bytes
                        // before the first row, the padding between rows and the 16 bytes after
                        // the end are left alone.
                        std::vector<std::uint8_t> out(offset + row_bytes * h + 16, 0xEE);
                        std::vector<std::uint8_t> expected = out;
                        for (int r = 0; r < h; r++) {
                            // With five rows, output row 0 comes from GL's row 4 and row 2 from
                            // itself. With four rows they all change places in pairs.
                            const int from = flags & read_bitmap_top_row_first ? h - 1 - r : r;
                            for (int x = 0; x < w * 4; x++) {
                                const bool alpha = x % 4 == 3 && (flags & read_bitmap_opaque);
                                expected[offset + r * row_bytes + x] = alpha ? 255 : gl_rows[from * w * 4 + x];
                            }
                        }
                        EXPECT_EQ(test_support::call(driver, opcode_read_bitmap,
                                      payload::read_bitmap{target, vec2(0, 0), vec2(w, h), read_bitmap_bgra32,
                                          out.data() + offset, row_bytes, flags}),
                            1);
                        EXPECT_EQ(out, expected) << "offset " << offset << " width " << w;
                    }
                }
            }
        }

        // The two sizes are constants because the braces around the row lengths below do not allow
        // a signed value to be narrowed to an unsigned one unless it is known when compiling.
        constexpr int w = 7;
        constexpr int h = 5;
        handle target = 0;
        test_support::call(driver, opcode_create_bitmap, payload::create_bitmap{vec2(w, h), 32, &target, 24});
        test::captured_log log;
        std::vector<std::uint8_t> out(w * h * 4 + 64, 0xEE);
        const std::vector<std::uint8_t> untouched = out;
        // In order: 24 bytes are fewer than the 28 of a row, 30 is not a whole number of pixels,
        // and 4 is no known flag. The last two ask for a row length and for the top row first at a
        // plain depth of 32, while both are given only for read_bitmap_bgra32.
        for (const auto &[bpp, row_bytes, flags] : {std::tuple{std::uint64_t{read_bitmap_bgra32}, std::uint64_t{w * 4 - 4}, 0u},
                 std::tuple{std::uint64_t{read_bitmap_bgra32}, std::uint64_t{w * 4 + 2}, 0u},
                 std::tuple{std::uint64_t{read_bitmap_bgra32}, std::uint64_t{0}, 4u},
                 std::tuple{std::uint64_t{32}, std::uint64_t{w * 4 + 4}, 0u},
                 std::tuple{std::uint64_t{32}, std::uint64_t{0}, read_bitmap_top_row_first}}) {
            EXPECT_EQ(test_support::call(driver, opcode_read_bitmap,
                          payload::read_bitmap{target, vec2(0, 0), vec2(w, h), bpp, out.data(), row_bytes, flags}),
                0);
        }
        // One buffer serves all five reads, so a single byte written by any of them shows here.
        // The count of the log line then confirms that each was refused for its layout and not for
        // something else.
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(log.count("Bitmap read with a row length or layout it cannot give"), 5);
    }
}

}  // namespace ulmaro::drivers
