/*
 * Lets shape code run against plain fields that a test sets beforehand. A fill goes through
 * prepare_fill, which takes its colour from prepare_brush and its kind from apply_draw_mode, and
 * hands back a command still in local coordinates. submit_command then shifts it by the origin and
 * stores it, where fill_rects can find it.
 */
#pragma once

// A graphics context stand-in for the shape tests: plain pen, brush and draw-mode state, and a
// list of every command submitted, with the origin added as the context does.

#include "services/window/drawing/shapes.h"

#include <optional>
#include <vector>

namespace ulmaro::epoc::test {

struct recording_shape_context : shape_context {
    vec2 origin_ = {0, 0};
    vec2 pen_size_ = {1, 1};
    std::uint32_t pen_style_ = 1;
    std::uint32_t brush_style_ = 0;
    std::uint32_t draw_mode_ = 32;
    vec2 size_ = {640, 480};
    // The part of the window on the screen; the whole window unless a test sets it.
    std::optional<rect> raster_ = std::nullopt;
    gdi_colour pen_ = {{0, 0, 0, 255}};
    gdi_colour brush_ = {{255, 255, 255, 255}};
    bool alpha_ = false;
    std::uint32_t flags_ = 0;
    std::vector<gdi_store_command> commands;

    vec2 origin() const override { return origin_; }
    vec2 pen_size() const override { return pen_size_; }
    std::uint32_t pen_style() const override { return pen_style_; }
    vec2 target_size() const override { return size_; }
    rect raster_area() const override { return raster_.value_or(rect(vec2(0, 0), size_)); }
    gdi_colour pen_colour() const override { return pen_; }
    gdi_colour brush_colour() const override { return brush_; }
    bool screen_has_alpha() const override { return alpha_; }
    std::uint32_t screen_flags() const override { return flags_; }

    // Styles 1 to 5 draw. For others the colour is still written, but style keeps the caller's
    // value.
    bool prepare_pen(gdi_colour &colour, std::uint8_t &style) override {
        colour = pen_;
        if (pen_style_ == 0 || pen_style_ > 5) {
            return false;
        }
        style = static_cast<std::uint8_t>(pen_style_);
        return true;
    }
    // Only style 1 paints, so with the default of 0 every fill is refused until a test changes it.
    bool prepare_brush(gdi_colour &colour) override {
        colour = brush_;
        return brush_style_ == 1;
    }
    // True asks for an xor fill: mode 1 forces opaque white, mode 2 keeps the colour, and the
    // default 32 gives a plain fill.
    bool apply_draw_mode(gdi_colour &colour) override {
        if (draw_mode_ == 1) {
            colour = {{255, 255, 255, 255}};
            return true;
        }
        return draw_mode_ == 2;
    }
    // On false, out is left untouched.
    bool prepare_fill(const rect &box, gdi_store_command &out) override {
        gdi_colour colour;
        if (box.empty() || !prepare_brush(colour)) {
            return false;
        }
        const auto kind = apply_draw_mode(colour) ? gdi_store_command_kind::xor_rect : gdi_store_command_kind::fill_rect;
        out = gdi_store_command::rect_fill(kind, colour, box);
        return true;
    }
    // Changes the caller's command in place, so submitting one object twice shifts it twice. Only
    // the corner moves: with origin (10, 20), a fill at (1, 2) is stored at (11, 22), its size
    // unchanged.
    void submit_command(gdi_store_command &command) override {
        if (command.kind == gdi_store_command_kind::fill_rect || command.kind == gdi_store_command_kind::xor_rect) {
            command.payload.rect_fill.area.top = command.payload.rect_fill.area.top + origin_;
        }
        commands.push_back(command);
    }

    // The rectangles of the fill commands, in order.
    std::vector<rect> fill_rects(gdi_store_command_kind kind = gdi_store_command_kind::fill_rect) const {
        // Areas already include the origin; xor fills appear only when that kind is passed.
        std::vector<rect> out;
        for (const auto &c : commands) {
            if (c.kind == kind) {
                out.push_back(c.payload.rect_fill.area);
            }
        }
        return out;
    }
};

} // namespace ulmaro::epoc::test
