#include "loader/svg_cost.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/base64.h"
#include "loader/image_limits.h"
#include "loader/svgb.h"

namespace ulmaro::loader {

namespace {

// What each thing the renderer does costs at worst, in nanoseconds (or bytes) on this machine:
// librsvg 2.54 and cairo 1.16 timed on crafted documents that make each one as slow as it gets.
namespace price {
// Loading: the document, and each element and byte.
constexpr double document = 150000;
constexpr double element = 12000;
constexpr double attribute_byte = 100;
constexpr double text_byte = 5;
constexpr double sheet_byte = 100;
// One selector part matched against one element; one more element a combinator makes a part
// visit (an ancestor, an earlier sibling); one sibling a structural pseudo-class counts; one byte
// of attribute text an attribute selector reads.
constexpr double selector_match = 20;
constexpr double selector_walk = 30;
constexpr double sibling_step = 15;
constexpr double selector_byte = 2;
// Drawing: the output, per pixel (cleared, and its colour turned to straight bytes), and each
// element instance.
constexpr double output_pixel = 4;
constexpr double instance = 5000;
// Per device pixel filled: a solid colour; a gradient, and more per stop (the gradient walker
// searches its stops whenever a pixel leaves the interval it was in).
constexpr double solid_pixel = 1.5;
constexpr double gradient_pixel = 3;
// A radial gradient solves its circles' equation at each pixel.
constexpr double radial_gradient_pixel = 18;
constexpr double gradient_stop_pixel = 0.7;
// Setting a gradient up for each paint: cairo sorts each stop in, the square of the stops.
constexpr double gradient_stop = 300;
constexpr double gradient_stop_squared = 1;
// A pattern fill, per pixel: this over the tile's smaller side in device pixels (at least one),
// and the least a pixel of any paint costs.
constexpr double pattern_pixel_side = 8000;
// Rasterizing: per edge, per row an edge crosses, and per pair of edges that share a band of
// the outline's height (one of outline_bands), which bounds the crossings of edges that cairo's
// fill resolves and the reordering of its active edges from row to row, and more for each device
// row of the band.
constexpr double edge = 1000;
constexpr double edge_row = 30;
constexpr double band_pair = 5;
constexpr double band_pair_row = 1.5;
// Curves are flattened into about sqrt(90 x device size) edges at cairo's tolerance.
constexpr double curve_flattening = 90;
constexpr double edge_bytes = 48;
// A dash of a dashed stroke, beside the rows it crosses.
constexpr double dash = 1000;
// An offscreen surface (group opacity, blending, isolation), a clip and a mask, per output pixel.
constexpr double offscreen_pixel = 6;
constexpr double clip_pixel = 5;
constexpr double mask_pixel = 15;
// Text: per character (layout, shaping), per glyph pixel, and the layout's memory per character;
// a span without break opportunities costs its layout more with the cube of its characters.
constexpr double character = 60000;
constexpr double span_character_cubed = 0.04;
constexpr double glyph_pixel = 25;
constexpr double character_bytes = 6144;
// An embedded image, decoded once for each distinct data URL: per pixel by the bytes of the
// stored pixel (16-bit channels and their filters cost most) and more when interlaced, and per
// byte of the URL's text (base64 and inflate). Its memory per pixel while decoded, and per pixel
// kept for the document's life. Each draw of it per output pixel painted, per byte of its URL,
// and per source pixel as it is scaled down.
constexpr double image_pixel = 20;
constexpr double image_pixel_byte = 4;
constexpr double image_interlaced = 1.25;
constexpr double image_byte = 25;
constexpr double image_pixel_bytes = 8;
constexpr double image_kept_pixel_bytes = 4;
constexpr double image_paint_pixel = 5;
constexpr double image_source_pixel = 9;
// Drawn at its own size or larger on every axis, cairo samples it bilinearly: a few taps each
// output pixel, however large the image.
constexpr double image_magnified_pixel = 20;
// Each draw reads its URL again (librsvg parses and hashes it to find the decoded picture), per
// byte of its text.
constexpr double image_url_byte_drawn = 15;
// Scaled far down, cairo's filter costs each output pixel at most this, and each source row and
// column this.
constexpr double image_shrunk_pixel = 2500;
constexpr double image_source_side = 150;
// What the image reader keeps of an embedded PNG's text: per byte inflated (twice, as libpng
// sizes it first) and copied, and the copies it holds.
constexpr double png_text_byte = 10;
constexpr double png_text_bytes = 3;
// A text span's font: fontconfig matches a family list in time that grows with its square.
constexpr double font_family = 2000;
constexpr double font_family_squared = 6;
// A filter: taking the source graphic in, per output pixel, and per primitive by its kind.
constexpr double filter_pixel = 20;
constexpr double unknown_primitive_pixel = 2000;
} // namespace price

constexpr double huge = 1e30;
constexpr std::size_t outline_bands = 256;
constexpr std::uint32_t max_xml_depth = 256;
constexpr std::size_t max_paint_refs = 4;
// The initial font size, in pixels.
constexpr double default_font_size = 12;
// The pixels an inch librsvg takes for a document's size in physical units.
constexpr double renderer_dpi = 90;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignore_case(s.substr(0, prefix.size()), prefix);
}

// The name without its namespace prefix.
std::string_view local_name(std::string_view full) {
    const std::size_t colon = full.find(':');
    return colon == std::string_view::npos ? full : full.substr(colon + 1);
}
std::string_view local_name(const char *name) {
    return local_name(std::string_view(name));
}

constexpr std::string_view xlink_namespace = "http://www.w3.org/1999/xlink";

// Whether the attribute may name what an element of that name refers to: any `href`, whatever
// its prefix, and an image's or feImage's `path` (which librsvg reads as an href, for drawing
// programs that wrote one).
bool is_reference_name(std::string_view element, std::string_view attribute) {
    return local_name(attribute) == "href" ||
        ((element == "image" || element == "feImage") && attribute == "path");
}

// Whether a prefixed attribute name's prefix is bound to the XLink namespace at the node.
bool in_xlink_namespace(const pugi::xml_node &node, std::string_view attribute) {
    const std::size_t colon = attribute.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string declaration = "xmlns:" + std::string(attribute.substr(0, colon));
    for (pugi::xml_node at = node; at; at = at.parent()) {
        if (const pugi::xml_attribute bound = at.attribute(declaration.c_str())) {
            return bound.value() == xlink_namespace;
        }
    }
    return false;
}

// The reference librsvg takes among an element's: an unprefixed `href` (or an image's `path`,
// the later of the two) before an XLink `href` in either order, and a `tref` only its XLink
// `href`. Attributes of other namespaces it does not read.
pugi::xml_attribute taken_reference(const pugi::xml_node &node, std::string_view element,
    const std::vector<std::pair<pugi::xml_attribute, std::string>> &references) {
    pugi::xml_attribute plain;
    pugi::xml_attribute xlink;
    for (const auto &[attribute, value] : references) {
        const std::string_view name = attribute.name();
        if (name == "href" || name == "path") {
            plain = attribute;
        } else if (!xlink && in_xlink_namespace(node, name)) {
            xlink = attribute;
        }
    }
    if (element == "tref") {
        return xlink;
    }
    return plain ? plain : xlink;
}

// A number as SVG and CSS write it, at s[at]: sign, digits with a point, an exponent. Advances
// past it; nothing when there is none.
std::optional<double> read_number(std::string_view s, std::size_t &at) {
    std::size_t i = at;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        i++;
    }
    const std::size_t digits_at = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        i++;
    }
    bool any = i > digits_at;
    if (i < s.size() && s[i] == '.') {
        i++;
        const std::size_t fraction_at = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            i++;
        }
        any = any || i > fraction_at;
    }
    if (!any) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) {
            e++;
        }
        const std::size_t exponent_at = e;
        while (e < s.size() && s[e] >= '0' && s[e] <= '9') {
            e++;
        }
        if (e > exponent_at) {
            i = e;
        }
    }
    double value = 0;
    const char *first = s.data() + at;
    if (*first == '+') {
        first++;
    }
    const auto [end, error] = std::from_chars(first, s.data() + i, value);
    if (error == std::errc::result_out_of_range) {
        value = (*first == '-') ? -huge : huge;
    } else if (error != std::errc() || end != s.data() + i) {
        return std::nullopt;
    }
    at = i;
    return std::isfinite(value) ? value : huge;
}

void skip_separators(std::string_view s, std::size_t &at) {
    while (at < s.size() && (is_space(s[at]) || s[at] == ',')) {
        at++;
    }
}

// CSS text without its comments (an unclosed one runs to the end).
std::string without_comments(std::string_view text) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text.substr(i, 2) == "/*") {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                break;
            }
            i = end + 1;
            continue;
        }
        clean += text[i];
    }
    return clean;
}

// The functions a CSS value holds, by name (lower case) and argument text: `url(#a) blur(2)`.
std::vector<std::pair<std::string, std::string_view>> css_functions(std::string_view value) {
    std::vector<std::pair<std::string, std::string_view>> found;
    std::size_t at = 0;
    while ((at = value.find('(', at)) != std::string_view::npos) {
        std::size_t name_at = at;
        while (name_at > 0 && (std::isalnum(static_cast<unsigned char>(value[name_at - 1])) || value[name_at - 1] == '-')) {
            name_at--;
        }
        std::string name(value.substr(name_at, at - name_at));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        const std::size_t close = value.find(')', at);
        const std::size_t end = close == std::string_view::npos ? value.size() : close + 1;
        found.emplace_back(std::move(name), value.substr(name_at, end - name_at));
        at = end;
    }
    return found;
}

// A length in user units; percentages of `reference`, em and ex of the font size, physical
// units at `dpi` pixels an inch (96 as CSS has it; librsvg takes 90 for a document's size).
std::optional<double> read_length(std::string_view text, double reference, double font_size, double dpi = 96) {
    const std::string_view s = trim(text);
    std::size_t at = 0;
    const std::optional<double> number = read_number(s, at);
    if (!number) {
        return std::nullopt;
    }
    const std::string_view unit = s.substr(at);
    static const std::pair<std::string_view, double> units[] = {{"pt", 1.0 / 72}, {"pc", 1.0 / 6}, {"mm", 1 / 25.4},
        {"cm", 1 / 2.54}, {"in", 1}};
    if (unit.empty() || equals_ignore_case(unit, "px")) {
        return *number;
    }
    for (const auto &[name, inches] : units) {
        if (equals_ignore_case(unit, name)) {
            return *number * inches * dpi;
        }
    }
    if (unit == "%") {
        return *number / 100 * reference;
    }
    if (equals_ignore_case(unit, "em")) {
        return *number * font_size;
    }
    if (equals_ignore_case(unit, "ex")) {
        return *number * font_size / 2;
    }
    return std::nullopt;
}

// An affine map: x' = a x + c y + e, y' = b x + d y + f. Sizes follow its 2x2 part alone.
struct linear {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    linear then(const linear &m) const {
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
            b * m.e + d * m.f + f};
    }
    linear scaled(double s) const { return {a * s, b * s, c * s, d * s, e, f}; }
    // A bound of how much the map stretches any length.
    double stretch() const { return std::sqrt(a * a + b * b + c * c + d * d); }
};

// An angle in degrees, or in the unit it carries.
double angle_degrees(double value, std::string_view unit) {
    if (equals_ignore_case(unit, "rad")) {
        return value * 180 / M_PI;
    }
    if (equals_ignore_case(unit, "grad")) {
        return value * 0.9;
    }
    if (equals_ignore_case(unit, "turn")) {
        return value * 360;
    }
    return value;
}

// The 2x2 part of a transform list, in the attribute's syntax or the CSS property's (whose
// arguments carry units); nothing when it cannot be read.
std::optional<linear> read_transform(std::string_view s) {
    linear m;
    std::size_t at = 0;
    for (;;) {
        skip_separators(s, at);
        if (at >= s.size()) {
            return m;
        }
        const std::size_t name_at = at;
        while (at < s.size() && ((s[at] >= 'a' && s[at] <= 'z') || (s[at] >= 'A' && s[at] <= 'Z'))) {
            at++;
        }
        const std::string_view name = s.substr(name_at, at - name_at);
        while (at < s.size() && is_space(s[at])) {
            at++;
        }
        if (name.empty() || at >= s.size() || s[at] != '(') {
            return std::nullopt;
        }
        at++;
        std::vector<double> args;
        std::vector<std::string_view> units;
        for (;;) {
            skip_separators(s, at);
            if (at < s.size() && s[at] == ')') {
                at++;
                break;
            }
            const std::optional<double> v = read_number(s, at);
            if (!v || args.size() > 6) {
                return std::nullopt;
            }
            const std::size_t unit_at = at;
            while (at < s.size() && ((s[at] >= 'a' && s[at] <= 'z') || (s[at] >= 'A' && s[at] <= 'Z') || s[at] == '%')) {
                at++;
            }
            args.push_back(*v);
            units.push_back(s.substr(unit_at, at - unit_at));
        }
        const auto tangent = [&](std::size_t i) { return std::tan(angle_degrees(args[i], units[i]) * M_PI / 180); };
        linear t;
        if (equals_ignore_case(name, "matrix") && args.size() == 6) {
            t = {args[0], args[1], args[2], args[3], args[4], args[5]};
        } else if ((equals_ignore_case(name, "translate") && (args.size() == 1 || args.size() == 2)) ||
            ((equals_ignore_case(name, "translatex") || equals_ignore_case(name, "translatey")) && args.size() == 1)) {
            // Moves in the CSS property's units; a percentage (of a box not known here) as far
            // as doubles go, so that a box it moves covers everything.
            const auto moved = [&](std::size_t i) {
                const std::optional<double> v =
                    read_length(fmt::format("{}{}", args[i], units[i]), 0, default_font_size);
                return units[i] == "%" || !v ? huge : *v;
            };
            const bool only_y = equals_ignore_case(name, "translatey");
            t.e = only_y ? 0 : moved(0);
            t.f = only_y ? moved(0) : (args.size() == 2 ? moved(1) : 0);
        } else if (equals_ignore_case(name, "scale") && (args.size() == 1 || args.size() == 2)) {
            t = {args[0], 0, 0, args.size() == 2 ? args[1] : args[0]};
        } else if (equals_ignore_case(name, "scalex") && args.size() == 1) {
            t = {args[0], 0, 0, 1};
        } else if (equals_ignore_case(name, "scaley") && args.size() == 1) {
            t = {1, 0, 0, args[0]};
        } else if (equals_ignore_case(name, "rotate") && (args.size() == 1 || args.size() == 3)) {
            const double r = angle_degrees(args[0], units[0]) * M_PI / 180;
            const double cx = args.size() == 3 ? args[1] : 0, cy = args.size() == 3 ? args[2] : 0;
            const double cos_r = std::cos(r), sin_r = std::sin(r);
            t = {cos_r, sin_r, -sin_r, cos_r, cx - cos_r * cx + sin_r * cy, cy - sin_r * cx - cos_r * cy};
        } else if (equals_ignore_case(name, "skewx") && args.size() == 1) {
            t = {1, 0, tangent(0), 1};
        } else if (equals_ignore_case(name, "skewy") && args.size() == 1) {
            t = {1, tangent(0), 0, 1};
        } else if (equals_ignore_case(name, "skew") && (args.size() == 1 || args.size() == 2)) {
            t = {1, args.size() == 2 ? tangent(1) : 0, tangent(0), 1};
        } else {
            return std::nullopt;
        }
        m = m.then(t);
    }
}

