/*
 * Replays a recording of OpenVG calls and writes the drawing as SVG. nvg_tlv_to_svg reads one
 * opcode byte at a time and passes it to nvg_tlv_execute, which reads that call's operands and
 * updates the shared nvg_tlv_state: matrices, paints, stroke settings, scissor and the path under
 * construction. Draw calls turn this state into elements in the state's own buffer. That buffer is
 * copied to the output only at the end, because the picture size in the header may not be known
 * before a view box call. A short read sets state.failed, which ends the replay but keeps what was
 * drawn until then.
 */
#include "loader/nvg_tlv.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace ulmaro::loader {

namespace {

// These are both the values that opcode 1 accepts as matrix mode and the keys of state.matrices.
constexpr std::uint32_t matrix_path = 0x1400;
constexpr std::uint32_t matrix_image = 0x1401;
constexpr std::uint32_t matrix_fill = 0x1402;
constexpr std::uint32_t matrix_stroke = 0x1403;

// Matrices are stored column by column: the element at row r and column c is at index c * 3 + r,
// so the translation sits at 6 and 7.
constexpr nvg_tlv_matrix identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Returns a times b, which applies b to a point first and a second. multiply(translation(10, 0),
// scaling(2, 2)) takes x = 3 to 16, not 26.
nvg_tlv_matrix multiply(const nvg_tlv_matrix &a, const nvg_tlv_matrix &b) {
    nvg_tlv_matrix c{};
    for (int col = 0; col < 3; col++) {
        for (int row = 0; row < 3; row++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                sum += a[k * 3 + row] * b[col * 3 + k];
            }
            c[col * 3 + row] = sum;
        }
    }
    return c;
}

nvg_tlv_matrix translation(float tx, float ty) {
    nvg_tlv_matrix m = identity;
    m[6] = tx;
    m[7] = ty;
    return m;
}

nvg_tlv_matrix scaling(float sx, float sy) {
    nvg_tlv_matrix m = identity;
    m[0] = sx;
    m[4] = sy;
    return m;
}

// SVG takes only the upper two rows, column by column; the bottom row at 2, 5 and 8 is dropped.
std::string matrix_text(const nvg_tlv_matrix &m) {
    return fmt::format("matrix({} {} {} {} {} {})", m[0], m[1], m[3], m[4], m[6], m[7]);
}

float clamp_unit(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

// Operand reads: once one came up short, the rest of the replay reads nothing
// and every value is 0.
template <typename T>
T get(nvg_tlv_state &state) {
    T value{};
    if (state.failed) {
        return value;
    }
    if (!common::read_value(state.in, value)) {
        state.failed = true;
        return T{};
    }
    return value;
}

// Skips bytes that must all be there; false (and failed) when fewer are left.
bool skip(nvg_tlv_state &state, std::uint64_t count) {
    if (state.failed || state.in.left() < count) {
        state.failed = true;
        return false;
    }
    state.in.seek(static_cast<std::int64_t>(count), common::seek_where::cur);
    return true;
}

// The result has count elements even after a short read, the missing ones being 0, so callers may
// index it by count. Since the vector is resized to count in any case, a caller with a 32-bit
// count must first check it against the bytes left.
std::vector<float> get_floats(nvg_tlv_state &state, std::uint32_t count) {
    std::vector<float> values;
    for (std::uint32_t i = 0; i < count && !state.failed; i++) {
        values.push_back(get<float>(state));
    }
    values.resize(count);
    return values;
}

// The subscript would add an entry for an unknown mode. Opcode 1 prevents that by accepting only
// modes the constructor has put into the map.
nvg_tlv_matrix &current_matrix(nvg_tlv_state &state) {
    return state.matrices[state.matrix_mode];
}

// Creates a default paint when the handle is new, so parameters may be set on a handle that was
// never explicitly created. The reference is into state.paints and ends with an erase of that
// handle.
nvg_tlv_paint &paint_object(nvg_tlv_state &state, std::int32_t handle) {
    return state.paints[handle];
}

// After a short read the operands are zeros standing in for missing data, so no shape is built
// from them.
void append_shape(nvg_tlv_state &state, const std::vector<std::uint8_t> &commands, const std::vector<float> &coordinates) {
    if (!state.failed) {
        nvg_tlv_append_path_data(state, commands, coordinates);
    }
}

// Takes the first usable view box and maps it onto the picture. The first two floats are read only
// to stay in step with the stream.
void view_box(nvg_tlv_state &state) {
    get<float>(state);
    get<float>(state);
    const float w = get<float>(state);
    const float h = get<float>(state);
    // Written as !(w > 0) so that NaN is rejected along with zero and negative sizes. The
    // divisions below rely on this.
    if (state.view_box_set || !(w > 0) || !(h > 0)) {
        return;
    }
    // A positive size from the hint wins; otherwise the box gives the size, cut to whole units.
    if (state.width <= 0) {
        state.width = nvg_truncate(w);
    }
    if (state.height <= 0) {
        state.height = nvg_truncate(h);
    }
    const float width = static_cast<float>(state.width);
    const float height = static_cast<float>(state.height);
    // Scales about the centre of the box and moves that centre to the centre of the picture. With
    // a box 100 wide and a picture 50 wide, x = 100 becomes (100 - 50) * 0.5 + 25 = 50, and x = 0
    // stays 0.
    nvg_tlv_matrix n = multiply(state.surface_matrix, translation(width / 2, height / 2));
    n = multiply(n, scaling(width / w, height / h));
    n = multiply(n, translation(-w / 2, -h / 2));
    state.surface_matrix = n;
    current_matrix(state) = n;
    state.view_box_set = true;
}

// Replaces each x, y, width, height group by its bounds under the surface matrix, so the clip can
// be used outside a path's own transform. The matrix is the one in force at this call; a later
// view box does not move the rectangles. With a scale of 0.5, the rectangle 10 10 20 20 becomes 5
// 5 10 10.
void set_scissor_rects(nvg_tlv_state &state, std::vector<std::int32_t> values) {
    const nvg_tlv_matrix &m = state.surface_matrix;
    for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
        const float x = static_cast<float>(values[i]);
        const float y = static_cast<float>(values[i + 1]);
        const float w = static_cast<float>(values[i + 2]);
        const float h = static_cast<float>(values[i + 3]);
        // All four corners are needed because a rotating, shearing or mirroring matrix can make
        // any of them the smallest or largest.
        const float xs[4] = {x, x + w, x, x + w};
        const float ys[4] = {y, y, y + h, y + h};
        // 64 bits, because the distance between two saturated ints can reach 4294967295; narrow
        // then brings it back into range.
        std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
        for (int k = 0; k < 4; k++) {
            const std::int64_t px = nvg_truncate(m[0] * xs[k] + m[3] * ys[k] + m[6]);
            const std::int64_t py = nvg_truncate(m[1] * xs[k] + m[4] * ys[k] + m[7]);
            min_x = k == 0 ? px : std::min(min_x, px);
            max_x = k == 0 ? px : std::max(max_x, px);
            min_y = k == 0 ? py : std::min(min_y, py);
            max_y = k == 0 ? py : std::max(max_y, py);
        }
        const auto narrow = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
        };
        values[i] = narrow(min_x);
        values[i + 1] = narrow(min_y);
        values[i + 2] = narrow(max_x - min_x);
        values[i + 3] = narrow(max_y - min_y);
    }
    state.scissor_rects = std::move(values);
    // Forces the next scissored draw to write a new clipPath; otherwise it would reuse the one
    // made from the old rectangles.
    state.clip_id.clear();
}

