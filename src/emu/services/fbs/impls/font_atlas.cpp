/*
 * Draws a line of text as bitmap quads cut from one square atlas texture, with a host copy of the
 * atlas pixels kept beside it. The first drawing maps the copy, packs a starting range of
 * characters and creates the texture; later ones pack the characters that have no record yet, and
 * when those do not fit, the atlas is rebuilt from recently drawn ones. Glyphs go from the font
 * adapter into the copy, changed rectangles from the copy to the texture, quads into the caller's
 * builder. The atlas's own commands are submitted before draw returns, so the caller's list must
 * be submitted after that.
 */
#include "services/fbs/impls/font_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/virtual_memory.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"

// The packer is compiled here with internal linkage, as the stb_truetype adapter does with its
// own copy, so the two cannot clash.
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_rect_pack.h>
#pragma GCC diagnostic pop

namespace ulmaro::epoc {

namespace {

constexpr std::uint32_t feature_blend = 3;
constexpr std::uint32_t blend_add = 0;
constexpr std::uint32_t factor_one = 0;
constexpr std::uint32_t factor_src_alpha = 2;
constexpr std::uint32_t factor_one_minus_src_alpha = 3;
constexpr std::uint16_t filter_nearest = 1;
// Characters left out of the rebuild: the least recently drawn.
constexpr std::size_t rebuild_drop = 5;

// Format and direction controls, and what lies past the last character: drawn as nothing.
bool invisible(std::uint16_t c) {
    // Both ranges include their ends: 0x200D is skipped, and 0xFFFD is still drawn while 0xFFFE is
    // not. The drawing loop leaves such a character out before it moves the pen, so it takes no
    // room there.
    return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c > 0xFFFD;
}

int trunc_int(float value) {
    // The cast cuts toward zero on both sides, so 1.7 gives 1 and -1.7 gives -1.
    return static_cast<int>(value);
}

} // namespace

// The packing context works inside the node array, so the two are kept together and the array must
// not be resized between init_target and the last packing that uses it.
struct font_atlas::packer_state {
    std::vector<stbrp_node> nodes;
    stbrp_context context{};
    std::int32_t side = 0;
};

void atlas_pages_deleter::operator()(std::uint8_t *p) const {
    // Unmapping needs the length of the mapping, which is why the deleter carries the size.
    common::unmap_memory(p, size);
}

// Defaulted here rather than in the header because packer_state is a complete type only in this
// file, and destroying the pointer to it needs that.
font_atlas::font_atlas() = default;
font_atlas::~font_atlas() = default;

// Fifty pixels of side for a unit of font size, rounded up to a multiple of 1024: size 12 wants
// 600 and gets 1024, size 21 wants 1050 and gets 2048. The product is taken in 64 bits and capped,
// so a huge size cannot turn into a negative side; size 0 gives 0.
std::int32_t font_atlas::preferred_size(std::uint32_t font_size) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(font_size) * 50;
    const std::uint64_t rounded = (wanted + 1023) / 1024 * 1024;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(rounded, 0x40000000));
}

// The smallest of the preferred side, the fixed maximum and the driver's limit. Without a driver
// its limit is not applied, so the result may differ from a call with one, and draw then starts
// the atlas over.
std::int32_t font_atlas::side(drivers::graphics_driver *driver) const {
    std::int32_t result = std::min(preferred_size(font_size_), font_atlas_max_side);
    if (driver) {
        result = std::min(result, driver->get_max_texture_size());
    }
    return std::max(result, 0);
}

// Forgets the texture handle without a destroy command, so an atlas that has been drawn with goes
// through free first. No memory is mapped and nothing is packed until the first drawing.
void font_atlas::init(adapter::font_file_adapter_base *adapter, std::uint32_t face, char16_t first,
    std::uint32_t count, std::int32_t size, std::int32_t second_size) {
    adapter_ = adapter;
    face_index_ = face;
    first_char_ = static_cast<std::uint16_t>(first);
    char_count_ = static_cast<std::uint16_t>(count);
    // The first size only decides the atlas side; the second is what the adapter is given when
    // glyphs are measured and drawn.
    font_size_ = static_cast<std::uint32_t>(size);
    size_token_ = static_cast<std::uint32_t>(second_size);
    texture_ = 0;
    pixels_.reset();
    pixel_bytes_ = 0;
    pixels_side_ = 0;
    packer_.reset();
    changed_.clear();
    changed_all_ = false;
}