// What an outline costs to rasterize, told from its points in user units.
struct outline {
    double lines = 0;
    double curves = 0;
    // The sum over curves of the square root of each one's extent.
    double curve_root = 0;
    // How far the outline (curves by their control points) moves along each axis, in all.
    double moved_x = 0;
    double moved_y = 0;
    double length = 0;
    double vertices = 0;
    bool box_known = false;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    // Edges the reading could not follow: each crosses every row.
    double unknown_edges = 0;
    // Each edge's (curves: each control polygon side's) span of height, then, once read, the
    // pairs of edges that share a band.
    std::vector<std::pair<float, float>> spans;
    double band_pairs = 0;

    void include(double x, double y) {
        if (!box_known) {
            min_x = max_x = x;
            min_y = max_y = y;
            box_known = true;
        }
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    void span(double y0, double y1) {
        spans.emplace_back(static_cast<float>(std::min(y0, y1)), static_cast<float>(std::max(y0, y1)));
    }
    void line(double x0, double y0, double x1, double y1) {
        lines++;
        span(y0, y1);
        moved_x += std::fabs(x1 - x0);
        moved_y += std::fabs(y1 - y0);
        length += std::hypot(x1 - x0, y1 - y0);
        include(x1, y1);
    }
    // A curve through control points from (x0, y0).
    void curve(double x0, double y0, const double *xs, const double *ys, int count) {
        curves++;
        double px = x0, py = y0;
        double lo_x = x0, hi_x = x0, lo_y = y0, hi_y = y0;
        for (int i = 0; i < count; i++) {
            span(py, ys[i]);
            moved_x += std::fabs(xs[i] - px);
            moved_y += std::fabs(ys[i] - py);
            length += std::hypot(xs[i] - px, ys[i] - py);
            px = xs[i];
            py = ys[i];
            lo_x = std::min(lo_x, px);
            hi_x = std::max(hi_x, px);
            lo_y = std::min(lo_y, py);
            hi_y = std::max(hi_y, py);
            include(px, py);
        }
        curve_root += std::sqrt(std::min(huge, std::max(hi_x - lo_x, hi_y - lo_y)));
    }
    // An elliptical arc, as librsvg draws it: the ellipse's centre found from the end points (its
    // radii grown until they reach), and the sweep cut into curves of at most a quarter turn each.
    void arc(double x0, double y0, double rx, double ry, double rotation, bool large, bool sweep, double x1,
        double y1) {
        if (x0 == x1 && y0 == y1) {
            return;
        }
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        if (rx == 0 || ry == 0) {
            line(x0, y0, x1, y1);
            return;
        }
        const double phi = rotation * M_PI / 180;
        const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
        const double hx = (x0 - x1) / 2, hy = (y0 - y1) / 2;
        const double px = cos_phi * hx + sin_phi * hy;
        const double py = -sin_phi * hx + cos_phi * hy;
        const double reach = px * px / (rx * rx) + py * py / (ry * ry);
        if (reach > 1) {
            rx *= std::sqrt(reach);
            ry *= std::sqrt(reach);
        }
        const double numerator = rx * rx * ry * ry - rx * rx * py * py - ry * ry * px * px;
        const double denominator = rx * rx * py * py + ry * ry * px * px;
        double k = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0;
        if (large == sweep) {
            k = -k;
        }
        const double ccx = k * rx * py / ry, ccy = -k * ry * px / rx;
        const double cx = cos_phi * ccx - sin_phi * ccy + (x0 + x1) / 2;
        const double cy = sin_phi * ccx + cos_phi * ccy + (y0 + y1) / 2;
        const auto angle_of = [](double ux, double uy, double vx, double vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const double ux = (px - ccx) / rx, uy = (py - ccy) / ry;
        const double vx = (-px - ccx) / rx, vy = (-py - ccy) / ry;
        const double theta = angle_of(1, 0, ux, uy);
        double delta = angle_of(ux, uy, vx, vy);
        if (sweep && delta < 0) {
            delta += 2 * M_PI;
        } else if (!sweep && delta > 0) {
            delta -= 2 * M_PI;
        }
        const double segments = std::ceil(std::fabs(delta / (M_PI / 2 + 0.001)));
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx * ry) || !(segments >= 1) || segments > 4) {
            // Past what doubles resolve: four curves that may reach anywhere within the radii.
            const double far = std::min(huge, 2 * std::max(rx, ry) + std::hypot(x1 - x0, y1 - y0));
            for (int i = 0; i < 4; i++) {
                const double xs[3] = {x0 - far, x0 + far, x1};
                const double ys[3] = {y0 - far, y0 + far, y1};
                curve(x0, y0, xs, ys, 3);
            }
            return;
        }
        const double step = delta / segments;
        double sx = x0, sy = y0;
        for (int i = 0; i < static_cast<int>(segments); i++) {
            const double t0 = theta + i * step, t1 = t0 + step;
            const double half = step / 2;
            const double tangent = 8.0 / 3 * std::sin(half / 2) * std::sin(half / 2) / std::sin(half);
            const double t = std::isfinite(tangent) ? tangent : 0;
            const double c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
            const double ex[3] = {rx * (c0 - t * s0), rx * (c1 + t * s1), rx * c1};
            const double ey[3] = {ry * (s0 + t * c0), ry * (s1 - t * c1), ry * s1};
            double xs[3], ys[3];
            for (int j = 0; j < 3; j++) {
                xs[j] = cx + cos_phi * ex[j] - sin_phi * ey[j];
                ys[j] = cy + sin_phi * ex[j] + cos_phi * ey[j];
            }
            if (i + 1 == static_cast<int>(segments)) {
                xs[2] = x1;
                ys[2] = y1;
            }
            curve(sx, sy, xs, ys, 3);
            sx = xs[2];
            sy = ys[2];
        }
    }
};

// Counts, once the outline is read, the pairs of edges sharing each band of its height; edges
// of unknown extent share every band with every edge.
void count_band_pairs(outline &o) {
    const double total = static_cast<double>(o.spans.size()) + o.unknown_edges;
    if (o.spans.empty() || !o.box_known) {
        o.band_pairs = total * total / 2 * outline_bands;
        o.spans = {};
        return;
    }
    const double low = o.min_y;
    const double band = (o.max_y - o.min_y) / outline_bands;
    std::vector<double> starts(outline_bands + 1, 0);
    for (const auto &[y0, y1] : o.spans) {
        const auto band_of = [&](double y) {
            if (!(band > 0)) {
                return std::size_t{0};
            }
            return static_cast<std::size_t>(std::clamp((y - low) / band, 0.0, static_cast<double>(outline_bands - 1)));
        };
        starts[band_of(y0)] += 1;
        starts[band_of(y1) + 1] -= 1;
    }
    double active = 0;
    o.band_pairs = 0;
    for (std::size_t b = 0; b < outline_bands; b++) {
        active += starts[b];
        o.band_pairs += active * (active - 1) / 2;
    }
    o.spans = {};
}

// Reads path data into the outline: its commands and their numbers as far as they are
// well formed, as the renderer draws them; what follows a fault is counted as edges of unknown
// extent, a byte pair each.
outline read_path(std::string_view s) {
    outline o;
    double x = 0, y = 0, start_x = 0, start_y = 0, control_x = 0, control_y = 0;
    char previous = 0;
    char command = 0;
    std::size_t at = 0;
    bool subpath = false;
    const auto close = [&] {
        if (subpath && (x != start_x || y != start_y)) {
            o.line(x, y, start_x, start_y);
        }
        x = start_x;
        y = start_y;
    };
    const auto fault = [&] {
        o.unknown_edges += static_cast<double>(s.size() - at) / 2 + 1;
        o.box_known = false;
        count_band_pairs(o);
        return o;
    };
    std::array<double, 7> v{};
    for (;;) {
        skip_separators(s, at);
        if (at >= s.size()) {
            break;
        }
        const char c = s[at];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            command = c;
            at++;
            if (command == 'z' || command == 'Z') {
                close();
                subpath = false;
                previous = command;
                continue;
            }
        } else if (command == 0 || command == 'z' || command == 'Z') {
            return fault();
        }
        const char upper = static_cast<char>(command & ~0x20);
        const bool relative = command >= 'a';
        int count = 0;
        switch (upper) {
        case 'M': case 'L': case 'T': count = 2; break;
        case 'H': case 'V': count = 1; break;
        case 'S': case 'Q': count = 4; break;
        case 'C': count = 6; break;
        case 'A': count = 7; break;
        default: return fault();
        }
        for (int i = 0; i < count; i++) {
            skip_separators(s, at);
            if (upper == 'A' && (i == 3 || i == 4)) {
                // The arc's flags: a single 0 or 1, which may run into what follows.
                if (at >= s.size() || (s[at] != '0' && s[at] != '1')) {
                    return fault();
                }
                v[static_cast<std::size_t>(i)] = s[at] - '0';
                at++;
                continue;
            }
            const std::optional<double> n = read_number(s, at);
            if (!n) {
                return fault();
            }
            v[static_cast<std::size_t>(i)] = *n;
        }
        const double ox = relative ? x : 0;
        const double oy = relative ? y : 0;
        switch (upper) {
        case 'M':
            if (subpath) {
                close();
            }
            x = start_x = ox + v[0];
            y = start_y = oy + v[1];
            o.include(x, y);
            o.vertices++;
            subpath = true;
            // Numbers after a move are lines.
            command = relative ? 'l' : 'L';
            control_x = x;
            control_y = y;
            break;
        case 'L':
        case 'H':
        case 'V': {
            const double nx = upper == 'V' ? x : ox + v[0];
            const double ny = upper == 'H' ? y : (upper == 'V' ? oy + v[0] : oy + v[1]);
            o.line(x, y, nx, ny);
            x = control_x = nx;
            y = control_y = ny;
            break;
        }
        case 'C':
        case 'S':
        case 'Q':
        case 'T': {
            double xs[3], ys[3];
            int n = 0;
            const bool smooth = upper == 'S' || upper == 'T';
            const bool follows = (upper == 'S' && (previous == 'C' || previous == 'S')) ||
                (upper == 'T' && (previous == 'Q' || previous == 'T'));
            if (smooth) {
                xs[n] = follows ? 2 * x - control_x : x;
                ys[n] = follows ? 2 * y - control_y : y;
                n++;
            }
            const int given = count / 2;
            for (int i = 0; i < given; i++) {
                xs[n] = ox + v[static_cast<std::size_t>(2 * i)];
                ys[n] = oy + v[static_cast<std::size_t>(2 * i + 1)];
                n++;
            }
            o.curve(x, y, xs, ys, n);
            control_x = xs[n - 2];
            control_y = ys[n - 2];
            x = xs[n - 1];
            y = ys[n - 1];
            break;
        }
        case 'A': {
            const double nx = ox + v[5];
            const double ny = oy + v[6];
            o.arc(x, y, v[0], v[1], v[2], v[3] != 0, v[4] != 0, nx, ny);
            x = control_x = nx;
            y = control_y = ny;
            break;
        }
        default:
            break;
        }
        if (upper != 'M') {
            o.vertices++;
            subpath = true;
        }
        previous = upper;
    }
    close();
    count_band_pairs(o);
    return o;
}

