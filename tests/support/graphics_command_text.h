/*
 * Turns recorded drawing commands into text by reading each payload as the struct its opcode calls
 * for and joining the fields in a fixed order. The builder overload walks the recorded list and
 * passes each command to the command overload, which uses the rect and vec2 overloads for
 * geometry. No state is kept between calls. Polygon and clip region text is read through pointers
 * in the payload, so the memory they point to must still be valid when the text is made.
 */
#pragma once

// The commands a builder recorded as short lines of text ("rect 16,1,3,3", "feature 3 on"),
// so drawing tests can state the exact lists they expect.

#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_command.h"

#include <cstring>
#include <string>
#include <vector>

namespace ulmaro::test {

// Position then size, not two corners: a rectangle 3 wide and 3 high at 16,1 gives "16,1,3,3".
inline std::string text_of(const rect &r) {
    return std::to_string(r.top.x) + "," + std::to_string(r.top.y) + "," + std::to_string(r.size.x) + "," +
           std::to_string(r.size.y);
}

inline std::string text_of(const vec2 &v) { return std::to_string(v.x) + "," + std::to_string(v.y); }

inline std::string text_of(const drivers::graphics_command &c) {
    using namespace drivers;
    // Generic so that one helper serves fields of different widths; to_string promotes narrow
    // integers, so a byte of 65 prints as "65" and not as a letter.
    const auto u = [](auto v) { return std::to_string(v); };
    // Each case must name the payload struct that was recorded for its opcode, since a different
    // one would misread the fields.
    switch (c.opcode) {
    case opcode_set_feature: {
        const auto p = read_payload<payload::set_feature>(c);
        return "feature " + u(p.feature) + (p.enable ? " on" : " off");
    }
    case opcode_blend_formula: {
        const auto p = read_payload<payload::blend_formula>(c);
        // Both operations come first, then the colour factors, then the alpha factors, source
        // before destination in each pair.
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
        // This opcode prints as "scissor" while opcode_clip_rect prints as "clip", so the two stay
        // distinct in an expected list.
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
        // The test of p.points keeps a null array from being read, whatever the count. The offset
        // is in bytes, and memcpy means the points need no particular alignment.
        for (std::uint64_t i = 0; i < p.count && p.points; i++) {
            vec2 v;
            std::memcpy(&v, p.points + i * sizeof(vec2), sizeof(vec2));
            out += " " + text_of(v);
        }
        // A null array still shows its count: 3 points with no data give "polygon null 3", while a
        // valid array of none gives just "polygon".
        return p.points ? out : out + " null " + u(p.count);
    }
    case opcode_draw_bitmap: {
        const auto p = read_payload<payload::draw_bitmap>(c);
        // The rotation goes through int, so the angle prints as a whole number.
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
        // The size and layout of the upload are printed but not its pixels, so uploads that differ
        // only in content give equal lines.
        return "upload " + u(p.bitmap) + " bytes " + u(p.size) + " size " + text_of(p.dimensions) + " row " +
               u(p.pixels_per_line);
    }
    case opcode_destroy_bitmap:
        return "destroy " + u(read_payload<payload::handle_arg>(c).object);
    case opcode_clip_region: {
        const auto p = read_payload<payload::clip_region>(c);
        float scale = 0;
        float unused = 0;
        // The scale shares its packed word with a second float, which the text ignores.
        unpack_floats(p.scale, scale, unused);
        // to_string writes six decimals and the first four characters are kept without rounding:
        // 1.5 gives "x1.50" and 10.25 gives "x10.2".
        std::string out = "clip_region x" + std::to_string(scale).substr(0, 4);
        for (std::uint64_t i = 0; i < p.count; i++) {
            rect r;
            // Copied out as with the polygon's points; a count of 0 skips the loop and leaves just
            // the scale.
            std::memcpy(&r, p.rects + i * sizeof(rect), sizeof(rect));
            out += " " + text_of(r);
        }
        return out;
    }
    case opcode_clip_rect:
        return "clip " + text_of(read_payload<payload::rect_arg>(c).rect);
    case opcode_set_viewport:
        return "viewport " + text_of(read_payload<payload::rect_arg>(c).rect);
    case opcode_set_cull_face:
        return "cull " + u(read_payload<payload::word_arg>(c).value);
    case opcode_set_front_face_rule:
        return "front " + u(read_payload<payload::word_arg>(c).value);
    case opcode_set_color_mask:
        // Masks print in decimal, so a value of 15 gives "colour_mask 15".
        return "colour_mask " + u(read_payload<payload::word_arg>(c).value);
    case opcode_set_depth_mask:
        return "depth_mask " + u(read_payload<payload::word_arg>(c).value);
    case opcode_set_depth_func:
        return "depth_func " + u(read_payload<payload::word_arg>(c).value);
    case opcode_set_stencil_mask: {
        const auto p = read_payload<payload::set_stencil_mask>(c);
        return "stencil_mask " + u(p.face) + " " + u(p.mask);
    }
    case opcode_set_stencil_func: {
        const auto p = read_payload<payload::set_stencil_func>(c);
        return "stencil_func " + u(p.face) + " " + u(p.function) + " " + u(p.reference) + " " + u(p.mask);
    }
    case opcode_set_stencil_action: {
        const auto p = read_payload<payload::set_stencil_action>(c);
        return "stencil_op " + u(p.face) + " " + u(p.on_stencil_fail) + "," + u(p.on_depth_fail) + "," +
               u(p.on_both_pass);
    }
    case opcode_set_line_width:
        return "line_width " + std::to_string(read_payload<payload::set_line_width>(c).width).substr(0, 4);
    case opcode_set_depth_bias:
    case opcode_set_depth_range:
    case opcode_set_blend_colour: {
        // Three opcodes share this payload of two words with two floats each. All four numbers
        // print for each of them, so an expected line needs four values, such as "depth_range
        // 0.00,1.00,0.00,0.00".
        const auto p = read_payload<payload::float_pairs>(c);
        float a = 0, b = 0, d = 0, e = 0;
        unpack_floats(p.first, a, b);
        unpack_floats(p.second, d, e);
        const auto f = [](float v) { return std::to_string(v).substr(0, 4); };
        // The last name needs no test of its own, as the case labels admit just these three
        // opcodes.
        const char *name = c.opcode == opcode_set_depth_bias    ? "depth_bias "
                           : c.opcode == opcode_set_depth_range ? "depth_range "
                                                                : "blend_colour ";
        return name + f(a) + "," + f(b) + "," + f(d) + "," + f(e);
    }
    case opcode_create_texture: {
        const auto p = read_payload<payload::create_texture>(c);
        // The byte count prints even when the data pointer is null; the ending " no data" then
        // tells the command from one of the same size that carries contents.
        return "texture " + u(p.existing) + " kind " + u(p.dimension) + " level " + u(p.level) + " format " +
               u(p.internal_format) + "," + u(p.format) + "," + u(p.data_type) + " size " + u(p.texture_size[0]) +
               "x" + u(p.texture_size[1]) + " bytes " + u(p.size) + (p.data ? "" : " no data");
    }
    case opcode_copy_framebuffer_to_texture: {
        const auto p = read_payload<payload::copy_framebuffer_to_texture>(c);
        return "copy " + u(p.source) + " to " + u(p.texture) + " " + u(p.target) + "," + u(p.level) + " from " +
               text_of(p.source_rect) + " to " + text_of(p.dest_rect);
    }
    case opcode_generate_mipmap:
        return "mipmap " + u(read_payload<payload::handle_arg>(c).object);
    case opcode_destroy_object:
        return "destroy_object " + u(read_payload<payload::handle_arg>(c).object);
    case opcode_update_buffer_data: {
        const auto p = read_payload<payload::update_buffer_data>(c);
        return "buffer_data " + u(p.buffer) + " " + u(p.offset) + " " + u(p.size);
    }
    default:
        // An opcode without a case above still yields a line, so the list keeps its length and the
        // number shows which command it was.
        return "opcode " + u(c.opcode);
    }
}

// Every command the builder holds, in order.
inline std::vector<std::string> text_of(const drivers::graphics_command_builder &builder) {
    // Entry i of the result is command i of the builder, and an empty builder gives an empty list.
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < builder.size(); i++) {
        out.push_back(text_of(builder.commands()[i]));
    }
    return out;
}

} // namespace ulmaro::test
