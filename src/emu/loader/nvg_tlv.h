#pragma once

// The TLV flavour of NVG: a recording of OpenVG calls, replayed against a small
// model of OpenVG state so that every path draw becomes an SVG path element.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/stream.h"
#include "loader/nvg.h"

namespace ulmaro::loader {

// A 3x3 matrix stored column by column: m0 = sx, m1 = shy, m3 = shx, m4 = sy,
// m6 = tx, m7 = ty.
using nvg_tlv_matrix = std::array<float, 9>;

struct nvg_tlv_paint {
    std::uint32_t type = 0x1B00;
    float color[4] = {0, 0, 0, 1};
    std::uint32_t spread_mode = 0x1C00;
    std::vector<float> ramp_stops; // offset, red, green, blue, alpha per stop
    float linear_gradient[4] = {0, 0, 1, 0};
    float radial_gradient[5] = {0, 0, 0, 0, 1};
};

struct nvg_tlv_state {
    nvg_tlv_state(common::ro_stream &in, nvg_error_list &errors, const nvg_convert_hint *hint);

    common::ro_stream &in;
    common::wo_growable_buf_stream out; // the SVG body
    nvg_error_list &errors;
    bool failed = false;
    std::int32_t width = -1;
    std::int32_t height = -1;
    std::map<std::uint32_t, nvg_tlv_matrix> matrices;
    std::uint32_t matrix_mode = 0x1400;
    nvg_tlv_matrix surface_matrix;
    bool view_box_set = false;
    std::map<std::int32_t, nvg_tlv_paint> paints;
    nvg_tlv_paint fill_paint;
    nvg_tlv_paint stroke_paint;
    std::uint32_t fill_rule = 0x1900;
    float stroke_line_width = 1.0f;
    std::uint32_t stroke_cap_style = 0x1700;
    std::uint32_t stroke_join_style = 0x1800;
    float stroke_miter_limit = 4.0f;
    std::vector<float> dash_pattern;
    float dash_phase = 0;
    bool scissoring = false;
    std::vector<std::int32_t> scissor_rects;
    std::string clip_id;
    std::uint32_t path_datatype = 3;
    float path_scale = 1.0f;
    float path_bias = 0.0f;
    std::string path_data;
    std::uint32_t id_counter = 0;
};

// Replays one record; false stops the replay.
bool nvg_tlv_execute(nvg_tlv_state &state, std::uint8_t opcode);
void nvg_tlv_append_path_data(nvg_tlv_state &state, const std::vector<std::uint8_t> &commands,
    const std::vector<float> &coordinates);
void nvg_tlv_draw_path(nvg_tlv_state &state, std::uint8_t modes);
// The paint's attribute text; a gradient paint writes its element into the body first.
std::string nvg_tlv_paint_to_svg(nvg_tlv_state &state, const char *name, const nvg_tlv_paint &paint,
    const nvg_tlv_matrix &matrix);
std::string rgb_to_hex(float red, float green, float blue);

} // namespace ulmaro::loader