// The adapter, face, character range and sizes stay, so the next drawing can build the atlas
// again. Without a driver no destroy command is sent and the handle is just dropped.
void font_atlas::free(drivers::graphics_driver *driver) {
    if (driver && texture_) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(texture_);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
    }
    texture_ = 0;
    pixels_.reset();
    pixel_bytes_ = 0;
    pixels_side_ = 0;
    packer_.reset();
    changed_.clear();
    changed_all_ = false;
    recent_chars_.clear();
    // The records go with the pixels: one left behind would make its character count as present
    // while pointing into an atlas that no longer holds it.
    glyphs_.clear();
    advances_.clear();
}

// Starts packing over an empty square. Every earlier position is forgotten, so the pixels and the
// records made from those positions have to be replaced along with it.
void font_atlas::init_target(std::int32_t side) {
    if (!packer_) {
        packer_ = std::make_unique<packer_state>();
    }
    // With as many nodes as the atlas is wide, the packer places widths exactly instead of
    // rounding them up. The assignment may move the array, so the context is set up again after
    // it.
    packer_->nodes.assign(static_cast<std::size_t>(side), stbrp_node{});
    packer_->side = side;
    stbrp_init_target(&packer_->context, side, side, packer_->nodes.data(), side);
}

// Measures the characters, finds room for them, has the adapter draw them into the pixel copy and
// notes the touched rectangles. `records` must be as long as `chars`, and entry i belongs to
// character i. After a failed packing the packer may still hold part of the rectangles, so adding
// to it again is not a way back: draw rebuilds instead.
bool font_atlas::pack_rects(const std::vector<std::uint32_t> &chars, std::vector<adapter::stbtt_packedchar> &records,
    std::int32_t side) {
    if (!packer_) {
        return false;
    }
    if (chars.empty()) {
        return true;
    }
    std::vector<adapter::atlas_glyph_size> sizes(chars.size());
    if (!adapter_->measure_glyph_atlas(face_index_, chars.data(), chars.size(), size_token_, sizes.data())) {
        return false;
    }
    std::vector<stbrp_rect> rects(chars.size());
    for (std::size_t i = 0; i < chars.size(); i++) {
        // The packer returns the rectangles in the order they were given, so the index ties them
        // to their characters and the id is not needed.
        rects[i].id = 0;
        // The margin is reserved on both sides but the glyph is placed inside it, which keeps
        // neighbouring glyphs two margins apart.
        rects[i].w = static_cast<stbrp_coord>(sizes[i].width + 2 * font_atlas_margin);
        rects[i].h = static_cast<stbrp_coord>(sizes[i].height + 2 * font_atlas_margin);
    }
    if (!stbrp_pack_rects(&packer_->context, rects.data(), static_cast<int>(rects.size()))) {
        return false;
    }
    std::vector<adapter::atlas_position> positions(chars.size());
    for (std::size_t i = 0; i < chars.size(); i++) {
        positions[i].x = rects[i].x + font_atlas_margin;
        positions[i].y = rects[i].y + font_atlas_margin;
    }
    if (!adapter_->get_glyph_atlas(face_index_, chars.data(), chars.size(), size_token_, pixels_.get(),
            adapter::make_atlas_size(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)),
            positions.data(), records.data())) {
        return false;
    }
    // What the glyphs were drawn into, margins and all, kept within the atlas.
    for (const stbrp_rect &r : rects) {
        const std::int32_t x0 = std::clamp<std::int32_t>(r.x, 0, side);
        const std::int32_t y0 = std::clamp<std::int32_t>(r.y, 0, side);
        const std::int32_t x1 = std::clamp<std::int32_t>(r.x + r.w, 0, side);
        const std::int32_t y1 = std::clamp<std::int32_t>(r.y + r.h, 0, side);
        if (x1 > x0 && y1 > y0) {
            changed_.push_back(rect(x0, y0, x1 - x0, y1 - y0));
        }
    }
    return true;
}

