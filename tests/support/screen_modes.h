#pragma once

// A screen mode as the window server's configuration reader makes it, for screens built by tests.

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

}  // namespace ulmaro::test