void round_rect(nvg_tlv_state &state) {
    get<std::int32_t>(state);
    const float x = get<float>(state), y = get<float>(state), w = get<float>(state), h = get<float>(state);
    // The corner size is held between 0 and the side, so the straight edges never get a negative
    // length. The inner max keeps the clamp's upper bound from falling below its lower one when w
    // is negative.
    const float aw = std::clamp(get<float>(state), 0.0f, std::max(w, 0.0f));
    const float ah = std::clamp(get<float>(state), 0.0f, std::max(h, 0.0f));
    const float rx = aw / 2, ry = ah / 2;
    // Starts after the first corner and goes round with relative edges (7 and 9) and quarter arcs
    // (19). For w 100, h 50, aw 20 and ah 10 the edges are 80 and 40 long and the radii 10 and 5,
    // so the last arc ends at the starting point.
    append_shape(state, {2, 7, 19, 9, 19, 7, 19, 9, 19, 0},
        {x + rx, y, w - aw, rx, ry, 0, rx, ry, h - ah, rx, ry, 0, -rx, ry, -(w - aw), rx, ry, 0, -rx, -ry, -(h - ah), rx,
            ry, 0, rx, -ry});
}

} // namespace

nvg_tlv_state::nvg_tlv_state(common::ro_stream &input, nvg_error_list &error_list, const nvg_convert_hint *hint)
    : in(input)
    , errors(error_list)
    , surface_matrix(identity) {
    if (hint && hint->width > 0) {
        width = hint->width;
    }
    if (hint && hint->height > 0) {
        height = hint->height;
    }
    // Every mode needs an entry, because opcode 1 treats a mode missing from this map as unknown
    // and ignores it.
    for (const std::uint32_t mode : {matrix_path, matrix_image, matrix_fill, matrix_stroke}) {
        matrices[mode] = identity;
    }
}

