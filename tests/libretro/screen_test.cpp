// Presenting a screen into the host's framebuffer, on llvmpipe through the libretro GL context,
// with a fake screen in place of the window server's: the frame size, that the turned bitmap
// covers the frame exactly, where the guest's corners land (as touches are turned back), and
// frame pacing between a producer thread and the host's frame wait.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "libretro/context.h"
#include "libretro/emulator.h"
#include "libretro/fake_machine.h"
#include "libretro/fake_screen.h"
#include "libretro/frontend_state.h"
#include "libretro/host_window.h"
#include "support/captured_log.h"
#include "support/headless_gl.h"
#include "support/shader_data_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

namespace ulmaro::libretro {
namespace {

namespace fs = std::filesystem;
using drivers::graphics_command_builder;
using drivers::graphics_command_list;
using test::fake_screen;
using test::redrawing_server;

using rgb = std::array<std::uint8_t, 3>;
constexpr rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

struct presenting : ::testing::Test {
    test::shader_data_folder data{"screen_data"};
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    emulator emu;

    void SetUp() override {
        drivers::graphics::set_libretro_proc_address(
            reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
        const std::uint32_t fbo = gl.screen_framebuffer();
        ASSERT_TRUE(emu.start_graphics([fbo] { return fbo; }));
    }
    void TearDown() override {
        emu.stop();
        drivers::graphics::set_libretro_proc_address(nullptr);
        drivers::graphics::set_libretro_framebuffer_getter({});
    }

    drivers::ogl_graphics_driver &driver() { return *static_cast<drivers::ogl_graphics_driver *>(emu.graphics_driver()); }

    drivers::handle quarters(vec2 size) { return test::quarters_bitmap(driver(), size); }

    // A pixel of the host's frame as the host shows it: row 0 at the top of the frame, which the
    // host reads from the bottom-left corner of its framebuffer.
    rgb pixel(const std::vector<std::uint8_t> &gl_rows, int frame_height, int x, int y) {
        const int row = frame_height - 1 - y;
        const std::uint8_t *p = &gl_rows[(static_cast<std::size_t>(row) * gl.screen_size().x + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

TEST_F(presenting, a_turned_screen_covers_the_frame_with_its_corners_turned) {
    struct turn_case {
        std::int32_t angle;
        vec2 frame;
        // The guest corner shown at the frame's top-left, top-right, bottom-left, bottom-right.
        rgb corners[4];
    };
    const turn_case cases[] = {
        {0, vec2(528, 624), {red, green, blue, white}},
        {90, vec2(624, 528), {blue, red, white, green}},
        {180, vec2(528, 624), {white, blue, green, red}},
        {270, vec2(624, 528), {green, white, red, blue}},
    };
    emu.scale = 3;
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176 * 3, 208 * 3));
    for (const turn_case &c : cases) {
        SCOPED_TRACE(c.angle);
        screen.angle = c.angle;
        emu.redraw_screen(screen);
        ASSERT_TRUE(emu.wait_for_frame());
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(emu.get_frame_size(w, h));
        EXPECT_EQ(vec2(w, h), c.frame);
        EXPECT_EQ(screen.factors, vec2(3, 3));
        EXPECT_EQ(screen.offset, vec2(0, 0));

        const auto rows = gl.read_screen();
        const int fw = c.frame.x, fh = c.frame.y;
        EXPECT_EQ(pixel(rows, fh, 0, 0), c.corners[0]);
        EXPECT_EQ(pixel(rows, fh, fw - 1, 0), c.corners[1]);
        EXPECT_EQ(pixel(rows, fh, 0, fh - 1), c.corners[2]);
        EXPECT_EQ(pixel(rows, fh, fw - 1, fh - 1), c.corners[3]);
        // Every pixel of the frame shows the picture, nothing outside it does.
        int uncovered = 0, spilled = 0;
        for (int y = 0; y < gl.screen_size().y; y++) {
            for (int x = 0; x < gl.screen_size().x; x++) {
                const std::uint8_t *p = &rows[(static_cast<std::size_t>(y) * gl.screen_size().x + x) * 4];
                const bool lit = p[0] | p[1] | p[2];
                (x < fw && y < fh ? uncovered : spilled) += (x < fw && y < fh) ? !lit : lit;
            }
        }
        EXPECT_EQ(uncovered, 0);
        EXPECT_EQ(spilled, 0);
    }
}

TEST_F(presenting, the_frame_limit_and_the_filter) {
    test::captured_log log;
    fake_screen screen;
    screen.upscale = true;
    screen.bitmap_handle = quarters(vec2(16, 16));
    // 1280 wide at scale 1 is drawn, 1281 is refused every time and nothing is presented.
    screen.mode = vec2(1280, 720);
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
    std::uint32_t w = 0, h = 0;
    emu.get_frame_size(w, h);
    EXPECT_EQ(vec2(w, h), vec2(1280, 720));
    screen.mode = vec2(1281, 720);
    emu.redraw_screen(screen);
    emu.redraw_screen(screen);
    EXPECT_FALSE(emu.wait_for_frame());
    EXPECT_EQ(log.count("A screen of 1281x720 cannot be shown"), 2);
    // At scale 6 the limit is 4800: 640 x 360 gives 3840 x 2160.
    emu.scale = 6;
    screen.mode = vec2(640, 360);
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
    emu.get_frame_size(w, h);
    EXPECT_EQ(vec2(w, h), vec2(3840, 2160));
    EXPECT_EQ(frame_size(vec2(0, 208), 0, 1), std::nullopt);

    // The geometry of a turned screen with its own display scale.
    const present_geometry g = present_geometry_for(vec2(176, 208), 90, 3, 2.0f);
    EXPECT_EQ(g.frame, vec2(624, 528));
    EXPECT_EQ(g.destination, rect(624, 0, 528, 624));
    EXPECT_EQ(g.source, rect(0, 0, 352, 416));
}

TEST_F(presenting, one_frame_in_flight_and_stop_ends_a_waiting_producer) {
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176, 208));
    // The producer runs ahead by one frame at most: its second redraw waits for the first present.
    std::atomic<int> submitted = 0;
    std::thread producer([&] {
        for (int i = 0; i < 3; i++) {
            emu.redraw_screen(screen);
            submitted++;
        }
    });
    while (submitted.load() < 1) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(submitted.load(), 1);
    // The host takes each frame the producer builds, however slowly it builds them: it waits for
    // the frames, not for a share of wall time.
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (frames < 3 && std::chrono::steady_clock::now() < deadline) {
        frames += emu.wait_for_frame() ? 1 : 0;
    }
    EXPECT_EQ(frames, 3);
    producer.join();
    EXPECT_EQ(submitted.load(), 3);
    // Nothing more comes: the host is told so at once, without a list run or a wait.
    EXPECT_FALSE(emu.wait_for_frame());

    // A producer waiting for a present the host never runs is ended by stop.
    emu.redraw_screen(screen);
    std::thread waiting([&] { emu.redraw_screen(screen); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    emu.stop();
    waiting.join();
    EXPECT_FALSE(emu.wait_for_frame()) << "no driver after stop";
}

// Every GL state the driver changes, set by the host to a value of its own before a frame call
// that composes (every switch, blending, stencil, depth, masks, clip, upload) and presents: after
// the call and the hand-back before the host's own use, each is the host's value again, read
// with GL's own queries.
TEST_F(presenting, every_gl_state_the_driver_changes_is_the_hosts_again_after_a_frame) {
    emu.hand_back_context();
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176, 208));
    emu.hand_back_context();

    // The host's own objects, for the bindings.
    GLuint host_vao = 0, host_texture[4] = {}, host_buffers[6] = {}, host_fbo[2] = {}, host_rbo = 0;
    glGenVertexArrays(1, &host_vao);
    glGenTextures(4, host_texture);
    glGenBuffers(6, host_buffers);
    glGenFramebuffers(2, host_fbo);
    glGenRenderbuffers(1, &host_rbo);
    const GLuint host_program = glCreateProgram();

    const auto integer = [](GLenum query) {
        GLint v[4] = {};
        glGetIntegerv(query, v);
        return std::vector<GLint>(v, v + 4);
    };
    const auto floats = [](GLenum query) {
        GLfloat v[4] = {};
        glGetFloatv(query, v);
        return std::vector<GLfloat>(v, v + 4);
    };
    const auto bound_on_unit = [](GLenum unit, GLenum query) {
        GLint active = 0, name = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(unit);
        glGetIntegerv(query, &name);
        glActiveTexture(static_cast<GLenum>(active));
        return name;
    };
    struct state_case {
        const char *name;
        std::function<void()> set;
        std::function<std::string()> read;
    };
    const auto text = [](const auto &values) {
        std::string out;
        for (const auto v : values) {
            out += std::to_string(v) + " ";
        }
        return out;
    };
    std::vector<state_case> cases = {
        {"program", [&] { glUseProgram(host_program); }, [&] { return text(integer(GL_CURRENT_PROGRAM)); }},
        {"vertex array and its element buffer",
            [&] {
                glBindVertexArray(host_vao);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, host_buffers[0]);
            },
            [&] { return text(integer(GL_VERTEX_ARRAY_BINDING)) + text(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING)); }},
        {"array buffer", [&] { glBindBuffer(GL_ARRAY_BUFFER, host_buffers[1]); },
            [&] { return text(integer(GL_ARRAY_BUFFER_BINDING)); }},
        {"copy buffers",
            [&] {
                glBindBuffer(GL_COPY_READ_BUFFER, host_buffers[2]);
                glBindBuffer(GL_COPY_WRITE_BUFFER, host_buffers[3]);
            },
            [&] { return text(integer(GL_COPY_READ_BUFFER_BINDING)) + text(integer(GL_COPY_WRITE_BUFFER_BINDING)); }},
        {"pixel buffers",
            [&] {
                glBindBuffer(GL_PIXEL_PACK_BUFFER, host_buffers[4]);
                glBindBuffer(GL_PIXEL_UNPACK_BUFFER, host_buffers[5]);
            },
            [&] { return text(integer(GL_PIXEL_PACK_BUFFER_BINDING)) + text(integer(GL_PIXEL_UNPACK_BUFFER_BINDING)); }},
        {"framebuffers",
            [&] {
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, host_fbo[0]);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, host_fbo[1]);
            },
            [&] { return text(integer(GL_DRAW_FRAMEBUFFER_BINDING)) + text(integer(GL_READ_FRAMEBUFFER_BINDING)); }},
        {"renderbuffer", [&] { glBindRenderbuffer(GL_RENDERBUFFER, host_rbo); },
            [&] { return text(integer(GL_RENDERBUFFER_BINDING)); }},
        {"textures on units",
            [&] {
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, host_texture[0]);
                glActiveTexture(GL_TEXTURE1);
                glBindTexture(GL_TEXTURE_CUBE_MAP, host_texture[1]);
                glActiveTexture(GL_TEXTURE2);
                glBindTexture(GL_TEXTURE_3D, host_texture[2]);
                glActiveTexture(GL_TEXTURE5);
                glBindTexture(GL_TEXTURE_1D, host_texture[3]);
                glActiveTexture(GL_TEXTURE3);
            },
            [&] {
                return std::to_string(bound_on_unit(GL_TEXTURE0, GL_TEXTURE_BINDING_2D)) + " " +
                       std::to_string(bound_on_unit(GL_TEXTURE1, GL_TEXTURE_BINDING_CUBE_MAP)) + " " +
                       std::to_string(bound_on_unit(GL_TEXTURE2, GL_TEXTURE_BINDING_3D)) + " " +
                       std::to_string(bound_on_unit(GL_TEXTURE5, GL_TEXTURE_BINDING_1D)) + " " +
                       text(integer(GL_ACTIVE_TEXTURE));
            }},
        {"viewport", [] { glViewport(1, 2, 33, 44); }, [&] { return text(integer(GL_VIEWPORT)); }},
        {"scissor box", [] { glScissor(3, 4, 55, 66); }, [&] { return text(integer(GL_SCISSOR_BOX)); }},
        {"blending",
            [] {
                glBlendFuncSeparate(GL_SRC_COLOR, GL_DST_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_SRC_ALPHA);
                glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
                glBlendColor(0.25f, 0.5f, 0.75f, 1.0f);
            },
            [&] {
                return text(integer(GL_BLEND_SRC_RGB)) + text(integer(GL_BLEND_DST_RGB)) + text(integer(GL_BLEND_SRC_ALPHA)) +
                       text(integer(GL_BLEND_DST_ALPHA)) + text(integer(GL_BLEND_EQUATION_RGB)) +
                       text(integer(GL_BLEND_EQUATION_ALPHA)) + text(floats(GL_BLEND_COLOR));
            }},
        {"masks",
            [] {
                glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
                glDepthMask(GL_FALSE);
            },
            [&] { return text(integer(GL_COLOR_WRITEMASK)) + text(integer(GL_DEPTH_WRITEMASK)); }},
        {"depth",
            [] {
                glDepthFunc(GL_GEQUAL);
                glDepthRange(0.25, 0.75);
                glClearDepth(0.5);
            },
            [&] { return text(integer(GL_DEPTH_FUNC)) + text(floats(GL_DEPTH_RANGE)) + text(floats(GL_DEPTH_CLEAR_VALUE)); }},
        {"stencil",
            [] {
                glStencilFuncSeparate(GL_FRONT, GL_LEQUAL, 3, 0x0F);
                glStencilFuncSeparate(GL_BACK, GL_NOTEQUAL, 5, 0xF0);
                glStencilOpSeparate(GL_FRONT, GL_INCR, GL_DECR, GL_INVERT);
                glStencilOpSeparate(GL_BACK, GL_ZERO, GL_REPLACE, GL_INCR_WRAP);
                glStencilMaskSeparate(GL_FRONT, 0x3C);
                glStencilMaskSeparate(GL_BACK, 0xC3);
                glClearStencil(7);
            },
            [&] {
                std::string out;
                for (const GLenum q : {GL_STENCIL_FUNC, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK, GL_STENCIL_FAIL,
                         GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_WRITEMASK, GL_STENCIL_BACK_FUNC,
                         GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_FAIL,
                         GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_STENCIL_BACK_WRITEMASK,
                         GL_STENCIL_CLEAR_VALUE}) {
                    out += std::to_string(integer(q)[0]) + " ";
                }
                return out;
            }},
        {"faces and offset",
            [] {
                glCullFace(GL_FRONT);
                glFrontFace(GL_CW);
                glPolygonOffset(1.5f, 2.5f);
            },
            [&] {
                return text(integer(GL_CULL_FACE_MODE)) + text(integer(GL_FRONT_FACE)) +
                       text(floats(GL_POLYGON_OFFSET_FACTOR)) + text(floats(GL_POLYGON_OFFSET_UNITS));
            }},
        {"clear colour", [] { glClearColor(0.1f, 0.2f, 0.3f, 0.4f); }, [&] { return text(floats(GL_COLOR_CLEAR_VALUE)); }},
        {"pixel store",
            [] {
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
                glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
                glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
                glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 3);
                glPixelStorei(GL_UNPACK_SKIP_IMAGES, 1);
                glPixelStorei(GL_PACK_ROW_LENGTH, 5);
                glPixelStorei(GL_PACK_ALIGNMENT, 8);
                glPixelStorei(GL_PACK_SKIP_ROWS, 2);
                glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
            },
            [&] {
                std::string out;
                for (const GLenum q : {GL_UNPACK_ROW_LENGTH, GL_UNPACK_ALIGNMENT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                         GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT,
                         GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS}) {
                    out += std::to_string(integer(q)[0]) + " ";
                }
                return out;
            }},
    };
    // Each switch flipped from GL's initial value.
    for (const GLenum cap : {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_CULL_FACE, GL_LINE_SMOOTH,
             GL_MULTISAMPLE, GL_POLYGON_OFFSET_FILL, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_ALPHA_TO_ONE,
             GL_SAMPLE_COVERAGE, GL_DITHER, GL_PROGRAM_POINT_SIZE}) {
        cases.push_back({"a switch",
            [cap] {
                if (glIsEnabled(cap)) {
                    glDisable(cap);
                } else {
                    glEnable(cap);
                }
            },
            [cap] { return std::to_string(cap) + (glIsEnabled(cap) ? " on" : " off"); }});
    }
    std::vector<std::string> host_values;
    for (const state_case &c : cases) {
        c.set();
        host_values.push_back(c.read());
    }

    // A frame that changes all of it: a composition into the screen's bitmap, then the present.
    graphics_command_builder b;
    b.bind_bitmap(screen.bitmap_handle);
    for (std::uint32_t feature = 0; feature < 12; feature++) {
        b.set_feature(feature, feature % 2 == 0);
    }
    b.clip_rect(rect(5, 5, 20, 20));
    b.blend_formula(1, 2, 2, 3, 0, 1);
    b.set_stencil_func(0, 3, 9, 0xFF);
    b.set_stencil_action(0, 1, 2, 3);
    b.set_stencil_mask(0, 0x11);
    b.set_depth_mask(1);
    b.set_front_face_rule(1);
    b.set_cull_face(3);
    b.set_color_mask(0xF);
    b.set_depth_func(1);
    b.set_depth_bias(0.5f, 0.0f, 0.25f);
    b.set_depth_range(0.1f, 0.9f);
    const float colour[4] = {0.9f, 0.8f, 0.7f, 0.6f};
    b.set_blend_colour(colour);
    b.clear({0.5f, 0.5f, 0.5f, 1.0f, 0.3f, 0.2f}, 7);
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
    b.update_bitmap(screen.bitmap_handle, pixels.data(), pixels.size(), vec2(0, 0), vec2(4, 4), 0, true);
    b.draw_rectangle(rect(0, 0, 10, 10));
    graphics_command_list composition = b.retrieve_command_list();
    driver().submit_command_list(composition);
    emu.redraw_screen(screen);
    ASSERT_TRUE(emu.wait_for_frame());
    emu.hand_back_context();

    for (std::size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(cases[i].read(), host_values[i]) << cases[i].name;
    }

    // The frame itself was drawn where the host asked for it (read once the host's pack state
    // is GL's own again).
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    for (const GLenum q : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS}) {
        glPixelStorei(q, 0);
    }
    const auto rows = gl.read_screen();
    EXPECT_EQ(pixel(rows, 208, 30, 150), blue);
    EXPECT_EQ(pixel(rows, 208, 170, 200), white);

    glUseProgram(0);
    glDeleteProgram(host_program);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &host_vao);
    glDeleteTextures(4, host_texture);
    glDeleteBuffers(6, host_buffers);
    glDeleteFramebuffers(2, host_fbo);
    glDeleteRenderbuffers(1, &host_rbo);
}

