// One full frame of 100 overlapping transparent windows (window alpha on), each showing one
// premultiplied 64x64 picture through a stored texture blit, composed by a real window server
// into its 176x208 screen texture and run by the OpenGL driver on llvmpipe, beside a plain GL
// loop that blends the same 100 textured quads into a framebuffer of the same size.
//
// Both times are whole frames: building the list, running it and waiting for llvmpipe to
// finish.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/command_builder.h"
#include "services/window/drawing/gdi_store.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/redraw_msg_canvas.h"
#include "services/window/window_server.h"
#include "support/gl_program.h"
#include "support/immediate_ogl_driver.h"
#include "support/test_canvas.h"

#include <EGL/egl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ulmaro::epoc {
namespace {

// Both benchmarks draw this many quads of this size at the places position_of gives, so their
// frame times compare the same blended area.
constexpr int window_count = 100;
constexpr int picture_side = 64;
constexpr std::uint16_t opcode_activate = 14;
constexpr std::uint16_t opcode_begin_redraw = 17;
constexpr std::uint16_t opcode_end_redraw = 19;

// Where window i stands on the 176x208 screen: every window overlaps many others.
vec2 position_of(int i) { return vec2(i * 37 % 112, i * 53 % 144); }

// Builds the picture with its colours already multiplied by alpha, as the blend in both loops
// expects, so no colour byte exceeds its alpha. At x 63, y 0 alpha is 64 + 63 = 127, red is 252 *
// 127 / 255 = 125 and blue is 63. As x + y stops at 126 the remainder never wraps, and alpha runs
// from 64 to 190.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> pixels(picture_side * picture_side * 4);
    for (int y = 0; y < picture_side; y++) {
        for (int x = 0; x < picture_side; x++) {
            std::uint8_t *p = &pixels[(y * picture_side + x) * 4];
            const std::uint8_t alpha = static_cast<std::uint8_t>(64 + (x + y) % 128);
            p[0] = static_cast<std::uint8_t>(x * 4 * alpha / 255);
            p[1] = static_cast<std::uint8_t>(y * 4 * alpha / 255);
            p[2] = static_cast<std::uint8_t>(alpha / 2);
            p[3] = alpha;
        }
    }
    return pixels;
}

// Sets up the scene once, in its constructor, so that frame() measures composition alone. Windows
// and texture stay unchanged from one frame to the next.
struct transparent_stack {
    transparent_stack() {
        world.m.server->set_graphics_driver(&host.driver);
        scr = world.scr;
        texture = drivers::create_bitmap(&host.driver, vec2(picture_side, picture_side), 32, 24);
        std::vector<std::uint8_t> pixels = picture();
        drivers::graphics_command_builder upload;
        upload.update_bitmap(texture, pixels.data(), pixels.size(), vec2(0, 0), vec2(picture_side, picture_side), 0,
            true);
        drivers::graphics_command_list list = upload.retrieve_command_list();
        host.driver.submit_command_list(list);
        // Every window goes through the same order: it joins the world, gets its place and alpha
        // flag, is activated, and then records its one blit between begin and end redraw. The
        // handles 0x100 + i keep the windows apart.
        for (int i = 0; i < window_count; i++) {
            auto owned = std::make_unique<redraw_msg_canvas>(world.client, scr, world.top.get(), 12, 0x100 + i);
            // The raw pointer is taken before add() receives the ownership, because the owning
            // pointer is empty after the move.
            redraw_msg_canvas *w = owned.get();
            world.add(std::move(owned));
            w->set_extent(position_of(i), vec2(picture_side, picture_side));
            w->flags |= window_flag_alpha;
            world.run(opcode_activate, w);
            world.run(opcode_begin_redraw, w);
            gdi_store_command blit;
            blit.kind = gdi_store_command_kind::texture_blit;
            blit.payload.texture_blit = {texture, rect(0, 0, picture_side, picture_side), 0};
            w->add_draw_command(blit);
            world.run(opcode_end_redraw, w);
        }
        // Visibility is worked out once all windows stand in place. The redraw that follows
        // belongs to the setup, so the first composition is not part of the timed frames.
        scr->recalculate_visible_regions(true);
        const std::lock_guard screen_guard(scr->screen_mutex);
        scr->redraw_and_notify(&host.driver);
    }
    // The server lets go of the driver before any member is destroyed.
    ~transparent_stack() { world.m.server->set_graphics_driver(nullptr); }

