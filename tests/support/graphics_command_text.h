#pragma once

// The commands a builder recorded as short lines of text ("rect 16,1,3,3", "feature 3 on"),
// so drawing tests can state the exact lists they expect.

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_command.h"

#include <cstring>
#include <string>
#include <vector>

namespace ulmaro::test {

inline std::string text_of(const rect &r) {
    return std::to_string(r.top.x) + "," + std::to_string(r.top.y) + "," + std::to_string(r.size.x) + "," +
           std::to_string(r.size.y);
}

inline std::string text_of(const vec2 &v) { return std::to_string(v.x) + "," + std::to_string(v.y); }

inline std::string text_of(const drivers::graphics_command &c) {
    using namespace drivers;
    const auto u = [](auto v) { return std::to_string(v); };
    switch (c.opcode) {
    case opcode_set_feature: {
        const auto p = read_payload<payload::set_feature>(c);
        return "feature " + u(p.feature) + (p.enable ? " on" : " off");
    }
    case opcode_blend_formula: {
        const auto p = read_payload<payload::blend_formula>(c);
        return "blend " + u(p.rgb_op) + "," + u(p.alpha_op) + "," + u(p.rgb_src_factor) + "," + u(p.rgb_dst_factor) +
               "," + u(p.alpha_src_factor) + "," + u(p.alpha_dst_factor);
    }
    case opcode_set_brush_colour: {
        const auto p = read_payload<payload::set_brush_colour>(c);
        return "brush " + u(p.r) + "," + u(p.g) + "," + u(p.b) + "," + u(p.a);
    }
    case opcode_draw_rectangle:
        return "rect " + text_of(read_payload<payload::rect_arg>(c).rect);
    case opcode_clip_bitmap_rect:
        return "scissor " + text_of(read_payload<payload::rect_arg>(c).rect);
    case opcode_set_pen_style:
        return "pen " + u(read_payload<payload::word_arg>(c).value);
    case opcode_draw_line: {
        const auto p = read_payload<payload::draw_line>(c);
        return "line " + text_of(p.start) + " " + text_of(p.end);
    }
    case opcode_draw_polygon: {
        const auto p = read_payload<payload::draw_polygon>(c);
        std::string out = "polygon";
        for (std::uint64_t i = 0; i < p.count && p.points; i++) {
            vec2 v;
            std::memcpy(&v, p.points + i * sizeof(vec2), sizeof(vec2));
            out += " " + text_of(v);
        }
        return p.points ? out : out + " null " + u(p.count);
    }
    case opcode_draw_bitmap: {
        const auto p = read_payload<payload::draw_bitmap>(c);
        return "bitmap " + u(p.source) + " mask " + u(p.mask) + " dest " + text_of(p.dest_rect) + " src " +
               text_of(p.source_rect) + " origin " + text_of(p.origin) + " angle " +
               u(static_cast<int>(p.rotation)) + " flags " + u(p.flags);
    }
    case opcode_set_texture_filter: {
        const auto p = read_payload<payload::set_texture_filter>(c);
        return "filter " + u(p.texture) + (p.is_min ? " min " : " mag ") + u(p.filter);
    }
    case opcode_set_texture_wrap: {
        const auto p = read_payload<payload::set_texture_wrap>(c);
        return "wrap " + u(p.texture) + " " + u(p.direction) + " " + u(p.mode);
    }
    case opcode_set_swizzle: {
        const auto p = read_payload<payload::set_swizzle>(c);
        return "swizzle " + u(p.texture) + " " + u(p.r) + "," + u(p.g) + "," + u(p.b) + "," + u(p.a);
    }
    case opcode_update_bitmap: {
        const auto p = read_payload<payload::update_bitmap>(c);
        return "upload " + u(p.bitmap) + " bytes " + u(p.size) + " size " + text_of(p.dimensions) + " row " +
               u(p.pixels_per_line);
    }
    case opcode_destroy_bitmap:
        return "destroy " + u(read_payload<payload::handle_arg>(c).object);
    case opcode_clip_region: {
        const auto p = read_payload<payload::clip_region>(c);
        float scale = 0;
        float unused = 0;
        unpack_floats(p.scale, scale, unused);
        std::string out = "clip_region x" + std::to_string(scale).substr(0, 4);
        for (std::uint64_t i = 0; i < p.count; i++) {
            rect r;
            std::memcpy(&r, p.rects + i * sizeof(rect), sizeof(rect));
            out += " " + text_of(r);
        }
        return out;
    }
    default:
        return "opcode " + u(c.opcode);
    }
}

// Every command the builder holds, in order.
inline std::vector<std::string> text_of(const drivers::graphics_command_builder &builder) {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        out.push_back(text_of(builder.commands()[i]));
    }
    return out;
}

} // namespace ulmaro::test
