// The driver across the loss of its host context, and the limits on what guests may make: on
// llvmpipe, with a second headless context standing for the host's new one.

#include "drivers/graphics/backend/ogl/fb_ogl.h"
#include "drivers/graphics/backend/ogl/shader_ogl.h"
#include "drivers/graphics/backend/ogl/texture_ogl.h"
#include "graphics_driver_test.h"
#include "support/captured_log.h"

#include <cstdlib>
#include <cstring>

namespace ulmaro::drivers {
namespace {

using test_support::driver_fixture;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    return bytes;
}

constexpr const char *vertex_source = "#version 140\nin vec2 in_position;\nvoid main() { gl_Position = vec4(in_position, "
                                      "0.0, 1.0); }\n";
constexpr const char *fragment_source = "#version 140\nuniform vec4 u_tint;\nuniform int u_mode;\nout vec4 colour;\n"
                                        "void main() { colour = u_tint * float(u_mode); }\n";

// Every kind of object keeps its handle and what it holds: the bitmap's and the texture's pixels
// and sampling, the buffer's bytes, the program's uniforms, the framebuffer's attachment. A list
// submitted while the context is gone waits and runs on the new one.
TEST(graphics_context_loss, every_object_keeps_its_handle_and_contents_on_the_new_context) {
    // Every GL call of the driver is checked for an error, on both contexts.
    setenv("ULMARO_GL_CHECK_ERRORS", "1", 1);
    test::headless_gl next_context;
    driver_fixture f;
    test::captured_log log;

    const handle bmp = f.create_bitmap(vec2(8, 8), 32);
    const auto bitmap_pixels = pattern(8 * 8 * 4, 3);
    f.driver.update_bitmap(bmp, bitmap_pixels.size(), vec2(0, 0), vec2(8, 8), bitmap_pixels.data(), 0);
    f.driver.get_bitmap(bmp)->init_fb(&f.driver);

    // A texture attached to a framebuffer (which clears it when it is made), then filled.
    const auto texels = pattern(4 * 4 * 4, 11);
    const handle tex =
        f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, nullptr, 0, 4, 4);
    ASSERT_NE(tex, 0u);
    const handle colour_buffers[1] = {tex};
    handle fb = 0;
    f.call(opcode_create_framebuffer, payload::create_framebuffer{colour_buffers, nullptr, 1, 0, 0, 0, 0, &fb});
    ASSERT_NE(fb, 0u);
    graphics_command_builder settings;
    const std::uint32_t at[3] = {0, 0, 0};
    const std::uint32_t extent[3] = {4, 4, 1};
    settings.update_texture(tex, texels.data(), texels.size(), 0, texture_format_rgba, texture_data_type_ubyte, at,
        extent, 0, 4);
    settings.set_texture_filter(tex, true, filter_nearest);
    settings.set_texture_wrap(tex, addressing_s, addressing_mirrored);
    f.run(settings);

    const auto bytes = pattern(100, 29);
    handle buf = 0;
    f.call(opcode_create_buffer, payload::create_buffer{const_cast<std::uint8_t *>(bytes.data()), bytes.size(), 0x402, 0, &buf});
    ASSERT_NE(buf, 0u);

    handle vs = 0, fs = 0, program = 0;
    f.call(opcode_create_shader_module,
        payload::create_shader_module{vertex_source, std::strlen(vertex_source), shader_stage_vertex, &vs, nullptr});
    f.call(opcode_create_shader_module,
        payload::create_shader_module{fragment_source, std::strlen(fragment_source), shader_stage_fragment, &fs, nullptr});
    const std::uint8_t *metadata = nullptr;
    f.call(opcode_create_shader_program, payload::create_shader_program{vs, fs, &metadata, &program, nullptr});
    ASSERT_NE(program, 0u);
    // The guest drops its modules once linked, as GL programs may.
    EXPECT_TRUE(f.driver.delete_graphics_object(vs));
    EXPECT_TRUE(f.driver.delete_graphics_object(fs));
    auto *p = f.driver.get_object<ogl_shader_program>(program, object_kind::shader_program);
    glUseProgram(p->program_handle());
    glUniform4f(p->get_uniform_location("u_tint"), 0.25f, 0.5f, 0.75f, 1.0f);
    glUniform1i(p->get_uniform_location("u_mode"), 3);
    glUseProgram(0);

    f.driver.lose_context();
    EXPECT_TRUE(f.driver.is_context_lost());
    EXPECT_FALSE(f.driver.is_usable());
    // While the context is gone a list waits in the queue.
    graphics_command_builder later;
    const auto later_pixels = pattern(2 * 2 * 4, 91);
    later.update_bitmap(bmp, const_cast<std::uint8_t *>(later_pixels.data()), later_pixels.size(), vec2(6, 6),
        vec2(2, 2), 0, true);
    graphics_command_list list = later.retrieve_command_list();
    f.driver.submit_command_list(list);
    EXPECT_FALSE(f.driver.process_pending_list(1000));
    EXPECT_EQ(f.driver.queued_lists(), 1u);

    ASSERT_TRUE(next_context.make_current());
    ASSERT_TRUE(f.driver.restore_context(next_context.factory()));
    EXPECT_FALSE(f.driver.is_context_lost());
    EXPECT_TRUE(f.driver.process_pending_list(1000));

