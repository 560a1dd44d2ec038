// The costliest vector icon of each kind that the cost bound still lets librsvg draw, drawn the
// way the icon server draws it (render_svg_icon: the cost reader, then librsvg), beside an
// ordinary icon at the same size. Each kind is a document of 100 x 100 units whose drawing cost
// grows with one count (paths, stops, edges, characters, surfaces, octaves, primitives, a
// radius, a kernel's order, tile fineness, vertices, uses, pixels, curves, dashes, rules,
// elements, font families, an embedded PNG's text chunks, siblings that structural selectors
// count or walk, arcs, blurred shapes, draws of one image, of a noise picture magnified and of a
// small picture behind a long URL); the benchmark takes the largest
// count the bound accepts at the size, and its time is what the worst accepted icon of that kind
// costs. The counters show the count, the estimate beside it and the resident memory the draw
// added at its peak. The cost reader alone, on the ordinary icon, shows what it adds to a draw.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/base64.h"
#include "loader/svg_cost.h"
#include "services/ui/icon/icon_render.h"
#include "../../tests/support/costly_images.h"

using namespace ulmaro;

namespace {

// The opening tag is left unclosed: whoever joins it with a body adds the closing tag. The bodies
// rely on the xlink prefix declared here and on one user unit being a hundredth of the side.
const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">";
// Outlines the whole view box, so each path that uses it touches every pixel of the icon.
const std::string full = "M0 0 H100 V100 H0 Z";

std::string times(const std::string &text, std::uint64_t n) {
    std::string out;
    for (std::uint64_t i = 0; i < n; i++) {
        out += text;
    }
    return out;
}

// The seed is fixed, so each call yields the same sequence and a longer list begins with the
// shorter one. A larger count in the search therefore only adds edges. Coordinates run from 0 to
// 99.99.
std::string points(std::uint64_t n) {
    std::mt19937 random(1);
    std::string out;
    for (std::uint64_t i = 0; i < n; i++) {
        out += std::to_string(random() % 10000 / 100.0) + "," + std::to_string(random() % 10000 / 100.0) + " ";
    }
    return out;
}

// An image of an embedded PNG of n x n zero pixels, its image data whole.
std::string embedded_png(std::uint64_t n) {
    // Frames one PNG chunk. The big-endian length counts the body alone, while the checksum covers
    // type and body, which is why the two are joined first. A 13 byte header gets the length bytes
    // 0, 0, 0, 13.
    const auto chunk = [](const char *type, const std::string &body) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(body.size() >> shift);
        }
        const std::string typed = std::string(type, 4) + body;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(typed.data()), static_cast<uInt>(typed.size())));
        out += typed;
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(crc >> shift);
        }
        return out;
    };
    std::string header;
    // Width and height are the same number, each written as four big-endian bytes: 1024 becomes 0,
    // 0, 4, 0.
    for (int i = 0; i < 2; i++) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>(n >> shift);
        }
    }
    // The explicit length keeps the zero bytes, at which a plain C string would end. The fields
    // say 8 bits a channel, RGBA, and no interlacing.
    header += std::string("\x08\x06\0\0\0", 5);
    z_stream stream{};
    deflateInit(&stream, 6);
    // One row is a filter byte and four bytes a pixel, 4097 bytes for 1024 pixels. All rows are
    // equal, so this one is fed n times and the raw image is never held whole.
    const std::string row(1 + 4 * n, '\0');
    std::string packed;
    std::vector<Bytef> out(1 << 16);
    // The loop makes n + 1 passes: n that feed a row and a last one without input that finishes
    // the stream.
    for (std::uint64_t y = 0; y <= n; y++) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.data()));
        stream.avail_in = y < n ? static_cast<uInt>(row.size()) : 0;
        // A full output buffer means that deflate may hold more, so it is called again until it
        // leaves room.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, y < n ? Z_NO_FLUSH : Z_FINISH);
            packed.append(reinterpret_cast<const char *>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
    return "<image width=\"100\" height=\"100\" xlink:href=\"data:image/png;base64," +
        common::base64_encode_string(png.data(), png.size()) + "\"/>";
}

