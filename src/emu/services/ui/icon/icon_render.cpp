/*
 * Turns an icon request into pixels and packs them into bitmap rows. render_icon drives the work:
 * it derives a hint from the sides asked for, tries the entry as a vector icon and falls back to a
 * multi-bitmap file when nothing was drawn. Both routes size their result with icon_output_size,
 * so the rules for missing sides and aspect are the same for each. The vector route separates
 * layout, which measures and costs the document, from drawing, so an icon past the budget never
 * reaches librsvg. The two pack functions run on the finished image and leave the target bitmap
 * untouched when it has no pixels.
 */
#include "services/ui/icon/icon_render.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "common/names.h"
#include "common/stream.h"
#include "loader/icon_container.h"
#include "loader/mbm.h"
#include "loader/nvg.h"
#include "loader/svg_cost.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/nvg_render.h"
#include "vfs/file_stream.h"
#include "vfs/io_system.h"

namespace ulmaro::service {

namespace {

constexpr std::uint32_t open_read_binary = read_mode | bin_mode;
constexpr std::int32_t default_hint_side = 64;

// Takes 64 bits so that scaled products can be clamped before they are narrowed: 0 becomes 1 and
// 5000 becomes 4096.
std::int32_t clamp_side(std::int64_t side) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(side, 1, icon_max_side));
}

// The size suggested to the SVG conversion, and the fallback for a document with no usable size of
// its own. A single given side makes a square: 0 × 48 gives 48 × 48, while 0 × 0 gives 64 × 64.
// Both sides are therefore at least 1.
icon_size hint_size(std::int32_t width, std::int32_t height) {
    const bool w = icon_side_given(width);
    const bool h = icon_side_given(height);
    if (w && h) {
        return {width, height};
    }
    if (h) {
        return {height, height};
    }
    if (w) {
        return {width, width};
    }
    return {default_hint_side, default_hint_side};
}

// Carries a usable size but an empty pixel vector, which is what the pack functions detect before
// touching a bitmap.
icon_image not_rendered(std::int32_t width, std::int32_t height) {
    icon_image image;
    image.size = {icon_side_given(width) ? width : 1, icon_side_given(height) ? height : 1};
    return image;
}

// The SVG text of a container entry; empty when any step fails. The entry is read only when the
// file could hold it, so a length from a corrupt table sizes no buffer.
std::string vector_svg(io_system &io, const common::guest_path &path, std::int32_t index, icon_size hint) {
    const std::unique_ptr<file> f = open_icon_file(io, path);
    // A negative index must be turned away before the casts below, which would make it a huge
    // unsigned position.
    if (!f || index < 0) {
        return {};
    }
    ro_file_stream stream(*f);
    loader::icon_container container(&stream);
    std::int32_t size = 0;
    // The first read passes no buffer and only obtains the entry's length; the second, below,
    // fills a buffer of exactly that length.
    if (!container.do_read_headers() || !container.read_entry(static_cast<std::size_t>(index), nullptr, size) ||
        size <= 0 || static_cast<std::uint64_t>(size) > stream.size()) {
        return {};
    }
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(size), 0);
    std::int32_t got = size;
    if (!container.read_entry(static_cast<std::size_t>(index), entry.data(), got)) {
        return {};
    }
    loader::nvg_convert_hint convert_hint;
    convert_hint.width = hint.width;
    convert_hint.height = hint.height;
    common::wo_growable_buf_stream text;
    if (!loader::icon_container::read_icon_as_svg(entry.data(), entry.size(), text, &convert_hint)) {
        return {};
    }
    return text.content();
}

