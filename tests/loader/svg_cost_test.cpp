// What drawing an SVG document costs, told from the document: the text handed to the renderer
// holds nothing that the renderer would expand, include or fetch beyond what the cost saw
// (libxml2's xmllint, expanding entities and XIncludes, finds the same elements in it), what
// cannot be costed is refused as read, a draw deeper than the bound or costlier than the
// budget is refused, and the cost follows the size drawn at.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "common/base64.h"
#include "loader/svg_cost.h"
#include "support/command_output.h"
#include "support/costly_images.h"
#include "support/process_folder.h"

using namespace ulmaro;

namespace {

const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "viewBox=\"0 0 100 100\">";

std::string hostile(const std::string &name) {
    std::ifstream in(std::string(ULMARO_TEST_ICON_DIR) + "/hostile/" + name + ".svg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The elements xmllint finds in the text, with entities and XIncludes expanded or not.
int elements_found(const std::string &text, bool expanded) {
    static const test::process_folder folder("svg_cost");
    const std::string path = folder.path().string() + "/doc.svg";
    std::ofstream(path, std::ios::binary) << text;
    const std::string options = expanded ? "--noent --xinclude " : "";
    const std::string count = test::command_output("xmllint " + options + "--xpath 'count(//*)' " +
        test::shell_quoted(path) + " 2>/dev/null");
    return count.empty() ? -1 : std::stoi(count);
}

} // namespace

TEST(svg_cost, the_renderer_is_given_nothing_that_expands_or_fetches) {
    const std::string cases[] = {
        hostile("include"),
        hostile("entity"),
        hostile("external"),
        // Entities of plain text, as drawing programs declare namespaces, are expanded here.
        "<!DOCTYPE svg [<!ENTITY ns \"http://www.w3.org/2000/svg\"><!ENTITY ink \"#204080\">]>"
        "<svg xmlns=\"&ns;\" viewBox=\"0 0 10 10\"><rect width=\"5\" height=\"5\" fill=\"&ink;\"/>"
        "<text>a &amp; b</text></svg>",
        head + "<rect width=\"5\" height=\"5\" fill=\"url(data:image/svg+xml;base64,PHN2Zy8+#g)\" "
               "style=\"mask: URL( 'other.svg#m' )\"/><image xlink:href=\"http://example.com/a.png\" "
               "width=\"5\" height=\"5\"/><use href=\"  #own\" id=\"own\"/></svg>",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        loader::svg_document document;
        std::string why;
        ASSERT_TRUE(document.read(text, why)) << why;
        const std::string &given = document.text();
        const int found = elements_found(given, false);
        EXPECT_GT(found, 0) << given;
        EXPECT_EQ(elements_found(given, true), found) << given;
        EXPECT_EQ(given.find("<!"), std::string::npos) << given;
        EXPECT_EQ(given.find("include"), std::string::npos) << given;
        // Every reference is one of this document's fragments.
        static const std::regex reference(R"((href="[^#"]|url\(\s*['"]?[^#'" ]))", std::regex::icase);
        EXPECT_FALSE(std::regex_search(given, reference)) << given;
    }
    loader::svg_document plain;
    std::string why;
    ASSERT_TRUE(plain.read(cases[3], why));
    EXPECT_NE(plain.text().find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << plain.text();
    EXPECT_NE(plain.text().find("fill=\"#204080\""), std::string::npos) << plain.text();
    EXPECT_NE(plain.text().find("<text>a &amp; b</text>"), std::string::npos) << plain.text();
}

TEST(svg_cost, what_cannot_be_costed_is_refused_as_read) {
    const auto nested = [](std::size_t depth, bool included) {
        std::string inner;
        inner.reserve(depth * 7);
        for (std::size_t i = 0; i < depth; i++) {
            inner += "<g>";
        }
        for (std::size_t i = 0; i < depth; i++) {
            inner += "</g>";
        }
        return head + (included ? "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\">" + inner + "</xi:include>" : inner) +
            "</svg>";
    };
    struct refusal {
        std::string text;
        const char *why;
    };
    const refusal cases[] = {
        {hostile("import"), "a style sheet holds an at-rule or an escape"},
        {head + "<style>rect { fill: u\\72l(data:x) }</style></svg>", "a style sheet holds an at-rule or an escape"},
        {head + "<rect fill=\"u\\72l(other.svg#p)\" width=\"1\" height=\"1\"/></svg>", "an attribute fill holds an escape"},
        {head + "<image width=\"1\" height=\"1\" xlink:href=\"data:image/jpeg;base64,/9j/4AAQ\"/></svg>",
            "an embedded image is no PNG"},
        {head + "<image width=\"1\" height=\"1\" xlink:href=\"data:image/svg+xml,%3Csvg/%3E\"/></svg>",
            "an embedded image is no PNG"},
        {head + "</svg><svg/>", "its root is no single svg element"},
        {"<g/>", "its root is no single svg element"},
        {head + "<rect", "it is no XML document"},
        {head + "<style>rect { fill: red </style></svg>", "a style sheet's blocks do not nest as rules"},
        {head + "<style>rect { fill: red } g</style></svg>", "a style sheet ends inside a rule"},
        // Deeper than the renderer reads; inside an XInclude, which is taken out, as well.
        {nested(300, false), "it nests elements more than 256 deep"},
        {nested(1000000, true), "it nests elements more than 256 deep"},

    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        loader::svg_document document;
        std::string why;
        EXPECT_FALSE(document.read(c.text, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// A draw that goes deeper than the bound is refused (librsvg's host stack runs out at about a
// thousand levels); one within it is costed. The cost of the same document grows with the size
// it is drawn at: 1,000 full-size paths through two levels of uses draw at 64 x 64 and are
// refused at 1024 x 1024.
TEST(svg_cost, depth_and_size_bound_the_draw) {
    const auto chain = [](int length) {
        std::string text = head + "<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>";
        for (int i = 1; i <= length; i++) {
            text += "<g id=\"u" + std::to_string(i) + "\"><use xlink:href=\"#u" + std::to_string(i - 1) + "\"/></g>";
        }
        return text + "</defs><use xlink:href=\"#u" + std::to_string(length) + "\"/></svg>";
    };
    const loader::svg_view view{16, 16, 16, 16};
    for (const int length : {31, 32, 1000}) {
        SCOPED_TRACE(length);
        loader::svg_document document;
        std::string why;
        ASSERT_TRUE(document.read(chain(length), why)) << why;
        const loader::svg_cost cost = document.estimate(view, why);
        // Below the root and its use, each link is a group and a use: the first rectangle lies
        // 2 + 2 x length levels down.
        const bool within = 2 + 2 * length <= static_cast<int>(loader::svg_max_depth);
        EXPECT_EQ(loader::svg_within_budget(cost), within) << why;
        if (!within) {
            EXPECT_EQ(why, "its draw goes more than 64 elements deep");
        }
    }

    std::string fan = head + "<defs><path id=\"l0\" d=\"M0 0 H100 V100 H0 Z\"/>";
    for (int level = 1; level <= 3; level++) {
        fan += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; i++) {
            fan += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>";
        }
        fan += "</g>";
    }
    fan += "</defs><use xlink:href=\"#l3\"/></svg>";
    loader::svg_document document;
    std::string why;
    ASSERT_TRUE(document.read(fan, why)) << why;
    EXPECT_TRUE(loader::svg_within_budget(document.estimate({100, 100, 64, 64}, why))) << why;
    const loader::svg_cost large = document.estimate({100, 100, 1024, 1024}, why);
    EXPECT_FALSE(loader::svg_within_budget(large));
    EXPECT_EQ(why, "its draw costs past the budget");
}

// The cost reads properties as the renderer does: a filter list of many filter functions, a
// percentage opacity and a style attribute whose comment hides nothing from the renderer each
// cost what they make the renderer do, and each of these documents is refused at the size where
// librsvg takes over a second to draw it.
TEST(svg_cost, properties_are_read_as_the_renderer_reads_them) {
    const auto repeated = [](const std::string &text, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += text;
        }
        return out;
    };
    struct reading {
        const char *name;
        std::string text;
        std::int32_t side;
    };
    const reading cases[] = {
        {"filter functions",
            head + "<rect width=\"100\" height=\"100\" style=\"filter: " + repeated("blur(5px) ", 200) + "\"/></svg>", 256},
        {"percentage opacity", head + repeated("<rect width=\"1\" height=\"1\" opacity=\"50%\"/>", 300) + "</svg>", 4096},
        {"comment in a style attribute",
            head + "<filter id=\"f\"><feTurbulence numOctaves=\"1000\"/></filter><rect width=\"100\" height=\"100\" "
                   "style=\"/* fill: none; */ filter: url(#f)\"/></svg>",
            512},
    };
    for (const reading &c : cases) {
        SCOPED_TRACE(c.name);
        loader::svg_document document;
        std::string why;
        ASSERT_TRUE(document.read(c.text, why)) << why;
        EXPECT_FALSE(loader::svg_within_budget(
            document.estimate({100, 100, c.side, c.side}, why)));
    }
}

namespace {

std::string times(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += text;
    }
    return out;
}

std::string png_image(const std::vector<std::uint8_t> &png) {
    return "<image width=\"100\" height=\"100\" xlink:href=\"data:image/png;base64," +
        common::base64_encode_string(reinterpret_cast<const char *>(png.data()), png.size()) + "\"/>";
}

std::string families(int n) {
    std::string list;
    for (int i = 0; i < n; i++) {
        list += (i ? ",f" : "f") + std::to_string(i);
    }
    return list;
}

} // namespace

// What the renderer spends in proportion to the document's shape rather than its bytes is
// priced: a family list fontconfig matches in time growing with its square, at every text span
// (40,000 families under one rule: minutes), an embedded PNG's compressed text the image reader
// inflates and keeps (180 chunks of 7.9 MB: gigabytes), and selectors whose matching counts
// siblings or walks them at every element (a rule of 600 `:nth-child(n)` over 10,000 siblings:
// minutes in the load alone), and the picture an image draws under href beside another under
// xlink:href, and a picture's URL, which librsvg reads again at each draw. Their everyday forms
// stay cheap.
TEST(svg_cost, costs_that_grow_with_the_shape_are_priced) {
    const std::string sheet_rects = "<defs>" + times("<rect/>", 10000) + "</defs>";
    // A picture of 4000 x 4000 under href, which librsvg draws in either order, beside one of
    // 4 x 4 under xlink:href.
    const auto url = [](const std::vector<std::uint8_t> &png) {
        return "data:image/png;base64," + common::base64_encode_string(reinterpret_cast<const char *>(png.data()),
            png.size());
    };
    const std::string large = url(test::zero_png(4000, 4000, 8, 6, false, 0));
    const std::string tiny = url(test::zero_png(4, 4, 8, 6, false, 0));
    struct priced {
        const char *name;
        std::string text;
        // Refused by its load alone, by its draw at 88 x 88, or neither.
        bool load_refused;
        bool draw_refused;
    };
    const priced cases[] = {
        {"40,000 families", head + "<style>text { font-family: " + families(40000) + " }</style>" +
                times("<text y=\"50\">a</text>", 24) + "</svg>", false, true},
        {"40,000 families in the shorthand", head + "<text y=\"50\" style=\"font: 12px " + families(40000) + "\">a</text></svg>",
            false, true},
        {"three families", head + "<style>text { font-family: 'DejaVu Sans', Arial, sans-serif }</style>" +
                times("<text y=\"50\">a</text>", 24) + "</svg>", false, false},
        {"180 text chunks of 7.9 MB", head + png_image(test::text_heavy_png(180, 7900000)) + "</svg>", false, true},
        {"a text chunk of 7.9 MB", head + png_image(test::text_heavy_png(1, 7900000)) + "</svg>", false, false},
        {"a rule of 600 nth-child", head + "<style>rect" + times(":nth-child(n)", 600) + " { fill: red }</style>" +
                sheet_rects + "</svg>", true, true},
        {"60 sibling combinators", head + "<style>" + times("g ~ rect { fill: red }", 60) + "</style>" +
                "<defs>" + times("<rect width=\"1\" height=\"1\"/>", 4000) + "</defs></svg>", true, true},
        {"600 class rules", head + "<style>" + times(".a { fill: red }", 600) + "</style>" +
                "<defs>" + times("<rect width=\"1\" height=\"1\"/>", 1000) + "</defs></svg>", false, false},
        {"a large picture under href, then a tiny one under xlink:href", head + "<image width=\"100\" height=\"100\" "
                "href=\"" + large + "\" xlink:href=\"" + tiny + "\"/></svg>", false, true},
        {"a tiny picture under xlink:href, then a large one under href", head + "<image width=\"100\" height=\"100\" "
                "xlink:href=\"" + tiny + "\" href=\"" + large + "\"/></svg>", false, true},
        {"a tiny picture under href, then a large one under xlink:href", head + "<image width=\"100\" height=\"100\" "
                "href=\"" + tiny + "\" xlink:href=\"" + large + "\"/></svg>", false, false},
        // Each draw of a picture reads its URL again: 20 draws of a 16 x 16 picture whose URL
        // is 1.3 MB take librsvg 270 ms.
        {"a long URL drawn 20 times", head + "<defs><image id=\"i\" width=\"100\" height=\"100\" xlink:href=\"" +
                url(test::padded_png(16, 16, 1000000)) + "\"/></defs>" + times("<use xlink:href=\"#i\"/>", 20) +
                "</svg>", false, true},
        {"a long URL drawn twice", head + "<defs><image id=\"i\" width=\"100\" height=\"100\" xlink:href=\"" +
                url(test::padded_png(16, 16, 1000000)) + "\"/></defs>" + times("<use xlink:href=\"#i\"/>", 2) +
                "</svg>", false, false},
    };
    for (const priced &c : cases) {
        SCOPED_TRACE(c.name);
        loader::svg_document document;
        std::string why;
        ASSERT_TRUE(document.read(c.text, why)) << why;
        EXPECT_EQ(!loader::svg_within_budget(document.load_cost()), c.load_refused);
        EXPECT_EQ(!loader::svg_within_budget(document.estimate({100, 100, 88, 88}, why)), c.draw_refused) << why;
    }

    // A combinator inside a pseudo-class walks from every element the pseudo-class is tried at;
    // an embedded PNG is checked as a PNG file is.
    // Headers that say less, or more than a decode takes, than the data holds.
    const auto declaring = [](std::uint32_t side) {
        std::vector<std::uint8_t> png = test::zero_png(64, 64, 8, 6, false, 0);
        for (const std::size_t at : {16, 20}) {
            for (int i = 0; i < 4; i++) {
                png[at + i] = static_cast<std::uint8_t>(side >> (24 - 8 * i));
            }
        }
        return png;
    };
    const std::pair<std::string, const char *> refused[] = {
        {head + "<style>:not(g rect) { fill: red }</style></svg>", "a combinator inside a pseudo-class"},
        {head + "<style>:not(g>rect) { fill: red }</style></svg>", "a combinator inside a pseudo-class"},
        {head + png_image(declaring(8)) + "</svg>", "an embedded PNG is damaged"},
        {head + png_image(declaring(8192)) + "</svg>", "an embedded PNG is damaged"},
    };
    for (const auto &[text, reason] : refused) {
        SCOPED_TRACE(reason);
        loader::svg_document document;
        std::string why;
        EXPECT_FALSE(document.read(text, why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    loader::svg_document formula;
    std::string why;
    EXPECT_TRUE(formula.read(head + "<style>rect:nth-child(2n + 1), g > rect:not(.a) { fill: red }</style></svg>", why))
        << why;
}

// Cheap outlines are priced as cheap, beside the same picture drawn another way: an arc as the
// curves librsvg cuts it into (the NVG converters write arcs), a thin stroke by its width, a
// round join by its own reach whatever the miter limit, a filter reference naming no filter as no filter, a blur over its
// element's region, and embedded pictures decoded once for each URL however often drawn.
TEST(svg_cost, cheap_pictures_cost_what_they_draw) {
    const auto estimate = [](const std::string &body, std::int32_t side) {
        loader::svg_document document;
        std::string why;
        EXPECT_TRUE(document.read(head + body + "</svg>", why)) << why;
        return document.estimate({100, 100, side, side}, why).nanoseconds;
    };
    // Circles of radius 40 around (50, 50): two arcs as the converters write them, four curves.
    const std::string arcs = times("<path fill=\"red\" d=\"M 10 50 A 40 40, 0, 1 0, 90 50 A 40 40, 0, 1 0, 10 50 Z\"/>", 200);
    const std::string curves = times("<path fill=\"red\" d=\"M 10 50 C 10 72.09 27.91 90 50 90 C 72.09 90 90 72.09 90 50 "
                                     "C 90 27.91 72.09 10 50 10 C 27.91 10 10 27.91 10 50 Z\"/>", 200);
    const std::string zigzag = "M0 0 " + [] {
        std::string d;
        for (int i = 1; i <= 200; i++) {
            d += "L" + std::to_string(i % 2 ? 90 : 10) + " " + std::to_string(i / 2) + " ";
        }
        return d;
    }();
    const auto stroked = [&](const std::string &attributes) {
        return times("<path fill=\"none\" " + attributes + " d=\"" + zigzag + "\"/>", 4);
    };
    const std::string small_blur = times("<filter id=\"b\"><feGaussianBlur stdDeviation=\"1\"/></filter>", 1) +
        times("<rect width=\"5\" height=\"5\" filter=\"url(#b)\"/>", 40);
    const std::string full_blur = times("<filter id=\"b\"><feGaussianBlur stdDeviation=\"1\"/></filter>", 1) +
        times("<rect width=\"100\" height=\"100\" filter=\"url(#b)\"/>", 40);
    struct cheaper {
        const char *name;
        std::string cheap, dear;
        std::int32_t side;
        // The most the cheap one may cost beside the dear one.
        double ratio;
    };
    const cheaper cases[] = {
        {"arcs beside curves", arcs, curves, 240, 1.25},
        {"a stroke of a fifth of a unit beside one of a unit", stroked("stroke=\"red\" stroke-width=\"0.2\""),
            stroked("stroke=\"red\" stroke-width=\"1\""),
            240, 0.7},
        {"a filter naming nothing beside none", "<rect width=\"100\" height=\"100\" filter=\"url(#none)\"/><rect id=\"r\" "
            "width=\"100\" height=\"100\" filter=\"url(#r)\"/>", "<rect width=\"100\" height=\"100\"/><rect id=\"r\" "
            "width=\"100\" height=\"100\"/>", 240, 1.02},
        {"blurs of small shapes beside blurs of the whole", small_blur, full_blur, 240, 0.2},
    };
    for (const cheaper &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(estimate(c.cheap, c.side), c.ratio * estimate(c.dear, c.side));
    }
    // Round joins reach no further for a longer miter limit; a stroke of no width draws nothing.
    EXPECT_EQ(estimate(stroked("stroke=\"red\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke-miterlimit=\"9\""), 240),
        estimate(stroked("stroke=\"red\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke-miterlimit=\"4\""), 240));
    EXPECT_EQ(estimate(stroked("stroke=\"#f00\" stroke-width=\"0\""), 240),
        estimate(stroked("stroke=\"none\" stroke-width=\"9\""), 240));

    // Nine 1024 x 800 pictures of three URLs, drawn at an icon's size, as a real icon embeds them.
    std::string pictures;
    for (int i = 0; i < 9; i++) {
        pictures += png_image(test::zero_png(1024, 800, 8, 6, false, static_cast<std::uint8_t>(i % 3)));
    }
    loader::svg_document document;
    std::string why;
    ASSERT_TRUE(document.read(head + pictures + "</svg>", why)) << why;
    EXPECT_TRUE(loader::svg_within_budget(document.estimate({100, 100, 24, 24}, why))) << why;

    // The same pictures as a symbolic icon draws them: each through a filter in a mask, and
    // drawn twenty times their size at a screen's, where cairo samples each output pixel from a
    // few of theirs rather than filtering all of theirs.
    std::string masked = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "viewBox=\"0 0 16 16\" width=\"16px\" height=\"16px\"><filter id=\"a\" x=\"0%\" y=\"0%\" "
                         "width=\"100%\" height=\"100%\"><feColorMatrix in=\"SourceGraphic\" type=\"matrix\" "
                         "values=\"0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 1 0\"/></filter>";
    for (int i = 0; i < 9; i++) {
        const std::vector<std::uint8_t> png = test::zero_png(1024, 800, 8, 6, false, static_cast<std::uint8_t>(i % 3));
        masked += "<mask id=\"m" + std::to_string(i) + "\"><g filter=\"url(#a)\"><image width=\"1024\" height=\"800\" "
                  "xlink:href=\"data:image/png;base64," +
            common::base64_encode_string(reinterpret_cast<const char *>(png.data()), png.size()) + "\"/></g></mask>"
            "<clipPath id=\"c" + std::to_string(i) + "\"><path d=\"m 0 0 h 1024 v 800 h -1024 z\"/></clipPath>";
    }
    for (int i = 0; i < 9; i++) {
        masked += "<g clip-path=\"url(#c" + std::to_string(i) + ")\" mask=\"url(#m" + std::to_string(i) + ")\" "
                  "transform=\"matrix(1 0 0 1 -40 -620)\"><path d=\"m 30 627 h 0.75 v 0.75 h -0.75 z\" fill=\"#2e3436\"/></g>";
    }
    loader::svg_document icon;
    ASSERT_TRUE(icon.read(masked + "</svg>", why)) << why;
    EXPECT_TRUE(loader::svg_within_budget(icon.estimate({16, 16, 240, 320}, why))) << why;
}