// An image of the PNG, 100 units a side.
std::string image_of(const std::vector<std::uint8_t> &png) {
    return "<image width=\"100\" height=\"100\" xlink:href=\"data:image/png;base64," +
        common::base64_encode_string(reinterpret_cast<const char *>(png.data()), png.size()) + "\"/>";
}

// An image of a 1 x 1 PNG behind n compressed text chunks of 7.9 MB each.
std::string text_heavy_image(std::uint64_t n) {
    const std::vector<std::uint8_t> png = test::text_heavy_png(static_cast<std::uint32_t>(n), 7900000);
    return "<image width=\"100\" height=\"100\" xlink:href=\"data:image/png;base64," +
        common::base64_encode_string(reinterpret_cast<const char *>(png.data()), png.size()) + "\"/>";
}

// Wraps the primitives in a filter on a rectangle that covers the icon. A primitive that names no
// input takes the result of the one before it, so n repeated primitives form a chain and each
// works on the last one's output.
std::string filter_of(const std::string &primitives) {
    return "<filter id=\"f\">" + primitives + "</filter><rect width=\"100\" height=\"100\" fill=\"red\" "
        "filter=\"url(#f)\"/>";
}

// One family of documents with a single growing count. The name becomes part of the benchmark's
// name, most is the largest count the search tries, and body gives the content between the svg
// tags. The cost of body(n) has to grow with n, or the bisection in costliest has no meaning.
struct kind {
    const char *name;
    std::uint64_t most;
    std::function<std::string(std::uint64_t)> body;
};

