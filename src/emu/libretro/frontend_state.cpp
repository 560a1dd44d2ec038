/*
 * Holds the single instances of the host callbacks and frontend state, with helpers for messages
 * and the resolution option.
 */
#include "libretro/frontend_state.h"

namespace ulmaro::libretro {

host_callbacks &host() {
    static host_callbacks callbacks;
    return callbacks;
}

frontend_state &state() {
    static frontend_state s;
    return s;
}

void show_message(const std::string &text) {
    if (!host().environment) {
        return;
    }
    retro_message message{text.c_str(), message_frames};
    host().environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

std::uint32_t max_geometry_edge(std::uint32_t factor) {
    // Factor 1 gives 800, which is raised to 1280; factor 2 gives 1600.
    const std::uint32_t edge = 800 * factor;
    return edge < 1280 ? 1280 : edge;
}

std::uint32_t parse_internal_resolution(const char *value) {
    std::uint32_t factor = 0;
    for (const char *p = value; *p >= '0' && *p <= '9'; p++) {
        factor = factor * 10 + static_cast<std::uint32_t>(*p - '0');
        // Returning at once keeps a long number from overflowing: "12" stops at its second digit.
        if (factor > 6) {
            return 6;
        }
    }
    return factor == 0 ? 1 : factor;
}

} // namespace ulmaro::libretro