// The host's frame call waits only while a frame is being composed: with nothing queued it
// answers at once; lists that end in a present give the frame; lists without a present are run
// and the call gives up after its bounded wait.
TEST_F(presenting, a_frame_call_waits_only_for_a_frame_being_composed) {
    fake_screen screen;
    screen.mode = vec2(176, 208);
    screen.bitmap_handle = quarters(vec2(176, 208));
    EXPECT_FALSE(emu.wait_for_frame());
    EXPECT_EQ(driver().queued_lists(), 0u);

    const auto composition = [&] {
        graphics_command_builder b;
        b.bind_bitmap(screen.bitmap_handle);
        b.clear({0, 0, 1, 1, 0, 0}, 1);
        graphics_command_list list = b.retrieve_command_list();
        driver().submit_command_list(list);
    };
    composition();
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
    composition();
    EXPECT_FALSE(emu.wait_for_frame());
    EXPECT_EQ(driver().queued_lists(), 0u) << "the composition ran";
    // The next present comes with the next frame call.
    emu.redraw_screen(screen);
    EXPECT_TRUE(emu.wait_for_frame());
}

// A host that cannot repeat frames gets the last picture drawn again, and a new framebuffer
// after a lost context is drawn into before it is shown.
TEST_F(presenting, the_last_picture_is_drawn_again_when_the_host_needs_it) {
    fake_screen screen;
    screen.mode = vec2(176, 208);
    // Nothing presented yet: a black frame of the presented size.
    EXPECT_TRUE(emu.present_again());
    EXPECT_EQ(pixel(gl.read_screen(), 208, 10, 10), (rgb{0, 0, 0}));
    screen.bitmap_handle = quarters(vec2(176, 208));
    emu.redraw_screen(screen);
    ASSERT_TRUE(emu.wait_for_frame());
    // The host's framebuffer is cleared behind the core's back; drawing again restores it.
    glBindFramebuffer(GL_FRAMEBUFFER, gl.screen_framebuffer());
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(pixel(gl.read_screen(), 208, 10, 10), (rgb{0, 0, 0}));
    EXPECT_TRUE(emu.present_again());
    const auto rows = gl.read_screen();
    EXPECT_EQ(pixel(rows, 208, 10, 10), red);
    EXPECT_EQ(pixel(rows, 208, 170, 200), white);
}