// The list is built on first use and then stays, so the index handed to a benchmark at
// registration still names the same kind when it runs.
const std::vector<kind> &kinds() {
    static const std::vector<kind> all = {
        {"solid_paths", 1 << 16, [](std::uint64_t n) {
             // The paths are half transparent, so each layer has to be blended with those below
             // it.
             return times("<path d=\"" + full + "\" fill=\"#804020\" fill-opacity=\"0.5\"/>", n);
         }},
        {"gradient_paths", 1 << 16, [](std::uint64_t n) {
             std::string g = "<radialGradient id=\"g\" cx=\"50\" cy=\"50\" r=\"70\" gradientUnits=\"userSpaceOnUse\" "
                             "spreadMethod=\"repeat\">";
             // The sixteen stops are fixed and run from 0 to 1 in steps of 1/15; only the number
             // of paths that use the gradient grows.
             for (int k = 0; k < 16; k++) {
                 g += "<stop offset=\"" + std::to_string(k / 15.0) + "\" stop-color=\"#" + (k % 2 ? "ff0000" : "0000ff") +
                     "\"/>";
             }
             return g + "</radialGradient>" + times("<path d=\"" + full + "\" fill=\"url(#g)\"/>", n);
         }},
        {"stops", 1 << 20, [](std::uint64_t n) {
             // Here one path is filled and the gradient itself grows. Four stops stand at 0, 0.25,
             // 0.5 and 0.75. Offsets are printed with six decimals, so close to the largest count
             // some neighbours share the same offset.
             std::string g = "<radialGradient id=\"g\" cx=\"50\" cy=\"50\" r=\"70\" gradientUnits=\"userSpaceOnUse\">";
             for (std::uint64_t k = 0; k < n; k++) {
                 g += "<stop offset=\"" + std::to_string(static_cast<double>(k) / static_cast<double>(n)) +
                     "\" stop-color=\"#" + (k % 2 ? "ff0000" : "0000ff") + "\"/>";
             }
             return g + "</radialGradient><path d=\"" + full + "\" fill=\"url(#g)\"/>";
         }},
        {"crossing_edges", 1 << 20, [](std::uint64_t n) { return "<polyline fill=\"red\" points=\"" + points(n) + "\"/>"; }},
        {"crossing_strokes", 1 << 20, [](std::uint64_t n) {
             return "<polyline fill=\"none\" stroke=\"red\" stroke-width=\"3\" stroke-linejoin=\"round\" points=\"" +
                 points(n) + "\"/>";
         }},
        {"zigzag", 1 << 20, [](std::uint64_t n) {
             // Each edge spans the full height, so a scan line meets all n of them. For n = 4 the
             // path goes to (25, 100), (50, 0), (75, 100) and (100, 0).
             std::string d = "M0 0";
             for (std::uint64_t i = 1; i <= n; i++) {
                 d += " L" + std::to_string(100.0 * static_cast<double>(i) / static_cast<double>(n)) + (i % 2 ? " 100" : " 0");
             }
             return "<path fill=\"#804020\" d=\"" + d + "\"/>";
         }},
        {"curves", 1 << 20, [](std::uint64_t n) {
             // The curves run in turn from (0, 0) to (100, 0) and back, so each one starts where
             // the next but one starts too and they pile up over the same area.
             std::string d = "M0 0";
             for (std::uint64_t i = 0; i < n; i++) {
                 d += i % 2 ? " C 0 0 100 100 0 0" : " C 0 100 100 0 100 0";
             }
             return "<path fill=\"red\" d=\"" + d + "\"/>";
         }},
        {"text", 1 << 20, [](std::uint64_t n) {
             // One text element holds all the characters on a single line. A long line runs out of
             // the view box, yet its characters still count towards n.
             return "<text x=\"0\" y=\"90\" font-size=\"10\">" + std::string(n, 'W') + "</text>";
         }},
        {"opacity_groups", 1 << 16, [](std::uint64_t n) {
             // Opacity on a group applies to the finished group, not to its shapes one by one, so
             // each group is composited separately even though it holds a single small square.
             return times("<g opacity=\"0.9\"><rect width=\"1\" height=\"1\"/></g>", n);
         }},
        {"masks", 1 << 16, [](std::uint64_t n) {
             // The mask covers the whole icon while each masked shape is one unit wide, so the
             // masks far outweigh the shapes.
             return "<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"white\"/></mask>" +
                 times("<rect width=\"1\" height=\"1\" mask=\"url(#m)\"/>", n);
         }},
        {"turbulence_octaves", 1 << 20, [](std::uint64_t n) {
             return filter_of("<feTurbulence baseFrequency=\"0.05\" numOctaves=\"" + std::to_string(n) + "\"/>");
         }},
        {"blurs", 1 << 12, [](std::uint64_t n) { return filter_of(times("<feGaussianBlur stdDeviation=\"5\"/>", n)); }},
        {"displacements", 1 << 12, [](std::uint64_t n) {
             // Each primitive displaces the result of the one before it, while the map stays the
             // source picture throughout.
             return filter_of(times("<feDisplacementMap in2=\"SourceGraphic\" scale=\"50\"/>", n));
         }},
        {"morphology_radius", 1 << 12, [](std::uint64_t n) {
             // The radius is in user units, so it grows with the icon's side: a radius of 5 is
             // about 13 pixels at 256 and 51 at 1024.
             return filter_of("<feMorphology operator=\"dilate\" radius=\"" + std::to_string(n) + "\"/>");
         }},
        {"convolution_order", 1 << 8, [](std::uint64_t n) {
             std::string kernel;
             // An order of n needs exactly n * n kernel values, 9 for an order of 3, so both the
             // text and the work for a pixel grow with the square of the count.
             for (std::uint64_t i = 0; i < n * n; i++) {
                 kernel += "1 ";
             }
             return filter_of("<feConvolveMatrix order=\"" + std::to_string(n) + "\" kernelMatrix=\"" + kernel + "\"/>");
         }},
        {"pattern_fineness", 1 << 12, [](std::uint64_t n) {
             // A tile side of 100 / n gives n * n tiles in the icon. For n = 4 the tile is 25
             // units wide, its square 12.5, and 16 tiles fill the picture.
             const std::string side = std::to_string(100.0 / static_cast<double>(n));
             const std::string half = std::to_string(50.0 / static_cast<double>(n));
             return "<pattern id=\"p\" width=\"" + side + "\" height=\"" + side + "\" patternUnits=\"userSpaceOnUse\">"
                 "<rect width=\"" + half + "\" height=\"" + half + "\"/></pattern><rect width=\"100\" height=\"100\" "
                 "fill=\"url(#p)\"/>";
         }},
        {"marker_vertices", 1 << 20, [](std::uint64_t n) {
             // The n lines make n + 1 vertices, and marker-mid leaves out the first and the last,
             // so n - 1 markers are drawn. Each is as large as the view box and translucent. The
             // factors 7 and 13 spread the vertices: vertex 20 is at (40, 60).
             std::string d = "M0 0";
             for (std::uint64_t i = 1; i <= n; i++) {
                 d += " L" + std::to_string(i * 7 % 100) + " " + std::to_string(i * 13 % 100);
             }
             return "<marker id=\"m\" markerWidth=\"100\" markerHeight=\"100\" markerUnits=\"userSpaceOnUse\"><rect "
                    "width=\"100\" height=\"100\" fill=\"#80402020\"/></marker><path d=\"" + d + "\" fill=\"none\" "
                    "marker-mid=\"url(#m)\"/>";
         }},
        {"use_fanout", 1 << 10, [](std::uint64_t n) {
             // Three levels each use the level below n times, so the one path is drawn n * n * n
             // times. With n = 10 that is 1000 draws from 31 use elements, which shows that the
             // size of the document says little about its cost.
             std::string body = "<defs><path id=\"l0\" d=\"" + full + "\" fill=\"#80402010\"/>";
             for (int level = 1; level <= 3; level++) {
                 body += "<g id=\"l" + std::to_string(level) + "\">" +
                     times("<use xlink:href=\"#l" + std::to_string(level - 1) + "\"/>", n) + "</g>";
             }
             return body + "</defs><use xlink:href=\"#l3\"/>";
         }},
        {"image_side", 1 << 13, [](std::uint64_t n) { return embedded_png(n); }},
        {"dashes", 1 << 24, [](std::uint64_t n) {
             // A dash and its gap take 0.4 units, so a line of 100 units has 250 dashes. Above
             // that length the line leaves the view box and only the dashes outside it multiply.
             return "<path d=\"M0 50 H" + std::to_string(n) + "\" stroke=\"black\" stroke-dasharray=\"0.2 0.2\"/>";
         }},
        {"sheet_rules", 1 << 14, [](std::uint64_t n) {
             // Rules and groups both number n, so the pairs to match grow with its square. No rule
             // applies: each rect fits the end of every selector and has a g around it, but the
             // class is on the rect itself and not on an ancestor, so the matching goes on up the
             // tree in vain.
             std::string sheet = "<style>";
             for (std::uint64_t i = 0; i < n; i++) {
                 sheet += ".c" + std::to_string(i) + " g rect { fill: red }\n";
             }
             return sheet + "</style>" + times("<g><rect class=\"c1\" width=\"1\" height=\"1\"/></g>", n);
         }},
        {"elements", 1 << 20, [](std::uint64_t n) { return times("<g/>", n); }},
        {"font_families", 1 << 16, [](std::uint64_t n) {
             // The list reads f0,f1,f2 and so on, and each of the 24 text elements inherits
             // nothing shorter: the rule gives all of them the full list.
             std::string list;
             for (std::uint64_t i = 0; i < n; i++) {
                 list += (i ? ",f" : "f") + std::to_string(i);
             }
             return "<style>text { font-family: " + list + " }</style>" + times("<text y=\"50\">a</text>", 24);
         }},
        {"png_text_chunks", 1 << 10, [](std::uint64_t n) { return text_heavy_image(n); }},
        {"nth_child_siblings", 1 << 16, [](std::uint64_t n) {
             // The argument n matches every position, so no part of the selector fails early and
             // all sixty have to be checked for each rect. The rects are inside defs and are never
             // drawn, which leaves the styling as the cost.
             return "<style>rect" + times(":nth-child(n)", 60) + " { fill: red }</style><defs>" + times("<rect/>", n) +
                 "</defs>";
         }},
        {"sibling_combinator_siblings", 1 << 16, [](std::uint64_t n) {
             // The rects have no g among their siblings, so a search for one passes all earlier
             // siblings before it fails. For 1000 rects that is 499500 steps for each of the sixty
             // rules.
             return "<style>" + times("g ~ rect { fill: red }", 60) + "</style><defs>" + times("<rect/>", n) + "</defs>";
         }},
        {"arcs", 1 << 20, [](std::uint64_t n) {
             // One repetition is two half circles, from (10, 50) to (90, 50) and back, so n
             // repetitions make 2n arcs along the same circle of radius 40.
             return "<path fill=\"red\" d=\"M 10 50" + times(" A 40 40 0 1 0 90 50 A 40 40 0 1 0 10 50", n) + "\"/>";
         }},
        {"blurred_shapes", 1 << 16, [](std::uint64_t n) {
             return "<filter id=\"f\"><feGaussianBlur stdDeviation=\"1\"/></filter>" +
                 times("<rect width=\"10\" height=\"10\" filter=\"url(#f)\"/>", n);
         }},
        {"image_draws", 1 << 16, [](std::uint64_t n) {
             // The picture keeps its size and is in the document once; only the number of uses
             // grows. The image_side kind covers the size itself.
             const std::string image = embedded_png(1024);
             return "<defs><g id=\"i\">" + image + "</g></defs>" + times("<use xlink:href=\"#i\"/>", n);
         }},
        {"magnified_noise_draws", 1 << 16, [](std::uint64_t n) {
             // The matrix rotates, skews and enlarges the picture, so its pixels do not line up
             // with the icon's. Its determinant, 1.3 * 1.6 + 0.7 * 0.4 = 2.36, is the growth in
             // area on top of the stretch to 100 units.
             return "<defs><g id=\"i\">" + image_of(test::noise_png(48, 48)) + "</g></defs>" +
                 times("<use xlink:href=\"#i\" transform=\"matrix(1.3 0.7 -0.4 1.6 -20 -30)\"/>", n);
         }},
        {"long_url_draws", 1 << 16, [](std::uint64_t n) {
             return "<defs><g id=\"i\">" + image_of(test::padded_png(16, 16, 1000000)) + "</g></defs>" +
                 times("<use xlink:href=\"#i\"/>", n);
         }},
    };
    return all;
}