// Entry `index` of a multi-bitmap file at its own size; not rendered when the file, the entry or
// its decode fails, or its sides lie outside 1 to 4096.
icon_image bitmap_pixels(io_system &io, fbs_server *fbs, const common::guest_path &path, std::int32_t index) {
    icon_image image;
    const std::unique_ptr<file> f = open_icon_file(io, path);
    if (!f || !fbs || index < 0) {
        return image;
    }
    ro_file_stream stream(*f);
    loader::mbm_file mbm(&stream);
    // The index is checked against the headers held as well as the count the file declares, since
    // the vector is what gets indexed.
    if (!mbm.do_read_headers() || static_cast<std::uint32_t>(index) >= mbm.bitmap_count ||
        static_cast<std::size_t>(index) >= mbm.sbm_headers.size()) {
        return image;
    }
    const loader::sbm_header &header = mbm.sbm_headers[static_cast<std::size_t>(index)];
    const std::uint64_t nw = header.size_pixels_x;
    const std::uint64_t nh = header.size_pixels_y;
    // The sizes are unsigned, so a header longer than the whole bitmap would wrap round; it counts
    // as 0 stored bytes instead. The result is compared with the file's length below.
    const std::uint64_t stored = header.bitmap_size >= header.header_len ? header.bitmap_size - header.header_len : 0;
    if (nw == 0 || nh == 0 || nw > icon_max_side || nh > icon_max_side || stored > stream.size()) {
        return image;
    }
    image.size = {static_cast<std::int32_t>(nw), static_cast<std::int32_t>(nh)};
    // With both sides at most 4096 this is 64 MiB at the largest. The decoder writes straight into
    // these pixels, so they must be sized before the stream is made.
    image.rgba.assign(static_cast<std::size_t>(nw * nh * 4), 0);
    common::wo_buf_stream out(image.rgba.data(), image.rgba.size());
    image.rendered = fbs->decode_mbm_bitmap(mbm, static_cast<std::size_t>(index), out, false);
    // A failed decode may have left partial pixels; dropping them keeps the rule that an image not
    // rendered has none.
    if (!image.rendered) {
        image.rgba.clear();
    }
    return image;
}

} // namespace

bool icon_side_given(std::int32_t side) {
    return side >= 1 && side <= icon_max_side;
}

// With both sides given the aspect ratio is ignored; with one, the other follows the natural
// ratio; with none, the natural size stands. A natural 100 × 50 asked for at width 40 gives 50 ×
// 40 / 100 = 20, so 40 × 20.
icon_size icon_output_size(icon_size natural, std::int32_t width, std::int32_t height) {
    const bool w = icon_side_given(width);
    const bool h = icon_side_given(height);
    const std::int64_t nw = natural.width;
    const std::int64_t nh = natural.height;
    std::int64_t out_w = nw;
    std::int64_t out_h = nh;
    if (w && h) {
        out_w = width;
        out_h = height;
    } else if (w) {
        out_w = width;
        // The product is formed in 64 bits because a natural side can reach 1e9. The division
        // truncates, so 100 × 1 at width 40 gives height 0, which the final clamp lifts to 1.
        out_h = nw > 0 ? nh * width / nw : nh;
    } else if (h) {
        out_w = nh > 0 ? nw * height / nh : nw;
        out_h = height;
    }
    return {clamp_side(out_w), clamp_side(out_h)};
}

std::unique_ptr<file> open_icon_file(io_system &io, const common::guest_path &path) {
    if (std::unique_ptr<file> f = io.open_path(path, open_read_binary)) {
        return f;
    }
    const std::u16string &key = path.key();
    // A name with a drive or a folder was meant as an exact place, so failing to open it ends the
    // search.
    if (key.find(u':') != std::u16string::npos || key.find(u'\\') != std::u16string::npos) {
        return nullptr;
    }
    static constexpr const char16_t *folders[] = {u":\\resource\\apps\\", u":\\resource\\"};
    // The first file that opens wins, so a copy on a later letter such as Z: hides one on C:, and
    // on one drive the apps folder goes before its parent. A file that exists but does not open
    // does not stop the search.
    for (std::int32_t drive = drive_z; drive >= drive_a; drive--) {
        if (!io.drive_info(static_cast<drive_number>(drive))) {
            continue;
        }
        for (const char16_t *folder : folders) {
            std::u16string candidate(1, drive_to_char16(drive));
            candidate += folder;
            candidate += path.text();
            const common::guest_path guest(candidate);
            // Most places hold no such file: look before opening, which logs every miss.
            if (!io.path_exists(guest)) {
                continue;
            }
            if (std::unique_ptr<file> f = io.open_path(guest, open_read_binary)) {
                return f;
            }
        }
    }
    return nullptr;
}

// The steps depend on each other: the natural size yields the output size, and the cost is worked
// out from view(), which needs both. The hint's sides must be positive, as they can become the
// natural size that draw_svg_icon divides by.
std::unique_ptr<svg_icon_layout> lay_out_svg_icon(const std::string &svg, icon_size hint, std::int32_t width,
    std::int32_t height) {
    auto layout = std::make_unique<svg_icon_layout>();
    if (svg.empty() || !epoc::read_bounded_svg(layout->document, svg)) {
        return nullptr;
    }
    // The size is the document's own, as the renderer would tell it: nothing reaches the renderer
    // before the whole cost is known to fit.
    double doc_w = 0;
    double doc_h = 0;
    layout->document.intrinsic_size(doc_w, doc_h);
    // Sides are truncated as read; the output size rule bounds what is drawn, so a huge side
    // is only kept within the integers.
    const auto side = [](double doc, std::int32_t fallback) {
        // A side of 24.7 becomes 24. A side below 1, or one that is not a number, fails the
        // comparison and takes the hint's side.
        return doc >= 1 ? static_cast<std::int32_t>(std::min(doc, 1e9)) : fallback;
    };
    layout->natural = {side(doc_w, hint.width), side(doc_h, hint.height)};
    layout->output = icon_output_size(layout->natural, width, height);
    // Going past the budget here still returns a layout, so the caller can learn the output size;
    // only the flag tells it not to draw.
    layout->within_budget = epoc::svg_draw_within_budget(layout->document, layout->view());
    return layout;
}