// A list of points, as polyline and polygon take them. The renderer reads past a stray
// character after a number (a '$', a '!', a second '.') and draws every point after it, so a
// character that starts no number is passed over here: the points read are at least those drawn.
outline read_points(std::string_view s) {
    outline o;
    std::size_t at = 0;
    bool first = true;
    double x0 = 0, y0 = 0, x = 0, y = 0;
    const auto next_number = [&]() -> std::optional<double> {
        for (;;) {
            skip_separators(s, at);
            if (at >= s.size()) {
                return std::nullopt;
            }
            if (const std::optional<double> v = read_number(s, at)) {
                return v;
            }
            at++;
        }
    };
    for (;;) {
        const std::optional<double> px = next_number();
        const std::optional<double> py = px ? next_number() : std::nullopt;
        if (!px || !py) {
            break;
        }
        o.vertices++;
        if (first) {
            x0 = x = *px;
            y0 = y = *py;
            o.include(x, y);
            first = false;
            continue;
        }
        o.line(x, y, *px, *py);
        x = *px;
        y = *py;
    }
    if (!first && (x != x0 || y != y0)) {
        o.line(x, y, x0, y0);
    }
    count_band_pairs(o);
    return o;
}

// A box's outline: four lines, four quarter curves at each rounded corner.
void box_outline(outline &o, double x, double y, double w, double h, double rx, double ry) {
    o.include(x, y);
    o.include(x + w, y + h);
    o.lines += 4;
    o.span(y, y);
    o.span(y, y + h);
    o.span(y + h, y + h);
    o.span(y, y + h);
    o.moved_x += 2 * std::fabs(w);
    o.moved_y += 2 * std::fabs(h);
    o.length += 2 * (std::fabs(w) + std::fabs(h));
    o.vertices += 4;
    if (rx > 0 || ry > 0) {
        o.curves += 4;
        o.curve_root += 4 * std::sqrt(std::min(huge, std::max(rx, ry)));
    }
    count_band_pairs(o);
}

struct view_box {
    double width, height;
};

// An element's view box, when it has one the renderer takes (positive sides; for the document's
// size, sides of 0 as well).
std::optional<view_box> read_view_box(const pugi::xml_node &node, bool empty_taken = false) {
    const std::string_view text = node.attribute("viewBox").value();
    std::size_t at = 0;
    double v[4] = {0, 0, 0, 0};
    for (double &value : v) {
        skip_separators(text, at);
        const std::optional<double> n = read_number(text, at);
        if (!n) {
            return std::nullopt;
        }
        value = *n;
    }
    if (empty_taken ? !(v[2] >= 0 && v[3] >= 0) : !(v[2] > 0 && v[3] > 0)) {
        return std::nullopt;
    }
    return view_box{v[2], v[3]};
}

enum class kind : std::uint8_t {
    svg,
    group,
    use,
    symbol,
    shape,
    text,
    image,
    not_drawn,
    linear_gradient,
    radial_gradient,
    pattern,
    marker,
    mask,
    clip_path,
    filter,
    style,
    other,
};

kind kind_of(std::string_view name) {
    static const std::unordered_map<std::string_view, kind> kinds = {
        {"svg", kind::svg},
        {"g", kind::group},
        {"a", kind::group},
        {"switch", kind::group},
        {"use", kind::use},
        {"symbol", kind::symbol},
        {"path", kind::shape},
        {"rect", kind::shape},
        {"circle", kind::shape},
        {"ellipse", kind::shape},
        {"line", kind::shape},
        {"polyline", kind::shape},
        {"polygon", kind::shape},
        {"text", kind::text},
        {"tspan", kind::text},
        {"textPath", kind::text},
        {"tref", kind::text},
        {"image", kind::image},
        {"defs", kind::not_drawn},
        {"title", kind::not_drawn},
        {"desc", kind::not_drawn},
        {"metadata", kind::not_drawn},
        {"linearGradient", kind::linear_gradient},
        {"radialGradient", kind::radial_gradient},
        {"pattern", kind::pattern},
        {"marker", kind::marker},
        {"mask", kind::mask},
        {"clipPath", kind::clip_path},
        {"filter", kind::filter},
        {"style", kind::style},
    };
    const auto found = kinds.find(name);
    return found == kinds.end() ? kind::other : found->second;
}

// A filter primitive's cost per output pixel, by its kind and parameters.
// `shrink` is the least the map stretches any length, and `stretch` the most.
double primitive_pixel(std::string_view name, const pugi::xml_node &node, double stretch, double shrink, double width,
    double height) {
    const auto number = [&](const char *attribute, double fallback) {
        const std::string_view text = node.attribute(attribute).value();
        std::size_t at = 0;
        skip_separators(text, at);
        const std::optional<double> v = read_number(text, at);
        return v ? *v : fallback;
    };
    // Two numbers, the second the first when absent.
    const auto pair = [&](const char *attribute, double fallback) {
        const std::string_view text = node.attribute(attribute).value();
        std::size_t at = 0;
        skip_separators(text, at);
        const std::optional<double> first = read_number(text, at);
        skip_separators(text, at);
        const std::optional<double> second = first ? read_number(text, at) : std::nullopt;
        const double a = first ? *first : fallback;
        return std::pair<double, double>{a, second ? *second : a};
    };
    static const std::unordered_map<std::string_view, double> flat = {{"feFlood", 10}, {"feOffset", 8}, {"feTile", 12},
        {"feMerge", 5}, {"feColorMatrix", 90}, {"feBlend", 90}, {"feComposite", 130}, {"feComponentTransfer", 100},
        {"feDiffuseLighting", 350}, {"feSpecularLighting", 350}, {"feDisplacementMap", 1900},
        {"feDropShadow", 500}, {"feImage", 50}};
    if (name == "feMerge") {
        double nodes = 0;
        for (const pugi::xml_node child : node.children()) {
            nodes += child.type() == pugi::node_element ? 1 : 0;
        }
        return 5 + 12 * nodes;
    }
    if (name == "feGaussianBlur") {
        // Three box blurs for a deviation of two device pixels or more; under that, a kernel
        // of up to 13 taps each way, which costs twice as much.
        const auto [x, y] = pair("stdDeviation", 0);
        return std::min(std::fabs(x), std::fabs(y)) * shrink >= 2 ? 150 : 320;
    }
    if (name == "feTurbulence") {
        return 20 + 180 * std::clamp(number("numOctaves", 1), 0.0, huge);
    }
    if (name == "feConvolveMatrix") {
        const auto [x, y] = pair("order", 3);
        return 50 + 15 * std::clamp(x, 0.0, huge) * std::clamp(y, 0.0, huge);
    }
    if (name == "feMorphology") {
        const auto [x, y] = pair("radius", 0);
        const double rx = std::min(std::fabs(x) * stretch, width);
        const double ry = std::min(std::fabs(y) * stretch, height);
        return 20 + 30 * (2 * rx + 1) * (2 * ry + 1);
    }
    const auto found = flat.find(name);
    return found == flat.end() ? price::unknown_primitive_pixel : found->second;
}

// A paint, or what several candidate paints may cost at worst.
struct paint {
    bool drawn = false;
    double pixel = 0;
    double setup = 0;
    std::array<std::int32_t, max_paint_refs> patterns{-1, -1, -1, -1};
    bool too_many = false;

    void merge(const paint &other) {
        drawn = drawn || other.drawn;
        pixel = std::max(pixel, other.pixel);
        setup = std::max(setup, other.setup);
        too_many = too_many || other.too_many;
        for (const std::int32_t p : other.patterns) {
            add_pattern(p);
        }
    }
    void add_pattern(std::int32_t index) {
        if (index < 0 || std::find(patterns.begin(), patterns.end(), index) != patterns.end()) {
            return;
        }
        const auto free = std::find(patterns.begin(), patterns.end(), -1);
        if (free == patterns.end()) {
            too_many = true;
        } else {
            *free = index;
        }
    }
};

// Up to max_paint_refs elements a property may name (markers, filters, masks, clips).
struct refs {
    std::array<std::int32_t, max_paint_refs> items{-1, -1, -1, -1};
    bool too_many = false;

    void add(std::int32_t index) {
        if (index < 0 || std::find(items.begin(), items.end(), index) != items.end()) {
            return;
        }
        const auto free = std::find(items.begin(), items.end(), -1);
        if (free == items.end()) {
            too_many = true;
        } else {
            *free = index;
        }
    }
    void merge(const refs &other) {
        too_many = too_many || other.too_many;
        for (const std::int32_t i : other.items) {
            add(i);
        }
    }
    bool empty() const { return items[0] < 0; }
};

// What an element inherits, and where it is drawn.
struct draw_state {
    linear map;
    // The scale could not be told: every size is at its cap.
    bool unknown_scale = false;
    double viewport_width = 0;
    double viewport_height = 0;
    paint fill;
    paint stroke;
    double stroke_width = 1;
    double miter_limit = 4;
    // Some candidate joins a stroke's edges by a miter (the initial join).
    bool mitred = true;
    // The shortest dash period any candidate gives; 0 for none.
    double dash_period = 0;
    std::array<refs, 3> markers;
    double font_size = default_font_size;
    // The most font families a candidate list names.
    double font_families = 1;
    // The device size of the surface it is drawn into when that is no output's (a pattern's
    // tile); 0 for the output.
    double surface_width = 0;
    double surface_height = 0;
    // Offscreen surfaces held around this instance.
    double held_bytes = 0;
    // How many times this instance is drawn (a marker's at each vertex).
    double times = 1;
    std::uint32_t depth = 0;
    bool in_text = false;
};

struct element_info {
    pugi::xml_node node;
    kind what = kind::other;
    std::int32_t parent = -1;
    // The properties the cost follows that it gives itself, as attributes and in its style
    // attribute: name (one of cost_properties) and value.
    std::vector<std::pair<std::string_view, std::string_view>> own;
    // Characters of text in it and below it.
    double text_characters = 0;
};

// The properties the cost follows, as the lookups name them.
constexpr std::string_view cost_properties[] = {"fill", "stroke", "font-size", "font", "font-family", "stroke-width",
    "stroke-miterlimit", "stroke-linejoin", "stroke-dasharray", "marker-start", "marker-mid", "marker-end", "marker", "opacity",
    "mix-blend-mode", "isolation", "filter", "mask", "clip-path", "transform", "vector-effect", "textLength"};

// The name of cost_properties the given one is (case aside), or empty.
std::string_view cost_property(std::string_view name) {
    for (const std::string_view known : cost_properties) {
        if (equals_ignore_case(name, known)) {
            return known;
        }
    }
    return {};
}

// A value that takes the parent's.
bool inherits(std::string_view value) {
    value = trim(value);
    return equals_ignore_case(value, "inherit") || equals_ignore_case(value, "unset");
}

// An embedded PNG as the cost follows it.
struct embedded_image {
    double width = 0;
    double height = 0;
    double pixels = 0;
    // What decoding it costs a pixel, by its stored format.
    double pixel_nanoseconds = 0;
    // The URL's text, and what the reader keeps of the picture's text.
    double encoded_bytes = 0;
    double text_bytes = 0;
    // The first element with the same URL, whose decode the renderer keeps for every other.
    std::int32_t decoded_by = -1;
};

// The data of an embedded PNG (a data: URL), checked as a PNG file is before it reaches an image
// reader; nothing, with `why` set, when it is none the cost can be told for.
std::optional<embedded_image> embedded_png(std::string_view url, std::string &why) {
    why = "an embedded image is no PNG";
    url = trim(url);
    if (!starts_with_ignore_case(url, "data:")) {
        return std::nullopt;
    }
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view meta = url.substr(5, comma - 5);
    const std::string_view body = url.substr(comma + 1);
    const std::size_t semicolon = meta.find(';');
    const std::string_view type = trim(meta.substr(0, semicolon));
    if (!type.empty() && !equals_ignore_case(type, "image/png")) {
        return std::nullopt;
    }
    const bool base64 = semicolon != std::string_view::npos &&
        equals_ignore_case(trim(meta.substr(semicolon + 1)), "base64");
    std::string data;
    if (base64) {
        std::string text;
        text.reserve(body.size());
        for (const char c : body) {
            if (!is_space(c)) {
                text += c;
            }
        }
        text.resize(text.size() / 4 * 4);
        data.resize(text.size() / 4 * 3);
        data.resize(common::base64_decode(text.data(), text.size(), data.data(), data.size()));
    } else {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
        };
        for (std::size_t i = 0; i < body.size(); i++) {
            if (body[i] == '%' && i + 2 < body.size() && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0) {
                data += static_cast<char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
                i += 2;
            } else {
                data += body[i];
            }
        }
    }
    static const char signature[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    if (data.size() < 33 || std::memcmp(data.data(), signature, 16) != 0) {
        return std::nullopt;
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.data());
    const auto size = static_cast<std::uint32_t>(data.size());
    if (!png_data_within_declared(bytes, size)) {
        why = "an embedded PNG is damaged or its image data is more than its header declares";
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
            bytes[at + 3];
    };
    embedded_image image;
    image.width = be32(16);
    image.height = be32(20);
    image.pixels = image.width * image.height;
    static constexpr std::uint8_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint32_t depth = bytes[24];
    const std::uint32_t colour = bytes[25];
    const double stored_bytes = std::ceil((colour < 7 ? channels[colour] : 4) * std::min<std::uint32_t>(depth, 16) / 8.0);
    image.pixel_nanoseconds = (price::image_pixel + price::image_pixel_byte * std::max(1.0, stored_bytes)) *
        (bytes[28] != 0 ? price::image_interlaced : 1);
    image.encoded_bytes = static_cast<double>(body.size());
    // Counted no further than the budget lets it cost.
    const auto text_limit = static_cast<std::uint64_t>(svg_budget_nanoseconds / price::png_text_byte);
    image.text_bytes = static_cast<double>(png_kept_text_bytes(bytes, size, text_limit));
    why.clear();
    return image;
}

