#include "loader/svgb.h"

#include <cmath>

#include <fmt/format.h>

#include "common/cvt.h"
#include "common/stream.h"
#include "loader/nvg.h"

namespace ulmaro::loader {

namespace {

using code = svgb_convert_error_code;

const std::string &document_header() {
    static const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.0//EN\" "
                                      "\"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";
    return header;
}

} // namespace

const std::vector<svg_element> &svg_elements() {
    static const std::vector<svg_element> table = [] {
        const char *const names[] = {"svg", "altglyph", "altglyphdef", "defs", "desc", "foreignObject", "metadata",
            "title", "fontfacename", "fontfacesrc", "fontfaceuri", "g", "glyphref", "vkern", "script", "switch", "view",
            "hkern", "a", "font", "fontface", "glyph", "image", "missingglyph", "style", "text", "use", "circle",
            "ellipse", "line", "path", "polygon", "polyline", "rect", "animate", "animateColor", "animateMotion",
            "animateTransform", "set", "mpath", "linearGradient", "radialGradient", "stop"};
        std::vector<svg_element> elements;
        for (std::uint16_t i = 0; i < std::size(names); i++) {
            elements.push_back({names[i], i, {}});
        }
        elements[0].fixed_attributes = {{"xmlns", svg_namespace}, {"xmlns:xlink", xlink_namespace}};
        return elements;
    }();
    return table;
}

bool svgb_decode_state::read_number(common::ro_stream &in, float &value) const {
    if (version == 1 || version == 2) {
        std::uint16_t fraction = 0;
        std::int16_t integer = 0;
        if (!common::read_value(in, fraction) || !common::read_value(in, integer)) {
            return false;
        }
        value = static_cast<float>(fraction) / 65535.0f + static_cast<float>(integer);
        return true;
    }
    return common::read_value(in, value);
}

void svgb_decode_state::add_error(common::ro_stream &in, svgb_convert_error_code error, std::string text,
    std::string attribute_name) {
    errors->push_back({error, in.tell(), std::move(text), std::move(attribute_name)});
}

bool svgb_decode_state::write_start_tag(common::wo_stream &out, const std::string &name) {
    text_written = false;
    return out.write_string(std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + "<" + name);
}

bool svgb_decode_state::write_end_tag(common::wo_stream &out, const std::string &name) {
    indent--;
    const std::size_t spaces = text_written ? 0 : static_cast<std::size_t>(std::max(indent, 0));
    text_written = false;
    return out.write_string(std::string(spaces, ' ') + "</" + name + ">\r\n\n");
}

std::optional<std::string> read_short_string(common::ro_stream &in) {
    std::uint8_t count = 0;
    if (!common::read_value(in, count)) {
        return std::nullopt;
    }
    std::string bytes(count, '\0');
    if (!common::read_exact(in, bytes.data(), count)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_long_string(common::ro_stream &in) {
    std::int32_t count = 0;
    // A negative count, or one larger than the input holds, cannot be read;
    // checking first keeps a corrupt count from sizing a huge buffer.
    if (!common::read_value(in, count) || count < 0 || static_cast<std::uint64_t>(count) > in.left()) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (!common::read_exact(in, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

std::string utf16le_bytes_to_utf8(const std::string &bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); i++) {
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
            (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    for (std::size_t i = 0; i < text.size(); i++) {
        const bool high = text[i] >= 0xD800 && text[i] < 0xDC00;
        const bool low = text[i] >= 0xDC00 && text[i] < 0xE000;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            i++;
        } else if (high || low) {
            text[i] = u'\uFFFD';
        }
    }
    return common::utf16_to_utf8(text);
}

std::string escape_xml(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string append_number(std::string &text, float value, bool append) {
    if (!append) {
        text.clear();
    }
    if (!std::isfinite(value)) {
        // Not a number SVG can hold; 0 keeps the attribute readable.
        value = 0;
    }
    std::string number = fmt::format("{:.4f}", static_cast<double>(value));
    const auto ends_with = [&](const char *tail) { return number.ends_with(tail); };
    if (ends_with(".0000")) {
        number.resize(number.size() - 5);
    } else if (ends_with("00")) {
        number.resize(number.size() - 2);
    } else if (ends_with("0")) {
        number.resize(number.size() - 1);
    }
    text += number;
    return text;
}

bool write_attribute(common::wo_stream &out, const std::string &name, const std::string &value) {
    return out.write_string(fmt::format(" {}=\"{}\"", name, escape_xml(value)));
}

void write_number_attribute(common::wo_stream &out, const std::string &name, float value, bool percent) {
    std::string number;
    append_number(number, value, false);
    out.write_string(fmt::format(" {}=\"{}{}\"", name, number, percent ? "%" : ""));
}

bool svgb_to_svg(common::ro_stream &in, common::wo_stream &out, svgb_error_list &errors) {
    svgb_decode_state state;
    state.errors = &errors;
    std::uint32_t signature = 0;
    if (!common::read_value(in, signature)) {
        state.add_error(in, code::read_failed);
        return false;
    }
    if (signature - svgb_signature_base > 3) {
        state.add_error(in, code::signature_unknown);
        return false;
    }
    state.version = signature - svgb_signature_base;
    if (!out.write_string(document_header())) {
        state.add_error(in, code::write_failed);
        return false;
    }
    const auto &elements = svg_elements();
    const auto &attributes = svg_attributes();
    std::vector<const std::string *> open;
    for (;;) {
        std::uint8_t opcode = 0;
        if (!common::read_value(in, opcode)) {
            return false;
        }
        if (opcode == 0xFF) {
            return true;
        }
        if (opcode == 0xFE) {
            // A stray end marker closes nothing: no name is there to write.
            if (open.empty()) {
                continue;
            }
            state.indent--;
            const std::string *name = open.back();
            open.pop_back();
            if (!state.write_end_tag(out, *name)) {
                state.add_error(in, code::write_failed);
                return false;
            }
            continue;
        }
        if (opcode == 0xFD) {
            const auto text = read_short_string(in);
            if (!text) {
                state.add_error(in, code::read_failed);
                return false;
            }
            if (!out.write_string(escape_xml(utf16le_bytes_to_utf8(*text)))) {
                state.add_error(in, code::write_failed);
                return false;
            }
            state.text_written = true;
            continue;
        }
        if (opcode >= elements.size()) {
            state.add_error(in, code::element_unknown, fmt::format("{}", opcode));
            return false;
        }
        const svg_element &element = elements[opcode];
        if (!state.write_start_tag(out, element.name)) {
            state.add_error(in, code::write_failed);
            return false;
        }
        for (const auto &[name, value] : element.fixed_attributes) {
            if (!write_attribute(out, name, value)) {
                state.add_error(in, code::write_failed);
                return false;
            }
        }
        for (;;) {
            std::int16_t attribute = 0;
            if (!common::read_value(in, attribute)) {
                return false;
            }
            if (attribute == svgb_attribute_list_end) {
                break;
            }
            if (attribute < 0 || static_cast<std::size_t>(attribute) >= attributes.size()) {
                state.add_error(in, code::attribute_unknown, fmt::format("{}", attribute));
                return false;
            }
            const svg_attr &entry = attributes[static_cast<std::size_t>(attribute)];
            if (!entry.decoder(state, entry, element, in, out)) {
                return false;
            }
        }
        std::uint8_t closing = 0;
        if (!common::read_value(in, closing)) {
            state.add_error(in, code::read_failed);
            return false;
        }
        if (closing == 0xFE) {
            out.write_string("/>\r\n");
            continue;
        }
        in.seek(-1, common::seek_where::cur);
        out.write_string(closing == 0xFD ? ">" : ">\r\n");
        state.indent += 2;
        open.push_back(&element.name);
    }
}

} // namespace ulmaro::loader
