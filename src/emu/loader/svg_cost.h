#pragma once

// What drawing an SVG document costs the renderer (librsvg over cairo), told from the document
// before the renderer sees it, so that a vector picture or icon whose draw would hold the host
// for seconds is refused instead. librsvg bounds none of it: a draw costs what the document's
// shape asks for, whatever its size in bytes.
//
// The cost is that of the worst case of each thing the renderer does, measured on this machine:
// - loading: the document, each element, each byte of its attributes, and every selector of a
//   style sheet matched against every element, with the ancestors and siblings its combinators
//   visit, the siblings its structural pseudo-classes count and the attribute text it reads;
// - drawing the output (cleared, and turned to straight colour) and each element instance,
//   references followed (a `use`, a pattern's or mask's content, a marker at each vertex): a
//   shape's fill over its device box (the whole output when the box cannot be told), per pixel
//   by its paint (a gradient by its kind and stops, which also cost their square once per
//   paint; a pattern as its smallest tiles cost, each tile's surface made for each paint and its
//   content drawn into it), and the rasterizing of its edges (arcs and curves flattened as
//   librsvg and cairo cut them, with a cost per row they cross that grows with the count of
//   edges), its stroke likewise by its own width, each join by its reach and with dashes; text by
//   its characters and their glyphs' area, and each span by its font family list (which
//   fontconfig matches in time growing with its square); embedded images decoded once for each
//   URL by their pixels' stored format and bytes, with the text chunks the image reader inflates
//   and keeps, and painted at each instance, their URL read again there and their pixels
//   filtered (or, drawn at their size or larger, the output's sampled); each offscreen surface (opacity, masks, clips,
//   filters) over the whole output, and each filter primitive by its kind and parameters over
//   the filter's region on its element.
// Properties are read from attributes, style attributes and every style sheet declaration at
// once, as though each applied to every element; what an element gives itself replaces what it
// inherits. A reference named under two attributes is read under the one librsvg takes, and the
// renderer is given that one alone. The memory figure is the most held at once in offscreen surfaces, filter results,
// pattern tiles, edge lists, images (those decoded kept to the end) and text layouts.
//
// Invariant: the estimate is at or above what the renderer spends on the document in the view
// (its work loading and drawing it into the icon server's output, and the most memory it holds at
// once beside that output), and a document is refused only when that estimate is past the budget.
//
// The renderer is given the document as read here, written back: nothing it would fetch, include
// or expand that the cost does not see (external references, XInclude, entity declarations
// beyond plain text, style sheet imports) reaches it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ulmaro::loader {

// Where a document is drawn: the viewport its root is laid out in, in CSS pixels, and the
// device pixels that viewport is stretched to, each axis on its own.
struct svg_view {
    double viewport_width = 0;
    double viewport_height = 0;
    std::int32_t device_width = 0;
    std::int32_t device_height = 0;
};

// What a load or draw may cost at worst: time on this machine, and the most memory it holds at
// once besides the output surface.
struct svg_cost {
    double nanoseconds = 0;
    double bytes = 0;
};

// The most a vector picture may cost: well under a second, and memory beside the output that a
// few surfaces of the largest output fill.
inline constexpr double svg_budget_nanoseconds = 250e6;
inline constexpr double svg_budget_bytes = 256.0 * 1024 * 1024;
// The most elements deep a draw may go, references followed: librsvg draws each level with up
// to about 10 KiB of host stack (a chain of 1,000 `use` elements overflows 8 MiB).
inline constexpr std::uint32_t svg_max_depth = 64;

class svg_document {
public:
    svg_document();
    ~svg_document();
    svg_document(const svg_document &) = delete;
    svg_document &operator=(const svg_document &) = delete;

    // Reads the text; false, with `why` set, when it is no XML document or holds what the cost
    // cannot be told for (style sheet rules, escapes in properties, combinators inside
    // pseudo-classes, embedded images other than PNG, and PNGs the image checks refuse).
    bool read(std::string_view text, std::string &why);

    // The document as the renderer is given it.
    const std::string &text() const;

    // The document's size in pixels as the renderer tells it before loading it: its root's width
    // and height when both are lengths other than percentages (at 96 pixels an inch, font units
    // of the root's font size), else its view box's sides; 0 for sides it cannot tell.
    void intrinsic_size(double &width, double &height) const;

    // What loading it costs.
    svg_cost load_cost() const;

    // What loading it and drawing it in the view costs. A draw deeper than svg_max_depth, or one
    // past the budget, stops the estimate there: its cost is then past the budget, and `why`
    // says what made it so.
    svg_cost estimate(const svg_view &view, std::string &why) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Whether a cost is within the budget.
bool svg_within_budget(const svg_cost &cost);

} // namespace ulmaro::loader
