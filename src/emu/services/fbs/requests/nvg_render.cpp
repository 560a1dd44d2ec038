/*
 * Renders NVG data to straight RGBA by way of SVG text, and keeps costly pictures away from the
 * renderer. The data is converted to SVG, read into a document whose load cost is checked, and
 * then checked again for the cost of drawing at the requested size. Only after both checks does
 * librsvg draw into a cairo image laid over a local buffer. The last step undoes cairo's
 * premultiplied colour through a lookup table built once.
 */
#include "services/fbs/requests/nvg_render.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <string>

#include "common/log.h"
#include "common/stream.h"
#include "loader/nvg.h"
#include "loader/svg_cost.h"

namespace ulmaro::epoc {

namespace {

// Each channel value un-premultiplied by each alpha, rounded: three divisions a pixel would cost
// a large output more than its draw.
struct straight_table {
    std::array<std::array<std::uint8_t, 256>, 256> of{};
    straight_table() {
        // Row 0 stays zero, which avoids dividing by zero; the converter never looks it up. Adding
        // a / 2 rounds to nearest: v = 64 at a = 128 gives (16320 + 64) / 128 = 128. The cap at
        // 255 covers values larger than their alpha, which correct premultiplied data does not
        // hold.
        for (std::uint32_t a = 1; a < 256; a++) {
            for (std::uint32_t v = 0; v < 256; v++) {
                of[a][v] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
            }
        }
    }
};

} // namespace

void cairo_argb_to_rgba(const std::uint8_t *native, std::size_t pixels, std::uint8_t *out) {
    // The 64 KiB table is built on the first call and shared by later ones.
    static const straight_table straight;
    // Each whole word is read before its place is written, so the conversion works in place.
    for (std::size_t i = 0; i < pixels; i++) {
        const std::uint8_t *p = native + i * 4;
        const std::uint32_t word = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
            (std::uint32_t{p[3]} << 24);
        const std::uint32_t a = word >> 24;
        std::uint32_t c[3] = {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
        // Full alpha needs no division, and a fully transparent pixel keeps its colour bytes as
        // they are. The word 0x80400000 has alpha 128 and a first channel of 64, so it comes out
        // as bytes 80 00 00 80.
        if (a != 0 && a != 255) {
            for (std::uint32_t &v : c) {
                v = straight.of[a][v];
            }
        }
        std::uint8_t *o = out + i * 4;
        o[0] = static_cast<std::uint8_t>(c[0]);
        o[1] = static_cast<std::uint8_t>(c[1]);
        o[2] = static_cast<std::uint8_t>(c[2]);
        o[3] = static_cast<std::uint8_t>(a);
    }
}

bool read_bounded_svg(loader::svg_document &document, const std::string &svg) {
    std::string why;
    if (!document.read(svg, why)) {
        LOG_WARN(service_window, "A vector picture of {} bytes is not drawn: {}", svg.size(), why);
        return false;
    }
    // The load cost is known only once read has succeeded, so this test has to follow it.
    if (!loader::svg_within_budget(document.load_cost())) {
        LOG_WARN(service_window, "A vector picture of {} bytes is not drawn: its load would take about {} ms",
            svg.size(), static_cast<std::uint64_t>(document.load_cost().nanoseconds / 1e6));
        return false;
    }
    return true;
}

bool svg_draw_within_budget(const loader::svg_document &document, const loader::svg_view &view) {
    std::string why;
    const loader::svg_cost cost = document.estimate(view, why);
    if (loader::svg_within_budget(cost)) {
        return true;
    }
    LOG_WARN(service_window,
        "A vector picture is not drawn at {}x{}: {} (about {} ms and {} MiB, past {} ms and {} MiB)", view.device_width,
        view.device_height, why, static_cast<std::uint64_t>(cost.nanoseconds / 1e6),
        static_cast<std::uint64_t>(cost.bytes / 1048576), static_cast<std::uint64_t>(loader::svg_budget_nanoseconds / 1e6),
        static_cast<std::uint64_t>(loader::svg_budget_bytes / 1048576));
    return false;
}

bool render_nvg(const std::uint8_t *nvg, std::uint64_t size, std::int32_t width, std::int32_t height,
    std::uint32_t aspect_mode, std::vector<std::uint8_t> &rgba) {
    // Cleared before any check, so that each early return leaves the caller an empty buffer
    // instead of an older picture.
    rgba.clear();
    if (!nvg || size == 0 || width <= 0 || height <= 0) {
        return false;
    }
    common::ro_buf_stream in(nvg, size);
    common::wo_growable_buf_stream svg_out;
    loader::nvg_error_list errors;
    loader::nvg_convert_hint hint;
    hint.width = width;
    hint.height = height;
    // Only the low two bits are passed on, so a mode of 5 acts as 1.
    hint.aspect_mode = static_cast<std::int32_t>(aspect_mode & 3);
    if (!loader::nvg_to_svg(in, svg_out, errors, &hint)) {
        return false;
    }
    loader::svg_document document;
    // The || matters: the draw estimate needs a document that was read successfully.
    if (!read_bounded_svg(document, svg_out.content()) ||
        !svg_draw_within_budget(document, {static_cast<double>(width), static_cast<double>(height), width, height})) {
        return false;
    }
    // The text whose cost was checked is the one rendered, not the converter's output. It is a
    // reference into the document, which has to stay alive while it is used.
    const std::string &svg = document.text();
    GError *error = nullptr;
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) {
            g_error_free(error);
        }
        LOG_ERROR(service_window, "Error loading SVG in-memory, SVG content: {}", svg);
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Zeroed words are transparent pixels, so parts the picture does not cover stay transparent.
    // The surface draws straight into this buffer, which must therefore outlive it.
    std::vector<std::uint8_t> native(pixels * 4, 0);
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(native.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t *cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (!drawn) {
        if (error) {
            g_error_free(error);
        }
        LOG_ERROR(service_window, "Error loading SVG in-memory, SVG content: {}", svg);
    }
    // A failed draw also passes through these releases before returning. The flush makes sure
    // cairo's pending drawing has reached the buffer before it is read below.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!drawn) {
        return false;
    }

    rgba.resize(pixels * 4);
    cairo_argb_to_rgba(native.data(), pixels, rgba.data());
    return true;
}

} // namespace ulmaro::epoc