// The largest count whose document the bound accepts at the size, and its document.
std::uint64_t costliest(const kind &k, std::int32_t side, std::string &text) {
    // A document that cannot be read counts as refused, just like one over the budget, and is not
    // estimated.
    const auto accepted = [&](std::uint64_t n) {
        loader::svg_document document;
        std::string why;
        return document.read(head + k.body(n) + "</svg>", why) &&
            loader::svg_within_budget(document.estimate({100, 100, side, side}, why));
    };
    // Bisects with low as the accepted end and high as the refused one. Neither start is tested: 0
    // is taken as accepted and most + 1 as refused. If each probe is accepted the result is most,
    // so a reported count equal to most shows the limit of the search and not that of the bound.
    // If none is, the result is 0.
    std::uint64_t low = 0;
    std::uint64_t high = k.most + 1;
    while (high - low > 1) {
        const std::uint64_t mid = low + (high - low) / 2;
        (accepted(mid) ? low : high) = mid;
    }
    text = head + k.body(low) + "</svg>";
    return low;
}

// A field of /proc/self/status in KiB.
double resident_kib(const char *field) {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kib = 0;
    // The field is given with its colon, and the number after it is read past the blanks and up to
    // the unit, so a line with 20480 kB gives 20480. A file that does not open or a field that is
    // not there gives 0.
    while (status && std::fgets(line, sizeof(line), status)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) {
            kib = std::atof(line + std::strlen(field));
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kib;
}

// The search and the estimate come before the timed loop, so the time holds only the drawing,
// which includes the cost reader inside render_svg_icon.
void bm_costliest_accepted(benchmark::State &state, std::size_t which, std::int32_t side) {
    const kind &k = kinds()[which];
    std::string text;
    const std::uint64_t count = costliest(k, side, text);
    loader::svg_document document;
    std::string why;
    document.read(text, why);
    const loader::svg_cost cost = document.estimate({100, 100, side, side}, why);
    // The resident peak of the draws, from a peak reset to what is resident before them.
    if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        // Writing 5 sets the kernel's peak resident size back to the current one. Without it VmHWM
        // could still show a peak from the search or from an earlier benchmark.
        std::fputs("5", refs);
        std::fclose(refs);
    }
    // Read after the reset and before the first draw, so memory that the search left resident is
    // not charged to the draw.
    const double before = resident_kib("VmRSS:");
    for (auto _ : state) {
        const service::icon_image image = service::render_svg_icon(text, {100, 100}, side, side);
        benchmark::DoNotOptimize(image.rgba.data());
    }
    // Both values are in KiB, so a peak 51200 above the start is shown as 50.
    state.counters["peak_mib"] = (resident_kib("VmHWM:") - before) / 1024;
    state.counters["count"] = static_cast<double>(count);
    state.counters["estimate_ms"] = cost.nanoseconds / 1e6;
    state.counters["estimate_mib"] = cost.bytes / 1048576;
}