loader::svg_view svg_icon_layout::view() const {
    return {static_cast<double>(natural.width), static_cast<double>(natural.height), output.width, output.height};
}

// Does not look at within_budget: callers that want the limit check it first, as render_svg_icon
// does.
icon_image draw_svg_icon(const svg_icon_layout &layout) {
    icon_image image;
    image.size = layout.output;
    const std::string &text = layout.document.text();
    GError *error = nullptr;
    RsvgHandle *handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(text.data()), text.size(), &error);
    if (!handle) {
        if (error) {
            g_error_free(error);
        }
        return image;
    }
    const std::int32_t out_w = image.size.width;
    const std::int32_t out_h = image.size.height;
    const icon_size natural = layout.natural;
    // Cairo draws directly into this vector, so it must not be resized or freed until the surface
    // is destroyed. The zero fill makes areas the document leaves bare fully transparent.
    image.rgba.assign(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h) * 4, 0);

    // The document is laid out in a viewport of its own natural size, where fitting it changes
    // nothing, and then stretched on each axis on its own to the output size, whatever aspect
    // rule the document gives.
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(image.rgba.data(), CAIRO_FORMAT_ARGB32, out_w, out_h, out_w * 4);
    cairo_t *cr = cairo_create(surface);
    // Each axis has its own factor: a natural 100 × 50 drawn at 40 × 40 is scaled by 0.4 and 0.8.
    cairo_scale(cr, static_cast<double>(out_w) / natural.width, static_cast<double>(out_h) / natural.height);
    const RsvgRectangle viewport{0, 0, static_cast<double>(natural.width), static_cast<double>(natural.height)};
    image.rendered = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (!image.rendered && error) {
        g_error_free(error);
    }
    cairo_destroy(cr);
    // The flush makes pending drawing reach the pixel memory, which is read directly afterwards.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!image.rendered) {
        image.rgba.clear();
        return image;
    }
    // Converts in place from cairo's premultiplied native-endian words to the image's byte order
    // with straight alpha; the count is in pixels, not bytes.
    epoc::cairo_argb_to_rgba(image.rgba.data(), image.rgba.size() / 4, image.rgba.data());
    return image;
}

// A null layout gives an empty 0 × 0 image, while one past the budget keeps its output size
// without pixels. Either way the image counts as not rendered.
icon_image render_svg_icon(const std::string &svg, icon_size hint, std::int32_t width, std::int32_t height) {
    const std::unique_ptr<svg_icon_layout> layout = lay_out_svg_icon(svg, hint, width, height);
    if (!layout) {
        return {};
    }
    if (!layout->within_budget) {
        icon_image image;
        image.size = layout->output;
        return image;
    }
    return draw_svg_icon(*layout);
}

icon_image render_icon(io_system *io, fbs_server *fbs, const std::u16string &name, std::int32_t index,
    std::int32_t width, std::int32_t height) {
    if (!io || name.find(u'\0') != std::u16string::npos) {
        return not_rendered(width, height);
    }
    const common::guest_path path(name);
    const icon_size hint = hint_size(width, height);
    // A file that is no icon container yields empty text, which lays out as null, so every vector
    // failure ends in the bitmap attempt below.
    icon_image image = render_svg_icon(vector_svg(*io, path, index, hint), hint, width, height);
    if (image.rendered) {
        return image;
    }
    image = bitmap_pixels(*io, fbs, path, index);
    if (!image.rendered) {
        return not_rendered(width, height);
    }
    // Bitmaps come out at their stored size, so the request is applied afterwards: a 32 × 32 entry
    // asked for at width 48 alone becomes 48 × 48. Equal sizes skip the copy.
    const icon_size out = icon_output_size(image.size, width, height);
    if (!(out == image.size)) {
        image.rgba = resample_nearest(image.rgba, image.size, out);
        image.size = out;
    }
    return image;
}