std::string rgb_to_hex(float red, float green, float blue) {
    const auto byte = [](float v) {
        // The negated test sends NaN to 0 as well, so the cast below only ever sees values from 0
        // to 255.
        if (!(v >= 0)) {
            return 0;
        }
        if (v > 1) {
            return 255;
        }
        // Rounds to the nearest byte: 0.5 gives 127.5, hence 128, written as 80.
        return static_cast<int>(std::roundf(v * 255));
    };
    return fmt::format("#{:02X}{:02X}{:02X}", byte(red), byte(green), byte(blue));
}

// Appends segments to the path under construction, so several calls can build one path. Each
// command takes its coordinates from the front of what is left. An unknown command or too few
// coordinates ends the list, with the segments before it kept; surplus coordinates are ignored.
void nvg_tlv_append_path_data(nvg_tlv_state &state, const std::vector<std::uint8_t> &commands,
    const std::vector<float> &coordinates) {
    std::size_t next = 0;
    for (const std::uint8_t b : commands) {
        const std::uint8_t c = b & 0xFE;
        int needed;
        char letter;
        switch (c) {
        case 0: needed = 0; letter = 'Z'; break;
        case 2: needed = 2; letter = 'M'; break;
        case 4: needed = 2; letter = 'L'; break;
        case 6: needed = 1; letter = 'H'; break;
        case 8: needed = 1; letter = 'V'; break;
        case 10: needed = 4; letter = 'Q'; break;
        case 12: needed = 6; letter = 'C'; break;
        case 14: needed = 2; letter = 'T'; break;
        case 16: needed = 4; letter = 'S'; break;
        case 18:
        case 20:
        case 22:
        case 24: needed = 5; letter = 'A'; break;
        default:
            state.errors.push_back({nvg_error_path_command, static_cast<std::int64_t>(state.in.tell()), c});
            return;
        }
        // next never passes the size, because it only grows after this check, so the unsigned
        // subtraction cannot wrap.
        if (coordinates.size() - next < static_cast<std::size_t>(needed)) {
            state.errors.push_back({nvg_error_operand, static_cast<std::int64_t>(state.in.tell()), 0});
            return;
        }
        if (c == 0) {
            state.path_data += "Z ";
            continue;
        }
        // SVG path data has to begin with a move. A list holding just a line to 5, 6 becomes "M 0
        // 0 L 5 6 ".
        if (state.path_data.empty() && c != 2) {
            state.path_data = "M 0 0 ";
        }
        if (b & 1) {
            letter = static_cast<char>(letter - 'A' + 'a');
        }
        const float *v = coordinates.data() + next;
        next += static_cast<std::size_t>(needed);
        if (letter == 'A' || letter == 'a') {
            const int large = (c == 22 || c == 24) ? 1 : 0;
            // The outer group written by nvg_tlv_to_svg mirrors the y axis, which reverses how an
            // arc's direction looks. Sweep is therefore set for 18 and 22, the opposite of the
            // choice in append_segments, whose output has no such group.
            const int sweep = (c == 18 || c == 22) ? 1 : 0;
            state.path_data +=
                fmt::format("{} {} {} {} {} {} {} {} ", letter, std::fabs(v[0]), std::fabs(v[1]), v[2], large, sweep, v[3], v[4]);
            continue;
        }
        state.path_data += letter;
        for (int i = 0; i < needed; i++) {
            state.path_data += fmt::format(" {}", v[i]);
        }
        state.path_data += ' ';
    }
}