// Scatters forty pairs of a stroked path and a circle, without randomness, so each run draws the
// same icon. For i = 3 the pair stands at (41, 89) with r = 8 and a circle of radius 4. Positions
// stay between 10 and 89.
std::string ordinary_icon() {
    std::string body;
    for (int i = 0; i < 40; i++) {
        const int x = i * 37 % 80 + 10;
        const int y = i * 53 % 80 + 10;
        const int r = 5 + i % 7;
        body += "<path d=\"M" + std::to_string(x) + " " + std::to_string(y) + " c " + std::to_string(r) + " 0 " +
            std::to_string(r) + " " + std::to_string(r) + " 0 " + std::to_string(r) + " z\" fill=\"#3060c0\" "
            "stroke=\"#223\" stroke-width=\"0.5\"/><circle cx=\"" + std::to_string(x) + "\" cy=\"" + std::to_string(y) +
            "\" r=\"" + std::to_string(r / 2) + "\" fill=\"#f80\"/>";
    }
    return head + body + "</svg>";
}

void bm_ordinary_icon(benchmark::State &state, std::int32_t side) {
    const std::string text = ordinary_icon();
    for (auto _ : state) {
        const service::icon_image image = service::render_svg_icon(text, {100, 100}, side, side);
        benchmark::DoNotOptimize(image.rgba.data());
    }
}