// The emulator started over a fake machine whose slices redraw the screens of a fake window
// server, as the window server does after each redraw.
struct running : ::testing::Test {
    test::shader_data_folder shaders{"screen_data"};
    test::headless_gl gl{test::headless_gl::api::core, vec2(640, 640)};
    test::machine_record record;
    redrawing_server server;
    fake_screen screen;
    emulator emu;
    std::string data = shaders.root.string();

    void SetUp() override {
        emu.make_machine = test::fake_machines(record);
        record.installed = {test::make_device("N95", "RM-2")};
        record.server = &server;
        server.screen_list = {&screen};
        screen.mode = vec2(176, 208);
        drivers::graphics::set_libretro_proc_address(
            reinterpret_cast<drivers::graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    }
    void TearDown() override {
        emu.stop();
        common::set_base_directory(common::host_path());
        drivers::graphics::set_libretro_proc_address(nullptr);
        drivers::graphics::set_libretro_framebuffer_getter({});
    }
    std::function<std::uint32_t()> framebuffer() {
        const std::uint32_t fbo = gl.screen_framebuffer();
        return [fbo] { return fbo; };
    }
    bool called(const std::string &call) {
        const std::vector<std::string> calls = record.taken();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    template <typename P> bool eventually(P done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
};

TEST_F(running, start_brings_the_system_up_on_the_emulator_thread_and_stop_takes_it_all_down) {
    EXPECT_FALSE(emu.start(framebuffer())) << "no system";
    EXPECT_EQ(emu.graphics_driver(), nullptr);

    emu.setup_system(data);
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return record.slices.load() > 0; }));
    const std::vector<std::string> calls = record.taken();
    const auto graphics = std::find(calls.begin(), calls.end(), "graphics");
    const auto user_side = std::find(calls.begin(), calls.end(), "user side");
    ASSERT_NE(graphics, calls.end());
    EXPECT_LT(graphics, user_side) << "the driver is handed over before bring-up";
    EXPECT_TRUE(emu.brought_up);
    EXPECT_EQ(server.callbacks.size(), 1u);