    // Composes one whole screen and returns when GL has finished it. Nothing changes between
    // frames, so the full redraw flag is set again each time to ask for the complete picture. The
    // caller must not hold screen_mutex.
    void frame() {
        const std::lock_guard screen_guard(scr->screen_mutex);
        scr->flags |= screen_flag_full_redraw;
        drivers::graphics_command_builder b;
        scr->redraw(&host.driver, b, true);
        // The size is read while the builder still holds the commands; the next line takes them
        // out of it.
        commands = b.size();
        drivers::graphics_command_list list = b.retrieve_command_list();
        host.driver.submit_command_list(list);
        // Submitting alone may leave work queued in GL, so without this wait the time would miss
        // part of the rasterising.
        glFinish();
    }

    // The host stands before the world because members are destroyed in reverse order: the world
    // goes first, while the driver it was given still exists.
    test::immediate_gl_host host{vec2(176, 208), "transparent_stack_bench"};
    test::canvas_world world;
    screen *scr = nullptr;
    std::uint64_t texture = 0;
    std::uint64_t commands = 0;
};

// Both benchmarks call this after constructing the object that brings their GL context, and before
// the first GL call they make themselves.
void load_gl() {
    drivers::load_gl_entry_points(
        drivers::graphics::gl_api_desktop,
        [](void *, const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }, nullptr);
}

void transparent_windows_frame(benchmark::State &state) {
    transparent_stack stack;
    load_gl();
    for (auto _ : state) {
        stack.frame();
    }
    state.counters["commands"] = static_cast<double>(stack.commands);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(transparent_windows_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench::compile_program;

// The same 100 quads as plain GL draws them: one program, one unit-square buffer, a uniform per
// quad, premultiplied blending, into a 176x208 texture.
void plain_gl_quads_reference(benchmark::State &state) {
    test::headless_gl gl(test::headless_gl::api::core, vec2(176, 208));
    load_gl();
    // The vertex shader scales the unit square by r.zw, shifts it by r.xy in pixels and maps the
    // result to clip space. Window 1 stands at (37, 53), so its far corner is (101, 117) and lands
    // at about (0.148, 0.125). The sampler is never set and so reads texture unit 0.
    const GLuint program = compile_program(
        "#version 330 core\nlayout(location = 0) in vec2 p; uniform vec4 r; out vec2 uv;"
        " void main() { uv = p; vec2 at = (r.xy + p * r.zw) / vec2(176.0, 208.0) * 2.0 - 1.0;"
        " gl_Position = vec4(at, 0.0, 1.0); }\n",
        "#version 330 core\nin vec2 uv; uniform sampler2D t; out vec4 o; void main() { o = texture(t, uv); }\n");
    const GLint place = glGetUniformLocation(program, "r");
    bench::bind_unit_square();
    GLuint textures[2];
    // textures[0] holds the picture and textures[1] is the render target. The picture is bound
    // last and stays bound for the draws.
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 176, 208, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    const std::vector<std::uint8_t> pixels = picture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture_side, picture_side, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The default minifying filter wants mipmaps, and only level 0 is uploaded, so without this
    // the texture would be incomplete and not sample the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glViewport(0, 0, 176, 208);
    glUseProgram(program);
    // The source is premultiplied, so it is added whole and only the destination is scaled. Red
    // 125 with alpha 127 over red 200 gives 125 + 200 * 128 / 255, about 225.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        for (int i = 0; i < window_count; i++) {
            const vec2 at = position_of(i);
            glUniform4f(place, static_cast<float>(at.x), static_cast<float>(at.y), picture_side, picture_side);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_BLEND);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plain_gl_quads_reference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ulmaro::epoc
