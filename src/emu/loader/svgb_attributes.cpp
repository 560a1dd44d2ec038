// The attribute table of binary SVG and the decoders of the attribute values.

#include <array>

#include <fmt/format.h>

#include "common/cvt.h"
#include "common/stream.h"
#include "loader/svgb.h"

namespace ulmaro::loader {

namespace {

using code = svgb_convert_error_code;

// Element codes whose attributes are laid out differently in the input. They must match the
// positions of "svg" and "text" in the table of svg_elements().
constexpr std::uint16_t element_svg = 0;
constexpr std::uint16_t element_text = 25;

// Returns false so that a decoder can record the error and fail in one return statement.
bool fail_read(svgb_decode_state &state, common::ro_stream &in) {
    state.add_error(in, code::read_failed);
    return false;
}

bool fail_write(svgb_decode_state &state, common::ro_stream &in) {
    state.add_error(in, code::write_failed);
    return false;
}

bool write_or_fail(svgb_decode_state &state, common::ro_stream &in, common::wo_stream &out, const std::string &name,
    const std::string &value) {
    // The error is recorded just when the write fails, as the right side of the condition is not
    // evaluated otherwise.
    return write_attribute(out, name, value) || fail_write(state, in);
}

// Reads count numbers as their texts joined by the separator.
bool read_number_list(svgb_decode_state &state, common::ro_stream &in, std::size_t count, const char *separator,
    std::string &text) {
    // Adds to whatever the text already holds. A count of 0 succeeds and leaves the text alone. A
    // failed read is not recorded here, so the callers do that through fail_read.
    for (std::size_t i = 0; i < count; i++) {
        float value = 0;
        if (!state.read_number(in, value)) {
            return false;
        }
        if (i != 0) {
            text += separator;
        }
        append_number(text, value, true);
    }
    return true;
}

// Uses three of the four bytes a colour takes in the input. Bytes 11 22 33 give #112233 in
// versions 0 and 1, and #332211 in versions 2 and 3.
std::string colour_text(const svgb_decode_state &state, const std::uint8_t *b) {
    // Versions 2 and 3 store blue first.
    if (state.version >= 2) {
        return fmt::format("#{:02X}{:02X}{:02X}", b[2], b[1], b[0]);
    }
    return fmt::format("#{:02X}{:02X}{:02X}", b[0], b[1], b[2]);
}

bool decode_number(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    float value = 0;
    if (!state.read_number(in, value)) {
        return fail_read(state, in);
    }
    write_number_attribute(out, attr.name, value, false);
    return true;
}

bool decode_length(svgb_decode_state &state, const svg_attr &attr, const svg_element &element, common::ro_stream &in,
    common::wo_stream &out) {
    std::uint8_t percent = 0;
    // Just the svg element has a percent byte ahead of the number. For other elements the left
    // side is false, nothing is read and percent stays 0. On svg, a byte of 1 and the number 100
    // give "100%".
    if (element.id == element_svg && !common::read_value(in, percent)) {
        return fail_read(state, in);
    }
    float value = 0;
    if (!state.read_number(in, value)) {
        return fail_read(state, in);
    }
    write_number_attribute(out, attr.name, value, percent != 0);
    return true;
}

// On a text element x and y are lists, a one-byte count and that many numbers; on other elements
// they are a single number without a count. Reading one layout as the other would put the stream
// out of step.
bool decode_coordinate(svgb_decode_state &state, const svg_attr &attr, const svg_element &element,
    common::ro_stream &in, common::wo_stream &out) {
    if (element.id != element_text) {
        return decode_number(state, attr, element, in, out);
    }
    std::uint8_t count = 0;
    std::string text;
    if (!common::read_value(in, count) || !read_number_list(state, in, count, " ", text)) {
        return fail_read(state, in);
    }
    // An empty list writes no attribute at all and still counts as success.
    return count == 0 || write_or_fail(state, in, out, attr.name, text);
}

bool decode_color(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    // The fourth byte plays no part in the text but has to be consumed, so that the next attribute
    // code is read from the right place.
    std::uint8_t b[4];
    if (!common::read_exact(in, b, 4)) {
        return fail_read(state, in);
    }
    write_attribute(out, attr.name, colour_text(state, b));
    return true;
}

// A paint starts with a kind byte: 0 is followed by four colour bytes, 1 by the id of a paint
// element. Attributes that go through decode_color have no such byte, so the two decoders are not
// interchangeable.
bool decode_fill(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    std::uint8_t kind = 0;
    if (!common::read_value(in, kind)) {
        return false;
    }
    if (kind == 0) {
        std::uint8_t b[4];
        if (!common::read_exact(in, b, 4)) {
            state.add_error(in, code::paint_kind_unknown, "0");
            return false;
        }
        // Puts the bytes together lowest first, whatever the version, so FF FF FF 01 is the word
        // for "none". The fourth byte tells it from white: FF FF FF 00 is written as #FFFFFF. The
        // top byte is widened to unsigned before the shift, as a large one would not fit a signed
        // int.
        const std::uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
        if (word == 0x01FFFFFF) {
            write_attribute(out, attr.name, "none");
        } else if (word == 0x02FFFFFF) {
            write_attribute(out, attr.name, "currentColor");
        } else {
            write_attribute(out, attr.name, colour_text(state, b));
        }
        return true;
    }
    if (kind == 1) {
        const auto id = read_short_string(in);
        if (!id) {
            return fail_read(state, in);
        }
        // The id is UTF-16, unlike the 8-bit references of decode_href. The number sign put in
        // here means write_attribute leaves the value's start as it is.
        write_attribute(out, attr.name, "url(#" + utf16le_bytes_to_utf8(*id) + ")");
        return true;
    }
    // The kind is reported as a signed number, so a byte of 0xFF shows up as "-1".
    state.add_error(in, code::paint_kind_unknown, fmt::format("{}", static_cast<std::int8_t>(kind)));
    return false;
}

bool decode_string(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    const auto text = read_short_string(in);
    if (!text) {
        return fail_read(state, in);
    }
    // The table uses this for attributes whose value is passed on as text, without a check against
    // the values SVG allows for them.
    return write_or_fail(state, in, out, attr.name, utf16le_bytes_to_utf8(*text));
}

// xml:base would make every reference of the icon, fragments included, relative to
// another document: its value is read and not written.
bool decode_base(svgb_decode_state &state, const svg_attr &, const svg_element &, common::ro_stream &in,
    common::wo_stream &) {
    // The value still has to be read to its end, or its bytes would be taken for attribute codes.
    return read_short_string(in).has_value() || fail_read(state, in);
}

// A reference to anything but an element of this document (another file, a
// web address, a data URI) is written as a fragment that names no element, so
// an icon cannot make the renderer fetch or open anything. References are 8-bit
// text: what is not UTF-8 in them becomes U+FFFD, as the document is UTF-8.
std::string inert_reference(const std::string &href) {
    // The round trip through UTF-16 does the replacing of bytes that are not UTF-8. After it
    // "a.svg" becomes "#a.svg", and "#a" stays.
    const std::string text = common::utf16_to_utf8(common::utf8_to_utf16_replacing(href));
    return text.starts_with('#') ? text : "#" + text;
}

bool decode_href(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    const auto href = read_short_string(in);
    if (!href) {
        return fail_read(state, in);
    }
    // An empty reference ends right after its count: no skip byte follows, so the function has to
    // return before reading one. No attribute is written, which leaves the name free for a later
    // code.
    if (href->empty()) {
        return true;
    }
    std::int8_t skip = 0;
    if (!common::read_value(in, skip)) {
        return fail_read(state, in);
    }
    write_attribute(out, attr.name, inert_reference(*href));
    // The skip count says how many further bytes belong to this value. It is signed, and zero or a
    // negative count leaves the position alone, so the stream does not move backwards.
    if (skip > 0) {
        in.seek(skip, common::seek_where::cur);
    }
    return true;
}

// The form with a 32-bit count for references too long for decode_href. It has no skip byte after
// the text.
bool decode_long_href(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    const auto href = read_long_string(in);
    if (!href) {
        return fail_read(state, in);
    }
    // An empty reference is written as an empty value. Passing it through inert_reference would
    // turn it into "#".
    write_attribute(out, attr.name, href->empty() ? *href : inert_reference(*href));
    return true;
}

// For attributes that take one byte which is consumed and has no counterpart in the output.
bool decode_skip_byte(svgb_decode_state &state, const svg_attr &, const svg_element &, common::ro_stream &in,
    common::wo_stream &) {
    std::uint8_t ignored = 0;
    return common::read_value(in, ignored) || fail_read(state, in);
}

bool decode_preserve_aspect_ratio(svgb_decode_state &state, const svg_attr &attr, const svg_element &element,
    common::ro_stream &in, common::wo_stream &out) {
    // On svg the value is two bytes, consumed and not written; on other elements it is a string
    // and is written as given.
    if (element.id != element_svg) {
        return decode_string(state, attr, element, in, out);
    }
    std::uint8_t ignored[2];
    return common::read_exact(in, ignored, 2) || fail_read(state, in);
}

// The texts of an indexed attribute value; other indices take the fallback
// when there is one.
struct value_table {
    std::vector<const char *> values;
    const char *fallback;
};

const value_table text_decorations = {{"none", "underline", "overline", "line-through"}, nullptr};
const value_table text_anchors = {{"start", "middle", "end"}, nullptr};
// The entries between the first and the last keep "none" at its index. Negative indices and those
// past the end take "inherit".
const value_table displays = {
    {"inline", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "none"}, "inherit"};
const value_table font_weights = {{"normal", "bold", "bolder", "lighter", "100", "200", "300", "400", "500", "600",
                                      "700", "800", "900", "inherit"},
    nullptr};
const value_table font_styles = {{"normal", "italic", "oblique", "inherit"}, nullptr};
const value_table visibilities = {{"visible", "hidden"}, nullptr};
const value_table gradient_units = {{"userSpaceOnUse", "objectBoundingBox"}, nullptr};
const value_table spread_methods = {{"pad", "reflect", "repeat"}, nullptr};

// An index without a text and without a fallback is recorded, and the
// conversion goes on with the next attribute.
template <typename Index, const value_table &table>
bool decode_indexed(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    Index index = 0;
    if (!common::read_value(in, index)) {
        return fail_read(state, in);
    }
    if constexpr (sizeof(Index) == 1) {
        // A one-byte index with its top bit set counts as a failed read and ends the conversion,
        // whereas 5 in a table of two is just out of range and does not.
        if (index >= 0x80) {
            return fail_read(state, in);
        }
    }
    // Widened to a signed 64-bit type, so that a negative index stays negative and can be compared
    // with the table size without wrapping.
    const std::int64_t value = index;
    if (value >= 0 && value < static_cast<std::int64_t>(table.values.size())) {
        write_attribute(out, attr.name, table.values[static_cast<std::size_t>(value)]);
    } else if (table.fallback) {
        write_attribute(out, attr.name, table.fallback);
    } else {
        // The index was consumed in full, so the stream stands at the next attribute code and
        // going on is possible. The attribute is left out of the output.
        state.add_error(in, code::value_out_of_range, fmt::format("{}", value), attr.name);
    }
    return true;
}


// The divisor applies to version 0 alone. There a gradient matrix is stored scaled by 65535, so a
// stored 65535 means 1, while decode_transform passes 1 and leaves its numbers unchanged.
bool read_matrix(svgb_decode_state &state, common::ro_stream &in, float divisor, std::string &text) {
    float v[6];
    for (float &value : v) {
        if (!state.read_number(in, value)) {
            return false;
        }
        if (state.version == 0) {
            value /= divisor;
        }
    }
    text = "matrix(";
    // The input holds the matrix row by row, and SVG lists it column by column. Stored 1 0 5 0 1
    // 7, a move by 5 and 7, is written as matrix(1 0 0 1 5 7).
    const int order[6] = {0, 3, 1, 4, 2, 5};
    for (int i = 0; i < 6; i++) {
        if (i != 0) {
            text += ' ';
        }
        append_number(text, v[order[i]], true);
    }
    text += ')';
    return true;
}

bool decode_transform(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    std::string text;
    if (!read_matrix(state, in, 1.0f, text)) {
        return fail_read(state, in);
    }
    if (!write_or_fail(state, in, out, attr.name, text)) {
        return false;
    }
    std::uint8_t ignored[4];
    // Four more bytes follow the matrix here, unlike in a gradient transform, and have to be
    // passed over before the next attribute code. The result of the read is not looked at, so
    // input that ends here is noticed at the next code.
    in.read(ignored, sizeof(ignored));
    return true;
}

bool decode_gradient_transform(svgb_decode_state &state, const svg_attr &attr, const svg_element &,
    common::ro_stream &in, common::wo_stream &out) {
    std::string text;
    if (!read_matrix(state, in, 65535.0f, text)) {
        return fail_read(state, in);
    }
    return write_or_fail(state, in, out, attr.name, text);
}

bool decode_view_box(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    std::string text;
    // The numbers have no count in front of them, as there are four in every view box.
    if (!read_number_list(state, in, 4, " ", text)) {
        return fail_read(state, in);
    }
    return write_or_fail(state, in, out, attr.name, text);
}

bool decode_dasharray(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    std::int8_t count = 0;
    std::string text;
    // The count is signed, and a negative one reads no numbers, as 0 does; the attribute is then
    // written empty. Two numbers, 4 and 1.5, give "4,1.50".
    if (!common::read_value(in, count) || !read_number_list(state, in, count > 0 ? count : 0, ",", text)) {
        return fail_read(state, in);
    }
    return write_or_fail(state, in, out, attr.name, text);
}

// The head of a path or point list. The numbers themselves stay in the stream, which stands at the
// first of them after read_path_header, so the caller has to read them next.
struct path_data {
    std::string commands;
    // How many numbers the input announces, as a signed value. The header read accepts a negative
    // one, so both users guard against it.
    std::int16_t numbers = 0;
};

// The command bytes and the number count of "d" and "points"; a negative
// command count cannot be read.
bool read_path_header(common::ro_stream &in, path_data &path) {
    std::int16_t count = 0;
    if (!common::read_value(in, count) || count < 0) {
        return false;
    }
    path.commands.resize(static_cast<std::size_t>(count));
    // The number count comes after the command bytes, so the order of the two reads matters.
    return common::read_exact(in, path.commands.data(), path.commands.size()) && common::read_value(in, path.numbers);
}

bool decode_path(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    path_data path;
    if (!read_path_header(in, path)) {
        return fail_read(state, in);
    }
    // Indexed by the command byte: the letter to write and how many numbers it takes. A byte of 3,
    // for example, gives C and six numbers.
    static constexpr std::array<std::pair<char, int>, 5> commands = {
        {{'M', 2}, {'L', 2}, {'Q', 4}, {'C', 6}, {'z', 0}}};
    std::string text;
    std::int32_t used = 0;
    for (const char c : path.commands) {
        const auto command = static_cast<std::uint8_t>(c);
        if (command >= commands.size()) {
            return false;
        }
        text += commands[command].first;
        for (int i = 0; i < commands[command].second; i++) {
            // Keeps a command from reading past the announced numbers into the bytes of the next
            // attribute. The close command takes none, so it passes even when all are used.
            if (used >= path.numbers) {
                return false;
            }
            float value = 0;
            if (!state.read_number(in, value)) {
                return fail_read(state, in);
            }
            used++;
            // The first number follows its letter directly, and a negative one is set apart by its
            // own minus sign. Command bytes 0, 1 and 4 with the numbers 1, 2, 3 and -4 give
            // "M1,2L3-4z".
            if (i != 0 && value >= 0) {
                text += ',';
            }
            append_number(text, value, true);
        }
    }
    return write_or_fail(state, in, out, attr.name, text);
}

// Shares the header layout with decode_path but makes no use of the command bytes: the output is
// just the numbers, separated by spaces.
bool decode_points(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &out) {
    path_data path;
    std::string text;
    if (!read_path_header(in, path) ||
        !read_number_list(state, in, path.numbers >= 2 ? (path.numbers / 2) * 2 : 0, " ", text)) {
        return fail_read(state, in);
    }
    return write_or_fail(state, in, out, attr.name, text);
}

// Has to end the conversion: nothing here knows how many bytes the value takes, so the next
// attribute code could not be found.
bool decode_unsupported(svgb_decode_state &state, const svg_attr &attr, const svg_element &, common::ro_stream &in,
    common::wo_stream &) {
    state.add_error(in, code::attribute_unsupported, attr.name);
    return false;
}

} // namespace

const std::vector<svg_attr> &svg_attributes() {
    // Built once, on first use, in two steps: all names go in with the failing decoder, then the
    // codes that can be read get their own. The position in the table is the attribute code.
    static const std::vector<svg_attr> table = [] {
        const char *const names[] = {"fill", "stroke", "stroke-width", "visibility", "font-family", "font-size",
            "font-style", "font-weight", "stroke-dasharray", "display", "fill-rule", "stroke-linecap",
            "stroke-linejoin", "stroke-dashoffset", "stroke-miterlimit", "color", "text-anchor", "text-decoration",
            "color-interpolation", "color-rendering", "letterSpacing", "word-spacing", "opacity", "stroke-opacity",
            "fill-opacity", "textLength", "width", "height", "r", "rx", "ry", "horizAdvX", "horizOriginX",
            "horizOriginY", "ascent", "descent", "alphabetic", "underlinePosition", "underlineThickness",
            "overlinePosition", "overlineThickness", "strikethroughPosition", "strikethroughThickness", "unitsPerEm",
            "wordSpacing", "letterSpacing", "cx", "cy", "y", "x", "y1", "y2", "x1", "x2", "k", "g1", "g2", "u1", "u2",
            "unicode", "glyphName", "lang", "textDecoration", "textAnchor", "rotate", "cdata", "transform", "style",
            "fill", "stroke", "color", "from", "to", "by", "attributeName", "pathLength", "version", "strokeWidth",
            "points", "d", "type", "stop-color", "fx", "fy", "offset", "spreadMethods", "gradientUnits",
            "stopOpacity", "viewBox", "baseProfile", "zoomAndPan", "preserveAspectRatio", "id", "xml:base",
            "xml:lang", "xml:space", "requiredExtensions", "requiredFeatures", "systemLanguage", "dx", "dy", "media",
            "title", "xlink:actuate", "xlink:arcrole", "xlink:role", "xlink:show", "xlink:title", "xlink:type",
            "xlink:href", "begin", "dur", "repeatCount", "repeatDur", "end", "restart", "accumulate", "additive",
            "keySplines", "keyTimes", "calcMode", "path", "animateMotion", "gradientTransform"};
        // A name added or lost would shift the codes after it, and the code lists below would then
        // set decoders on the wrong attributes.
        static_assert(std::size(names) == 124);
        std::vector<svg_attr> attributes;
        for (const char *name : names) {
            attributes.push_back({name, decode_unsupported});
        }
        // Fills codes 124 to 135, so that the entry added next gets code 136.
        for (int i = 0; i < 12; i++) {
            attributes.push_back({"UNCNOUN", decode_unsupported});
        }
        // Has the same name as code 109 but the long layout. If an element gives both,
        // attribute_filter keeps the first one written.
        attributes.push_back({"xlink:href", decode_long_href});

        // Changes entries by code without a range check, so it has to run after the table has its
        // full length. A name can appear at two codes and be readable at one of them: fill has a
        // decoder at 0, and 68 stays unsupported.
        const auto set = [&](svg_attr_decoder decoder, std::initializer_list<int> codes) {
            for (const int c : codes) {
                attributes[static_cast<std::size_t>(c)].decoder = decoder;
            }
        };
        set(decode_fill, {0});
        set(decode_color, {1, 15, 81});
        set(decode_number, {2, 5, 13, 14, 22, 23, 24, 28, 29, 30, 46, 47, 50, 51, 52, 53, 76, 82, 83, 84, 87});
        set(decode_string, {4, 10, 11, 12, 80, 89, 92, 94, 95, 103, 106, 108});
        set(decode_base, {93});
        set(decode_indexed<std::int32_t, visibilities>, {3});
        set(decode_indexed<std::int32_t, font_styles>, {6});
        set(decode_indexed<std::int32_t, font_weights>, {7});
        set(decode_dasharray, {8});
        set(decode_indexed<std::int32_t, displays>, {9});
        set(decode_indexed<std::int32_t, text_anchors>, {16});
        set(decode_indexed<std::int32_t, text_decorations>, {17});
        set(decode_length, {26, 27});
        set(decode_coordinate, {48, 49});
        set(decode_transform, {66});
        set(decode_skip_byte, {74, 90});
        set(decode_points, {78});
        set(decode_path, {79});
        set(decode_indexed<std::uint8_t, spread_methods>, {85});
        set(decode_indexed<std::uint8_t, gradient_units>, {86});
        set(decode_view_box, {88});
        set(decode_preserve_aspect_ratio, {91});
        set(decode_href, {109});
        set(decode_gradient_transform, {123});
        return attributes;
    }();
    return table;
}

} // namespace ulmaro::loader
