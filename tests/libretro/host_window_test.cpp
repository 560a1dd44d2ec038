// The libretro host window and GL context, alone and under the graphics driver.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "libretro/host_window.h"
#include "support/captured_log.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

namespace ulmaro::drivers {
namespace {

TEST(host_window, the_window_keeps_only_a_positive_size) {
    emu_window_libretro window;
    window.init("Ulmaro", vec2(0, 0), 0);
    EXPECT_EQ(window.window_size(), vec2(0, 0));
    window.init("Ulmaro", vec2(176, 208), 0);
    EXPECT_EQ(window.window_framebuffer_size(), vec2(176, 208));
    window_system_info info;
    info.kind = 5;
    window.get_surface_info(info);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.render_surface_scale, 1.0f);
    EXPECT_FALSE(window.should_quit());
}

TEST(host_window, the_context_answers_the_hosts_entry_points_and_framebuffer) {
    graphics::set_libretro_proc_address(nullptr);
    graphics::set_libretro_framebuffer_getter({});
    auto context = graphics::make_gl_context(window_system_info{}, false, true);
    EXPECT_EQ(context->api_kind, graphics::gl_api_desktop);
    EXPECT_EQ(context->default_framebuffer(), 0u);
    EXPECT_EQ(graphics::libretro_get_proc_address("glClear"), nullptr);

    // Before any context reset the driver cannot load its entry points and refuses everything.
    test::captured_log log;
    ogl_graphics_driver unloaded(window_system_info{}, graphics::make_gl_context);
    EXPECT_TRUE(log.has("gladLoadGLLoader() failed"));
    EXPECT_FALSE(unloaded.is_usable());

    // With the host's function and framebuffer, the driver runs on the host's context.
    test::headless_gl gl;
    graphics::set_libretro_proc_address(
        reinterpret_cast<graphics::libretro_proc_address_fn>(&eglGetProcAddress));
    const std::uint32_t screen = gl.screen_framebuffer();
    graphics::set_libretro_framebuffer_getter([screen] { return screen; });
    ogl_graphics_driver driver(window_system_info{}, graphics::make_gl_context);
    EXPECT_TRUE(driver.is_usable());
    EXPECT_EQ(driver.get_context()->default_framebuffer(), screen);
    EXPECT_NE(graphics::libretro_get_proc_address("glClear"), nullptr);
    graphics::set_libretro_proc_address(nullptr);
    graphics::set_libretro_framebuffer_getter({});
}

} // namespace
} // namespace ulmaro::drivers
