#pragma once

// A client window that composition can see: a rectangle, an optional shape, visibility and
// transparency set by the test, a count of visibility reports, and a draw that answers what
// the test says. Tests and benchmarks of the screen's composition build window trees of them.

#include <cstdint>
#include <optional>

#include "drivers/graphics/command_builder.h"
#include "services/window/screen_redraw.h"
#include "services/window/window.h"

namespace ulmaro::test {

class fake_canvas : public epoc::window, public epoc::canvas_view {
public:
    fake_canvas(epoc::screen *scr, epoc::window *parent, rect area)
        : window(nullptr, scr, parent, epoc::window_kind::client)
        , area(area) {}

    bool execute_command(service::ipc_context &, epoc::ws_cmd &) override { return false; }

    common::region &visible_region() override { return visible; }
    rect absolute_rect() const override { return area; }
    const common::region *shape_region() const override { return shape ? &*shape : nullptr; }
    bool is_visible() const override { return visible_flag; }
    bool is_transparent() const override { return transparent; }
    bool is_blank() const override { return blank; }
    bool has_active_dsa() const override { return false; }
    void update_dsa_regions(const common::region &) override {}
    void abort_dsas(std::int32_t) override {}
    void report_visibility_change() override { reports++; }
    bool background_surface_changed() override { return surface_changed; }
    common::region collect_descendant_regions() override { return {}; }
    common::region calculate_redraw_region() override { return visible; }
    bool has_active_surface() const override { return false; }
    bool draw(drivers::graphics_command_builder &builder) override {
        if (draws) {
            builder.draw_rectangle(area);
        }
        return draws;
    }
    void prepare_redraw_on_screen() override {}
    epoc::bitmap_cache *bitmap_cache() override { return nullptr; }

    rect area;
    std::optional<common::region> shape;
    common::region visible;
    bool visible_flag = true;
    bool transparent = false;
    bool blank = false;
    bool surface_changed = false;
    bool draws = true;
    int reports = 0;
};

}  // namespace ulmaro::test
