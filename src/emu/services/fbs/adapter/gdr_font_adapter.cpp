/*
 * Serves glyphs, metrics and atlas pixels from a bitmap font store that the constructor parses
 * into store_. A face number picks a typeface and the size token picks one of its bitmaps, so a
 * caller gets a token from a metrics lookup and hands it back with its glyph requests. Those
 * requests go through get_character, which returns pointers into store_; the store must therefore
 * stay unchanged after construction. Encoded bitmaps given to callers remain owned by outstanding_
 * until they are freed or the adapter is destroyed.
 */
#include "services/fbs/adapter/gdr_font_adapter.h"

#include <algorithm>
#include <cstdlib>

#include "common/log.h"
#include "common/stream.h"

namespace ulmaro::epoc::adapter {

namespace {

// The cell height serves as both design height and maximum height, and the descent is what the
// ascent leaves of it: a cell of 12 with ascent 9 gives descent 3.
font_metrics metrics_of(const loader::gdr::font_bitmap &bitmap) {
    font_metrics m;
    m.design_height = bitmap.cell_height;
    m.ascent = bitmap.ascent;
    m.descent = static_cast<std::int16_t>(bitmap.cell_height - bitmap.ascent);
    m.max_height = bitmap.cell_height;
    m.max_depth = 0;
    // The store keeps no maximum width of its own: the widest advance of its characters.
    std::int16_t widest = 0;
    for (const auto &metric : bitmap.metrics) {
        widest = std::max<std::int16_t>(widest, metric.move);
    }
    // The default metric counts too, so it can widen the result beyond the listed characters.
    // Since the search starts at 0, the width never comes out negative.
    m.max_width = std::max<std::int16_t>(widest, bitmap.default_metric.move);
    return m;
}

} // namespace

gdr_font_file_adapter::gdr_font_file_adapter(const std::vector<std::uint8_t> &data) {
    common::ro_buf_stream stream(data.data(), data.size());
    ready_ = loader::read_gdr_store(stream, store_);
}

// Lookup takes two steps: the position indexes the typeface's own list, and the entry there
// indexes the store-wide list of bitmaps. A failed parse, an unknown face or a position past the
// list gives null.
const loader::gdr::font_bitmap *gdr_font_file_adapter::font_bitmap_at(std::uint64_t face,
    std::uint32_t position) const {
    if (!ready_ || face >= store_.typefaces.size()) {
        return nullptr;
    }
    const auto &typeface = store_.typefaces[face];
    if (position >= typeface.font_bitmaps.size()) {
        return nullptr;
    }
    return &store_.font_bitmaps[typeface.font_bitmaps[position]];
}

std::optional<gdr_font_file_adapter::character> gdr_font_file_adapter::get_character(std::uint64_t face,
    std::uint32_t code, std::uint32_t bitmap) const {
    const loader::gdr::font_bitmap *fb = font_bitmap_at(face, bitmap);
    if (!fb) {
        return std::nullopt;
    }
    // Section bounds are inclusive and the first section holding the code wins. With start 0x41
    // and end 0x5A, code 0x43 is glyph 2, so a section needs a glyph for every code in its range.
    for (const auto &section : fb->sections) {
        if (section.start <= code && section.end >= code) {
            const auto &g = section.glyphs[code - section.start];
            return character{&fb->metric_of(g), &fb->bitmap_of(g)};
        }
    }
    return std::nullopt;
}

std::int32_t gdr_font_file_adapter::get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    bool vertical) {
    const auto c = get_character(face, code, size);
    // A missing character gives -1, which keeps it apart from a real advance of 0.
    if (!c) {
        return -1;
    }
    return vertical ? c->metric->height : c->metric->move;
}