// What the cost reader alone adds to that draw: reading the document and estimating its draw.
void bm_ordinary_icon_cost_reader(benchmark::State &state, std::int32_t side) {
    const std::string text = ordinary_icon();
    for (auto _ : state) {
        loader::svg_document document;
        std::string why;
        document.read(text, why);
        benchmark::DoNotOptimize(document.estimate({100, 100, side, side}, why));
    }
}

// The initialiser runs during static initialisation, so the benchmarks are registered before main
// starts. The variable exists for that effect, as the names and the list of kinds are only known
// at run time.
const bool registered = [] {
    for (const std::int32_t side : {256, 1024}) {
        benchmark::RegisterBenchmark(("bm_ordinary_icon/" + std::to_string(side)).c_str(), bm_ordinary_icon, side)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bm_ordinary_icon_cost_reader/" + std::to_string(side)).c_str(),
            bm_ordinary_icon_cost_reader, side)
            ->Unit(benchmark::kMillisecond);
        for (std::size_t i = 0; i < kinds().size(); i++) {
            // One iteration is set because the draw of a costliest document is long by design; the
            // library would otherwise choose the number of repetitions itself.
            benchmark::RegisterBenchmark(
                ("bm_costliest_accepted/" + std::string(kinds()[i].name) + "/" + std::to_string(side)).c_str(),
                bm_costliest_accepted, i, side)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return true;
}();

} // namespace