// What matching one selector of a style sheet costs at each element beyond its parts there: the
// renderer matches every selector against every element, without an index, and a combinator
// makes it visit ancestors (and, for sibling combinators, their earlier siblings), a structural
// pseudo-class (`:nth-child` and kin) counts the siblings of each element it is tried at, and an
// attribute selector reads the attribute's text.
struct selector_walk {
    // Which elements it may be tried at from the one matched: that one alone (0), its ancestors
    // (1), or theirs and their earlier siblings (2).
    int reach = 0;
    double parts = 0;
    double counting = 0;
    double attributes = 0;
};

// The pseudo-classes the renderer answers by counting siblings.
bool counts_siblings(std::string_view name) {
    static constexpr std::string_view names[] = {"nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type",
        "first-of-type", "last-of-type", "only-of-type"};
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return equals_ignore_case(name, n); });
}

// Reads one selector (no commas at its top level); false, with `why` set, for a combinator inside
// a pseudo-class's arguments, whose walk from every element tried the cost does not follow.
bool read_selector(std::string_view text, selector_walk &walk, std::string &why) {
    text = trim(text);
    int depth = 0;
    int brackets = 0;
    char quote = 0;
    bool in_compound = false;
    bool space = false;
    // Whether the innermost open function takes a formula (`2n + 1`) rather than selectors.
    std::vector<bool> formula;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (brackets > 0) {
            brackets -= c == ']' ? 1 : 0;
            continue;
        }
        if (c == '(') {
            std::size_t name_at = i;
            while (name_at > 0 && (std::isalnum(static_cast<unsigned char>(text[name_at - 1])) || text[name_at - 1] == '-')) {
                name_at--;
            }
            formula.push_back(starts_with_ignore_case(text.substr(name_at), "nth-") || starts_with_ignore_case(text.substr(name_at), "lang"));
            depth++;
            space = false;
            continue;
        }
        if (c == ')') {
            depth = std::max(0, depth - 1);
            if (!formula.empty()) {
                formula.pop_back();
            }
            space = false;
            continue;
        }
        const bool combinator = c == '>' || c == '+' || c == '~';
        if (is_space(c) || combinator) {
            if (depth > 0) {
                if (!formula.back() && (combinator || (in_compound && i + 1 < text.size() && !is_space(text[i + 1]) &&
                                                          text[i + 1] != ')' && text[i - 1] != '('))) {
                    why = "a style sheet's selector has a combinator inside a pseudo-class";
                    return false;
                }
                continue;
            }
            if (combinator) {
                walk.reach = std::max(walk.reach, c == '>' ? 1 : 2);
                in_compound = false;
                space = false;
            } else {
                space = in_compound;
            }
            continue;
        }
        if (depth > 0 && formula.back()) {
            continue;
        }
        if (space) {
            walk.reach = std::max(walk.reach, 1);
            space = false;
            in_compound = false;
        }
        if (c == '[') {
            brackets = 1;
            walk.parts++;
            walk.attributes++;
        } else if (c == '.' || c == '#' || (c == ':' && (i == 0 || text[i - 1] != ':'))) {
            walk.parts++;
            if (c == ':') {
                std::size_t end = i + 1;
                while (end < text.size() && text[end] == ':') {
                    end++;
                }
                std::size_t name_end = end;
                while (name_end < text.size() && (std::isalnum(static_cast<unsigned char>(text[name_end])) || text[name_end] == '-')) {
                    name_end++;
                }
                walk.counting += counts_siblings(text.substr(end, name_end - end)) ? 1 : 0;
            }
        } else if (!in_compound) {
            // A type selector or `*` starts the compound.
            walk.parts++;
        }
        in_compound = true;
    }
    walk.parts = std::max(walk.parts, 1.0);
    return true;
}

} // namespace

struct svg_document::impl {
    pugi::xml_document doc;
    std::string text;
    std::vector<element_info> elements;
    std::unordered_map<const void *, std::int32_t> index_of;
    // Looked up by views of the text, without copies.
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::int32_t, text_hash, std::equal_to<>> ids;
    // Every declaration of every style sheet: property name (lower case), values.
    std::map<std::string, std::vector<std::string>, std::less<>> sheet;
    svg_cost load;
    // The values of style attributes' declarations, where elements' own properties see them.
    std::deque<std::string> style_values;
    // Embedded PNGs by element, and as sanitize found them, by node.
    std::unordered_map<std::int32_t, embedded_image> images;
    std::unordered_map<const void *, embedded_image> node_images;
    mutable std::vector<std::optional<outline>> outlines;
    mutable std::vector<std::int32_t> stop_counts;

    bool sanitize(std::string &why);
    // Every selector of every style sheet.
    std::vector<selector_walk> selectors;
    bool read_sheet(std::string_view sheet_text, std::string &why);
    // What matching the style sheets' selectors costs the load.
    double selector_nanoseconds() const;
    void index();

    std::int32_t element_of(const pugi::xml_node &node) const {
        const auto found = index_of.find(node.internal_object());
        return found == index_of.end() ? -1 : found->second;
    }
    // The element a reference (`#id`, `url(#id)`) names, or -1.
    std::int32_t referenced(std::string_view reference) const;
    std::int32_t href(const pugi::xml_node &node) const;

    // The values a property may take on an element: its attribute, its style attribute, and
    // every style sheet declaration of it.
    std::vector<std::string_view> values(std::int32_t element, std::string_view property) const;
    // Whether the element gives the property itself, as an attribute or in its style attribute.
    bool gives(std::int32_t element, std::string_view property) const;

    paint read_paint(std::string_view value) const;
    std::int32_t gradient_stops(std::int32_t element) const;
    const outline &outline_of(std::int32_t element, const draw_state &state) const;
    // An element's bounding box in its own user space (before its transform): its geometry, or
    // its children's each through its own transform. Told at most max_xml_depth levels down (uses
    // followed); past that, or through what the cost does not follow (text, viewports), unknown.
    struct element_box {
        enum class state : std::uint8_t { untold, telling, empty, unknown, known } what = state::untold;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    mutable std::vector<element_box> boxes;
    const element_box &box_of(std::int32_t element, const draw_state &state, std::uint32_t depth) const;
    // The device pixels a filter's region covers on the element, at most the output's.
    double filter_region(std::int32_t filter, std::int32_t element, const draw_state &state, double width,
        double height) const;
    // Merges what the element gives of the inherited properties into the state.
    void inherit(draw_state &s, std::int32_t element) const;
    // The inherited properties at a container (a pattern, marker, mask or clip), whose content
    // inherits from it and its ancestors, not from what it is drawn for.
    draw_state container_state(const draw_state &at, std::int32_t container) const;
};

draw_state svg_document::impl::container_state(const draw_state &at, std::int32_t container) const {
    draw_state s = at;
    s.fill = {};
    s.fill.drawn = true;
    s.fill.pixel = price::solid_pixel;
    s.stroke = {};
    s.stroke_width = 1;
    s.miter_limit = 4;
    s.mitred = true;
    s.dash_period = 0;
    s.markers = {};
    s.font_size = default_font_size;
    s.font_families = 1;
    std::vector<std::int32_t> chain;
    for (std::int32_t up = container; up >= 0 && chain.size() <= elements.size();
         up = elements[static_cast<std::size_t>(up)].parent) {
        chain.push_back(up);
    }
    for (auto e = chain.rbegin(); e != chain.rend(); ++e) {
        inherit(s, *e);
    }
    return s;
}

std::int32_t svg_document::impl::referenced(std::string_view reference) const {
    reference = trim(reference);
    if (starts_with_ignore_case(reference, "url(")) {
        reference.remove_prefix(4);
        const std::size_t end = reference.find(')');
        if (end == std::string_view::npos) {
            return -1;
        }
        reference = trim(reference.substr(0, end));
        if (!reference.empty() && (reference.front() == '"' || reference.front() == '\'')) {
            reference = reference.substr(1, reference.size() >= 2 ? reference.size() - 2 : 0);
        }
    }
    if (reference.empty() || reference.front() != '#') {
        return -1;
    }
    const auto found = ids.find(reference.substr(1));
    return found == ids.end() ? -1 : found->second;
}

std::int32_t svg_document::impl::href(const pugi::xml_node &node) const {
    // The document as read keeps only the reference the renderer takes.
    const std::string_view element = local_name(node.name());
    for (const pugi::xml_attribute attribute : node.attributes()) {
        if (is_reference_name(element, attribute.name())) {
            return referenced(attribute.value());
        }
    }
    return -1;
}

std::vector<std::string_view> svg_document::impl::values(std::int32_t element, std::string_view property) const {
    std::vector<std::string_view> found;
    const element_info &e = elements[static_cast<std::size_t>(element)];
    for (const auto &[name, value] : e.own) {
        if (name == property) {
            found.push_back(value);
        }
    }
    const auto sheet_values = sheet.empty() ? sheet.end() : sheet.find(property);
    if (sheet_values != sheet.end()) {
        for (const std::string &value : sheet_values->second) {
            found.push_back(value);
        }
    }
    return found;
}

bool svg_document::impl::gives(std::int32_t element, std::string_view property) const {
    const element_info &e = elements[static_cast<std::size_t>(element)];
    return std::any_of(e.own.begin(), e.own.end(), [&](const auto &own) { return own.first == property; });
}

std::int32_t svg_document::impl::gradient_stops(std::int32_t element) const {
    if (stop_counts[static_cast<std::size_t>(element)] >= 0) {
        return stop_counts[static_cast<std::size_t>(element)];
    }
    // A gradient without stops of its own takes those of the one it refers to, along the chain.
    std::int32_t at = element;
    std::int32_t stops = 0;
    for (std::uint32_t step = 0; at >= 0 && step < elements.size(); step++) {
        for (const pugi::xml_node child : elements[static_cast<std::size_t>(at)].node.children()) {
            stops += (child.type() == pugi::node_element && local_name(child.name()) == "stop") ? 1 : 0;
        }
        if (stops > 0) {
            break;
        }
        const std::int32_t next = href(elements[static_cast<std::size_t>(at)].node);
        const kind k = next >= 0 ? elements[static_cast<std::size_t>(next)].what : kind::other;
        at = (k == kind::linear_gradient || k == kind::radial_gradient) ? next : -1;
    }
    stop_counts[static_cast<std::size_t>(element)] = stops;
    return stops;
}

paint svg_document::impl::read_paint(std::string_view value) const {
    paint p;
    value = trim(value);
    if (equals_ignore_case(value, "none")) {
        return p;
    }
    p.drawn = true;
    p.pixel = price::solid_pixel;
    if (!starts_with_ignore_case(value, "url(")) {
        return p;
    }
    const std::int32_t target = referenced(value);
    if (target < 0) {
        // The fallback colour, or nothing: at most a solid fill.
        return p;
    }
    const kind k = elements[static_cast<std::size_t>(target)].what;
    if (k == kind::linear_gradient || k == kind::radial_gradient) {
        const double stops = gradient_stops(target);
        p.pixel = (k == kind::radial_gradient ? price::radial_gradient_pixel : price::gradient_pixel) +
            price::gradient_stop_pixel * stops;
        p.setup = price::gradient_stop * stops + price::gradient_stop_squared * stops * stops;
    } else if (k == kind::pattern) {
        // Priced where it fills, by its tiles there.
        p.add_pattern(target);
    }
    return p;
}

const outline &svg_document::impl::outline_of(std::int32_t element, const draw_state &state) const {
    std::optional<outline> &cached = outlines[static_cast<std::size_t>(element)];
    if (cached) {
        return *cached;
    }
    const pugi::xml_node node = elements[static_cast<std::size_t>(element)].node;
    const std::string_view name = local_name(node.name());
    const double diagonal = std::sqrt((state.viewport_width * state.viewport_width +
        state.viewport_height * state.viewport_height) / 2);
    // A length attribute in user units; nothing when it cannot be read (the outline is then
    // of unknown extent).
    bool known = true;
    const auto length = [&](const char *attribute, double reference, double fallback) {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a) {
            return fallback;
        }
        const std::optional<double> v = read_length(a.value(), reference, state.font_size);
        known = known && v.has_value();
        return v ? *v : fallback;
    };
    outline o;
    if (name == "path") {
        o = read_path(node.attribute("d").value());
    } else if (name == "polyline" || name == "polygon") {
        o = read_points(node.attribute("points").value());
    } else if (name == "line") {
        const double x1 = length("x1", state.viewport_width, 0), y1 = length("y1", state.viewport_height, 0);
        const double x2 = length("x2", state.viewport_width, 0), y2 = length("y2", state.viewport_height, 0);
        o.include(x1, y1);
        o.line(x1, y1, x2, y2);
        o.vertices = 2;
        count_band_pairs(o);
    } else if (name == "rect") {
        const double x = length("x", state.viewport_width, 0), y = length("y", state.viewport_height, 0);
        const double w = length("width", state.viewport_width, 0), h = length("height", state.viewport_height, 0);
        const double rx = length("rx", state.viewport_width, 0), ry = length("ry", state.viewport_height, 0);
        box_outline(o, x, y, w, h, std::fabs(rx), std::fabs(ry));
    } else if (name == "circle" || name == "ellipse") {
        const double cx = length("cx", state.viewport_width, 0), cy = length("cy", state.viewport_height, 0);
        double rx = std::fabs(length("r", diagonal, 0));
        double ry = rx;
        if (name == "ellipse") {
            rx = std::fabs(length("rx", state.viewport_width, 0));
            ry = std::fabs(length("ry", state.viewport_height, 0));
        }
        o.include(cx - rx, cy - ry);
        o.include(cx + rx, cy + ry);
        o.curves = 4;
        o.curve_root = 4 * std::sqrt(std::min(huge, 2 * std::max(rx, ry)));
        o.moved_x = 4 * rx;
        o.moved_y = 4 * ry;
        o.length = M_PI * 2 * std::max(rx, ry);
        o.vertices = 4;
        o.band_pairs = outline_bands * 6;
    }
    if (!known) {
        o.box_known = false;
    }
    // Lengths in percentages and font units depend on where the element is drawn: only an
    // outline of absolute lengths is kept for other instances.
    bool relative = false;
    for (const pugi::xml_attribute a : node.attributes()) {
        const std::string_view v = a.value();
        relative = relative || v.find('%') != std::string_view::npos || v.find("em") != std::string_view::npos ||
            v.find("ex") != std::string_view::npos;
    }
    if (relative) {
        static thread_local outline scratch;
        scratch = o;
        return scratch;
    }
    cached = o;
    return *cached;
}

