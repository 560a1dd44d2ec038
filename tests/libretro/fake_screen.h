/*
 * Lets a presentation test trigger redraws by hand. The frontend registers a callback for a
 * screen, the test calls redraw, and the callback runs on the calling thread with that screen.
 * What the frontend sets on the screen stays in plain fields for the test to compare. The bitmap
 * helper works through a real OpenGL driver, and its four colours show whether a picture was
 * turned or flipped.
 */
#pragma once

// A screen and a window server in place of the window server's own, for the presentation tests:
// the screen records what the frontend sets on it, the server redraws its screens when told.

#include "drivers/graphics/backend/ogl/graphics_ogl.h"
#include "libretro/screen.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ulmaro::test {

using libretro::presented_screen;
using libretro::window_server_link;

struct fake_screen : presented_screen {
    std::int32_t angle = 0;
    vec2 mode;
    drivers::handle bitmap_handle = 0;
    float scale_recorded = 1.0f;
    bool upscale = false;
    vec2 factors;
    // Starts at a value other than zero, so an offset of (0, 0) that was set can be told from none
    // set.
    vec2 offset{-1, -1};
    int redraws = 0;

    std::int32_t orientation() const override { return angle; }
    vec2 mode_size() const override { return mode; }
    drivers::handle bitmap() const override { return bitmap_handle; }
    float display_scale() const override { return scale_recorded; }
    bool uses_upscale_shader() const override { return upscale; }
    void set_scale_factor(drivers::graphics_driver *, float x, float y) override {
        factors = vec2(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        // The smaller factor counts, but never less than 1: factors 2.5 and 3 record 2.5, while
        // 0.5 and 2 record 1. With the upscale shader it stays 1. The line above keeps the factors
        // cut to whole numbers, (2, 3) for the first pair.
        scale_recorded = upscale ? 1.0f : std::max(1.0f, std::min(x, y));
        redraws++;
    }
    void set_host_offset(vec2 o) override { offset = o; }
};

struct redrawing_server : window_server_link {
    std::mutex mutex;
    std::vector<presented_screen *> screen_list;
    std::vector<std::function<void(presented_screen &)>> callbacks;
    std::vector<presented_screen *> screens() override { return screen_list; }
    void add_redraw_callback(presented_screen &screen, std::function<void(presented_screen &)> callback) override {
        std::lock_guard lock(mutex);
        // The wrapper ignores its argument and passes the screen it was registered for, which is
        // why redraw can hand the same screen to all of them. It holds a reference, so the screen
        // must live as long as the callback can run.
        callbacks.push_back([&screen, callback](presented_screen &) { callback(screen); });
    }
    void queue_input_from_driver(const drivers::input_event &) override {}
    void redraw() {
        std::vector<std::function<void(presented_screen &)>> now;
        {
            std::lock_guard lock(mutex);
            // The callbacks run from this copy with the lock released, so one that registers
            // another does not deadlock; the new one first runs at the next redraw.
            now = callbacks;
        }
        for (auto &callback : now) {
            // Needs at least one screen in the list once a callback is registered.
            callback(*screen_list[0]);
        }
    }
};

// The test picture, made on the driver's thread: red, green, blue and white quarters (top-left,
// top-right, bottom-left, bottom-right of the guest screen).
inline drivers::handle quarters_bitmap(drivers::ogl_graphics_driver &driver, vec2 size) {
    drivers::handle result = 0;
    drivers::graphics_command create;
    create.opcode = drivers::opcode_create_bitmap;
    // The payload carries the address of the local handle, so the command has to be finished when
    // dispatch returns: the upload below already uses the handle.
    drivers::write_payload(create, drivers::payload::create_bitmap{size, 32, &result, 24});
    driver.dispatch(create);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.x) * size.y);
    for (int y = 0; y < size.y; y++) {
        for (int x = 0; x < size.x; x++) {
            // With an odd size the extra column and row go to the right and bottom: a width of 5
            // gives columns 0 and 1 to the left, 2 to 4 to the right.
            const bool right = x >= size.x / 2, bottom = y >= size.y / 2;
            pixels[y * size.x + x] =
                !bottom ? (right ? 0xFF00FF00u : 0xFFFF0000u) : (right ? 0xFFFFFFFFu : 0xFF0000FFu);
        }
    }
    // The size is in bytes, four to a pixel: 146432 for a 176 x 208 picture.
    driver.update_bitmap(result, pixels.size() * 4, vec2(0, 0), size, pixels.data(), 0);
    return result;
}

} // namespace ulmaro::test