bool gdr_font_file_adapter::get_face_attrib(std::uint64_t face, face_attrib_record &record) {
    if (!ready_ || face >= store_.typefaces.size()) {
        return false;
    }
    const auto &t = store_.typefaces[face];
    record.full_name.set(t.name);
    record.family_name.set(t.name);
    record.local_full_name.set(t.name);
    record.local_family_name.set(t.name);
    record.style = 0;
    if (t.style & loader::gdr::style_bold) {
        record.style |= style_bold;
    }
    if (t.style & loader::gdr::style_italic) {
        record.style |= style_italic;
    }
    if (t.flags & 2) {
        record.style |= style_serif;
    }
    // This bit works the other way round: mono width is set when it is clear. Flags of 6 therefore
    // give serif, mono width and symbol together.
    if (!(t.flags & 1)) {
        record.style |= style_mono_width;
    }
    if (t.flags & 4) {
        record.style |= style_symbol;
    }
    std::copy(std::begin(t.coverage), std::end(t.coverage), record.coverage);
    return true;
}

std::uint8_t *gdr_font_file_adapter::get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    std::int32_t &width, std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
    glyph_metrics &metrics) {
    const auto c = get_character(face, code, size);
    // A missing character returns null and leaves all the output arguments untouched.
    if (!c) {
        return nullptr;
    }
    const std::int32_t w = c->width();
    const std::int32_t h = c->metric->height;
    auto encoded = encode_glyph_bitmap_to_new(c->bits->data(), w, h, byte_count);
    if (type) {
        *type = monochrome_glyph_bitmap;
    }
    width = w;
    height = h;
    metrics.width = static_cast<std::int16_t>(w);
    metrics.height = static_cast<std::int16_t>(h);
    metrics.horiz_bearing_x = c->metric->left_adjust;
    metrics.horiz_bearing_y = c->metric->ascent;
    metrics.horiz_advance = c->metric->move;
    metrics.vert_bearing_x = 0;
    metrics.vert_bearing_y = 0;
    metrics.bitmap_type = monochrome_glyph_bitmap;
    // The raw pointer has to be taken before the move empties encoded. The block itself stays put
    // when outstanding_ grows, so the pointer holds until free_glyph_bitmap.
    std::uint8_t *result = reinterpret_cast<std::uint8_t *>(encoded.get());
    outstanding_.push_back(std::move(encoded));
    return result;
}

void gdr_font_file_adapter::free_glyph_bitmap(std::uint8_t *bitmap) {
    const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
        [bitmap](const auto &held) { return reinterpret_cast<std::uint8_t *>(held.get()) == bitmap; });
    // A pointer that is not held here is ignored; erasing a held entry releases its memory.
    if (found != outstanding_.end()) {
        outstanding_.erase(found);
    }
}

// The size is not looked at: the bitmap at position 0 answers for the typeface, whereas
// has_character asks the bitmap the size token names.
bool gdr_font_file_adapter::does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t) {
    return get_character(face, code, 0).has_value();
}

bool gdr_font_file_adapter::has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) {
    return get_character(face, code, size).has_value();
}

bool gdr_font_file_adapter::measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, atlas_glyph_size *sizes) {
    for (std::uint64_t i = 0; i < count; i++) {
        const auto c = get_character(face, codes[i], size);
        // A missing character takes the default size and does not fail the batch; get_glyph_atlas
        // likewise clears its record and goes on.
        sizes[i] = c ? atlas_glyph_size{c->width(), c->metric->height} : atlas_glyph_size{};
    }
    return true;
}