    // The bitmap: its pixels, with the update made while the context was gone on top.
    auto expected = bitmap_pixels;
    for (int y = 6; y < 8; y++) {
        std::memcpy(&expected[(y * 8 + 6) * 4], &later_pixels[((y - 6) * 2) * 4], 8);
    }
    drivers::bitmap *b = f.driver.get_bitmap(bmp);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(glIsTexture(b->tex->driver_handle()));
    // Uploaded BGRA is shown as RGBA: compare against what the first context showed.
    std::vector<std::uint8_t> shown(expected.size());
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        shown[i] = expected[i + 2];
        shown[i + 1] = expected[i + 1];
        shown[i + 2] = expected[i];
        shown[i + 3] = expected[i + 3];
    }
    EXPECT_EQ(f.texture_pixels(b->tex->driver_handle(), 8, 8), shown);

    auto *t = f.driver.get_object<ogl_texture>(tex, object_kind::texture);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(f.texture_pixels(t->driver_handle(), 4, 4), texels);
    GLint min_filter = 0, wrap = 0;
    glBindTexture(GL_TEXTURE_2D, t->driver_handle());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(min_filter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_MIRRORED_REPEAT);

    auto *ob = f.driver.get_object<ogl_buffer>(buf, object_kind::buffer);
    ASSERT_NE(ob, nullptr);
    std::vector<std::uint8_t> read_back(bytes.size());
    glBindBuffer(GL_COPY_READ_BUFFER, ob->driver_handle());
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(read_back.size()), read_back.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_EQ(read_back, bytes);

    ASSERT_TRUE(glIsProgram(p->program_handle()));
    GLfloat tint[4] = {};
    GLint mode = 0;
    glGetUniformfv(p->program_handle(), p->get_uniform_location("u_tint"), tint);
    glGetUniformiv(p->program_handle(), p->get_uniform_location("u_mode"), &mode);
    EXPECT_EQ(std::vector<GLfloat>(tint, tint + 4), (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(p->get_metadata(), metadata) << "the guest's view of the program stays where it was";

    auto *ofb = f.driver.get_object<ogl_framebuffer>(fb, object_kind::framebuffer);
    ASSERT_NE(ofb, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, ofb->driver_handle());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint attached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
        &attached);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(static_cast<GLuint>(attached), t->driver_handle());
    EXPECT_EQ(log.count("encounters error"), 0) << log.text();
}

// Guest-sized creations are held to the host's texture limit and to the memory budget, each
// refusal with one log line and no handle, before anything is made; a resize past the budget
// leaves the bitmap as it was.
TEST(graphics_context_loss, creations_past_the_texture_limit_or_the_budget_are_refused) {
    driver_fixture f;
    test::captured_log log;
    const std::int32_t limit = f.driver.get_max_texture_size();
    EXPECT_EQ(f.create_bitmap(vec2(limit + 1, 1), 32), 0u);
    EXPECT_EQ(log.count("the host's texture limit"), 1);
    EXPECT_EQ(f.create_bitmap(vec2(-4, 4), 32), 0u);

    // The frontend's budget: one 16000 x 16000 window would take 2 GB with its depth-stencil.
    f.driver.set_memory_budget(512ull * 1024 * 1024);
    log.clear();
    EXPECT_EQ(f.create_bitmap(vec2(16000, 16000), 32), 0u);
    EXPECT_EQ(log.count("graphics memory budget of 512 MiB"), 1) << log.text();

    // 256 x 256 at 32 bits with its depth-stencil is 512 KiB: two fit into 1 MiB, a third does not.
    f.driver.set_memory_budget(1024 * 1024);
    const handle first = f.create_bitmap(vec2(256, 256), 32);
    const handle second = f.create_bitmap(vec2(256, 256), 32);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // Drawn into, each has its depth-stencil texture too.
    f.driver.get_bitmap(first)->init_fb(&f.driver);
    f.driver.get_bitmap(second)->init_fb(&f.driver);
    EXPECT_EQ(f.driver.memory_in_use(), 1024u * 1024);
    log.clear();
    EXPECT_EQ(f.create_bitmap(vec2(256, 256), 32), 0u);
    EXPECT_EQ(log.count("past the graphics memory budget"), 1);
    std::vector<std::uint8_t> texels(64 * 64 * 4);
    EXPECT_EQ(f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, texels.data(),
                  texels.size(), 64, 64),
        0u);

    graphics_command_builder grow;
    grow.resize_bitmap(first, vec2(512, 512));
    f.run(grow);
    EXPECT_EQ(f.driver.get_bitmap(first)->tex->get_size(), vec2(256, 256));
    // Shrinking gives memory back, which the budget counts.
    graphics_command_builder shrink;
    shrink.resize_bitmap(first, vec2(128, 128));
    f.run(shrink);
    EXPECT_EQ(f.driver.get_bitmap(first)->tex->get_size(), vec2(128, 128));
    EXPECT_NE(f.create_texture(2, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte, texels.data(),
                  texels.size(), 64, 64),
        0u);
}

} // namespace
} // namespace ulmaro::drivers