    // A second start while running changes nothing.
    EXPECT_TRUE(emu.start(framebuffer()));
    const std::vector<std::string> after = record.taken();
    EXPECT_EQ(std::count(after.begin(), after.end(), "graphics"), 1);

    emu.stop();
    EXPECT_TRUE(called("no graphics"));
    EXPECT_EQ(record.destroyed.load(), 1);
    EXPECT_FALSE(emu.has_system());
    EXPECT_FALSE(emu.brought_up);
    EXPECT_EQ(emu.graphics_driver(), nullptr);
    EXPECT_FALSE(emu.start(framebuffer())) << "a stop leaves no system to start";
}

TEST_F(running, a_lost_context_keeps_the_system_and_an_unload_then_a_context_start_a_new_one) {
    frontend_state s;
    s.data_folder = data;
    s.content_path = data + "/game.sis";
    emu.setup_system(data);
    const std::uint32_t fbo = gl.screen_framebuffer();
    static std::uint32_t current_fbo;
    current_fbo = fbo;
    const retro_hw_get_current_framebuffer_t get_fb = [] { return static_cast<uintptr_t>(current_fbo); };
    const auto get_proc = reinterpret_cast<retro_hw_get_proc_address_t>(&eglGetProcAddress);
    input_translator input;

    EXPECT_TRUE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_TRUE(s.started);
    EXPECT_EQ(emu.content_path, s.content_path);
    EXPECT_TRUE(eventually([&] { return emu.brought_up.load(); }));
    // A video re-init: the same system runs on, brought up once, with the same driver.
    drivers::graphics_driver *driver = emu.graphics_driver();
    context_lost(emu);
    EXPECT_TRUE(s.started);
    EXPECT_TRUE(emu.has_system());
    EXPECT_TRUE(emu.is_context_lost());
    EXPECT_TRUE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_FALSE(emu.is_context_lost());
    EXPECT_EQ(emu.graphics_driver(), driver);
    EXPECT_EQ(record.made.load(), 1);
    const std::vector<std::string> calls = record.taken();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "user side"), 1);
    EXPECT_EQ(record.destroyed.load(), 0);

    // Unloading ends it; a context after that makes a new system for the same content.
    content_unloaded(emu, s, input);
    EXPECT_FALSE(s.started);
    EXPECT_FALSE(emu.has_system());
    EXPECT_TRUE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_EQ(record.made.load(), 2);
    EXPECT_EQ(emu.content_path, s.content_path);
    EXPECT_TRUE(eventually([&] { return emu.brought_up.load(); }));
    content_unloaded(emu, s, input);

    // With no device installed nothing starts.
    record.installed.clear();
    EXPECT_FALSE(context_ready(emu, s, get_proc, get_fb));
    EXPECT_TRUE(emu.has_system());
    EXPECT_EQ(emu.graphics_driver(), nullptr);
}