// Sends the whole copy after a rebuild, or else just the changed rectangles, and then empties the
// change list. An unchanged atlas adds no command.
void font_atlas::upload_changes(drivers::graphics_command_builder &builder, std::int32_t side) {
    if (changed_all_) {
        builder.update_bitmap(texture_, pixels_.get(), pixel_bytes_, vec2(0, 0), vec2(side, side), 0, true);
    } else if (!changed_.empty()) {
        // One upload of the rectangles' bounds when they lie close together (the packer puts a
        // call's glyphs side by side), one for each otherwise.
        std::int64_t area = 0;
        std::int32_t x0 = side, y0 = side, x1 = 0, y1 = 0;
        for (const rect &r : changed_) {
            area += std::int64_t{r.size.x} * r.size.y;
            x0 = std::min(x0, r.top.x);
            y0 = std::min(y0, r.top.y);
            x1 = std::max(x1, r.top.x + r.size.x);
            y1 = std::max(y1, r.top.y + r.size.y);
        }
        const rect bounds(x0, y0, x1 - x0, y1 - y0);
        // Two 10 × 10 glyphs side by side cover 200 pixels with bounds of 200, within twice the
        // area, so they go as one piece. With the second one at x = 90 the bounds hold 1000
        // pixels, over 400, and each goes alone.
        if (std::int64_t{bounds.size.x} * bounds.size.y <= 2 * area) {
            changed_.assign(1, bounds);
        }
        const std::size_t pixel = static_cast<std::size_t>(bits_per_pixel_) / 8;
        const std::size_t atlas_pitch = static_cast<std::size_t>(side) * pixel;
        for (const rect &r : changed_) {
            // Rows of whole words, as the driver reads an upload.
            const std::size_t row = static_cast<std::size_t>(r.size.x) * pixel;
            // A row of 5 bytes gets a pitch of 8.
            const std::size_t pitch = (row + 3) & ~std::size_t{3};
            const std::size_t size = pitch * static_cast<std::size_t>(r.size.y);
            // The piece is handed over with the command and not freed here, unlike the whole
            // upload, whose pixels the atlas keeps; the last argument of update_bitmap differs
            // accordingly.
            auto *piece = new std::uint8_t[size];
            const std::uint8_t *from = pixels_.get() + static_cast<std::size_t>(r.top.y) * atlas_pitch +
                                       static_cast<std::size_t>(r.top.x) * pixel;
            for (std::int32_t y = 0; y < r.size.y; y++) {
                std::uint8_t *to = piece + static_cast<std::size_t>(y) * pitch;
                std::memcpy(to, from + static_cast<std::size_t>(y) * atlas_pitch, row);
                std::memset(to + row, 0, pitch - row);
            }
            builder.update_bitmap(texture_, piece, size, r.top, r.size, 0, false);
        }
    }
    changed_.clear();
    changed_all_ = false;
}

// How far the pen moves after a character, in whole pixels. A non-zero `advance_size` asks the
// adapter for the advance; zero, or an answer of -1, falls back to the advance in the glyph's
// record, and a character without a record moves nothing.
std::int32_t font_atlas::pen_step(std::uint16_t code, float advance_scale, float glyph_x, std::uint32_t advance_size) {
    if (advance_size != 0) {
        std::int32_t advance = 0;
        const auto known = advances_.find(code);
        if (known != advances_.end()) {
            advance = known->second;
        } else {
            advance = adapter_->get_glyph_advance(face_index_, code, advance_size, false);
            // The answer is stored even when it is -1, so a character the adapter has no advance
            // for is not asked about again.
            advances_.emplace(code, advance);
        }
        if (advance != -1) {
            // Rounding happens at each character, not on the sum: an advance of 7 at scale 1.5 is
            // 10.5 and moves 11.
            return static_cast<std::int32_t>(std::roundf(static_cast<float>(advance) * advance_scale));
        }
    }
    const auto found = glyphs_.find(code);
    const float xadvance = found == glyphs_.end() ? 0.0f : found->second.xadvance;
    return static_cast<std::int32_t>(std::roundf(glyph_x * xadvance));
}

void font_atlas::draw_text(const std::u16string &text, const rect &box, std::int32_t alignment,
    drivers::graphics_driver *driver, drivers::graphics_command_builder *builder, float scale,
    const std::vector<glyph_scale> &scales, bool alpha_write, std::int32_t extra) {
    // The result is dropped, so text that cannot be drawn is left out without a word to the
    // caller.
    draw(text, box, alignment, driver, builder, scale, scales, alpha_write, static_cast<std::uint32_t>(extra));
}

