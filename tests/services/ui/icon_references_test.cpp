// An element that names what it refers to under two attributes (an `href` and an XLink `href`,
// an image's `path`) is priced by the one librsvg draws, and the renderer is handed only that
// one: librsvg itself, given the document as written and each attribute alone, is the reference
// for which one it takes.

#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "loader/svg_cost.h"

namespace ulmaro::test {
namespace {

constexpr int side = 48;

// A PNG of one colour, as a data URL.
std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green) {
    std::string png = "\x89PNG\r\n\x1a\n";
    const auto be32 = [](std::string &out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(value >> shift);
        }
    };
    const auto chunk = [&](const char *type, const std::string &body) {
        be32(png, static_cast<std::uint32_t>(body.size()));
        const std::string typed = std::string(type, 4) + body;
        png += typed;
        be32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef *>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x02\0\0\0", 5);
    chunk("IHDR", header);
    std::string row(1, '\0');
    for (std::uint32_t x = 0; x < width; x++) {
        row += std::string{static_cast<char>(red), static_cast<char>(green), '\0'};
    }
    std::string raw;
    for (std::uint32_t y = 0; y < height; y++) {
        raw += row;
    }
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &size, reinterpret_cast<const Bytef *>(raw.data()), static_cast<uLong>(raw.size()));
    chunk("IDAT", std::string(reinterpret_cast<const char *>(packed.data()), size));
    chunk("IEND", "");
    return "data:image/png;base64," + common::base64_encode_string(png.data(), png.size());
}

// What librsvg draws of the text, premultiplied, or nothing when it does not load it.
std::vector<std::uint8_t> librsvg_draw(const std::string &text) {
    RsvgHandle *handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(text.data()), text.size(), nullptr);
    if (!handle) {
        return {};
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t *cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, side, side};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_surface_flush(surface);
    const auto *data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> pixels(data, data + cairo_image_surface_get_stride(surface) * side);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return pixels;
}

// What drawing the text costs, beside loading it (which counts its attributes' bytes).
double estimate(const std::string &text, std::string &handed) {
    loader::svg_document document;
    std::string why;
    EXPECT_TRUE(document.read(text, why)) << why;
    handed = document.text();
    return document.estimate({side, side, side, side}, why).nanoseconds - document.load_cost().nanoseconds;
}

const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "xmlns:q=\"http://www.w3.org/1999/xlink\" xmlns:o=\"http://example.com/other\" "
                         "width=\"48\" height=\"48\">";

// The targets a `use`, a gradient, a pattern and a `tref` refer to: red and green, the green ones
// far dearer to draw.
const std::string targets = [] {
    std::string dear_group;
    for (int i = 0; i < 300; i++) {
        dear_group += "<rect width=\"48\" height=\"48\" fill=\"#0f0\" fill-opacity=\"0.99\"/>";
    }
    std::string dear_stops;
    for (int i = 0; i < 400; i++) {
        dear_stops += "<stop offset=\"" + std::to_string(i / 400.0) + "\" stop-color=\"#0f0\"/>";
    }
    return "<defs><rect id=\"r\" width=\"48\" height=\"48\" fill=\"#f00\"/><g id=\"g\">" + dear_group +
        "</g><linearGradient id=\"lr\"><stop offset=\"0\" stop-color=\"#f00\"/></linearGradient>"
        "<radialGradient id=\"lg\">" + dear_stops + "</radialGradient>"
        "<pattern id=\"pr\" width=\"12\" height=\"12\" patternUnits=\"userSpaceOnUse\"><rect width=\"12\" "
        "height=\"12\" fill=\"#f00\"/></pattern><pattern id=\"pg\" width=\"1\" height=\"1\" "
        "patternUnits=\"userSpaceOnUse\"><rect width=\"1\" height=\"1\" fill=\"#0f0\"/></pattern>"
        "<text id=\"tr\">.</text><text id=\"tg\">" + std::string(500, 'W') + "</text></defs>";
}();

struct reference_pair {
    const char *name;
    // The element with `%1` and `%2` where the two attributes go.
    std::string element;
    std::string first, second;
};

std::string with(const std::string &element, const std::string &first, const std::string &second) {
    std::string out = element;
    out.replace(out.find("%1"), 2, first);
    out.replace(out.find("%2"), 2, second);
    return head + targets + out + "</svg>";
}

} // namespace