// Returns the attributes for a fill or stroke, with a leading space. A gradient is also written to
// the body at once, so it precedes the path that refers to it. Each use writes a new element,
// since the matrix passed in is part of it and may differ from one draw to the next.
std::string nvg_tlv_paint_to_svg(nvg_tlv_state &state, const char *name, const nvg_tlv_paint &paint,
    const nvg_tlv_matrix &matrix) {
    if (paint.type != 0x1B01 && paint.type != 0x1B02) {
        return fmt::format(" {0}=\"{1}\" {0}-opacity=\"{2}\"", name,
            rgb_to_hex(paint.color[0], paint.color[1], paint.color[2]), clamp_unit(paint.color[3]));
    }
    // The counter is shared with the clip ids, and each id is used for one element only.
    const std::string id = fmt::format("tlvpaint{}", state.id_counter++);
    const bool linear = paint.type == 0x1B01;
    std::string text;
    if (linear) {
        const float *g = paint.linear_gradient;
        text = fmt::format("<linearGradient id=\"{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"", id, g[0], g[1], g[2], g[3]);
    } else {
        const float *g = paint.radial_gradient;
        text = fmt::format("<radialGradient id=\"{}\" cx=\"{}\" cy=\"{}\" fx=\"{}\" fy=\"{}\" r=\"{}\"", id, g[0], g[1], g[2],
            g[3], g[4]);
    }
    const char *spread = paint.spread_mode == 0x1C01 ? "repeat" : (paint.spread_mode == 0x1C02 ? "reflect" : "pad");
    text += fmt::format(" gradientUnits=\"userSpaceOnUse\" spreadMethod=\"{}\" gradientTransform=\"{}\">", spread,
        matrix_text(matrix));
    const std::vector<float> &s = paint.ramp_stops;
    // A stop is five floats: offset, red, green, blue, alpha. An incomplete group at the end is
    // left out, so 12 floats give two stops.
    for (std::size_t i = 0; i + 5 <= s.size(); i += 5) {
        text += fmt::format("<stop offset=\"{}\" stop-color=\"{}\" stop-opacity=\"{}\"/>", clamp_unit(s[i]),
            rgb_to_hex(s[i + 1], s[i + 2], s[i + 3]), clamp_unit(s[i + 4]));
    }
    text += linear ? "</linearGradient>" : "</radialGradient>";
    state.out.write_string("<defs>" + text + "</defs>\n");
    return fmt::format(" {}=\"url(#{})\"", name, id);
}

// Writes the current path with the current state; bit 1 (value 2) of modes asks for a fill and bit
// 0 (value 1) for a stroke. It leaves path_data as it is, and the caller clears it.
void nvg_tlv_draw_path(nvg_tlv_state &state, std::uint8_t modes) {
    const bool fill = (modes & 2) != 0;
    const bool stroke = (modes & 1) != 0;
    // Scissoring without one complete rectangle leaves no visible area, so nothing is written.
    if (state.path_data.empty() || (!fill && !stroke) || (state.scissoring && state.scissor_rects.size() < 4)) {
        return;
    }
    std::string attributes;
    if (fill) {
        attributes += nvg_tlv_paint_to_svg(state, "fill", state.fill_paint, state.matrices[matrix_fill]);
        attributes += fmt::format(" fill-rule=\"{}\"", state.fill_rule == 0x1901 ? "nonzero" : "evenodd");
    } else {
        attributes += " fill=\"none\"";
    }
    if (stroke) {
        attributes += nvg_tlv_paint_to_svg(state, "stroke", state.stroke_paint, state.matrices[matrix_stroke]);
        // SVG does not accept a miter limit below 1.
        attributes += fmt::format(" stroke-width=\"{}\" stroke-miterlimit=\"{}\"", state.stroke_line_width,
            std::max(state.stroke_miter_limit, 1.0f));
        const std::uint32_t cap = state.stroke_cap_style;
        const std::uint32_t join = state.stroke_join_style;
        attributes += fmt::format(" stroke-linecap=\"{}\"", cap == 0x1701 ? "round" : (cap == 0x1702 ? "square" : "butt"));
        attributes +=
            fmt::format(" stroke-linejoin=\"{}\"", join == 0x1801 ? "round" : (join == 0x1802 ? "bevel" : "miter"));
        // Dashes come in pairs of on and off lengths. An odd last value is dropped, since SVG
        // would repeat an odd list and so swap dashes and gaps.
        if (state.dash_pattern.size() >= 2) {
            std::string dashes;
            for (std::size_t i = 0; i + 2 <= state.dash_pattern.size(); i += 2) {
                dashes += fmt::format("{}{} {}", i == 0 ? "" : " ", std::max(state.dash_pattern[i], 0.0f),
                    std::max(state.dash_pattern[i + 1], 0.0f));
            }
            attributes += fmt::format(" stroke-dasharray=\"{}\" stroke-dashoffset=\"{}\"", dashes, state.dash_phase);
        }
    }
    // One clipPath serves all draws until set_scissor_rects empties the id, even if scissoring is
    // switched off and on in between.
    if (state.scissoring && state.clip_id.empty()) {
        state.clip_id = fmt::format("tlvclip{}", state.id_counter++);
        std::string clip = fmt::format("<defs><clipPath id=\"{}\">", state.clip_id);
        const std::vector<std::int32_t> &r = state.scissor_rects;
        for (std::size_t i = 0; i + 4 <= r.size(); i += 4) {
            clip += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", r[i], r[i + 1], r[i + 2], r[i + 3]);
        }
        state.out.write_string(clip + "</clipPath></defs>\n");
    }
    const std::string element = fmt::format("<path d=\"{}\" transform=\"{}\"{}/>", state.path_data,
        matrix_text(state.matrices[matrix_path]), attributes);
    if (state.scissoring) {
        // The clip goes on a group around the path, not on the path itself, where the path's
        // transform would also apply to the rectangles, which are already in surface coordinates.
        state.out.write_string(fmt::format("<g clip-path=\"url(#{})\">{}</g>\n", state.clip_id, element));
    } else {
        state.out.write_string(element + "\n");
    }
}

// Runs one call and returns false when the replay must end. Calls carry no common length field, so
// each case has to read all of its operands, even those it has no use for; otherwise the next
// opcode would be taken from the middle of them.
bool nvg_tlv_execute(nvg_tlv_state &state, std::uint8_t opcode) {
    switch (opcode) {
    case 0:
        view_box(state);
        break;
    case 1: {
        const std::uint16_t param = get<std::uint16_t>(state);
        const std::uint16_t value = get<std::uint16_t>(state);
        switch (param) {
        case 0x1100:
            // An unknown mode leaves the current one selected.
            if (state.matrices.count(value) != 0) {
                state.matrix_mode = value;
            }
            break;
        case 0x1101: state.fill_rule = value; break;
        case 0x1111: state.stroke_cap_style = value; break;
        case 0x1112: state.stroke_join_style = value; break;
        case 0x1131: state.scissoring = value != 0; break;
        default: break;
        }
        break;
    }
    case 2: {
        const std::uint16_t param = get<std::uint16_t>(state);
        const float value = get<float>(state);
        switch (param) {
        case 0x1110: state.stroke_line_width = value; break;
        case 0x1113: state.stroke_miter_limit = value; break;
        case 0x1115: state.dash_phase = value; break;
        default: break;
        }
        break;
    }
    case 3: {
        const std::uint16_t param = get<std::uint16_t>(state);
        const std::uint16_t count = get<std::uint16_t>(state);
        std::vector<float> values = get_floats(state, count);
        if (param == 0x1114) {
            state.dash_pattern = std::move(values);
        }
        break;
    }
    case 4: {
        const std::int32_t handle = get<std::int32_t>(state);
        const std::uint16_t param = get<std::uint16_t>(state);
        const std::uint16_t value = get<std::uint16_t>(state);
        nvg_tlv_paint &paint = paint_object(state, handle);
        if (param == 0x1A00) {
            paint.type = value;
        } else if (param == 0x1A02) {
            paint.spread_mode = value;
        }
        break;
    }
    case 5:
        get<std::int32_t>(state);
        get<std::uint16_t>(state);
        get<float>(state);
        break;
    case 6: {
        const std::int32_t handle = get<std::int32_t>(state);
        const std::uint16_t param = get<std::uint16_t>(state);
        const std::uint32_t count = get<std::uint32_t>(state);
        // Checked before get_floats, which would otherwise allocate whatever this 32-bit count
        // asks for. Dividing the bytes left avoids a product that could wrap in 32 bits.
        if (count > state.in.left() / 4) {
            state.failed = true;
            return false;
        }
        const std::vector<float> values = get_floats(state, count);
        nvg_tlv_paint &paint = paint_object(state, handle);
        // The count checks keep copy_n inside the vector; a parameter with too few values leaves
        // the paint unchanged.
        if (param == 0x1A01 && count >= 4) {
            std::copy_n(values.begin(), 4, paint.color);
        } else if (param == 0x1A03) {
            paint.ramp_stops = values;
        } else if (param == 0x1A04 && count >= 4) {
            std::copy_n(values.begin(), 4, paint.linear_gradient);
        } else if (param == 0x1A05 && count >= 5) {
            std::copy_n(values.begin(), 5, paint.radial_gradient);
        }
        break;
    }
    case 7: {
        const std::int32_t handle = get<std::int32_t>(state);
        const std::uint32_t rgba = get<std::uint32_t>(state);
        nvg_tlv_paint &paint = paint_object(state, handle);
        for (int i = 0; i < 4; i++) {
            // Red is in the top byte and alpha in the lowest: 0xFF800040 gives 1, about 0.502, 0
            // and about 0.251.
            paint.color[i] = static_cast<float>((rgba >> (24 - 8 * i)) & 0xFF) / 255;
        }
        break;
    }
    case 8: {
        const std::int32_t handle = get<std::int32_t>(state);
        const std::uint8_t modes = get<std::uint8_t>(state);
        const auto found = state.paints.find(handle);
        // The paint is copied, so later changes to the object show only after it is selected
        // again. An unknown handle selects a default paint without adding one to the map.
        const nvg_tlv_paint paint = found != state.paints.end() ? found->second : nvg_tlv_paint{};
        if (modes & 2) {
            state.fill_paint = paint;
        }
        if (modes & 1) {
            state.stroke_paint = paint;
        }
        break;
    }
    case 9:
    case 10: {
        nvg_tlv_matrix given;
        for (float &v : given) {
            v = get<float>(state);
        }
        nvg_tlv_matrix &m = current_matrix(state);
        // Opcode 10 multiplies onto the current matrix, which already contains the surface matrix
        // if its mode needs it. Opcode 9 replaces the matrix, so the surface matrix has to be put
        // in front again for paths and images. Paint matrices go without it, because gradients are
        // placed in the path's coordinates and the path's transform covers them.
        if (opcode == 10) {
            m = multiply(m, given);
        } else if (state.matrix_mode == matrix_path || state.matrix_mode == matrix_image) {
            m = multiply(state.surface_matrix, given);
        } else {
            m = given;
        }
        break;
    }
    case 11:
        if (state.matrix_mode == matrix_image) {
            current_matrix(state) = identity;
        }
        break;
    case 12: {
        const float sx = get<float>(state);
        const float sy = get<float>(state);
        // The new factor goes on the right, so it acts on points before everything set so far;
        // rotation and translation below do the same.
        current_matrix(state) = multiply(current_matrix(state), scaling(sx, sy));
        break;
    }
    case 13: {
        // Degrees to radians. At 90 the matrix takes the point (1, 0) to (0, 1).
        const float a = get<float>(state) * 3.1415927f / 180;
        nvg_tlv_matrix r = identity;
        r[0] = std::cos(a);
        r[1] = std::sin(a);
        r[3] = -std::sin(a);
        r[4] = std::cos(a);
        current_matrix(state) = multiply(current_matrix(state), r);
        break;
    }
    case 14: {
        const float tx = get<float>(state);
        const float ty = get<float>(state);
        current_matrix(state) = multiply(current_matrix(state), translation(tx, ty));
        break;
    }
    case 15: {
        get<std::int32_t>(state);
        const std::uint16_t count = get<std::uint16_t>(state);
        std::vector<std::uint8_t> commands(count);
        for (std::uint8_t &c : commands) {
            c = get<std::uint8_t>(state);
        }
        const std::uint16_t coordinate_count = get<std::uint16_t>(state);
        std::vector<float> coordinates(coordinate_count);
        for (float &v : coordinates) {
            // Datatype 3 stores floats and the others are read as 32-bit integers. Scale and bias
            // come from the latest opcode 23: a raw 10 with scale 0.5 and bias 1 gives 6.
            const float raw = state.path_datatype == 3 ? get<float>(state)
                                                       : static_cast<float>(get<std::int32_t>(state));
            v = raw * state.path_scale + state.path_bias;
        }
        append_shape(state, commands, coordinates);
        break;
    }
    case 16: {
        get<std::int32_t>(state);
        const std::uint16_t modes = get<std::uint16_t>(state);
        if (!state.failed) {
            nvg_tlv_draw_path(state, static_cast<std::uint8_t>(modes));
        }
        // There is one path buffer for all handles, so it is emptied after each draw; otherwise
        // the next path would contain this one as well.
        state.path_data.clear();
        break;
    }
    case 17:
        get<std::int32_t>(state);
        get<std::uint16_t>(state);
        state.path_data.clear();
        break;
    case 18: {
        get<std::int32_t>(state);
        const float x = get<float>(state), y = get<float>(state), w = get<float>(state), h = get<float>(state);
        // Moves to the corner, then goes w across, h up and w back with relative segments; the
        // close draws the fourth side.
        append_shape(state, {2, 7, 9, 7, 0}, {x, y, w, h, -w});
        break;
    }
    case 19: {
        get<std::int32_t>(state);
        const float cx = get<float>(state), cy = get<float>(state), w = get<float>(state), h = get<float>(state);
        // Two half arcs, because SVG omits an arc whose start and end are the same point. With cx
        // 50 and w 40 the path starts at x = 70, goes to 30 and comes back.
        append_shape(state, {2, 19, 19, 0}, {cx + w / 2, cy, w / 2, h / 2, 0, -w, 0, w / 2, h / 2, 0, w, 0});
        break;
    }
    case 20:
        round_rect(state);
        break;
    case 21: {
        get<std::int32_t>(state);
        const float x0 = get<float>(state), y0 = get<float>(state), x1 = get<float>(state), y1 = get<float>(state);
        append_shape(state, {2, 4}, {x0, y0, x1, y1});
        break;
    }
    case 22:
        paint_object(state, get<std::int32_t>(state)) = nvg_tlv_paint{};
        break;
    case 23:
        get<std::int32_t>(state);
        state.path_datatype = get<std::uint8_t>(state);
        state.path_scale = get<float>(state);
        state.path_bias = get<float>(state);
        // A short skip sets state.failed, which the return at the end of the function reports.
        skip(state, 16);
        state.path_data.clear();
        break;
    case 24:
    case 27:
    case 33:
    case 35:
    case 36:
        break;
    case 25:
    case 30:
    case 34:
        get<std::int32_t>(state);
        break;
    case 26:
        state.paints.erase(get<std::int32_t>(state));
        break;
    case 28: {
        const std::uint16_t param = get<std::uint16_t>(state);
        const std::uint16_t count = get<std::uint16_t>(state);
        std::vector<std::int32_t> values;
        for (std::uint32_t i = 0; i < count; i++) {
            values.push_back(get<std::int32_t>(state));
        }
        // The values are read for any parameter, to stay in step, but only this one makes use of
        // them.
        if (param == 0x1106) {
            set_scissor_rects(state, std::move(values));
        }
        break;
    }
    case 29:
        return skip(state, 17);
    case 31:
        return skip(state, 20);
    case 32: {
        // Here the data length is stored after 28 fixed bytes, and that many bytes are passed
        // over. The skip must succeed first, since the length read depends on its position.
        if (!skip(state, 28)) {
            return false;
        }
        return skip(state, get<std::uint32_t>(state));
    }
    default:
        // The position is that of the opcode byte, already read. The size of an unknown call is
        // not known, so the next opcode cannot be found and the replay ends.
        state.errors.push_back(
            {nvg_error_unknown_opcode, static_cast<std::int64_t>(state.in.tell()) - 1, std::uint64_t{opcode}});
        return false;
    }
    return !state.failed;
}

bool nvg_tlv_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors, const nvg_convert_hint *hint) {
    std::uint16_t header_length = 0;
    in.seek(4, common::seek_where::beg);
    // The header includes the 16-bit flavour field at offset 6, so it is at least 8 bytes long.
    if (!common::read_value(in, header_length) || header_length <= 7) {
        errors.push_back({nvg_error_header, 4, 0});
        return false;
    }
    nvg_tlv_state state(in, errors, hint);
    in.seek(header_length, common::seek_where::beg);
    // Reading only moves forward; what a path repeats of the drawing state is in the body.
    const std::uint64_t work_limit = nvg_work_limit(in.size());
    std::uint8_t opcode = 0;
    // Running out of opcodes is the normal end. A failed call also just leaves the loop, so the
    // drawing made so far is still written.
    while (common::read_value(in, opcode)) {
        if (!nvg_tlv_execute(state, opcode)) {
            break;
        }
        // Only the size of the body is checked, after each call. Going over the limit returns
        // before anything has reached the output.
        if (state.out.tell() > work_limit) {
            errors.push_back({nvg_error_too_large, static_cast<std::int64_t>(in.tell()), state.out.tell()});
            return false;
        }
    }
    // Neither the hint nor a view box gave a usable size, so no header can be written.
    if (state.width <= 0 || state.height <= 0) {
        errors.push_back({nvg_error_header, static_cast<std::int64_t>(in.tell()), 0});
        return false;
    }
    // OpenVG's y axis points up and SVG's down, so the group maps y to height - y: with a height
    // of 100, y = 10 becomes 90. The clip rectangles and gradients lie inside this group and are
    // mirrored along with the paths.
    const std::string head = fmt::format("<svg viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" xmlns=\"{2}\">\n"
                                         "<g transform=\"matrix(1 0 0 -1 0 {1})\">\n",
        state.width, state.height, svg_namespace);
    return out.write_string(head) && out.write_string(state.out.content()) && out.write_string("</g>\n</svg>");
}

} // namespace ulmaro::loader