const svg_document::impl::element_box &svg_document::impl::box_of(std::int32_t element, const draw_state &state,
    std::uint32_t depth) const {
    using box_state = element_box::state;
    element_box &b = boxes[static_cast<std::size_t>(element)];
    if (b.what != box_state::untold) {
        // A box being told is one the element's own content refers back to.
        if (b.what == box_state::telling) {
            static const element_box unknown{box_state::unknown};
            return unknown;
        }
        return b;
    }
    if (depth > max_xml_depth) {
        b.what = box_state::unknown;
        return b;
    }
    b.what = box_state::telling;
    const element_info &e = elements[static_cast<std::size_t>(element)];
    element_box told{box_state::empty};
    const auto include = [&](double x0, double y0, double x1, double y1) {
        if (told.what == box_state::empty) {
            told = {box_state::known, x0, y0, x1, y1};
        } else if (told.what == box_state::known) {
            told.x0 = std::min(told.x0, x0);
            told.y0 = std::min(told.y0, y0);
            told.x1 = std::max(told.x1, x1);
            told.y1 = std::max(told.y1, y1);
        }
    };
    const auto length = [&](const char *name, double reference) -> std::optional<double> {
        const pugi::xml_attribute a = e.node.attribute(name);
        return a ? read_length(a.value(), reference, state.font_size) : std::optional<double>(0);
    };
    switch (e.what) {
    case kind::shape: {
        const outline &o = outline_of(element, state);
        if (o.box_known) {
            include(o.min_x, o.min_y, o.max_x, o.max_y);
        } else {
            told.what = box_state::unknown;
        }
        break;
    }
    case kind::image: {
        const std::optional<double> x = length("x", state.viewport_width), y = length("y", state.viewport_height);
        const std::optional<double> w = length("width", state.viewport_width), h = length("height", state.viewport_height);
        if (x && y && w && h && e.node.attribute("width") && e.node.attribute("height")) {
            include(*x, *y, *x + std::fabs(*w), *y + std::fabs(*h));
        } else {
            told.what = box_state::unknown;
        }
        break;
    }
    case kind::use: {
        const std::int32_t target = href(e.node);
        const std::optional<double> x = length("x", state.viewport_width), y = length("y", state.viewport_height);
        const kind k = target >= 0 ? elements[static_cast<std::size_t>(target)].what : kind::other;
        if (target < 0) {
            break;
        }
        if (!x || !y || k == kind::symbol || k == kind::svg) {
            told.what = box_state::unknown;
            break;
        }
        // The target through its own transform, moved by the use's place.
        const element_box inner = box_of(target, state, depth + 1);
        if (inner.what == box_state::known) {
            const std::vector<std::string_view> own = values(target, "transform");
            const std::optional<linear> m = own.empty() ? std::optional<linear>(linear{}) :
                own.size() == 1 ? read_transform(own[0]) : std::nullopt;
            if (!m) {
                told.what = box_state::unknown;
                break;
            }
            for (const auto &[px, py] : {std::pair{inner.x0, inner.y0}, {inner.x1, inner.y0}, {inner.x0, inner.y1},
                     {inner.x1, inner.y1}}) {
                const double tx = m->a * px + m->c * py + m->e + *x;
                const double ty = m->b * px + m->d * py + m->f + *y;
                include(tx, ty, tx, ty);
            }
        } else if (inner.what == box_state::unknown) {
            told.what = box_state::unknown;
        }
        break;
    }
    case kind::group:
    case kind::other:
    case kind::svg:
        for (pugi::xml_node child = e.node.first_child(); child && told.what != box_state::unknown;
             child = child.next_sibling()) {
            const std::int32_t c = element_of(child);
            if (c < 0) {
                continue;
            }
            const element_box inner = box_of(c, state, depth + 1);
            if (inner.what == box_state::unknown) {
                told.what = box_state::unknown;
            } else if (inner.what == box_state::known) {
                const std::vector<std::string_view> own = values(c, "transform");
                const std::optional<linear> m = own.empty() ? std::optional<linear>(linear{}) :
                    own.size() == 1 ? read_transform(own[0]) : std::nullopt;
                if (!m || elements[static_cast<std::size_t>(c)].what == kind::svg) {
                    told.what = box_state::unknown;
                    break;
                }
                for (const auto &[px, py] : {std::pair{inner.x0, inner.y0}, {inner.x1, inner.y0}, {inner.x0, inner.y1},
                         {inner.x1, inner.y1}}) {
                    const double tx = m->a * px + m->c * py + m->e;
                    const double ty = m->b * px + m->d * py + m->f;
                    include(tx, ty, tx, ty);
                }
            }
        }
        break;
    case kind::text:
        told.what = box_state::unknown;
        break;
    default:
        // What draws nothing where it stands: paint servers, definitions, a symbol.
        break;
    }
    if (told.what == box_state::known &&
        !(std::isfinite(told.x0) && std::isfinite(told.y0) && std::isfinite(told.x1) && std::isfinite(told.y1))) {
        told.what = box_state::unknown;
    }
    b = told;
    return b;
}

double svg_document::impl::filter_region(std::int32_t filter, std::int32_t element, const draw_state &state,
    double width, double height) const {
    const double whole = width * height;
    const pugi::xml_node node = elements[static_cast<std::size_t>(filter)].node;
    if (state.unknown_scale || href(node) >= 0 || node.attribute("xlink:href") || node.attribute("href")) {
        return whole;
    }
    const bool user_space = equals_ignore_case(trim(node.attribute("filterUnits").value()), "userSpaceOnUse");
    const auto side = [&](const char *name, double reference) -> std::optional<double> {
        const pugi::xml_attribute a = node.attribute(name);
        const std::optional<double> v = read_length(a ? a.value() : "120%", reference, state.font_size);
        return v && *v > 0 ? v : std::nullopt;
    };
    double w = 0, h = 0;
    if (user_space) {
        const std::optional<double> sw = side("width", state.viewport_width), sh = side("height", state.viewport_height);
        if (!sw || !sh) {
            return whole;
        }
        w = *sw;
        h = *sh;
    } else {
        const element_box &b = box_of(element, state, 0);
        const std::optional<double> fw = side("width", 1), fh = side("height", 1);
        if (b.what == element_box::state::empty) {
            return 0;
        }
        if (b.what != element_box::state::known || !fw || !fh) {
            return whole;
        }
        w = *fw * (b.x1 - b.x0);
        h = *fh * (b.y1 - b.y0);
    }
    const linear &m = state.map;
    const double device_w = std::fabs(m.a) * w + std::fabs(m.c) * h;
    const double device_h = std::fabs(m.b) * w + std::fabs(m.d) * h;
    if (!std::isfinite(device_w) || !std::isfinite(device_h)) {
        return whole;
    }
    return std::min(device_w + 2, width) * std::min(device_h + 2, height);
}

void svg_document::impl::inherit(draw_state &s, std::int32_t element) const {
    // Inherited painting: whatever any candidate gives, at its costliest.
    for (const std::string_view v : values(element, "fill")) {
        s.fill.merge(read_paint(v));
    }
    for (const std::string_view v : values(element, "stroke")) {
        s.stroke.merge(read_paint(v));
    }
    const double reference = std::sqrt((s.viewport_width * s.viewport_width + s.viewport_height * s.viewport_height) / 2);
    const double inherited_font = s.font_size;
    const bool own_font = gives(element, "font-size") || gives(element, "font");
    double font_size = own_font ? 0 : inherited_font;
    for (const std::string_view v : values(element, "font-size")) {
        const std::optional<double> size = read_length(v, inherited_font, inherited_font);
        font_size = std::max(font_size, size ? std::fabs(*size) : 4 * inherited_font);
    }
    s.font_size = std::max(font_size, own_font ? 0.0 : inherited_font);
    // The font shorthand names its size among its words (a size / line height among them).
    for (const std::string_view v : values(element, "font")) {
        std::size_t at = 0;
        while (at < v.size()) {
            const std::size_t end = std::min(v.find_first_of(" \t\n\r/", at), v.size());
            const std::optional<double> size = read_length(v.substr(at, end - at), inherited_font, inherited_font);
            if (size) {
                s.font_size = std::max(s.font_size, std::fabs(*size));
            }
            at = end + 1;
        }
    }
    if (!(s.font_size > 0)) {
        s.font_size = inherited_font;
    }
    // The family list, on its own or at the end of the shorthand: its families as the renderer
    // splits them, at each comma.
    double families = own_font || gives(element, "font-family") ? 1 : s.font_families;
    for (const char *name : {"font-family", "font"}) {
        for (const std::string_view v : values(element, name)) {
            families = std::max(families, 1 + static_cast<double>(std::count(v.begin(), v.end(), ',')));
        }
    }
    s.font_families = families;
    // A length the element gives itself replaces the inherited one, which is then no candidate.
    const bool own_width = gives(element, "stroke-width");
    double stroke_width = own_width ? 0 : s.stroke_width;
    for (const std::string_view v : values(element, "stroke-width")) {
        const std::optional<double> w = read_length(v, reference, s.font_size);
        stroke_width = std::max(stroke_width, w ? std::fabs(*w) : inherits(v) ? s.stroke_width : huge);
    }
    s.stroke_width = stroke_width;
    double miter_limit = gives(element, "stroke-miterlimit") ? 1 : s.miter_limit;
    for (const std::string_view v : values(element, "stroke-miterlimit")) {
        std::size_t at = 0;
        const std::optional<double> m = read_number(trim(v), at);
        miter_limit = std::max(miter_limit, m ? *m : inherits(v) ? s.miter_limit : huge);
    }
    s.miter_limit = miter_limit;
    // Joins are mitred unless every candidate says otherwise.
    bool mitred = !gives(element, "stroke-linejoin") && s.mitred;
    for (const std::string_view v : values(element, "stroke-linejoin")) {
        const std::string_view t = trim(v);
        mitred = mitred || (inherits(t) ? s.mitred : !(equals_ignore_case(t, "round") || equals_ignore_case(t, "bevel")));
    }
    s.mitred = mitred;
    for (const std::string_view v : values(element, "stroke-dasharray")) {
        double period = 0;
        std::size_t at = 0;
        const std::string_view list = trim(v);
        for (;;) {
            skip_separators(list, at);
            if (at >= list.size()) {
                break;
            }
            std::size_t unit = at;
            const std::optional<double> n = read_number(list, unit);
            if (!n) {
                period = 0;
                break;
            }
            while (unit < list.size() && !is_space(list[unit]) && list[unit] != ',') {
                unit++;
            }
            const std::optional<double> l = read_length(list.substr(at, unit - at), reference, s.font_size);
            period += l ? std::fabs(*l) : 0;
            at = unit;
        }
        if (period > 0) {
            s.dash_period = s.dash_period > 0 ? std::min(s.dash_period, period) : period;
        }
    }
    static constexpr const char *marker_properties[3] = {"marker-start", "marker-mid", "marker-end"};
    for (std::size_t m = 0; m < 3; m++) {
        for (const char *name : {marker_properties[m], "marker"}) {
            for (const std::string_view v : values(element, name)) {
                s.markers[m].add(referenced(v));
            }
        }
    }
}

bool svg_document::impl::read_sheet(std::string_view sheet_text, std::string &why) {
    // Comments out, then rules of selectors and a block of declarations.
    const std::string clean = without_comments(sheet_text);
    std::size_t at = 0;
    while (at < clean.size()) {
        const std::size_t open = clean.find('{', at);
        if (open == std::string::npos) {
            if (!trim(std::string_view(clean).substr(at)).empty()) {
                why = "a style sheet ends inside a rule";
                return false;
            }
            break;
        }
        const std::size_t close = clean.find('}', open);
        if (close == std::string::npos || clean.find('{', open + 1) < close) {
            why = "a style sheet's blocks do not nest as rules";
            return false;
        }
        // The selector list, split at its top-level commas.
        const std::string_view list = std::string_view(clean).substr(at, open - at);
        int depth = 0;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= list.size(); i++) {
            const char c = i < list.size() ? list[i] : ',';
            depth += c == '(' || c == '[' ? 1 : c == ')' || c == ']' ? -1 : 0;
            if (c == ',' && depth <= 0) {
                selector_walk walk;
                if (!read_selector(list.substr(from, i - from), walk, why)) {
                    return false;
                }
                selectors.push_back(walk);
                from = i + 1;
            }
        }
        const std::string_view block = std::string_view(clean).substr(open + 1, close - open - 1);
        std::size_t d = 0;
        while (d < block.size()) {
            const std::size_t end = std::min(block.find(';', d), block.size());
            const std::string_view declaration = block.substr(d, end - d);
            const std::size_t colon = declaration.find(':');
            if (colon != std::string_view::npos) {
                std::string name(trim(declaration.substr(0, colon)));
                std::transform(name.begin(), name.end(), name.begin(), lower);
                std::string_view value = trim(declaration.substr(colon + 1));
                const std::size_t important = value.find('!');
                value = trim(value.substr(0, important));
                std::vector<std::string> &known = sheet[name];
                if (std::find(known.begin(), known.end(), value) == known.end()) {
                    known.emplace_back(value);
                }
            }
            d = end + 1;
        }
        at = close + 1;
    }
    return true;
}