// Every pair of names librsvg reads a reference under, in both orders, with the attributes
// naming a cheap red thing and a dear green one: the renderer, given the document as read, draws
// what librsvg draws of the document as written, and the estimated draw costs at least that of
// the document holding only the reference librsvg takes (found by drawing each alone), written as an
// XLink `href`.
TEST(akn_icon_render, a_reference_under_two_names_is_priced_as_librsvg_takes_it) {
    const std::string big = solid_png(1000, 1000, 0, 255);
    const std::string small = solid_png(4, 4, 255, 0);
    const std::string image = "<image width=\"48\" height=\"48\" %1 %2/>";
    const std::string fe_image = "<filter id=\"f\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"><feImage width=\"48\" "
                                 "height=\"48\" %1 %2/></filter><rect width=\"48\" height=\"48\" filter=\"url(#f)\"/>";
    const std::string use = "<use %1 %2/>";
    const std::string gradient = "<linearGradient id=\"x\" %1 %2/><rect width=\"48\" height=\"48\" fill=\"url(#x)\"/>";
    const std::string pattern = "<pattern id=\"x\" %1 %2/><rect width=\"48\" height=\"48\" fill=\"url(#x)\"/>";
    const std::string tref = "<text x=\"0\" y=\"40\" font-size=\"40\"><tref %1 %2/></text>";
    const auto pairs_of = [](const char *name, const std::string &element, const std::string &a, const std::string &b) {
        return std::vector<reference_pair>{{name, element, a, b}, {name, element, b, a}};
    };
    std::vector<reference_pair> pairs;
    for (const auto &[name, element, cheap, dear] : std::vector<std::tuple<const char *, std::string, std::string,
             std::string>>{
             {"image href, xlink:href", image, "xlink:href=\"" + small + "\"", "href=\"" + big + "\""},
             {"image href, xlink:href", image, "href=\"" + small + "\"", "xlink:href=\"" + big + "\""},
             {"image path, xlink:href", image, "xlink:href=\"" + small + "\"", "path=\"" + big + "\""},
             {"image path, xlink:href", image, "path=\"" + small + "\"", "xlink:href=\"" + big + "\""},
             {"image href, path", image, "href=\"" + small + "\"", "path=\"" + big + "\""},
             {"image href, another prefix bound to XLink", image, "q:href=\"" + small + "\"", "href=\"" + big + "\""},
             {"image xlink:href, href of another namespace", image, "xlink:href=\"" + small + "\"",
                 "o:href=\"" + big + "\""},
             {"feImage href, xlink:href", fe_image, "xlink:href=\"" + small + "\"", "href=\"" + big + "\""},
             {"feImage href, xlink:href", fe_image, "href=\"" + small + "\"", "xlink:href=\"" + big + "\""},
             {"feImage path, xlink:href", fe_image, "xlink:href=\"" + small + "\"", "path=\"" + big + "\""},
             {"use href, xlink:href", use, "xlink:href=\"#r\"", "href=\"#g\""},
             {"use href, xlink:href", use, "href=\"#r\"", "xlink:href=\"#g\""},
             {"gradient href, xlink:href", gradient, "xlink:href=\"#lr\"", "href=\"#lg\""},
             {"gradient href, xlink:href", gradient, "href=\"#lr\"", "xlink:href=\"#lg\""},
             {"pattern href, xlink:href", pattern, "xlink:href=\"#pr\"", "href=\"#pg\""},
             {"pattern href, xlink:href", pattern, "href=\"#pr\"", "xlink:href=\"#pg\""},
             {"tref href, xlink:href", tref, "href=\"#tr\"", "xlink:href=\"#tg\""},
             {"tref href, xlink:href", tref, "xlink:href=\"#tr\"", "href=\"#tg\""},
         }) {
        for (const reference_pair &p : pairs_of(name, element, cheap, dear)) {
            pairs.push_back(p);
        }
    }
    for (const reference_pair &p : pairs) {
        const std::string both = with(p.element, p.first, p.second);
        SCOPED_TRACE(std::string(p.name) + ": " + both.substr(head.size() + targets.size(), 160));
        const std::vector<std::uint8_t> drawn = librsvg_draw(both);
        ASSERT_FALSE(drawn.empty());
        // Which attribute librsvg takes: the one whose document alone it draws the same.
        const std::string first_alone = with(p.element, p.first, "");
        const std::string second_alone = with(p.element, "", p.second);
        const bool takes_first = librsvg_draw(first_alone) == drawn;
        const bool takes_second = librsvg_draw(second_alone) == drawn;
        ASSERT_TRUE(takes_first || takes_second);
        std::string handed;
        const double cost = estimate(both, handed);
        EXPECT_EQ(librsvg_draw(handed), drawn);
        // The taken reference alone, written as SVG 1.1 writes one.
        const std::string &attribute = takes_first ? p.first : p.second;
        std::string unused;
        const double taken =
            estimate(with(p.element, "xlink:href" + attribute.substr(attribute.find('=')), ""), unused);
        EXPECT_GE(cost, taken) << (takes_first ? "takes the first" : "takes the second");
    }
}

} // namespace ulmaro::test