// An error thrown on the emulator thread ends the emulation there, not the host's process: the
// thread says so in the log and leaves the user a message, and a stop then takes it all down.
TEST_F(running, an_error_on_the_emulator_thread_ends_the_emulation_and_tells_the_user) {
    test::captured_log log;
    std::atomic<int> slices = 0;
    record.on_slice = [&] {
        if (++slices == 3) {
            throw std::bad_alloc();
        }
    };
    emu.setup_system(data);
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return emu.has_failed(); }));
    EXPECT_EQ(log.count("The emulation stopped: std::bad_alloc"), 1);
    const std::vector<std::string> messages = emu.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The emulation stopped: std::bad_alloc");
    emu.stop();
    EXPECT_FALSE(emu.has_system());
    EXPECT_EQ(record.destroyed.load(), 1);
}

TEST_F(running, frames_are_paced_one_in_flight_and_stop_ends_a_slice_waiting_for_a_present) {
    // Every slice redraws the screens once bring-up registered the callbacks.
    std::atomic<int> redraws = 0;
    record.on_slice = [&] {
        server.redraw();
        redraws++;
    };
    emu.setup_system(data);
    ASSERT_TRUE(emu.start(framebuffer()));
    ASSERT_TRUE(eventually([&] { return emu.brought_up.load(); }));
    // Every host frame gets the one frame the emulator side may build ahead: the host waits for
    // each frame's present (a slow emulator thread only makes it wait longer).
    for (int frame = 0; frame < 10; frame++) {
        bool ready = false;
        EXPECT_TRUE(eventually([&] { return ready = ready || emu.wait_for_frame(); })) << frame;
    }
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(emu.get_frame_size(w, h));
    EXPECT_EQ(w, 176u);
    EXPECT_EQ(h, 208u);
    // The emulator side runs at most one frame ahead of the host, then is held there: once the
    // count stops moving it stays put, and it is at most one past the frames the host ran.
    int held = redraws.load();
    for (int tries = 0; tries < 100; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int now = redraws.load();
        if (now == held) {
            break;
        }
        held = now;
    }
    EXPECT_LE(held, 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(redraws.load(), held);

    // The slice now waits for a present the host never runs: stop ends it.
    const auto begin = std::chrono::steady_clock::now();
    emu.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(record.destroyed.load(), 1);
}

} // namespace
} // namespace ulmaro::libretro
