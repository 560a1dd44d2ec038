// The icon renderer hands librsvg's loader only documents whose whole cost, load and draw at the
// size asked for, fits the budget: it tells the document's size itself, as librsvg would (librsvg
// is the reference), and loads the document only to draw it. Every load in this test program
// goes through the counter below, which passes it on to librsvg.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "loader/svg_cost.h"
#include "services/ui/icon/icon_render.h"
#include "support/captured_log.h"

namespace {

std::atomic<int> loads{0};

} // namespace

// Counts each load and passes it to librsvg's own.
extern "C" RsvgHandle *rsvg_handle_new_from_data(const guint8 *data, gsize data_len, GError **error) {
    using loader_function = RsvgHandle *(*)(const guint8 *, gsize, GError **);
    static const auto real = reinterpret_cast<loader_function>(dlsym(RTLD_NEXT, "rsvg_handle_new_from_data"));
    loads++;
    return real(data, data_len, error);
}

namespace ulmaro::test {
namespace {

const std::string hostile = std::string(ULMARO_TEST_ICON_DIR) + "/hostile/";

std::string hostile_text(const std::string &name) {
    std::ifstream in(hostile + name + ".svg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string times(const std::string &text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += text;
    }
    return out;
}

TEST(akn_icon_render, nothing_reaches_the_loader_before_the_cost_fits) {
    const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">";
    const std::string refused[] = {
        hostile_text("turbulence"),
        hostile_text("masks"),
        hostile_text("text_flood"),
        // Matching these selectors takes librsvg's loader minutes.
        head + "<style>rect" + times(":nth-child(n)", 600) + " { fill: red }</style><defs>" +
            times("<rect/>", 10000) + "</defs></svg>",
    };
    for (const std::string &text : refused) {
        SCOPED_TRACE(text.substr(0, 100));
        captured_log log;
        loads = 0;
        const service::icon_image image = service::render_svg_icon(text, {100, 100}, 256, 256);
        EXPECT_FALSE(image.rendered);
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(log.count(" is not drawn"), 1) << log.text();
    }
    loads = 0;
    const service::icon_image drawn = service::render_svg_icon(head + "<rect width=\"50\" height=\"50\"/></svg>", {100, 100}, 64, 64);
    EXPECT_TRUE(drawn.rendered);
    EXPECT_EQ(loads, 1);
}

// librsvg's own size of the document, in pixels, as the renderer used to ask it after loading.
std::pair<double, double> librsvg_size(const std::string &text) {
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(text.data()), text.size(), nullptr);
    if (!handle) {
        return {-1, -1};
    }
    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        w = has_viewbox ? viewbox.width : 0;
        h = has_viewbox ? viewbox.height : 0;
    }
    g_object_unref(handle);
    return {w, h};
}

// The size the document tells is librsvg's, for the roots real icons have and random mixes of
// the lengths, units, view boxes and font sizes a root may give.
TEST(akn_icon_render, the_document_size_is_the_renderers) {
    std::vector<std::string> roots = {
        "width=\"48\" height=\"32\"",
        "width=\"48px\" height=\"2.5in\"",
        "width=\"10mm\" height=\"3cm\" viewBox=\"0 0 5 5\"",
        "width=\"12pt\" height=\"2pc\"",
        "width=\"100%\" height=\"100%\" viewBox=\"0 0 22 16\"",
        "width=\"48\" viewBox=\"0 0 22 16\"",
        "viewBox=\"0 0 22 16\"",
        "viewBox=\"0,0,22.5,16.25\"",
        "viewBox=\"0 0 -22 16\"",
        "viewBox=\"0 0 22\"",
        "",
        "width=\"2em\" height=\"3ex\"",
        "width=\"2em\" height=\"3em\" font-size=\"20\"",
        "width=\"2em\" height=\"3em\" style=\"font-size: 10px\"",
        "width=\"-5\" height=\"5\" viewBox=\"0 0 7 7\"",
        "width=\"0\" height=\"5\"",
        "width=\" 24 \" height=\"24\"",
        "width=\"24 px\" height=\"24\" viewBox=\"0 0 8 8\"",
        "width=\"auto\" height=\"24\" viewBox=\"0 0 8 8\"",
        "width=\"1e2\" height=\".5e1\"",
    };
    std::mt19937 random(150);
    const char *lengths[] = {"16", "16.5px", "2in", "5mm", "1cm", "9pt", "1pc", "50%", "2em", "4ex", "x", "", "-3", "1E1"};
    const char *boxes[] = {"", " viewBox=\"0 0 30 20\"", " viewBox=\"5 5 0 10\"", " viewBox=\"0 0 1e3 2\""};
    const char *fonts[] = {"", " font-size=\"30\"", " font-size=\"150%\"", " style=\"font-size:2em\""};
    for (int i = 0; i < 200; i++) {
        const char *w = lengths[random() % std::size(lengths)];
        const char *h = lengths[random() % std::size(lengths)];
        std::string root;
        if (*w) {
            root += std::string("width=\"") + w + "\" ";
        }
        if (*h) {
            root += std::string("height=\"") + h + "\" ";
        }
        roots.push_back(root + boxes[random() % std::size(boxes)] + fonts[random() % std::size(fonts)]);
    }
    for (const std::string &root : roots) {
        SCOPED_TRACE(root);
        const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root + "><rect width=\"1\" height=\"1\"/></svg>";
        loader::svg_document document;
        std::string why;
        ASSERT_TRUE(document.read(text, why)) << why;
        double w = 0, h = 0;
        document.intrinsic_size(w, h);
        const auto [rw, rh] = librsvg_size(document.text());
        EXPECT_NEAR(w, rw, 1e-6 * std::max(1.0, rw));
        EXPECT_NEAR(h, rh, 1e-6 * std::max(1.0, rh));
    }
}

} // namespace
} // namespace ulmaro::test