bool svg_document::impl::sanitize(std::string &why) {
    // The renderer's XML reader takes no document nested deeper than 256 elements, and the tree's
    // own removal of a subtree recurses through it: deeper nesting is refused before anything.
    {
        std::vector<std::pair<pugi::xml_node, std::uint32_t>> nodes = {{doc.document_element(), 1}};
        while (!nodes.empty()) {
            const auto [node, depth] = nodes.back();
            nodes.pop_back();
            if (depth > max_xml_depth) {
                why = fmt::format("it nests elements more than {} deep", max_xml_depth);
                return false;
            }
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                nodes.emplace_back(child, depth + 1);
            }
        }
    }
    // Internal entities of plain text (as drawing programs declare namespaces) are expanded here;
    // the document is written back without its declarations, so that the renderer expands no
    // markup the cost did not see.
    std::vector<std::pair<std::string, std::string>> entities;
    for (pugi::xml_node node = doc.first_child(); node;) {
        const pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_doctype) {
            const std::string_view declarations = node.value();
            std::size_t at = 0;
            while ((at = declarations.find("<!ENTITY", at)) != std::string_view::npos) {
                at += 8;
                std::size_t i = at;
                while (i < declarations.size() && is_space(declarations[i])) {
                    i++;
                }
                if (i < declarations.size() && declarations[i] == '%') {
                    continue;
                }
                const std::size_t name_at = i;
                while (i < declarations.size() && !is_space(declarations[i]) && declarations[i] != '"' &&
                    declarations[i] != '\'') {
                    i++;
                }
                const std::string name(declarations.substr(name_at, i - name_at));
                while (i < declarations.size() && is_space(declarations[i])) {
                    i++;
                }
                if (i >= declarations.size() || (declarations[i] != '"' && declarations[i] != '\'')) {
                    continue;
                }
                const std::size_t end = declarations.find(declarations[i], i + 1);
                if (end == std::string_view::npos) {
                    break;
                }
                const std::string value(declarations.substr(i + 1, end - i - 1));
                if (!name.empty() && value.find_first_of("<&%") == std::string::npos) {
                    entities.emplace_back("&" + name + ";", value);
                }
                at = end;
            }
            doc.remove_child(node);
        }
        node = next;
    }
    const auto expand = [&](std::string &value) {
        if (entities.empty() || value.find('&') == std::string::npos) {
            return false;
        }
        bool changed = false;
        for (const auto &[reference, replacement] : entities) {
            for (std::size_t at = value.find(reference); at != std::string::npos;
                 at = value.find(reference, at + replacement.size())) {
                value.replace(at, reference.size(), replacement);
                changed = true;
            }
        }
        return changed;
    };

    double sheet_bytes = 0;
    std::vector<pugi::xml_node> removed;
    std::unordered_map<std::string, bool> seen_ids;
    std::vector<pugi::xml_node> pending = {doc.document_element()};
    while (!pending.empty()) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            std::string value = node.value();
            if (expand(value)) {
                node.set_value(value.c_str());
            }
            continue;
        }
        if (node.type() != pugi::node_element) {
            continue;
        }
        const std::string_view name = local_name(node.name());
        // XInclude would bring in content the cost never sees.
        if (name == "include" || name == "fallback") {
            removed.push_back(node);
            continue;
        }
        std::vector<pugi::xml_attribute> dropped;
        // The attributes that may name what the element refers to, with their values expanded.
        std::vector<std::pair<pugi::xml_attribute, std::string>> references;
        for (pugi::xml_attribute attribute : node.attributes()) {
            std::string value = attribute.value();
            const bool expanded = expand(value);
            const std::string_view attribute_name = attribute.name();
            if (value.find('\\') != std::string::npos) {
                why = fmt::format("an attribute {} holds an escape", attribute_name);
                return false;
            }
            if (is_reference_name(name, attribute_name)) {
                references.emplace_back(attribute, std::move(value));
                continue;
            }
            if (attribute_name == "xml:id") {
                dropped.push_back(attribute);
                continue;
            }
            if (attribute_name == "id") {
                // The first element of an id is the one references find, here as in the renderer.
                if (!seen_ids.emplace(value, true).second) {
                    dropped.push_back(attribute);
                }
            }
            const std::string inert = value.find('(') != std::string::npos ? inert_urls(value) : value;
            if (expanded || inert != value) {
                attribute.set_value(inert.c_str());
            }
        }
        // The one reference the renderer takes is kept, as it takes it; the others go, so that
        // the renderer is given only what the cost reads.
        const pugi::xml_attribute taken = taken_reference(node, name, references);
        for (auto &[attribute, value] : references) {
            const std::string_view target = trim(value);
            if (attribute != taken) {
                dropped.push_back(attribute);
            } else if (!target.empty() && target.front() == '#') {
                attribute.set_value(std::string(target).c_str());
            } else if ((name == "image" || name == "feImage") && starts_with_ignore_case(target, "data:")) {
                std::optional<embedded_image> image = embedded_png(target, why);
                if (!image) {
                    return false;
                }
                node_images[node.internal_object()] = *image;
            } else {
                // The renderer is given no base to resolve anything else against; nothing else
                // reaches it either.
                dropped.push_back(attribute);
            }
        }
        for (const pugi::xml_attribute attribute : dropped) {
            node.remove_attribute(attribute);
        }
        if (name == "style") {
            std::string sheet_text;
            for (pugi::xml_node child : node.children()) {
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                    std::string value = child.value();
                    expand(value);
                    if (value.find('@') != std::string::npos || value.find('\\') != std::string::npos) {
                        why = "a style sheet holds an at-rule or an escape";
                        return false;
                    }
                    value = inert_urls(value);
                    child.set_value(value.c_str());
                    sheet_text += value;
                }
            }
            sheet_bytes += static_cast<double>(sheet_text.size());
            if (!read_sheet(sheet_text, why)) {
                return false;
            }
            continue;
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            pending.push_back(child);
        }
    }
    for (pugi::xml_node node : removed) {
        node.parent().remove_child(node);
    }
    index();
    load.nanoseconds += price::sheet_byte * sheet_bytes + selector_nanoseconds();
    return true;
}

double svg_document::impl::selector_nanoseconds() const {
    if (selectors.empty()) {
        return 0;
    }
    // Per element, summed over the elements a selector may be tried at from it (by reach): the
    // elements, the siblings each counts, and the attribute bytes each has. Elements come in
    // document order, each after its parent and its earlier siblings.
    const std::size_t n = elements.size();
    std::vector<double> children(n, 0);
    for (const element_info &e : elements) {
        if (e.parent >= 0) {
            children[static_cast<std::size_t>(e.parent)]++;
        }
    }
    std::vector<double> earlier(n, 0), earlier_bytes(n, 0);
    struct sums {
        double tried[3] = {0, 0, 0};
        double counted[3] = {0, 0, 0};
        double bytes[3] = {0, 0, 0};
    };
    std::vector<sums> at(n);
    sums total;
    for (std::size_t i = 0; i < n; i++) {
        const element_info &e = elements[i];
        double bytes = 0;
        for (const pugi::xml_attribute attribute : e.node.attributes()) {
            bytes += static_cast<double>(std::strlen(attribute.value()));
        }
        const auto parent = static_cast<std::size_t>(e.parent);
        const double before = e.parent >= 0 ? earlier[parent]++ : 0;
        const double siblings = 1 + (e.parent >= 0 ? children[parent] : 1);
        const double bytes_to_here = bytes + (e.parent >= 0 ? earlier_bytes[parent] : 0);
        if (e.parent >= 0) {
            earlier_bytes[parent] += bytes;
        }
        const sums up = e.parent >= 0 ? at[parent] : sums{};
        sums &here = at[i];
        here.tried[0] = 1;
        here.tried[1] = up.tried[1] + 1;
        here.tried[2] = up.tried[2] + 1 + before;
        here.counted[0] = siblings;
        here.counted[1] = up.counted[1] + siblings;
        here.counted[2] = up.counted[2] + (1 + before) * siblings;
        here.bytes[0] = bytes;
        here.bytes[1] = up.bytes[1] + bytes;
        here.bytes[2] = up.bytes[2] + bytes_to_here;
        for (int r = 0; r < 3; r++) {
            total.tried[r] += here.tried[r];
            total.counted[r] += here.counted[r];
            total.bytes[r] += here.bytes[r];
        }
    }
    double nanoseconds = 0;
    for (const selector_walk &w : selectors) {
        nanoseconds += price::selector_match * (1 + w.parts) * static_cast<double>(n) +
            (w.reach > 0 ? price::selector_walk * w.parts * total.tried[w.reach] : 0) +
            price::sibling_step * w.counting * total.counted[w.reach] +
            price::selector_byte * w.attributes * total.bytes[w.reach];
    }
    return nanoseconds;
}

void svg_document::impl::index() {
    // Elements in document order, without host recursion: each with its kind, its style
    // attribute's declarations and the characters of text in and below it.
    struct pending_node {
        pugi::xml_node node;
        std::int32_t parent;
    };
    std::vector<pending_node> pending = {{doc.document_element(), -1}};
    double attribute_bytes = 0;
    double text_bytes = 0;
    while (!pending.empty()) {
        const pending_node p = pending.back();
        pending.pop_back();
        if (p.node.type() == pugi::node_pcdata || p.node.type() == pugi::node_cdata) {
            const double characters = static_cast<double>(std::strlen(p.node.value()));
            text_bytes += characters;
            if (p.parent >= 0) {
                elements[static_cast<std::size_t>(p.parent)].text_characters += characters;
            }
            continue;
        }
        if (p.node.type() != pugi::node_element) {
            continue;
        }
        const auto index = static_cast<std::int32_t>(elements.size());
        index_of.emplace(p.node.internal_object(), index);
        element_info e;
        e.node = p.node;
        e.what = kind_of(local_name(p.node.name()));
        e.parent = p.parent;
        for (const pugi::xml_attribute attribute : p.node.attributes()) {
            attribute_bytes += static_cast<double>(std::strlen(attribute.value()) + std::strlen(attribute.name()));
            if (std::strcmp(attribute.name(), "id") == 0) {
                ids.emplace(attribute.value(), index);
            }
            const std::string_view known = cost_property(attribute.name());
            if (!known.empty()) {
                e.own.emplace_back(known, attribute.value());
            }
        }
        const std::string style_text = without_comments(p.node.attribute("style").value());
        const std::string_view style = style_text;
        std::size_t at = 0;
        while (at < style.size()) {
            const std::size_t end = std::min(style.find(';', at), style.size());
            const std::string_view declaration = style.substr(at, end - at);
            const std::size_t colon = declaration.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view known = cost_property(trim(declaration.substr(0, colon)));
                std::string_view value = trim(declaration.substr(colon + 1));
                value = trim(value.substr(0, value.find('!')));
                if (!known.empty()) {
                    e.own.emplace_back(known, style_values.emplace_back(value));
                }
            }
            at = end + 1;
        }
        elements.push_back(std::move(e));
        for (pugi::xml_node child = p.node.last_child(); child; child = child.previous_sibling()) {
            pending.push_back({child, index});
        }
    }
    // Each element's text below it, children (which follow their parents) first.
    for (std::size_t i = elements.size(); i-- > 1;) {
        if (elements[i].parent >= 0) {
            elements[static_cast<std::size_t>(elements[i].parent)].text_characters += elements[i].text_characters;
        }
    }
    outlines.assign(elements.size(), std::nullopt);
    boxes.assign(elements.size(), {});
    stop_counts.assign(elements.size(), -1);
    load.nanoseconds += price::document + price::element * static_cast<double>(elements.size()) +
        price::attribute_byte * attribute_bytes +
        price::text_byte * text_bytes;
}

svg_document::svg_document()
    : impl_(std::make_unique<impl>()) {}

svg_document::~svg_document() = default;

bool svg_document::read(std::string_view text, std::string &why) {
    impl_ = std::make_unique<impl>();
    // Every byte costs the renderer's load at least a text byte's price: a document whose bytes
    // alone are past the budget is not parsed here either.
    if (static_cast<double>(text.size()) * price::text_byte > svg_budget_nanoseconds) {
        why = fmt::format("its {} bytes would take past the budget to load", text.size());
        return false;
    }
    const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata;
    const pugi::xml_parse_result parsed = impl_->doc.load_buffer(text.data(), text.size(), options);
    if (!parsed) {
        why = fmt::format("it is no XML document ({} at {})", parsed.description(), parsed.offset);
        return false;
    }
    std::size_t roots = 0;
    for (const pugi::xml_node node : impl_->doc.children()) {
        roots += node.type() == pugi::node_element ? 1 : 0;
    }
    if (roots != 1 || local_name(impl_->doc.document_element().name()) != "svg") {
        why = "its root is no single svg element";
        return false;
    }
    if (!impl_->sanitize(why)) {
        return false;
    }
    // Each embedded image by element; the renderer decodes each distinct URL once.
    std::unordered_map<std::string_view, std::int32_t> first_of_url;
    for (std::size_t i = 0; i < impl_->elements.size(); i++) {
        const pugi::xml_node node = impl_->elements[i].node;
        const auto found = impl_->node_images.find(node.internal_object());
        if (found == impl_->node_images.end()) {
            continue;
        }
        embedded_image image = found->second;
        for (const pugi::xml_attribute attribute : node.attributes()) {
            if (is_reference_name(local_name(node.name()), attribute.name())) {
                image.decoded_by = first_of_url.emplace(attribute.value(), static_cast<std::int32_t>(i)).first->second;
            }
        }
        impl_->images[static_cast<std::int32_t>(i)] = image;
    }
    impl_->node_images.clear();
    struct writer final : pugi::xml_writer {
        std::string &out;
        explicit writer(std::string &o)
            : out(o) {}
        void write(const void *data, std::size_t size) override { out.append(static_cast<const char *>(data), size); }
    };
    writer out(impl_->text);
    impl_->doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return true;
}

