/*
 * Builds a group's anchor window and ranks it by its place among siblings of equal priority.
 */
#include "services/window/tree/top_canvas.h"

#include <algorithm>

namespace ulmaro::epoc {

top_canvas::top_canvas(window_server_client *client, screen *scr, window *parent)
    : canvas_interface(client, scr, parent, window_kind::top_client) {}

std::uint32_t top_canvas::redraw_priority(std::int32_t *level) {
    if (level) {
        *level = 0;
    }
    // The lower bound turns -1, an unlinked window's position, into 0.
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(ordinal_position(false), 0, 15));
}

}  // namespace ulmaro::epoc