// Both sizes must have positive sides and the source must hold all its pixels, as neither is
// checked. Since x stays below dw, x × sw / dw stays below sw and no read passes the row's end.
// Going from 4 columns to 2 takes 0 and 2; from 2 to 4 takes 0, 0, 1, 1.
std::vector<std::uint8_t> resample_nearest(const std::vector<std::uint8_t> &rgba, icon_size from, icon_size to) {
    const std::size_t dw = static_cast<std::size_t>(to.width);
    const std::size_t dh = static_cast<std::size_t>(to.height);
    const std::size_t sw = static_cast<std::size_t>(from.width);
    const std::size_t sh = static_cast<std::size_t>(from.height);
    std::vector<std::uint8_t> out(dw * dh * 4);
    // Source columns repeat on every row: work them out once.
    std::vector<std::size_t> columns(dw);
    for (std::size_t x = 0; x < dw; x++) {
        // Stored as byte offsets, hence the factor of 4 after the division; multiplying before it
        // would pick positions inside a pixel.
        columns[x] = x * sw / dw * 4;
    }
    for (std::size_t y = 0; y < dh; y++) {
        const std::uint8_t *src = rgba.data() + (y * sh / dh) * sw * 4;
        std::uint8_t *dest = out.data() + y * dw * 4;
        for (std::size_t x = 0; x < dw; x++) {
            std::memcpy(dest + x * 4, src + columns[x], 4);
        }
    }
    return out;
}

// The caller's buffer must hold byte_width bytes for each row, and byte_width must cover the
// packed pixels. Padding after the last pixel of a row is not written.
void pack_icon_colour(const icon_image &image, std::uint8_t *data, std::uint32_t byte_width, std::uint32_t bpp,
    bool alpha) {
    const std::size_t w = static_cast<std::size_t>(image.size.width);
    const std::size_t h = static_cast<std::size_t>(image.size.height);
    if (!data || image.rgba.size() < w * h * 4) {
        return;
    }
    for (std::size_t y = 0; y < h; y++) {
        const std::uint8_t *in = image.rgba.data() + y * w * 4;
        std::uint8_t *row = data + y * byte_width;
        for (std::size_t x = 0; x < w; x++, in += 4) {
            switch (bpp) {
            case 16: {
                // Five bits of red, six of green and five of blue, low byte first. Red 255, green
                // 128, blue 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored as 00 FC.
                const std::uint16_t v =
                    static_cast<std::uint16_t>(((in[0] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[2] >> 3));
                row[2 * x] = static_cast<std::uint8_t>(v);
                row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            case 24:
                row[3 * x] = in[2];
                row[3 * x + 1] = in[1];
                row[3 * x + 2] = in[0];
                break;
            case 32:
                row[4 * x] = in[2];
                row[4 * x + 1] = in[1];
                row[4 * x + 2] = in[0];
                // Without alpha in the bitmap's mode the fourth byte is set to opaque rather than
                // left with old contents.
                row[4 * x + 3] = alpha ? in[3] : 0xFF;
                break;
            default:
                return;
            }
        }
    }
}

void pack_icon_mask(const icon_image &image, std::uint8_t *data, std::uint32_t byte_width, std::uint32_t bpp) {
    const std::size_t w = static_cast<std::size_t>(image.size.width);
    const std::size_t h = static_cast<std::size_t>(image.size.height);
    // The depth is checked before the clearing below, so an unsupported mask keeps its contents.
    if (!data || image.rgba.size() < w * h * 4 || (bpp != 1 && bpp != 8)) {
        return;
    }
    // One-bit pixels are only ever ORed in, so stale bits would survive without this. Eight-bit
    // rows are overwritten pixel by pixel and need no clearing.
    if (bpp == 1) {
        std::memset(data, 0, std::size_t{byte_width} * h);
    }
    for (std::size_t y = 0; y < h; y++) {
        const std::uint8_t *in = image.rgba.data() + y * w * 4;
        std::uint8_t *row = data + y * byte_width;
        for (std::size_t x = 0; x < w; x++) {
            const std::uint8_t a = in[4 * x + 3];
            if (bpp == 8) {
                // Alpha is copied as it is at 8 bits; at 1 bit, 127 leaves the pixel clear and 128
                // sets it. Pixel 10 is bit 2 of byte 1.
                row[x] = a;
            } else if (a >= 128) {
                // Bit x of the row's little-endian words: bit x mod 8 of byte x div 8.
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (1u << (x % 8)));
            }
        }
    }
}

} // namespace ulmaro::service