const std::string &svg_document::text() const {
    return impl_->text;
}

void svg_document::intrinsic_size(double &width, double &height) const {
    width = 0;
    height = 0;
    if (impl_->elements.empty()) {
        return;
    }
    const pugi::xml_node root = impl_->elements[0].node;
    // The root's font size, for lengths in font units: as it gives it, else the initial one.
    double font_size = default_font_size;
    for (const std::string_view v : impl_->values(0, "font-size")) {
        if (const std::optional<double> size = read_length(v, default_font_size, default_font_size, renderer_dpi);
            size && *size >= 0) {
            font_size = *size;
        }
    }
    const auto side = [&](const char *name) -> std::optional<double> {
        const pugi::xml_attribute a = root.attribute(name);
        const std::string_view text = trim(a.value());
        if (!a || text.empty() || text.back() == '%') {
            return std::nullopt;
        }
        const std::optional<double> length = read_length(text, 0, font_size, renderer_dpi);
        return length && *length >= 0 ? length : std::nullopt;
    };
    const std::optional<double> w = side("width");
    const std::optional<double> h = side("height");
    if (w && h) {
        width = *w;
        height = *h;
    } else if (const std::optional<view_box> vb = read_view_box(root, true)) {
        width = vb->width;
        height = vb->height;
    }
}

svg_cost svg_document::load_cost() const {
    return impl_->load;
}

