/*
 * Turns a binary SVG stream into SVG text in one forward pass. A four-byte signature gives the
 * version, then a loop reads one-byte codes: an element code, a text run, an end marker or the end
 * of the document. A start tag pulls its attributes through the decoders of svg_attributes(),
 * which share one svgb_decode_state and write through a filter that drops repeated names. The
 * names of open elements wait on a stack for their end tags. Attribute values carry no common
 * length field, so a decoder has to consume exactly its own bytes or the codes after it are
 * misread.
 */
#include "loader/svgb.h"

#include <cctype>
#include <cmath>
#include <set>
#include <string_view>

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

// A style sheet's text with its references made inert: imports of other sheets become an
// unknown rule, which style sheet parsers skip, and url() references fragments.
std::string inert_style_sheet(const std::string &text) {
    // The url() pass runs first and the import pass works on its result, so both changes end up in
    // the same text.
    const std::string sheet = inert_urls(text);
    std::string out;
    out.reserve(sheet.size());
    for (std::size_t i = 0; i < sheet.size(); i++) {
        out += sheet[i];
        // The seven characters of "@import" must fit from i on, which keeps the index i + 1 + k
        // below inside the text.
        if (sheet[i] != '@' || i + 7 > sheet.size()) {
            continue;
        }
        bool import = true;
        for (std::size_t k = 0; k < 6; k++) {
            import = import && std::tolower(static_cast<unsigned char>(sheet[i + 1 + k])) == "import"[k];
        }
        if (import) {
            // The dash lands right after the at sign that was just copied: "@Import x" becomes
            // "@-Import x". The letters themselves follow in later rounds of the loop, with their
            // case kept.
            out += '-';
        }
    }
    return out;
}

// The attribute writes of one element, each name passed on once: XML allows a name once an
// element, and binary SVG can give one twice (the same code again, or two codes of one name,
// as fill, color and letterSpacing have). The first value stays. Every attribute is written
// as one write of ` name="value"`.
class attribute_filter final : public common::wo_stream {
public:
    explicit attribute_filter(common::wo_stream &out)
        : out_(out) {}

    void seek(std::int64_t offset, common::seek_where where) override { out_.seek(offset, where); }
    bool valid() override { return out_.valid(); }
    std::uint64_t left() override { return out_.left(); }
    std::uint64_t tell() const override { return out_.tell(); }
    std::uint64_t size() override { return out_.size(); }
    std::uint64_t write(const void *buf, std::uint64_t size) override {
        // Name detection relies on the whole attribute arriving in one call: the name is what lies
        // between the leading space and the first equals sign. For ` x="1"` that is "x". A write
        // without that shape is passed on untouched.
        const std::string_view text(static_cast<const char *>(buf), static_cast<std::size_t>(size));
        const std::size_t equals = text.find('=');
        if (text.starts_with(' ') && equals != std::string_view::npos &&
            !names_.emplace(text.substr(1, equals - 1)).second) {
            // A dropped repeat reports its full size, so the caller takes it for a successful
            // write and the conversion goes on.
            return size;
        }
        return out_.write(buf, size);
    }

private:
    common::wo_stream &out_;
    // Lives as long as the filter, and svgb_to_svg makes a new filter for each start tag, so the
    // same name can appear again on the next element.
    std::set<std::string, std::less<>> names_;
};

} // namespace

const std::vector<svg_element> &svg_elements() {
    // The position in this list is the element code of the format and also becomes the id.
    // Inserting or reordering names would shift the codes after them, and the decoders that
    // compare ids with 0 (svg) and 25 (text) would act on the wrong elements.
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
        // The xlink prefix has to be declared because the attribute table writes names such as
        // xlink:href.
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
        // The fraction is stored before the integer part and is added to it even when the integer
        // is negative: fraction 32768 with integer -2 gives about -1.5, not -2.5.
        value = static_cast<float>(fraction) / 65535.0f + static_cast<float>(integer);
        return true;
    }
    return common::read_value(in, value);
}

void svgb_decode_state::add_error(common::ro_stream &in, svgb_convert_error_code error, std::string text,
    std::string attribute_name) {
    // The position is taken at the time of the call, so an error has to be added before the stream
    // is moved again. The errors pointer must be set by then; svgb_to_svg does so first of all.
    errors->push_back({error, in.tell(), std::move(text), std::move(attribute_name)});
}

// Leaves the tag open, without its closing bracket, so that attributes can follow. Clearing
// text_written lets the end tag of this element be indented again unless text comes in between.
bool svgb_decode_state::write_start_tag(common::wo_stream &out, const std::string &name) {
    text_written = false;
    return out.write_string(std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + "<" + name);
}

