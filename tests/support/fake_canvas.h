#pragma once

// Client windows for composition tests and benchmarks: a canvas placed where the test says,
// active and shown, that draws one rectangle when asked to; and a screen's window group with
// its top canvas, under which they hang.

#include <memory>
#include <vector>

#include "drivers/graphics/command_builder.h"
#include "services/window/canvas.h"
#include "services/window/top_canvas.h"

namespace ulmaro::test {

class fake_canvas : public epoc::canvas_base {
public:
    fake_canvas(epoc::screen *scr, epoc::window *parent, rect area)
        : canvas_base(nullptr, scr, parent, epoc::canvas_kind::redraw_storing, 12, 0) {
        flags |= epoc::window_flag_active;
        abs_pos = area.top;
        size = area.size;
    }

    void draw(drivers::graphics_driver *, drivers::graphics_command_builder &builder) override {
        if (draws) {
            builder.draw_rectangle(absolute_rect());
        }
    }
    void invalidate() override {}
    void on_resize(vec2) override {}

    void set_shape(const common::region &shape) {
        shape_region = shape;
        flags |= epoc::window_flag_shaped;
    }

    bool draws = true;
};

// Canvases front first in the order made: each new one goes in front of its siblings.
struct canvas_stack {
    explicit canvas_stack(epoc::screen &scr)
        : scr(scr)
        , group(nullptr, &scr, scr.root.get(), epoc::window_kind::group)
        , top(nullptr, &scr, &group) {}

    // Under the top canvas, or under the given canvas.
    fake_canvas &add(rect area, epoc::window *parent = nullptr) {
        canvases.push_back(std::make_unique<fake_canvas>(&scr, parent ? parent : &top, area));
        return *canvases.back();
    }

    epoc::screen &scr;
    epoc::window group;
    epoc::top_canvas top;
    std::vector<std::unique_ptr<fake_canvas>> canvases;
};

}  // namespace ulmaro::test
