#pragma once

// A screen mode as the window server's configuration reader makes it, and a configuration of
// one such mode, for screens built by tests and benchmarks.

#include <cstdint>

#include "services/window/wsini.h"

namespace ulmaro::test {

inline epoc::screen_mode make_screen_mode(vec2 size, std::int32_t display_mode, std::int32_t rotation = 0,
    bool usable = true) {
    epoc::screen_mode mode;
    mode.size = size;
    mode.display_mode = display_mode;
    mode.framebuffer_display_mode = display_mode;
    mode.rotation = rotation;
    mode.usable = usable;
    return mode;
}

// One usable mode whose buffer may hold another display mode than the screen shows.
inline epoc::screen_config one_mode_config(vec2 size, std::int32_t display_mode = 12,
    std::int32_t framebuffer_display_mode = 12, std::int32_t rotation = 0) {
    epoc::screen_config config;
    config.modes = {make_screen_mode(size, display_mode, rotation)};
    config.modes[0].framebuffer_display_mode = framebuffer_display_mode;
    return config;
}

}  // namespace ulmaro::test
