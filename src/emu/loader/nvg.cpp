/*
 * Turns a compact vector picture into SVG text. nvg_to_svg checks the magic and hands over by
 * flavour; for flavour 0, nvg_commands_to_svg writes the svg element, then walks a list of 32-bit
 * command words and calls the handler that nvg_command_table gives for each opcode. The paint,
 * ramp, transform and width handlers only change one nvg_state, which stays set from command to
 * command, while nvg_draw_path turns that state and its own segments into a path element. Handlers
 * leave the input wherever their reading ended, so the loop puts it back for operands reached
 * through the offset table.
 */
#include "loader/nvg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "common/stream.h"

namespace ulmaro::loader {

namespace {

void add_error(nvg_error_list &errors, nvg_convert_error_code reason, std::int64_t position, std::uint64_t detail = 0) {
    errors.push_back({reason, position, detail});
}

std::int64_t position_of(const common::basic_stream &stream) {
    return static_cast<std::int64_t>(stream.tell());
}

// Reads a value at an absolute offset; a short read records a header error there.
template <typename T>
bool read_header_field(common::ro_stream &in, std::int64_t offset, T &value, nvg_error_list &errors) {
    in.seek(offset, common::seek_where::beg);
    if (!common::read_value(in, value)) {
        add_error(errors, nvg_error_header, offset);
        return false;
    }
    return true;
}

// Reads an operand; a short read records an operand error after it.
template <typename T>
bool read_operand(common::ro_stream &in, T &value, nvg_error_list &errors) {
    if (!common::read_value(in, value)) {
        add_error(errors, nvg_error_operand, position_of(in));
        return false;
    }
    return true;
}

// Values read before a short one stay written, so after a failure the caller's array may be partly
// updated.
bool read_floats(common::ro_stream &in, float *values, int count, nvg_error_list &errors) {
    for (int i = 0; i < count; i++) {
        if (!read_operand(in, values[i], errors)) {
            return false;
        }
    }
    return true;
}

// Bits 16 to 23 of a command word: the alpha of a paint command, the operand mask of a transform
// command. 0x04800002 gives 0x80, or 128.
std::uint32_t command_byte(std::uint32_t command) {
    return (command >> 16) & 0xFF;
}

// Replaces the stops of a paint with count stops from the stream. A short read keeps the stops
// read before it, so the paint may end up with fewer than count.
bool read_ramp_stops(nvg_paint &paint, std::uint32_t count, std::uint32_t alpha, common::ro_stream &in,
    nvg_error_list &errors) {
    paint.stops.clear();
    for (std::uint32_t i = 0; i < count; i++) {
        nvg_ramp_stop stop;
        if (!read_operand(in, stop, errors)) {
            return false;
        }
        // The paint's alpha is folded into each stop here, because the gradient branch of
        // paint_attribute writes no opacity attribute. A stop opacity of 0.5 with alpha 128
        // becomes about 0.251.
        stop.opacity = static_cast<float>(stop.opacity * (alpha / 255.0));
        paint.stops.push_back(stop);
    }
    return true;
}

// Reads the paint word, whose low three bits choose the type, and then that type's operands. Alpha
// comes from the command word instead. It is set before the type is known, so it changes even when
// the type is rejected. The stops are left alone for colours and gradients, so an earlier ramp
// stays in force.
bool read_paint(nvg_paint &paint, bool is_stroke, std::uint32_t command, common::ro_stream &in, nvg_error_list &errors) {
    std::uint32_t word = 0;
    if (!read_operand(in, word, errors)) {
        return false;
    }
    // Makes the next path that uses this paint write a new gradient element; without this it would
    // refer to the element of the previous gradient.
    paint.gradient_written = false;
    paint.alpha = static_cast<std::int32_t>(command_byte(command));
    const std::uint32_t type = word & 7;
    switch (type) {
    case 1: {
        paint.type = 1;
        std::uint32_t colour = 0;
        if (!read_operand(in, colour, errors)) {
            return false;
        }
        paint.red = static_cast<std::int32_t>(colour >> 24);
        paint.green = static_cast<std::int32_t>((colour >> 16) & 0xFF);
        paint.blue = static_cast<std::int32_t>((colour >> 8) & 0xFF);
        return true;
    }
    case 2:
    case 3:
        paint.type = static_cast<std::int32_t>(type);
        // A linear gradient has four floats (two points), a radial one five (centre, focus,
        // radius).
        if (!read_floats(in, paint.gradient, type == 2 ? 4 : 5, errors)) {
            return false;
        }
        // Bit 16 of the paint word says that six matrix floats follow. The flag is set anew for
        // each gradient, so a matrix from an earlier one is not carried over.
        paint.has_gradient_matrix = (word & 0x10000) != 0;
        return !paint.has_gradient_matrix || read_floats(in, paint.gradient_matrix, 6, errors);
    case 4:
        // For a stroke, type 4 carries only ramp stops, with their count in the upper half of the
        // word: 0x00030004 means three stops. paint.type is not touched, so the stops join the
        // gradient geometry set before. Fills get their stops through nvg_set_fill_ramp.
        if (is_stroke) {
            return read_ramp_stops(paint, word >> 16, command_byte(command), in, errors);
        }
        break;
    default:
        break;
    }
    add_error(errors, nvg_error_paint_type, position_of(in), type);
    return false;
}

std::string colour_text(const nvg_paint &paint) {
    return fmt::format("#{:02X}{:02X}{:02X}", paint.red & 0xFF, paint.green & 0xFF, paint.blue & 0xFF);
}

// A stop colour component of 0 to 1 as a byte, truncated like the stored
// format's writer did; components outside that range stay a valid colour.
std::int32_t stop_component(float value) {
    // 0.5 gives 127.5 and so 127, written as 7F. nvg_truncate saturates first, so even a huge
    // component reaches the clamp as a valid int.
    const std::int32_t v = nvg_truncate(255 * value);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

std::string gradient_to_svg(const nvg_paint &paint, const std::string &id) {
    if (paint.type != 2 && paint.type != 3) {
        return {};
    }
    std::string matrix;
    if (paint.has_gradient_matrix) {
        const float *m = paint.gradient_matrix;
        // The stored matrix is row by row, while SVG lists it column by column, hence the order 0,
        // 3, 1, 4, 2, 5.
        matrix = fmt::format("gradientTransform = \"matrix({} {} {} {} {} {})\"", m[0], m[3], m[1], m[4], m[2], m[5]);
    }
    const float *g = paint.gradient;
    std::string text;
    if (paint.type == 2) {
        text = fmt::format("\n<linearGradient\n    id = \"{}\" \n    x1 = \"{}\" \n    x2 = \"{}\" \n    y1 = \"{}\" \n"
                           "    y2 = \"{}\" \n    gradientUnits = \"userSpaceOnUse\"\n    {}\n>\n",
            id, g[0], g[2], g[1], g[3], matrix);
    } else {
        text = fmt::format("\n<radialGradient\n    id = \"{}\" \n    cx = \"{}\" \n    cy = \"{}\" \n    fx = \"{}\" \n"
                           "    fy = \"{}\"\n    r = \"{}\" \n    gradientUnits = \"userSpaceOnUse\"\n    {}\n>\n",
            id, g[0], g[1], g[2], g[3], g[4], matrix);
    }
    for (const nvg_ramp_stop &stop : paint.stops) {
        text += fmt::format("\t<stop offset=\"{}\" stop-color=\"#{:02X}{:02X}{:02X}\" stop-opacity=\"{}\" />\n",
            stop.offset, stop_component(stop.red), stop_component(stop.green), stop_component(stop.blue), stop.opacity);
    }
    text += paint.type == 2 ? "</linearGradient>\n" : "</radialGradient>\n";
    return text;
}

// The fill or stroke attribute of a path; a gradient paint writes its element
// the first time a path uses it.
bool paint_attribute(nvg_paint &paint, bool used, const char *name, const char *id_prefix, common::wo_stream &out,
    nvg_error_list &errors, std::string &attribute) {
    if (!used) {
        attribute = fmt::format("{}=\"none\"", name);
        return true;
    }
    if (paint.type == 1) {
        attribute = fmt::format("{}=\"{}\" {}-opacity=\"{}\"", name, colour_text(paint), name,
            static_cast<float>(paint.alpha) / 255.0f);
        return true;
    }
    if (!paint.gradient_written) {
        // Stops are taken at this moment. A ramp loaded after the element was written shows only
        // once another paint command has cleared the flag.
        paint.gradient_written = true;
        // The element goes straight to the output, ahead of the path element that nvg_draw_path
        // writes after both attributes are built. Fill and stroke count their ids separately, and
        // the prefix keeps them apart: fillBrush0 and strokeBrush0 can both exist.
        const std::string element = gradient_to_svg(paint, fmt::format("{}{}", id_prefix, paint.gradient_id));
        paint.gradient_id++;
        if (!out.write_string(element)) {
            add_error(errors, nvg_error_write, position_of(out));
            return false;
        }
    }
    // gradient_id already points at the next free number, so the element in use is one below it.
    attribute = fmt::format("{}=\"url(#{}{})\"", name, id_prefix, paint.gradient_id - 1);
    return true;
}

// Builds the path data from one byte per segment, taking each segment's coordinates from the
// stream as type T times scale. The coordinates have no count of their own, so every case must
// read exactly as many as its segment has, or all later segments shift.
template <typename T>
bool append_segments(const std::vector<std::uint8_t> &segments, float scale, common::ro_stream &in,
    nvg_error_list &errors, std::string &data) {
    auto coordinate = [&](float &value) {
        T raw = 0;
        if (!read_operand(in, raw, errors)) {
            return false;
        }
        value = static_cast<float>(raw) * scale;
        return true;
    };
    for (const std::uint8_t b : segments) {
        // The low bit marks relative coordinates and the rest is the segment type: 5 is type 4
        // with the bit set, a relative line written as l.
        const std::uint8_t c = b & 0xFE;
        const bool relative = (b & 1) != 0;
        const auto letter = [&](char upper) {
            return relative ? static_cast<char>(upper - 'A' + 'a') : upper;
        };
        float v[6];
        switch (c) {
        case 0:
            data += "Z ";
            break;
        case 2:
        case 4:
        case 14:
            if (!coordinate(v[0]) || !coordinate(v[1])) {
                return false;
            }
            data += fmt::format("{} {} {} ", letter(c == 2 ? 'M' : (c == 4 ? 'L' : 'T')), v[0], v[1]);
            break;
        case 6:
        case 8:
            if (!coordinate(v[0])) {
                return false;
            }
            data += fmt::format("{} {} ", letter(c == 6 ? 'H' : 'V'), v[0]);
            break;
        case 10:
        case 16:
            for (int i = 0; i < 4; i++) {
                if (!coordinate(v[i])) {
                    return false;
                }
            }
            data += fmt::format("{} {} {}, {} {} ", letter(c == 10 ? 'Q' : 'S'), v[0], v[1], v[2], v[3]);
            break;
        case 12:
            for (int i = 0; i < 6; i++) {
                if (!coordinate(v[i])) {
                    return false;
                }
            }
            data += fmt::format("{} {} {}, {} {}, {} {} ", letter('C'), v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 18:
        case 20:
        case 22:
        case 24: {
            float rh = 0, rv = 0, x = 0, y = 0;
            T rotation = 0;
            if (!coordinate(rh) || !coordinate(rv) || !read_operand(in, rotation, errors) || !coordinate(x) ||
                !coordinate(y)) {
                return false;
            }
            // Types 18 to 24 are the four arcs, which differ only in these two flags: 18 gives 0
            // 0, 20 gives 0 1, 22 gives 1 0 and 24 gives 1 1.
            const int large = (c == 22 || c == 24) ? 1 : 0;
            const int sweep = (c == 20 || c == 24) ? 1 : 0;
            data += fmt::format("{} {} {}, {}, {} {}, {} {} ", letter('A'), rh, rv, rotation, large, sweep, x, y);
            break;
        }
        default:
            // Nothing is read for an unknown type, as its operand count is not known; the next
            // segment reads from the same place.
            add_error(errors, nvg_error_path_command, position_of(in), c);
            break;
        }
    }
    data += "Z";
    return true;
}

} // namespace

std::int32_t nvg_truncate(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The largest int, 2147483647, has no exact float, so the test uses 2147483648, the first
    // float too large to convert.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

bool nvg_set_fill_paint(nvg_state &state, std::uint32_t command, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    return read_paint(state.fill, false, command, in, errors);
}

bool nvg_set_stroke_paint(nvg_state &state, std::uint32_t command, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    return read_paint(state.stroke, true, command, in, errors);
}

// Loads the stops for the fill, with their count in the upper half of the operand word. They are
// scaled by the alpha of the latest fill paint command, so that command has to come before this
// one.
bool nvg_set_fill_ramp(nvg_state &state, std::uint32_t, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    std::uint32_t word = 0;
    if (!read_operand(in, word, errors)) {
        return false;
    }
    return read_ramp_stops(state.fill, word >> 16, static_cast<std::uint32_t>(state.fill.alpha), in, errors);
}

bool nvg_set_transform(nvg_state &state, std::uint32_t command, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    const std::uint32_t t = command_byte(command);
    // A mask of exactly 1 means identity and has no operands. This command is not indirect, so
    // reading any here would swallow the next command word.
    if (t == 1) {
        state.transform_identity = true;
        return true;
    }
    float *m = state.transform;
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    // Each command starts from identity and does not build on the previous transform: with mask
    // 0x10 only m[4] and m[5] are read and the result is a pure translation.
    std::memcpy(m, identity, sizeof(identity));
    state.transform_identity = false;
    const bool all = t == 0;
    if (all || (t & 0x0A) != 0) {
        if (!read_operand(in, m[0], errors) || !read_operand(in, m[3], errors)) {
            return false;
        }
    }
    // The stream holds m[2] before m[1]. With mask 0 the floats 2 3 4 5 6 7 become matrix(2 5 4 3
    // 6 7).
    if (all || (t & 0x0C) != 0) {
        if (!read_operand(in, m[2], errors) || !read_operand(in, m[1], errors)) {
            return false;
        }
    }
    if (all || (t & 0x10) != 0) {
        if (!read_operand(in, m[4], errors) || !read_operand(in, m[5], errors)) {
            return false;
        }
    }
    // A matrix that turns out to be the identity counts as none, so nvg_draw_path leaves the
    // attribute out.
    state.transform_identity = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
    return true;
}

bool nvg_set_stroke_width(nvg_state &state, std::uint32_t, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    return read_operand(in, state.stroke_width, errors);
}

bool nvg_set_miter_limit(nvg_state &state, std::uint32_t, common::ro_stream &in, common::wo_stream &,
    nvg_error_list &errors) {
    return read_operand(in, state.miter_limit, errors);
}

// Writes one path element from the segments at the operand position and the paints, widths and
// transform set by earlier commands. Bit 16 of the command asks for a stroke and bit 17 for a
// fill. With neither, nothing is read, which is fine because the caller seeks back to the next
// command anyway.
bool nvg_draw_path(nvg_state &state, std::uint32_t command, common::ro_stream &in, common::wo_stream &out,
    nvg_error_list &errors) {
    const bool stroked = (command & 0x10000) != 0;
    const bool filled = (command & 0x20000) != 0;
    if (!stroked && !filled) {
        return true;
    }
    std::uint16_t count = 0;
    if (!read_operand(in, count, errors)) {
        return false;
    }
    std::vector<std::uint8_t> segments(count);
    if (!common::read_exact(in, segments.data(), count)) {
        add_error(errors, nvg_error_operand, position_of(in));
        return false;
    }
    // Coordinates start at a file offset that is a multiple of their own size. If the segment
    // bytes end at offset 53, 32-bit coordinates begin at 56 and 16-bit ones at 54.
    const std::uint64_t alignment = state.path_datatype == 3 ? 4 : 2;
    const std::uint64_t misalignment = in.tell() % alignment;
    if (misalignment != 0) {
        in.seek(static_cast<std::int64_t>(alignment - misalignment), common::seek_where::cur);
    }
    std::string data;
    bool read_ok;
    // Datatype 3 is 16.16 fixed point in 32 bits; the others are 16-bit values in sixteenths (2)
    // or halves. A raw 24 is 1.5 with datatype 2 and 12 with datatype 0.
    if (state.path_datatype == 3) {
        read_ok = append_segments<std::int32_t>(segments, 1.0f / 65536, in, errors, data);
    } else {
        read_ok = append_segments<std::int16_t>(segments, state.path_datatype == 2 ? 1.0f / 16 : 1.0f / 2, in, errors,
            data);
    }
    // Nothing has been written yet, so a path with missing coordinates leaves no broken element in
    // the output.
    if (!read_ok) {
        return false;
    }
    std::string fill, stroke;
    if (!paint_attribute(state.fill, filled, "fill", "fillBrush", out, errors, fill) ||
        !paint_attribute(state.stroke, stroked, "stroke", "strokeBrush", out, errors, stroke)) {
        return false;
    }
    std::string width, miter, transform;
    // 1 and 4 are SVG's own defaults for stroke width and miter limit, so these values need no
    // attribute.
    if (state.stroke_width != 1.0f) {
        width = fmt::format(" stroke-width=\"{}\"", state.stroke_width);
    }
    if (state.miter_limit != 4.0f) {
        miter = fmt::format(" stroke-miterlimit=\"{}\"", state.miter_limit);
    }
    if (!state.transform_identity) {
        const float *m = state.transform;
        transform = fmt::format(" transform = \"matrix({} {} {} {} {} {})\"", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    if (!out.write_string(fmt::format("<path d=\"{}\" {} {}{}{}{} />\n", data, stroke, fill, width, miter, transform))) {
        add_error(errors, nvg_error_write, position_of(out));
        return false;
    }
    return true;
}

// The flag must match where an opcode keeps its operands: true means at an offset from the table,
// false means directly after the command word, where reading them also moves the stream to the
// next command.
const std::map<std::uint8_t, nvg_command> &nvg_command_table() {
    static const std::map<std::uint8_t, nvg_command> table = {
        {4, {nvg_set_fill_paint, true}},
        {5, {nvg_set_stroke_paint, true}},
        {6, {nvg_set_fill_ramp, true}},
        {7, {nvg_draw_path, true}},
        {8, {nvg_set_transform, false}},
        {9, {nvg_set_stroke_width, false}},
        {11, {nvg_set_miter_limit, false}},
    };
    return table;
}

std::uint64_t nvg_work_limit(std::uint64_t input_size) {
    // 16 MiB plus sixteen times the input: 1000 bytes of input allow 16793216 bytes of work.
    return (std::uint64_t{16} << 20) + 16 * input_size;
}

bool nvg_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors, const nvg_convert_hint *hint) {
    char magic[3] = {};
    in.seek(0, common::seek_where::beg);
    if (!common::read_exact(in, magic, 3)) {
        add_error(errors, nvg_error_header, 0);
        return false;
    }
    if (std::memcmp(magic, "nvg", 3) != 0) {
        add_error(errors, nvg_error_not_nvg, 0);
        return false;
    }
    std::uint16_t flavour = 0;
    if (!read_header_field(in, 6, flavour, errors)) {
        return false;
    }
    // Only the low two bits count, so a field of 5 is treated as flavour 1; values 2 and 3 are
    // rejected.
    switch (flavour & 3) {
    case 0:
        return nvg_commands_to_svg(in, out, errors, hint);
    case 1:
        return nvg_tlv_to_svg(in, out, errors, hint);
    default:
        add_error(errors, nvg_error_flavour, 0);
        return false;
    }
}

bool nvg_commands_to_svg(common::ro_stream &in, common::wo_stream &out, nvg_error_list &errors,
    const nvg_convert_hint *hint) {
    std::int16_t header_size = 0;
    std::uint8_t version = 0;
    std::uint16_t path_datatype = 0;
    float view_box[4] = {};
    if (!read_header_field(in, 4, header_size, errors) || !read_header_field(in, 3, version, errors) ||
        !read_header_field(in, 26, path_datatype, errors) || !read_header_field(in, 36, view_box, errors)) {
        return false;
    }
    std::uint16_t entries = 0;
    if (!read_header_field(in, header_size, entries, errors)) {
        return false;
    }
    // The table of 16-bit operand offsets follows its own 16-bit entry count.
    const std::int64_t table_base = std::int64_t{header_size} + 2;
    std::int64_t section = table_base + 2 * std::int64_t{entries};
    // From version 2 on, the count and the table together fill whole 32-bit units. Three entries
    // take 2 + 6 = 8 bytes and need no padding; four take 10 and get two more.
    if (version > 1 && entries % 2 == 0) {
        section += 2;
    }

    std::string width, height, aspect;
    if (hint) {
        if (hint->width > 0) {
            width = fmt::format(" width=\"{}\"", hint->width);
        }
        if (hint->height > 0) {
            height = fmt::format(" height=\"{}\"", hint->height);
        }
        switch (hint->aspect_mode) {
        case 1:
            aspect = " preserveAspectRatio=\"xMinYMin meet\"";
            break;
        case 2:
            aspect = " preserveAspectRatio=\"none\"";
            break;
        case 3:
            aspect = " preserveAspectRatio=\"xMidYMid slice\"";
            break;
        default:
            break;
        }
    }
    out.write_string(fmt::format("<svg viewBox=\"{} {} {} {}\" xmlns=\"{}\"{}{}{}>\n", view_box[0], view_box[1],
        view_box[2], view_box[3], svg_namespace, width, height, aspect));

    std::uint16_t commands = 0;
    if (!read_header_field(in, section, commands, errors)) {
        return false;
    }
    // The 16-bit command count is padded to four bytes in these versions too.
    if (version > 1) {
        in.seek(2, common::seek_where::cur);
    }

    nvg_state state;
    state.path_datatype = path_datatype;
    const auto &table = nvg_command_table();
    const std::uint64_t work_limit = nvg_work_limit(in.size());
    std::uint64_t work = 0;
    for (std::uint32_t i = 0; i < commands; i++) {
        std::uint32_t word = 0;
        if (!common::read_value(in, word)) {
            add_error(errors, nvg_error_header, position_of(in));
            return false;
        }
        // The place after the command word, where the next one lies if this command is unknown or
        // indirect.
        const std::int64_t next = position_of(in);
        // In a word such as 0x07030005 the top byte is the opcode (7, draw a path), the next byte
        // belongs to the handler (stroke and fill), and the low half is the index into the offset
        // table (5).
        const auto found = table.find(static_cast<std::uint8_t>(word >> 24));
        if (found == table.end()) {
            add_error(errors, nvg_error_unknown_opcode, next - 4, word >> 24);
            continue;
        }
        if (found->second.indirect) {
            // The index is not checked against the table's size: the two bytes
            // found there are used, as the format's own reader does.
            in.seek(table_base + 2 * std::int64_t{word & 0xFFFF}, common::seek_where::beg);
            std::uint16_t offset = 0;
            if (!read_operand(in, offset, errors)) {
                in.seek(next, common::seek_where::beg);
                continue;
            }
            // Offsets count from the start of the file. Being 16 bits wide, they can only start
            // operands in its first 64 KiB.
            in.seek(offset, common::seek_where::beg);
        }
        const std::int64_t read_from = position_of(in);
        const std::int64_t written_from = position_of(out);
        // The handler's result is not used: a failed command has recorded its error, and the
        // conversion goes on with the next one.
        found->second.handler(state, word, in, out, errors);
        // Bytes read and written both count, since many commands may share one offset and repeat
        // the same operands. The test comes after the handler, so the last command can overshoot
        // the limit by its own size.
        work += static_cast<std::uint64_t>(std::max<std::int64_t>(position_of(in) - read_from, 0) +
            std::max<std::int64_t>(position_of(out) - written_from, 0));
        if (work > work_limit) {
            add_error(errors, nvg_error_too_large, next - 4, work);
            return false;
        }
        if (found->second.indirect) {
            in.seek(next, common::seek_where::beg);
        }
    }
    out.write_string("</svg>");
    return true;
}

} // namespace ulmaro::loader