bool gdr_font_file_adapter::get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
    stbtt_packedchar *records) {
    // The atlas size packs the width in the low 32 bits and the height in the high 32:
    // 0x0000010000000200 is 512 wide and 256 high.
    const std::int64_t atlas_width = static_cast<std::uint32_t>(atlas_size);
    const std::int64_t atlas_height = static_cast<std::uint32_t>(atlas_size >> 32);
    for (std::uint64_t i = 0; i < count; i++) {
        const auto c = get_character(face, codes[i], size);
        if (!c) {
            records[i] = {};
            continue;
        }
        const std::int64_t w = c->width();
        const std::int64_t h = c->metric->height;
        const std::int64_t x = positions[i].x;
        const std::int64_t y = positions[i].y;
        const std::int32_t a = c->metric->ascent;
        const std::int32_t l = c->metric->left_adjust;
        stbtt_packedchar &rec = records[i];
        rec.x0 = static_cast<std::uint16_t>(x);
        rec.y0 = static_cast<std::uint16_t>(y);
        rec.x1 = static_cast<std::uint16_t>(x + w);
        rec.y1 = static_cast<std::uint16_t>(y + h);
        rec.xoff = static_cast<float>(l);
        // Offsets run from the pen position on the baseline with y growing downwards: ascent 9 and
        // height 12 span -9 to 3.
        rec.yoff = static_cast<float>(-a);
        rec.xadvance = static_cast<float>(c->metric->move);
        rec.xoff2 = static_cast<float>(l + w);
        rec.yoff2 = static_cast<float>(h - a);
        // The advance less both side adjustments can be zero or negative. The record is filled
        // before this test, so a blank character keeps its advance though nothing is drawn.
        if (w <= 0 || h <= 0) {
            continue;
        }
        const auto &bits = *c->bits;
        for (std::int64_t j = 0; j < h; j++) {
            // Rows and columns outside the atlas are skipped one by one, while the record keeps
            // the full rectangle.
            if (y + j < 0 || y + j >= atlas_height) {
                continue;
            }
            for (std::int64_t col = 0; col < w; col++) {
                if (x + col < 0 || x + col >= atlas_width) {
                    continue;
                }
                // Rows follow each other without padding, lowest bit first. At width 10, row 3 and
                // column 4 give k = 34, which is bit 2 of word 1.
                const std::uint64_t k = static_cast<std::uint64_t>(j * w + col);
                const bool ink = (bits[k / 32] >> (k % 32)) & 1;
                atlas[(y + j) * atlas_width + x + col] = ink ? 0xFF : 0;
            }
        }
    }
    return true;
}

std::optional<font_metrics> gdr_font_file_adapter::get_metrics_by_uid(std::uint64_t face, std::uint32_t uid,
    std::int32_t *index) {
    if (!ready_ || face >= store_.typefaces.size()) {
        return std::nullopt;
    }
    const auto &t = store_.typefaces[face];
    for (std::size_t i = 0; i < t.font_bitmaps.size(); i++) {
        const auto &fb = store_.font_bitmaps[t.font_bitmaps[i]];
        if (fb.uid == uid) {
            // The index is a position in the typeface's list, so it can be passed on as the size
            // token.
            if (index) {
                *index = static_cast<std::int32_t>(i);
            }
            return metrics_of(fb);
        }
    }
    return std::nullopt;
}

std::optional<font_metrics> gdr_font_file_adapter::get_nearest_supported_metrics(std::uint64_t face,
    std::uint16_t size, std::int32_t *token, bool) {
    if (!ready_ || face >= store_.typefaces.size()) {
        LOG_ERROR(service_fbs, "The font is not ready or the face index is out of bounds!");
        return std::nullopt;
    }
    const auto &t = store_.typefaces[face];
    if (t.font_bitmaps.empty()) {
        return std::nullopt;
    }
    std::size_t best = 0;
    std::int32_t best_diff = 0;
    for (std::size_t i = 0; i < t.font_bitmaps.size(); i++) {
        const auto &fb = store_.font_bitmaps[t.font_bitmaps[i]];
        const std::int32_t diff = std::abs(static_cast<std::int16_t>(fb.cell_height - static_cast<std::int16_t>(size)));
        // The strict comparison keeps the earlier bitmap on a tie: with cell heights 10 and 14 and
        // a size of 12, both differ by 2 and position 0 wins.
        if (i == 0 || diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    if (token) {
        *token = static_cast<std::int32_t>(best);
    }
    return metrics_of(store_.font_bitmaps[t.font_bitmaps[best]]);
}

} // namespace ulmaro::epoc::adapter