svg_cost svg_document::estimate(const svg_view &view, std::string &why) const {
    const impl &d = *impl_;
    svg_cost cost = d.load;
    if (d.elements.empty() || view.device_width <= 0 || view.device_height <= 0) {
        return cost;
    }
    const double output_width = view.device_width;
    const double output_height = view.device_height;
    cost.nanoseconds += price::output_pixel * output_width * output_height;
    const auto over = [&] { return !svg_within_budget(cost); };
    const auto stop = [&](std::string reason) {
        why = std::move(reason);
        cost.nanoseconds = std::max(cost.nanoseconds, std::nextafter(svg_budget_nanoseconds, huge));
        return cost;
    };
    // Decoded images the renderer keeps for the document's life, beside whatever else it holds.
    double kept_images = 0;
    const auto hold = [&](double bytes) { cost.bytes = std::max(cost.bytes, bytes + kept_images); };
    std::unordered_set<std::int32_t> decoded;
    // An embedded image drawn: decoded the first time its URL is met, and painted each time,
    // its URL read again; a paint costs its filter over the source pixels, or, magnified, over
    // the output's.
    const auto draw_image = [&](const embedded_image &image, double times, double held, double area,
                                bool magnified) {
        if (decoded.insert(image.decoded_by).second) {
            cost.nanoseconds += image.pixel_nanoseconds * image.pixels + price::image_byte * image.encoded_bytes +
                price::png_text_byte * image.text_bytes;
            hold(held + price::image_pixel_bytes * image.pixels + price::png_text_bytes * image.text_bytes);
            kept_images += price::image_kept_pixel_bytes * image.pixels;
        }
        const double scaling = magnified ? price::image_magnified_pixel * area
                                         : std::min(price::image_source_pixel * image.pixels,
                                               price::image_shrunk_pixel * area +
                                                   price::image_source_side * (image.width + image.height));
        cost.nanoseconds +=
            times * (price::image_paint_pixel * area + scaling + price::image_url_byte_drawn * image.encoded_bytes);
        hold(held);
    };

    // The root's user space in device pixels: the view box fitted into the viewport (by the
    // larger of the two ratios, whatever the aspect rule), which is stretched to the device.
    const pugi::xml_node root = d.elements[0].node;
    draw_state first;
    {
        const double vw = view.viewport_width > 0 ? view.viewport_width : output_width;
        const double vh = view.viewport_height > 0 ? view.viewport_height : output_height;
        if (const std::optional<view_box> vb = read_view_box(root)) {
            const double fit = std::max(vw / vb->width, vh / vb->height);
            first.map = {fit * output_width / vw, 0, 0, fit * output_height / vh};
            first.viewport_width = vb->width;
            first.viewport_height = vb->height;
        } else {
            first.map = {output_width / vw, 0, 0, output_height / vh};
            first.viewport_width = vw;
            first.viewport_height = vh;
        }
    }
    first.fill.drawn = true;
    first.fill.pixel = price::solid_pixel;

    struct frame {
        std::int32_t element;
        draw_state state;
        // Reached through a reference: a symbol is drawn only so.
        bool referenced;
        // The use whose width and height a referenced viewport takes.
        pugi::xml_node sizes{};
    };
    std::vector<frame> pending = {{0, first, false}};
    while (!pending.empty()) {
        frame f = std::move(pending.back());
        pending.pop_back();
        if (over()) {
            return stop("its draw costs past the budget");
        }
        if (f.state.depth > svg_max_depth) {
            return stop(fmt::format("its draw goes more than {} elements deep", svg_max_depth));
        }
        const element_info &e = d.elements[static_cast<std::size_t>(f.element)];
        draw_state s = f.state;
        s.depth++;
        // The surface drawn into: the output, or a pattern's tile.
        const double width = s.surface_width > 0 ? s.surface_width : output_width;
        const double height = s.surface_height > 0 ? s.surface_height : output_height;
        const double area = width * height;
        const kind k = e.what;
        const bool paint_server = k == kind::linear_gradient || k == kind::radial_gradient || k == kind::pattern ||
            k == kind::marker || k == kind::mask || k == kind::clip_path || k == kind::filter || k == kind::style ||
            k == kind::not_drawn;
        if (paint_server || (k == kind::symbol && !f.referenced)) {
            continue;
        }
        const auto property = [&](std::string_view name) { return d.values(f.element, name); };

        // The element's own transform, as an attribute or a style property.
        const std::vector<std::string_view> transforms = property("transform");
        for (const std::string_view t : transforms) {
            const std::optional<linear> m = read_transform(t);
            if (!m) {
                s.unknown_scale = true;
            } else if (transforms.size() == 1) {
                s.map = s.map.then(*m);
            } else {
                s.map = s.map.scaled(std::max(1.0, m->stretch()));
            }
        }
        d.inherit(s, f.element);
        if (s.fill.too_many || s.stroke.too_many || s.markers[0].too_many || s.markers[1].too_many ||
            s.markers[2].too_many) {
            return stop("more paints or markers may apply to an element than the cost follows");
        }
        const double stretch = s.unknown_scale ? huge : s.map.stretch();
        const double shrink = s.unknown_scale || !(stretch > 0) ? 0 : std::fabs(s.map.a * s.map.d - s.map.b * s.map.c) / stretch;

        // Group effects: each makes an offscreen surface of the whole output for what is drawn
        // inside it.
        double held = 0;
        double effect_nanoseconds = 0;
        std::vector<frame> effect_contents;
        draw_state inner = s;
        inner.markers = {};
        inner.times = s.times;
        bool offscreen = false;
        for (const std::string_view v : property("opacity")) {
            // Anything but a plain number of 1 or more (a percentage among them) is less than opaque.
            const std::string_view t = trim(v);
            std::size_t at = 0;
            const std::optional<double> o = read_number(t, at);
            offscreen = offscreen || !o || *o < 1 || at != t.size();
        }
        for (const char *name : {"mix-blend-mode", "isolation"}) {
            for (const std::string_view v : property(name)) {
                const std::string_view t = trim(v);
                offscreen = offscreen || !(equals_ignore_case(t, "normal") || equals_ignore_case(t, "auto"));
            }
        }
        if (offscreen) {
            held += 4 * area;
            effect_nanoseconds += price::offscreen_pixel * area;
        }
        refs filters, masks, clips;
        for (const std::string_view v : property("filter")) {
            // A list of filters and filter functions, each applied in turn.
            for (const auto &[function, text] : css_functions(v)) {
                if (function != "url") {
                    // A filter function: drawn as one primitive of the dearest kind.
                    effect_nanoseconds += price::unknown_primitive_pixel * area;
                    held += 8 * area;
                    continue;
                }
                // A reference to no filter element is drawn unfiltered.
                const std::int32_t target = d.referenced(text);
                if (target >= 0 && d.elements[static_cast<std::size_t>(target)].what == kind::filter) {
                    filters.add(target);
                }
            }
        }
        for (const std::string_view v : property("mask")) {
            masks.add(d.referenced(v));
        }
        for (const std::string_view v : property("clip-path")) {
            clips.add(d.referenced(v));
        }
        if (filters.too_many || masks.too_many || clips.too_many) {
            return stop("more filters, masks or clips may apply to an element than the cost follows");
        }
        inner.depth = s.depth;
        for (const std::int32_t target : filters.items) {
            if (target < 0) {
                continue;
            }
            // The source taken in, and each primitive over the filter's region on the element.
            double primitives = 0;
            effect_nanoseconds += price::filter_pixel * area;
            const double region = d.filter_region(target, f.element, s, width, height);
            for (const pugi::xml_node child : d.elements[static_cast<std::size_t>(target)].node.children()) {
                if (child.type() != pugi::node_element) {
                    continue;
                }
                primitives++;
                const std::string_view primitive = local_name(child.name());
                effect_nanoseconds += primitive_pixel(primitive, child, stretch, shrink, width, height) * region;
                if (primitive == "feImage") {
                    const auto image = d.images.find(d.element_of(child));
                    if (image != d.images.end()) {
                        draw_image(image->second, s.times, s.held_bytes + held, area, false);
                    }
                    const std::int32_t drawn = d.href(child);
                    if (drawn >= 0) {
                        effect_contents.push_back({drawn, inner, true});
                    }
                }
            }
            held += (primitives + 3) * 4 * area;
        }
        // A mask's or clip's content, drawn in the element's user space (the container's own
        // transform after it), or at a scale unknown here when it is drawn in the element's box.
        const auto push_content = [&](std::int32_t container, const char *units, const char *transform) {
            const pugi::xml_node node = d.elements[static_cast<std::size_t>(container)].node;
            draw_state content = d.container_state(inner, container);
            if (equals_ignore_case(node.attribute(units).value(), "objectBoundingBox") || read_view_box(node)) {
                content.unknown_scale = true;
            }
            if (transform && node.attribute(transform)) {
                const std::optional<linear> m = read_transform(node.attribute(transform).value());
                content.unknown_scale = content.unknown_scale || !m;
                content.map = m ? content.map.then(*m) : content.map;
            }
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                const std::int32_t c = d.element_of(child);
                if (c >= 0) {
                    effect_contents.push_back({c, content, true});
                }
            }
        };
        // A mask or clip may itself be masked or clipped, along a chain of them.
        std::vector<std::pair<std::int32_t, bool>> chain;
        for (const std::int32_t target : masks.items) {
            chain.emplace_back(target, true);
        }
        for (const std::int32_t target : clips.items) {
            chain.emplace_back(target, false);
        }
        for (std::size_t link = 0; link < chain.size(); link++) {
            const auto [target, is_mask] = chain[link];
            if (target < 0) {
                continue;
            }
            if (link > svg_max_depth) {
                return stop(fmt::format("its masks and clips chain more than {} deep", svg_max_depth));
            }
            effect_nanoseconds += (is_mask ? price::mask_pixel : price::clip_pixel) * area;
            held += (is_mask ? 8 : 4) * area;
            if (is_mask) {
                push_content(target, "maskContentUnits", nullptr);
            } else {
                push_content(target, "clipPathUnits", "transform");
            }
            for (const std::string_view v : d.values(target, "mask")) {
                chain.emplace_back(d.referenced(v), true);
            }
            for (const std::string_view v : d.values(target, "clip-path")) {
                chain.emplace_back(d.referenced(v), false);
            }
        }
        cost.nanoseconds += s.times * (price::instance + effect_nanoseconds);
        s.held_bytes += held;
        hold(s.held_bytes);
        for (frame &content : effect_contents) {
            content.state.held_bytes = s.held_bytes;
            content.state.depth = s.depth;
            pending.push_back(std::move(content));
        }

        const auto push_children = [&](const draw_state &state) {
            for (pugi::xml_node child = e.node.last_child(); child; child = child.previous_sibling()) {
                const std::int32_t c = d.element_of(child);
                if (c >= 0) {
                    pending.push_back({c, state, f.referenced});
                }
            }
        };
        // A new viewport: the view box fitted into the width and height (of the element, or of
        // the use that draws it).
        const auto viewport = [&](draw_state state, const pugi::xml_node &sizes) {
            const auto size = [&](const char *name, double reference_size) -> std::optional<double> {
                pugi::xml_attribute a = sizes.attribute(name);
                if (!a) {
                    a = e.node.attribute(name);
                }
                return read_length(a ? a.value() : "100%", reference_size, state.font_size);
            };
            const std::optional<double> w = size("width", state.viewport_width);
            const std::optional<double> h = size("height", state.viewport_height);
            if (const std::optional<view_box> vb = read_view_box(e.node)) {
                if (!w || !h) {
                    state.unknown_scale = true;
                } else {
                    state.map = state.map.scaled(std::max(std::fabs(*w) / vb->width, std::fabs(*h) / vb->height));
                }
                state.viewport_width = vb->width;
                state.viewport_height = vb->height;
            } else if (w && h) {
                state.viewport_width = std::fabs(*w);
                state.viewport_height = std::fabs(*h);
            }
            return state;
        };

        switch (k) {
        case kind::svg:
            push_children(f.element == 0 ? s : viewport(s, f.sizes ? f.sizes : e.node));
            break;
        case kind::symbol:
            push_children(viewport(s, f.sizes ? f.sizes : e.node));
            break;
        case kind::group:
        case kind::other:
        case kind::not_drawn:
            push_children(s);
            break;
        case kind::use: {
            const std::int32_t target = d.href(e.node);
            if (target >= 0) {
                // A symbol's or svg's viewport takes the use's size.
                pending.push_back({target, s, true, e.node});
            }
            break;
        }
        case kind::shape: {
            const outline &o = d.outline_of(f.element, s);
            const linear &m = s.map;
            double box_w = width, box_h = height;
            if (o.box_known && !s.unknown_scale) {
                const double bw = o.max_x - o.min_x;
                const double bh = o.max_y - o.min_y;
                box_w = std::fabs(m.a) * bw + std::fabs(m.c) * bh;
                box_h = std::fabs(m.b) * bw + std::fabs(m.d) * bh;
            }
            const double flattened = o.curves * std::sqrt(price::curve_flattening * std::min(stretch, huge));
            const double edges = std::min(huge, o.lines + o.curves + o.unknown_edges +
                (s.unknown_scale ? flattened : std::sqrt(price::curve_flattening * stretch) * o.curve_root));
            const auto rows_of = [&](double edge_count, double moved_rows) {
                return std::min(edge_count * height, moved_rows + edge_count);
            };
            const double moved_rows = s.unknown_scale ? huge
                : std::fabs(m.b) * o.moved_x + std::fabs(m.d) * o.moved_y;
            // The device rows one band of the outline's height covers, at most the output's: an
            // outline far taller than the picture (one stray point is enough) puts all its edges
            // in the few bands the picture shows, each of many rows, and every one of those rows
            // reorders the edges the band holds.
            const double band_rows = std::max(1.0, std::min(box_h / outline_bands, height));
            const auto raster = [&](double edge_count, double rows, double pairs) {
                return price::edge * edge_count + price::edge_row * rows +
                    (price::band_pair + price::band_pair_row * band_rows) * pairs;
            };
            double nanoseconds = 0;
            double bytes = 0;
            const auto fill_area = [&](double grow) {
                return std::min(box_w + 2 * grow + 2, width) * std::min(box_h + 2 * grow + 2, height);
            };
            const auto paint_cost = [&](const paint &p, double covered) {
                double n = p.setup + p.pixel * covered;
                for (const std::int32_t pattern : p.patterns) {
                    if (pattern < 0) {
                        continue;
                    }
                    // The tile's content is drawn once per paint, into a surface of the tile's
                    // device size.
                    const pugi::xml_node own = d.elements[static_cast<std::size_t>(pattern)].node;
                    // A pattern takes each attribute it lacks from the one it refers to, along the
                    // chain.
                    const auto holder_of = [&](const char *name) {
                        pugi::xml_node at = own;
                        for (std::size_t step = 0; step < d.elements.size() && !at.attribute(name); step++) {
                            const std::int32_t next = d.href(at);
                            if (next < 0 || d.elements[static_cast<std::size_t>(next)].what != kind::pattern) {
                                break;
                            }
                            at = d.elements[static_cast<std::size_t>(next)].node;
                        }
                        return at;
                    };
                    const auto tile_attribute = [&](const char *name) { return holder_of(name).attribute(name); };
                    const pugi::xml_node tile = own;
                    const std::optional<double> tw = read_length(tile_attribute("width").value(), 1, s.font_size);
                    const std::optional<double> th = read_length(tile_attribute("height").value(), 1, s.font_size);
                    const bool box_units = !equals_ignore_case(tile_attribute("patternUnits").value(), "userSpaceOnUse");
                    const double scale_w = box_units ? box_w : stretch;
                    const double scale_h = box_units ? box_h : stretch;
                    const double tile_bytes = !tw || !th ? huge
                        : 4 * std::max(1.0, std::fabs(*tw) * scale_w) * std::max(1.0, std::fabs(*th) * scale_h);
                    bytes = std::max(bytes, tile_bytes);
                    // The tile's smaller side on the device, at least: known when the map keeps
                    // the axes and no pattern transform turns the tile.
                    double side = 1;
                    const bool axes_kept = m.b == 0 && m.c == 0 && !tile_attribute("patternTransform") && !s.unknown_scale;
                    if (tw && th && axes_kept) {
                        side = box_units ? std::min(std::fabs(*tw) * box_w, std::fabs(*th) * box_h)
                                         : std::min(std::fabs(*tw * m.a), std::fabs(*th * m.d));
                    }
                    // The tile's surface is made and cleared for each paint, its content drawn into it.
                    n += (price::pattern_pixel_side / std::max(1.0, side) + price::solid_pixel) * covered +
                        price::offscreen_pixel * tile_bytes / 4;
                    draw_state content = d.container_state(s, pattern);
                    content.held_bytes = s.held_bytes + tile_bytes;
                    if (tw && th) {
                        content.surface_width = std::max(1.0, std::fabs(*tw) * scale_w);
                        content.surface_height = std::max(1.0, std::fabs(*th) * scale_h);
                    }
                    content.depth = s.depth;
                    if (equals_ignore_case(tile_attribute("patternContentUnits").value(), "objectBoundingBox") ||
                        read_view_box(holder_of("viewBox"))) {
                        content.unknown_scale = true;
                    }
                    if (tile_attribute("patternTransform")) {
                        const std::optional<linear> pm = read_transform(tile_attribute("patternTransform").value());
                        content.unknown_scale = content.unknown_scale || !pm;
                        content.map = pm ? content.map.then(*pm) : content.map;
                    }
                    // A pattern without content of its own takes that of the one it refers to,
                    // along the chain.
                    pugi::xml_node holder = tile;
                    for (std::size_t step = 0; step < d.elements.size() && !holder.find_child([](const pugi::xml_node &n) {
                             return n.type() == pugi::node_element;
                         });
                         step++) {
                        const std::int32_t next = d.href(holder);
                        if (next < 0 || d.elements[static_cast<std::size_t>(next)].what != kind::pattern) {
                            break;
                        }
                        holder = d.elements[static_cast<std::size_t>(next)].node;
                    }
                    for (pugi::xml_node child = holder.last_child(); child; child = child.previous_sibling()) {
                        const std::int32_t c = d.element_of(child);
                        if (c >= 0) {
                            pending.push_back({c, content, true});
                        }
                    }
                }
                return n;
            };
            if (s.fill.drawn) {
                const double rows = rows_of(edges, moved_rows);
                nanoseconds += raster(edges, rows, o.band_pairs) + paint_cost(s.fill, fill_area(0));
                bytes = std::max(bytes, price::edge_bytes * edges);
            }
            if (s.stroke.drawn && s.stroke_width > 0) {
                // A stroke that does not scale with its element is as wide in device pixels as in
                // the units it is given in, whatever the map.
                bool fixed_width = false;
                for (const std::string_view v : property("vector-effect")) {
                    fixed_width = fixed_width || !equals_ignore_case(trim(v), "none");
                }
                const double width_scale = fixed_width ? std::max(stretch, huge) : stretch;
                const double half = std::min(s.stroke_width * width_scale, 2 * std::max(width, height)) / 2;
                // A join reaches out from its vertex by up to the miter limit's share of the width
                // when mitred and half the width otherwise; a cap or a dash's end by half the
                // width's diagonal.
                const double join_reach = s.mitred ? half * std::max(s.miter_limit, 1.0) : half;
                const double cap_reach = half * M_SQRT2;
                const double reach = std::max(join_reach, cap_reach);
                // Each edge becomes the sides of its stroke, each vertex a join of up to a round
                // join's pieces. The sides cross the rows the outline crosses; the pieces that
                // close each flattened edge's sides and each join cross the rows of their reach.
                const double join_pieces = 2 + std::sqrt(price::curve_flattening * half);
                double stroke_edges = std::min(huge, 4 * edges + (o.vertices + 2) * join_pieces);
                double stroke_rows = rows_of(stroke_edges, 2 * moved_rows + (edges + 2) * std::min(2 * half + 2, height) +
                    (o.vertices + 2) * std::min(2 * reach + 2, height));
                if (s.dash_period > 0) {
                    const double dashes = std::min(huge, 2 * o.length / s.dash_period + (o.unknown_edges > 0 ? huge : 0));
                    stroke_edges += 4 * dashes;
                    stroke_rows += dashes * std::min(2 * cap_reach + 2, height);
                    nanoseconds += price::dash * dashes;
                }
                nanoseconds += raster(stroke_edges, stroke_rows, 2 * o.band_pairs) + paint_cost(s.stroke, fill_area(reach));
                bytes = std::max(bytes, price::edge_bytes * stroke_edges);
            }
            cost.nanoseconds += s.times * nanoseconds;
            hold(s.held_bytes + bytes);
            // Markers: the marker's content at each vertex it goes on.
            for (std::size_t position = 0; position < 3; position++) {
                const double at_vertices = position == 1 ? std::max(0.0, o.vertices - 2) : 1;
                for (const std::int32_t marker : s.markers[position].items) {
                    if (marker < 0 || at_vertices <= 0) {
                        continue;
                    }
                    // Its content is scaled by the stroke width (unless in user units) and its
                    // view box fitted into its size (3 x 3 by default).
                    const pugi::xml_node mark = d.elements[static_cast<std::size_t>(marker)].node;
                    draw_state content = d.container_state(s, marker);
                    content.times = s.times * at_vertices;
                    const std::optional<double> mw =
                        read_length(mark.attribute("markerWidth") ? mark.attribute("markerWidth").value() : "3", 1, s.font_size);
                    const std::optional<double> mh =
                        read_length(mark.attribute("markerHeight") ? mark.attribute("markerHeight").value() : "3", 1, s.font_size);
                    const std::optional<view_box> vb = read_view_box(mark);
                    double scale = equals_ignore_case(mark.attribute("markerUnits").value(), "userSpaceOnUse") ? 1 : s.stroke_width;
                    if (vb) {
                        scale *= (mw && mh) ? std::max(std::fabs(*mw) / vb->width, std::fabs(*mh) / vb->height) : huge;
                    }
                    content.map = content.map.scaled(std::min(scale, huge));
                    content.unknown_scale = s.unknown_scale || scale >= huge;
                    for (pugi::xml_node child = mark.last_child(); child;
                         child = child.previous_sibling()) {
                        const std::int32_t c = d.element_of(child);
                        if (c >= 0) {
                            pending.push_back({c, content, true});
                        }
                    }
                }
            }
            break;
        }
        case kind::text: {
            // The characters of its own text, each run of them a span laid out in its font; its
            // children are drawn on.
            double characters = 0;
            double spans = 0;
            double cubed = 0;
            for (const pugi::xml_node child : e.node.children()) {
                if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                    const double run = static_cast<double>(std::strlen(child.value()));
                    characters += run;
                    cubed += run * run * run;
                    spans++;
                }
            }
            if (local_name(e.node.name()) == "tref") {
                const std::int32_t target = d.href(e.node);
                const double run = target >= 0 ? d.elements[static_cast<std::size_t>(target)].text_characters : 0;
                characters += run;
                cubed += run * run * run;
                spans++;
            }
            cost.nanoseconds += s.times * price::span_character_cubed * std::min(huge, cubed);
            const double families = s.font_families;
            cost.nanoseconds += s.times * spans *
                (price::font_family * families + price::font_family_squared * families * families);
            // A length the text is stretched to may stretch every glyph across the picture.
            const bool stretched = e.node.attribute("textLength") || !property("textLength").empty();
            const double glyph =
                stretched ? area : std::min(area, std::pow(std::min(huge, 1.2 * s.font_size * stretch), 2));
            cost.nanoseconds += s.times * characters * (price::character + price::glyph_pixel * glyph);
            if (!s.in_text) {
                hold(s.held_bytes + price::character_bytes * e.text_characters);
            }
            s.in_text = true;
            push_children(s);
            break;
        }
        case kind::image: {
            const auto found = d.images.find(f.element);
            if (found != d.images.end()) {
                // The image is fitted into its box (meet, slice or stretched), so each axis takes
                // at least the smaller of the box's ratios to the picture, and the user space
                // stretches each direction at least by its smallest factor.
                const embedded_image &image = found->second;
                const auto box_side = [&](const char *name, double reference, double own) -> std::optional<double> {
                    const pugi::xml_attribute a = e.node.attribute(name);
                    if (!a || equals_ignore_case(trim(a.value()), "auto")) {
                        return own;
                    }
                    return read_length(a.value(), reference, s.font_size);
                };
                const std::optional<double> box_w = box_side("width", s.viewport_width, image.width);
                const std::optional<double> box_h = box_side("height", s.viewport_height, image.height);
                const bool magnified = box_w && box_h && image.width > 0 && image.height > 0 &&
                    shrink * std::min(*box_w / image.width, *box_h / image.height) >= 1;
                draw_image(image, s.times, s.held_bytes, area, magnified);
            }
            break;
        }
        default:
            break;
        }
    }
    if (over()) {
        why = "its draw costs past the budget";
    }
    return cost;
}

bool svg_within_budget(const svg_cost &cost) {
    return cost.nanoseconds <= svg_budget_nanoseconds && cost.bytes <= svg_budget_bytes;
}

} // namespace ulmaro::loader
