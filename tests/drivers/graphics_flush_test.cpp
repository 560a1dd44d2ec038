// What the OpenGL driver asks of the host and of the process beyond the commands themselves: the
// host is flushed at the end of a list that let storage go (destroyed an object or bitmap, or
// replaced an object's storage) and otherwise only once in many lists, the last bitmap destroyed after a
// draw is kept for the next one of its size, which reads as a new one, and making the driver
// sets nothing of the C library's allocator, which is the whole process's.

#include "drivers/graphics/backend/ogl/gl.h"
#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/emu_window.h"
#include "support/headless_gl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Every setting of the C library's allocator the process makes (the frontend's, whose allocator
// it is, included) is counted, then passed on.
std::atomic<int> allocator_options_set = 0;

extern "C" int mallopt(int param, int value) {
    allocator_options_set++;
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "mallopt"));
    return real ? real(param, value) : 0;
}

namespace ulmaro::drivers {
namespace {

// Runs each list the moment it is submitted, through the path the host thread takes, so that
// synchronous calls answer at once.
class executing_driver final : public ogl_graphics_driver {
public:
    using ogl_graphics_driver::ogl_graphics_driver;
    void submit_command_list(graphics_command_list &list) override { run_list_now(list); }
};

int host_flushes = 0;
PFNGLFLUSHPROC real_flush = nullptr;
void GLAD_API_PTR counting_flush() {
    host_flushes++;
    real_flush();
}

// The host's glFlush counted while it lives.
struct flush_count {
    flush_count() {
        real_flush = glad_debug_glFlush;
        glad_debug_glFlush = counting_flush;
    }
    ~flush_count() { glad_debug_glFlush = real_flush; }
};

// A copy the list takes over, as update_buffer_data takes its data.
std::uint8_t *owned_copy(const std::vector<std::uint8_t> &bytes, std::size_t size) {
    auto *copy = new std::uint8_t[size];
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy);
    return copy;
}

// The flushes the list the recorder makes brings about.
int flushes_of(executing_driver &driver, const std::function<void(graphics_command_builder &)> &record) {
    graphics_command_builder builder;
    record(builder);
    graphics_command_list list = builder.retrieve_command_list();
    const int before = host_flushes;
    driver.submit_command_list(list);
    return host_flushes - before;
}

TEST(graphics_flush, the_host_is_flushed_after_a_list_that_lets_storage_go_and_once_in_many_others) {
    test::headless_gl gl;
    executing_driver driver(window_system_info{}, gl.factory());
    ASSERT_TRUE(driver.is_usable());
    flush_count counted;
    const vec2 size(64, 32);
    const handle drawn = create_bitmap(&driver, size, 32, 24);
    const handle plain = create_bitmap(&driver, vec2(16, 16), 32, 24);
    const handle other = create_bitmap(&driver, vec2(8, 8), 32, 24);
    const std::uint32_t extent[3] = {4, 4, 0};
    std::vector<std::uint8_t> texels(64, 0x7F);
    const handle texture = create_texture(&driver, 2, 0, texture_format_rgba, texture_format_rgba,
        texture_data_type_ubyte, texels.data(), texels.size(), extent, 0, 4);
    std::vector<std::uint8_t> bytes(256, 1);
    const handle buffer = create_buffer(&driver, bytes.data(), bytes.size(), 0x404);
    ASSERT_TRUE(drawn && plain && other && texture && buffer);
    const std::vector<float> red = {1, 0, 0, 1};
    struct row {
        std::string what;
        std::function<void(graphics_command_builder &)> record;
        int flushes;
    };
    const std::vector<row> rows = {
        {"draws and updates in place",
            [&](graphics_command_builder &b) {
                b.bind_bitmap(drawn);
                b.clear(red, 1);
                const std::uint32_t at[3] = {0, 0, 0};
                b.update_texture(texture, texels.data(), texels.size(), 0, texture_format_rgba, texture_data_type_ubyte,
                    at, extent, 0, 4);
                b.update_buffer_data(buffer, 0, owned_copy(bytes, 64), 64);
            },
            0},
        {"a buffer grown past its end", [&](graphics_command_builder &b) { b.update_buffer_data(buffer, 200, owned_copy(bytes, 128), 128); },
            1},
        {"a texture specified again",
            [&](graphics_command_builder &b) {
                b.create_texture(texture, 2, 0, texture_format_rgba, texture_format_rgba, texture_data_type_ubyte,
                    texels.data(), texels.size(), extent, 0, 4);
            },
            1},
        {"a texture destroyed", [&](graphics_command_builder &b) { b.destroy_object(texture); }, 1},
        {"a bitmap nothing drew into destroyed", [&](graphics_command_builder &b) { b.destroy_bitmap(plain); }, 1},
        // Kept for the next bitmap of its size: nothing goes.
        {"a bitmap drawn into destroyed",
            [&](graphics_command_builder &b) {
                b.bind_bitmap(0);
                b.destroy_bitmap(drawn);
            },
            0},
        // The one kept before goes.
        {"another bitmap drawn into destroyed",
            [&](graphics_command_builder &b) {
                b.bind_bitmap(other);
                b.clear(red, 1);
                b.bind_bitmap(0);
                b.destroy_bitmap(other);
            },
            1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(flushes_of(driver, r.record), r.flushes) << r.what;
    }
    // Lists that only draw are flushed one in every lists_per_flush, counted from the last flush
    // (the table's last row).
    int flushes = 0;
    for (std::uint32_t i = 0; i < 2 * ogl_graphics_driver::lists_per_flush; i++) {
        flushes += flushes_of(driver, [&](graphics_command_builder &b) { b.clear(red, 1); });
    }
    EXPECT_EQ(flushes, 2);
}

TEST(graphics_flush, a_bitmap_made_from_the_kept_one_reads_as_a_new_one) {
    test::headless_gl gl;
    executing_driver driver(window_system_info{}, gl.factory());
    ASSERT_TRUE(driver.is_usable());
    const vec2 size(16, 8);
    const handle first = create_bitmap(&driver, size, 32, 24);
    ASSERT_NE(first, 0u);
    graphics_command_builder builder;
    builder.bind_bitmap(first);
    builder.clear({0.2f, 0.4f, 0.6f, 1.0f}, 1);
    builder.bind_bitmap(0);
    builder.destroy_bitmap(first);
    graphics_command_list list = builder.retrieve_command_list();
    driver.submit_command_list(list);
    const std::uint64_t held = driver.memory_in_use();
    const handle second = create_bitmap(&driver, size, 32, 24);
    ASSERT_NE(second, 0u);
    // The kept bitmap's storage serves the new one.
    EXPECT_EQ(driver.memory_in_use(), held);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.x * size.y) * 4, 0xEE);
    ASSERT_TRUE(read_bitmap(&driver, second, vec2(0, 0), size, 32, pixels.data()));
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(pixels.size(), 0));
}

TEST(graphics_flush, making_the_driver_leaves_the_allocator_as_it_was) {
    const int before = allocator_options_set.load();
    test::headless_gl gl;
    executing_driver driver(window_system_info{}, gl.factory());
    ASSERT_TRUE(driver.is_usable());
    EXPECT_EQ(allocator_options_set.load(), before);
}

}  // namespace
}  // namespace ulmaro::drivers
