#pragma once

// The first child of every window group with a client: the window its client windows hang
// under. It has no area of its own; it anchors positions at the screen's origin and ranks
// its group's windows for redraws.

#include "services/window/tree/canvas.h"

namespace ulmaro::epoc {

class top_canvas : public canvas_interface {
public:
    // Linked under the parent (the group) without moving among its siblings, so it stays the
    // group's first child.
    top_canvas(window_server_client *client, screen *scr, window *parent);

    // Its ordinal position within its band, at most 15; level 0.
    std::uint32_t redraw_priority(std::int32_t *level) override;
    vec2 absolute_position() const override { return vec2(0, 0); }
};

}  // namespace ulmaro::epoc
