#pragma once

// Binary SVG, the guest's encoding of SVG icons (element codes, attribute codes
// with binary values, text runs and end markers), turned into SVG 1.0 text.
// The converter logs nothing: problems go into the caller's error list.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ulmaro::common {
class ro_stream;
class wo_stream;
} // namespace ulmaro::common

namespace ulmaro::loader {

enum class svgb_convert_error_code : std::int32_t {
    read_failed = 2,
    write_failed = 3,
    attribute_unsupported = 4,
    paint_kind_unknown = 5,
    value_out_of_range = 6,
    attribute_unknown = 7,
    element_unknown = 8,
    signature_unknown = 10,
    // More elements open at once than an icon can need; the text is the limit.
    nesting_too_deep = 11,
    // Text, or a second element, outside the document's one root element; the text is
    // "text" or the element code.
    outside_root = 12,
};

struct svgb_convert_error_description {
    svgb_convert_error_code code;
    // The input position after the failed or offending read.
    std::uint64_t position;
    std::string text;
    std::string attribute_name;
};

using svgb_error_list = std::vector<svgb_convert_error_description>;

// Converts the binary SVG at the stream's position; true when the end of the
// document was reached, where elements still open are closed. A document has
// one root element: text or another element outside it fails the conversion.
// Text written before a failure stays written. An input without a binary SVG
// signature writes nothing and records signature_unknown.
bool svgb_to_svg(common::ro_stream &in, common::wo_stream &out, svgb_error_list &errors);

inline constexpr std::uint32_t svgb_signature_base = 0x03FA56CC;
// The most elements open at once. Each indents the next line by two more spaces,
// so deeper nesting would turn a small input into text of quadratic size.
inline constexpr std::size_t svgb_max_depth = 256;
inline constexpr std::int16_t svgb_attribute_list_end = 1000;

struct svg_element {
    std::string name;
    std::uint16_t id;
    std::vector<std::pair<std::string, std::string>> fixed_attributes;
};

struct svgb_decode_state;
struct svg_attr;

using svg_attr_decoder = bool (*)(svgb_decode_state &state, const svg_attr &attribute, const svg_element &element,
    common::ro_stream &in, common::wo_stream &out);

struct svg_attr {
    std::string name;
    svg_attr_decoder decoder;
};

struct svgb_decode_state {
    std::uint32_t version = 0;
    std::int32_t indent = 0;
    bool text_written = false;
    svgb_error_list *errors = nullptr;

    // One number: 16.16 fixed point (fraction / 65535) in versions 1 and 2, a float otherwise.
    bool read_number(common::ro_stream &in, float &value) const;
    void add_error(common::ro_stream &in, svgb_convert_error_code code, std::string text = {},
        std::string attribute_name = {});
    bool write_start_tag(common::wo_stream &out, const std::string &name);
    bool write_end_tag(common::wo_stream &out, const std::string &name);
};

// The element table, indexed by element code 0 to 42.
const std::vector<svg_element> &svg_elements();
// The attribute table, indexed by attribute code 0 to 136.
const std::vector<svg_attr> &svg_attributes();

std::optional<std::string> read_short_string(common::ro_stream &in);
std::optional<std::string> read_long_string(common::ro_stream &in);
// UTF-16LE bytes (an odd last byte dropped) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_bytes_to_utf8(const std::string &bytes);
// Text safe inside an attribute value or element content: markup characters
// escaped, and characters XML 1.0 does not allow replaced by U+FFFD.
std::string escape_xml(const std::string &text);
// The text with every url() reference made a fragment of this document, so that
// an icon cannot make the renderer fetch or open anything through one.
std::string inert_urls(const std::string &text);

// Appends (or, with append false, replaces the text with) the number in fixed
// notation with four decimals, less one trailing ".0000", "00" or "0".
std::string append_number(std::string &text, float value, bool append);
// Writes ` name="value"` with the value's references made inert and the value
// escaped; the stream's write result.
bool write_attribute(common::wo_stream &out, const std::string &name, const std::string &value);
void write_number_attribute(common::wo_stream &out, const std::string &name, float value, bool percent);

} // namespace ulmaro::loader