bool svgb_decode_state::write_end_tag(common::wo_stream &out, const std::string &name) {
    // Takes back one of the two spaces a nested level adds; the caller takes back the other before
    // the call. An element opened at indent 2 raises it to 4, and the two steps bring it to 2
    // again, in line with its start tag.
    indent--;
    // After a text run the end tag follows directly, since spaces put there would become part of
    // the element's text.
    const std::size_t spaces = text_written ? 0 : static_cast<std::size_t>(std::max(indent, 0));
    text_written = false;
    return out.write_string(std::string(spaces, ' ') + "</" + name + ">\r\n\n");
}

// The one-byte count is in bytes, not characters, so UTF-16 text of five code units has a count of
// 10 and 255 bytes is the limit. The bytes come back raw: callers decode them as UTF-16LE, or as
// 8-bit text for references.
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
        // Goes through uint8_t because a plain char may be signed, and a sign-extended low byte
        // would overwrite the high one. Bytes AC 20 give 0x20AC.
        text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
            (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    for (std::size_t i = 0; i < text.size(); i++) {
        const bool high = text[i] >= 0xD800 && text[i] < 0xDC00;
        const bool low = text[i] >= 0xDC00 && text[i] < 0xE000;
        // A proper pair is stepped over as a whole, so its low half is not looked at alone and
        // replaced.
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
    for (std::size_t i = 0; i < text.size(); i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Controls other than tab, line feed and carriage return, and U+FFFE and
            // U+FFFF (EF BF BE, EF BF BF), cannot appear in an XML document.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
                (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)) {
                out += "\xEF\xBF\xBD";
                // The loop itself moves past the first byte; the other two of the three-byte
                // sequence are skipped here, so one bad character gives one replacement.
                i += c == 0xEF ? 2 : 0;
            } else {
                out += static_cast<char>(c);
            }
            break;
        }
    }
    return out;
}

// Copies the text in pieces and puts a number sign in front of each target that lacks one: "URL(
// 'a.svg')" becomes "URL( '#a.svg')", while "url(#a)" stays as it is. Letter case, spaces and
// quotes are kept.
std::string inert_urls(const std::string &text) {
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::string out;
    // Start of the part not copied yet. It moves only when a reference is found, and the rest is
    // appended after the loop.
    std::size_t at = 0;
    for (std::size_t i = 0; i + 4 <= text.size(); i++) {
        if (lower(text[i]) != 'u' || lower(text[i + 1]) != 'r' || lower(text[i + 2]) != 'l' || text[i + 3] != '(') {
            continue;
        }
        std::size_t next = i + 4;
        while (next < text.size() && (std::isspace(static_cast<unsigned char>(text[next])) || text[next] == '"' ||
                                         text[next] == '\'')) {
            next++;
        }
        out.append(text, at, next - at);
        if (next >= text.size() || text[next] != '#') {
            out += '#';
        }
        at = next;
        // The loop's own increment then continues at the target, so the characters just copied are
        // not scanned a second time.
        i = next - 1;
    }
    out.append(text, at);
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
    // Four decimals first, then one cut at most: 3 gives "3", 1.5 gives "1.50", 0.25 gives "0.25"
    // and 1.234 gives "1.234". The ".0000" test has to come first, or 3 would match "00" and end
    // up as "3.00".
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
    // References are changed before escaping, because inert_urls looks for plain quotes. The other
    // way round, url("#a") would hold &quot; at that place and get a second number sign. The
    // single write is what attribute_filter needs to find the name.
    return out.write_string(fmt::format(" {}=\"{}\"", name, escape_xml(inert_urls(value))));
}

void write_number_attribute(common::wo_stream &out, const std::string &name, float value, bool percent) {
    std::string number;
    append_number(number, value, false);
    // The value needs no escaping, as append_number yields just digits, a point and a minus sign.
    out.write_string(fmt::format(" {}=\"{}{}\"", name, number, percent ? "%" : ""));
}