bool font_atlas::draw(const std::u16string &text, const rect &box, std::int32_t alignment,
    drivers::graphics_driver *driver, drivers::graphics_command_builder *builder, float advance_scale,
    const std::vector<glyph_scale> &glyph_scales, bool blend_alpha, std::uint32_t advance_size) {
    if (!adapter_ || !builder) {
        return false;
    }
    const std::int32_t atlas_side = side(driver);
    // A size of 0 gives no side: nothing can be packed into it.
    if (atlas_side <= 0) {
        return false;
    }
    // A driver whose limit changed since the pixels were made: start over at the new side.
    if (pixels_ && pixels_side_ != atlas_side) {
        free(driver);
    }
    // Takes the creation of the texture and the uploads, apart from the caller's builder, which
    // gets the quads that read them.
    drivers::graphics_command_builder own;

    if (!pixels_) {
        bits_per_pixel_ = adapter_->get_atlas_bits_per_pixel();
        // Worked out in 64 bits: a side of 1024 at 8 bits a pixel is 1,048,576 bytes.
        pixel_bytes_ = static_cast<std::uint64_t>(atlas_side) * static_cast<std::uint64_t>(atlas_side) *
            static_cast<std::uint64_t>(bits_per_pixel_) / 8;
        void *pages = common::map_memory(pixel_bytes_);
        // When mapping or committing fails, nothing stays mapped and pixels_ stays null, so the
        // next drawing tries again.
        if (!pages || !common::commit(pages, pixel_bytes_, common::prot_read_write)) {
            if (pages) {
                common::unmap_memory(pages, pixel_bytes_);
            }
            pixel_bytes_ = 0;
            return false;
        }
        pixels_ = std::unique_ptr<std::uint8_t, atlas_pages_deleter>(static_cast<std::uint8_t *>(pages),
            atlas_pages_deleter{static_cast<std::size_t>(pixel_bytes_)});
        changed_.clear();
        changed_all_ = false;
        pixels_side_ = atlas_side;
        std::vector<std::uint32_t> initial(char_count_);
        for (std::uint32_t i = 0; i < char_count_; i++) {
            // A first character of 0x20 and a count of 95 give 0x20 to 0x7E.
            initial[i] = first_char_ + i;
        }
        std::vector<adapter::stbtt_packedchar> records(initial.size());
        init_target(atlas_side);
        if (!pack_rects(initial, records, atlas_side)) {
            return false;
        }
        for (std::size_t i = 0; i < initial.size(); i++) {
            // The starting range also fixes the length of the recent list, which later drawings
            // keep as it is.
            recent_chars_.push_back(initial[i]);
            glyphs_.emplace(static_cast<std::uint16_t>(initial[i]), records[i]);
        }
        // A new bitmap reads zero outside its uploads, as the pixel copy starts.
        texture_ = drivers::create_bitmap(driver, vec2(atlas_side, atlas_side),
            static_cast<std::uint32_t>(bits_per_pixel_), 24);
        own.set_texture_filter(texture_, false, filter_nearest);
    }

    // Missing characters, sorted without repeats, and the recent list brought up to date.
    std::vector<std::uint32_t> missing;
    std::vector<std::uint16_t> moved;
    std::vector<std::uint32_t> front;
    for (const char16_t unit : text) {
        const auto c = static_cast<std::uint16_t>(unit);
        if (!glyphs_.contains(c)) {
            // Binary search for the place of insertion: "banana" leaves a, b, n.
            const auto at = std::lower_bound(missing.begin(), missing.end(), c);
            if (at == missing.end() || *at != c) {
                missing.insert(at, c);
            }
        }
        // Only the first occurrence in the text counts: "abca" puts c, b, a at the front, in that
        // order.
        if (std::find(moved.begin(), moved.end(), c) == moved.end()) {
            moved.push_back(c);
            front.push_back(c);
        }
    }
    if (!front.empty()) {
        // Each moved character goes to the front in turn: the last one moved ends up first.
        std::reverse(front.begin(), front.end());
        const std::size_t keep = recent_chars_.size();
        recent_chars_.insert(recent_chars_.begin(), front.begin(), front.end());
        // Cutting back to the old length pushes out the oldest entries: a, b, c followed by a
        // drawing of "cd" becomes d, c, a.
        recent_chars_.resize(keep);
    }

    if (!missing.empty()) {
        std::vector<adapter::stbtt_packedchar> records(missing.size());
        if (pack_rects(missing, records, atlas_side)) {
            for (std::size_t i = 0; i < missing.size(); i++) {
                glyphs_.emplace(static_cast<std::uint16_t>(missing[i]), records[i]);
            }
        } else {
            // Rebuild from the recently drawn characters, less the five least recent.
            const std::size_t n = std::min(recent_chars_.size(), glyphs_.size());
            std::vector<std::uint32_t> list;
            for (std::size_t i = 0; i < n; i++) {
                // The missing characters are already at the front of the recent list but have no
                // record. They are passed over here because they are appended to the list below.
                if (glyphs_.contains(static_cast<std::uint16_t>(recent_chars_[i]))) {
                    list.push_back(recent_chars_[i]);
                }
            }
            // A list of 95 shrinks to 90; one of five or fewer is kept whole, so something is left
            // to rebuild from.
            if (list.size() > rebuild_drop) {
                list.resize(list.size() - rebuild_drop);
            }
            list.insert(list.end(), missing.begin(), missing.end());
            // Glyphs get new places in the rebuild, and old pixels would show through around them
            // if they stayed.
            std::memset(pixels_.get(), 0, pixel_bytes_);
            init_target(atlas_side);
            std::vector<adapter::stbtt_packedchar> rebuilt(list.size());
            if (!pack_rects(list, rebuilt, atlas_side)) {
                // The pixels and the packer no longer match the records: free the atlas so
                // that the next drawing starts over.
                free(driver);
                return false;
            }
            // Characters left out of the rebuild lose their records as well, so they count as
            // missing when they are next drawn.
            glyphs_.clear();
            for (std::size_t i = 0; i < list.size(); i++) {
                glyphs_[static_cast<std::uint16_t>(list[i])] = rebuilt[i];
            }
            // Any glyph may have moved, and the texture still holds the old ones, so uploading
            // single rectangles would not be enough.
            changed_all_ = true;
        }
    }
    // What the call added goes up once, after every glyph of the call is in the copy.
    upload_changes(own, atlas_side);

    // One scale, the first given, serves the whole text.
    const glyph_scale scale = glyph_scales.empty() ? glyph_scale{} : glyph_scales.front();
    std::int32_t pen = box.top.x;
    // Zero starts at the left edge, 2 ends at the right edge, any other value centres. For a box
    // at x = 10 that is 100 wide and text 40 wide, the pen starts at 10, 70 or 40. Text wider than
    // the box starts left of it when centred or set to the right.
    if (alignment != 0) {
        float width = 0;
        for (const char16_t unit : text) {
            width += static_cast<float>(pen_step(static_cast<std::uint16_t>(unit), advance_scale, scale.x, advance_size));
        }
        if (alignment == 2) {
            pen = box.top.x + box.size.x - trunc_int(width);
        } else {
            pen = box.top.x + trunc_int((static_cast<float>(box.size.x) - width) * 0.5f);
        }
    }

    builder->set_feature(feature_blend, true);
    // `blend_alpha` changes only the last factor, from one to one minus the source alpha.
    builder->blend_formula(blend_add, blend_add, factor_src_alpha, factor_one_minus_src_alpha, factor_one,
        blend_alpha ? factor_one_minus_src_alpha : factor_one);
    for (const char16_t unit : text) {
        const auto c = static_cast<std::uint16_t>(unit);
        if (invisible(c)) {
            continue;
        }
        // A character without a record keeps this zeroed one: its rectangles are empty and no quad
        // is added.
        adapter::stbtt_packedchar r{};
        if (const auto found = glyphs_.find(c); found != glyphs_.end()) {
            r = found->second;
        }
        const rect source(vec2(r.x0, r.y0), vec2(r.x1 - r.x0, r.y1 - r.y0));
        // The offsets count from the pen and the top of the box, whose height is not used. With
        // offsets 1 and 9 at scale 1.5, the quad starts 1 pixel right of the pen and is 12 wide.
        const rect dest(vec2(pen + trunc_int(r.xoff * scale.x), box.top.y + trunc_int(r.yoff * scale.y)),
            vec2(trunc_int((r.xoff2 - r.xoff) * scale.x), trunc_int((r.yoff2 - r.yoff) * scale.y)));
        if (source.size.x && source.size.y && dest.size.x && dest.size.y) {
            builder->draw_bitmap(texture_, 0, dest, source, vec2(0, 0), 0.0f, 1);
        }
        pen += pen_step(c, advance_scale, scale.x, advance_size);
    }
    builder->set_feature(feature_blend, false);

    // Submitted here so that the texture exists and is filled by the time the caller's list draws
    // from it.
    drivers::graphics_command_list list = own.retrieve_command_list();
    if (driver) {
        driver->submit_command_list(list);
    }
    return true;
}

} // namespace ulmaro::epoc