// Success is told by the return value, not by an empty error list: an indexed attribute value
// outside its table adds an entry and the conversion still goes on.
bool svgb_to_svg(common::ro_stream &in, common::wo_stream &out, svgb_error_list &errors) {
    svgb_decode_state state;
    state.errors = &errors;
    std::uint32_t signature = 0;
    if (!common::read_value(in, signature)) {
        state.add_error(in, code::read_failed);
        return false;
    }
    // The subtraction is unsigned, so a signature below the base wraps to a huge number and fails
    // the same test as one that is too high. Base plus 2 passes and means version 2.
    if (signature - svgb_signature_base > 3) {
        state.add_error(in, code::signature_unknown);
        return false;
    }
    state.version = signature - svgb_signature_base;
    // Written after the signature check, so input of another kind leaves the output untouched.
    if (!out.write_string(document_header())) {
        state.add_error(in, code::write_failed);
        return false;
    }
    const auto &elements = svg_elements();
    const auto &attributes = svg_attributes();
    // Points at names inside the static element table, which stays unchanged once built, so the
    // pointers hold for the whole conversion.
    std::vector<const std::string *> open;
    // Set once the root element is complete: nothing may follow it but the end.
    bool root_done = false;
    for (;;) {
        std::uint8_t opcode = 0;
        if (!common::read_value(in, opcode)) {
            return false;
        }
        if (opcode == 0xFF) {
            // The document ends here: what is still open is closed, so that the text is whole.
            while (!open.empty()) {
                // Paired with the decrement inside write_end_tag; together they undo the 2 added
                // when the element was opened.
                state.indent--;
                state.write_end_tag(out, *open.back());
                open.pop_back();
            }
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
            // True just when the element popped was the root. The end code and stray end markers
            // are still accepted afterwards.
            root_done = open.empty();
            if (!state.write_end_tag(out, *name)) {
                state.add_error(in, code::write_failed);
                return false;
            }
            continue;
        }
        if (opcode == 0xFD) {
            if (open.empty()) {
                state.add_error(in, code::outside_root, "text");
                return false;
            }
            const auto text = read_short_string(in);
            if (!text) {
                state.add_error(in, code::read_failed);
                return false;
            }
            std::string content = utf16le_bytes_to_utf8(*text);
            if (!open.empty() && *open.back() == "style") {
                // Has to happen on the plain text, before escape_xml turns its quotes into
                // entities.
                content = inert_style_sheet(content);
            }
            if (!out.write_string(escape_xml(content))) {
                state.add_error(in, code::write_failed);
                return false;
            }
            state.text_written = true;
            continue;
        }
        // The marker codes 0xFD to 0xFF were handled above, so what arrives here is an element
        // code or unknown.
        if (opcode >= elements.size()) {
            state.add_error(in, code::element_unknown, fmt::format("{}", opcode));
            return false;
        }
        if (root_done) {
            state.add_error(in, code::outside_root, fmt::format("{}", opcode));
            return false;
        }
        const svg_element &element = elements[opcode];
        if (!state.write_start_tag(out, element.name)) {
            state.add_error(in, code::write_failed);
            return false;
        }
        attribute_filter attributes_out(out);
        // These go through the filter as well and come first, so an attribute of the same name
        // from the input could not replace them.
        for (const auto &[name, value] : element.fixed_attributes) {
            if (!write_attribute(attributes_out, name, value)) {
                state.add_error(in, code::write_failed);
                return false;
            }
        }
        for (;;) {
            std::int16_t attribute = 0;
            if (!common::read_value(in, attribute)) {
                return false;
            }
            // The list end, 1000, lies far above the last attribute code, so it cannot clash with
            // one. It has to be tested before the range check, which would reject it.
            if (attribute == svgb_attribute_list_end) {
                break;
            }
            if (attribute < 0 || static_cast<std::size_t>(attribute) >= attributes.size()) {
                state.add_error(in, code::attribute_unknown, fmt::format("{}", attribute));
                return false;
            }
            const svg_attr &entry = attributes[static_cast<std::size_t>(attribute)];
            if (!entry.decoder(state, entry, element, in, attributes_out)) {
                return false;
            }
        }
        // Peeks at the code after the attributes to choose between "/>" and an open tag. Unless it
        // is an end marker, it belongs to the element's content or what follows and is put back
        // further down.
        std::uint8_t closing = 0;
        if (!common::read_value(in, closing)) {
            state.add_error(in, code::read_failed);
            return false;
        }
        if (closing == 0xFE) {
            out.write_string("/>\r\n");
            // An element without content is not pushed, so an empty stack here means that it was
            // the root itself.
            root_done = open.empty();
            continue;
        }
        // Counts elements with content only: with 256 open, an empty element still passes, and one
        // with content fails.
        if (open.size() >= svgb_max_depth) {
            state.add_error(in, code::nesting_too_deep, fmt::format("{}", svgb_max_depth));
            return false;
        }
        in.seek(-1, common::seek_where::cur);
        // No line break goes between the tag and a text run, since it would become part of the
        // text.
        out.write_string(closing == 0xFD ? ">" : ">\r\n");
        state.indent += 2;
        open.push_back(&element.name);
    }
}

} // namespace ulmaro::loader
