#include "services/fbs/requests/font_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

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
    return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c > 0xFFFD;
}

int trunc_int(float value) {
    return static_cast<int>(value);
}

// A step of the packer's skyline: from x to the next step's x the first free row is y.
struct skyline_step {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

std::vector<skyline_step> skyline_of(const stbrp_context &context, std::int32_t side) {
    std::vector<skyline_step> steps;
    for (const stbrp_node *n = context.active_head; n && n->x < side; n = n->next) {
        steps.push_back({n->x, n->y});
    }
    return steps;
}

std::int64_t area_of(const rect &r) {
    return std::int64_t{r.size.x} * r.size.y;
}

inline rect union_of(const rect &a, const rect &b) {
    const std::int32_t x0 = std::min(a.top.x, b.top.x);
    const std::int32_t y0 = std::min(a.top.y, b.top.y);
    const std::int32_t x1 = std::max(a.top.x + a.size.x, b.top.x + b.size.x);
    const std::int32_t y1 = std::max(a.top.y + a.size.y, b.top.y + b.size.y);
    return rect(x0, y0, x1 - x0, y1 - y0);
}

// A glyph's ink lies a margin inside its packed rectangle (and a box's ink inside the box).
inline rect ink_of(const rect &r) {
    return rect(r.top.x + font_atlas_margin, r.top.y + font_atlas_margin,
        std::max(r.size.x - 2 * font_atlas_margin, 0), std::max(r.size.y - 2 * font_atlas_margin, 0));
}

// Groups the rectangles of the glyphs a call packed (margins included) into boxes to upload,
// whose buffers start out as zeros and receive the glyphs of their group. A box may cover
// margins and empty space but no ink of another glyph: not of an earlier glyph (what the atlas
// held lies above the old skyline, and the lowest `font_atlas_margin` rows above it are the
// bottom margins of the glyphs that made it, so a box whose top is at most that far above the
// skyline over its width is clear), nor of a glyph of another box. A box is at most twice the
// area of its rectangles. Gives each rectangle's box index.
std::vector<std::size_t> group_rects(const std::vector<rect> &rects, const std::vector<skyline_step> &skyline,
    std::vector<rect> &boxes) {
    const auto skyline_max = [&](std::int32_t x0, std::int32_t x1) {
        auto at = std::upper_bound(skyline.begin(), skyline.end(), x0,
            [](std::int32_t x, const skyline_step &s) { return x < s.x; });
        if (at != skyline.begin()) {
            --at;
        }
        std::int32_t top = 0;
        for (; at != skyline.end() && at->x < x1; ++at) {
            top = std::max(top, at->y);
        }
        return top;
    };
    const auto clear_of_old = [&](const rect &box) {
        return skyline_max(box.top.x, box.top.x + box.size.x) - font_atlas_margin <= box.top.y;
    };
    std::vector<std::size_t> group(rects.size(), 0);
    boxes.clear();
    if (rects.empty()) {
        return group;
    }
    // Most often all of them go together: into an empty atlas, or onto an even skyline.
    std::int32_t x0 = rects[0].top.x, y0 = rects[0].top.y, x1 = x0, y1 = y0;
    std::int64_t area = 0;
    for (const rect &r : rects) {
        x0 = std::min(x0, r.top.x);
        y0 = std::min(y0, r.top.y);
        x1 = std::max(x1, r.top.x + r.size.x);
        y1 = std::max(y1, r.top.y + r.size.y);
        area += area_of(r);
    }
    const rect bounds(x0, y0, x1 - x0, y1 - y0);
    if (area_of(bounds) <= 2 * area && clear_of_old(bounds)) {
        boxes.push_back(bounds);
        return group;
    }
    // Otherwise from left to right, each rectangle joining a box on its rows at most a
    // rectangle's width away (the nearest, else the next nearest) when the grown box stays clear
    // of earlier glyphs, of the ink of the other boxes and of the rectangles still to come.
    std::vector<std::size_t> order(rects.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rects[a].top.x != rects[b].top.x ? rects[a].top.x < rects[b].top.x : rects[a].top.y < rects[b].top.y;
    });
    // Per box: its ink, the area of its rectangles and the highest old skyline over its width.
    std::vector<rect> inks;
    std::vector<std::int64_t> areas;
    std::vector<std::int32_t> tops;
    for (std::size_t k = 0; k < order.size(); k++) {
        const rect &r = rects[order[k]];
        const std::int32_t r_top = skyline_max(r.top.x, r.top.x + r.size.x);
        bool joined = false;
        std::size_t tried = boxes.size();
        for (int attempt = 0; attempt < 2 && !joined; attempt++) {
            std::size_t b = boxes.size();
            std::int32_t gap = r.size.x + 1;
            for (std::size_t c = 0; c < boxes.size(); c++) {
                const rect &box = boxes[c];
                const std::int32_t d = std::max(r.top.x - (box.top.x + box.size.x), 0);
                if (c != tried && d < gap && box.top.y < r.top.y + r.size.y && r.top.y < box.top.y + box.size.y) {
                    b = c;
                    gap = d;
                }
            }
            if (b == boxes.size()) {
                break;
            }
            tried = b;
            const rect grown = union_of(boxes[b], r);
            if (area_of(grown) > 2 * (areas[b] + area_of(r))) {
                continue;
            }
            // The old skyline over the grown width: the box's, the rectangle's and the gap's.
            std::int32_t top = std::max(tops[b], r_top);
            if (gap > 0) {
                top = std::max(top, skyline_max(r.top.x - gap, r.top.x));
            }
            bool joins = top - font_atlas_margin <= grown.top.y;
            for (std::size_t other = 0; joins && other < boxes.size(); other++) {
                joins = other == b || !grown.overlaps(inks[other]);
            }
            // The rectangles still to come that start left of the grown box's right edge.
            for (std::size_t later = k + 1;
                 joins && later < order.size() && rects[order[later]].top.x < grown.top.x + grown.size.x; later++) {
                joins = !grown.overlaps(ink_of(rects[order[later]]));
            }
            if (joins) {
                boxes[b] = grown;
                inks[b] = ink_of(grown);
                areas[b] += area_of(r);
                tops[b] = top;
                group[order[k]] = b;
                joined = true;
            }
        }
        if (!joined) {
            group[order[k]] = boxes.size();
            boxes.push_back(r);
            inks.push_back(ink_of(r));
            areas.push_back(area_of(r));
            tops.push_back(r_top);
        }
    }
    return group;
}

} // namespace

struct font_atlas::packer_state {
    std::vector<stbrp_node> nodes;
    stbrp_context context{};
    std::int32_t side = 0;
};

font_atlas::font_atlas() = default;
font_atlas::~font_atlas() = default;

std::int32_t font_atlas::preferred_size(std::uint32_t font_size) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(font_size) * 50;
    const std::uint64_t rounded = (wanted + 1023) / 1024 * 1024;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(rounded, 0x40000000));
}

std::int32_t font_atlas::side(drivers::graphics_driver *driver) const {
    std::int32_t result = std::min(preferred_size(font_size_), font_atlas_max_side);
    if (driver) {
        result = std::min(result, driver->get_max_texture_size());
    }
    return std::max(result, 0);
}

void font_atlas::init(adapter::font_file_adapter_base *adapter, std::uint32_t face, char16_t first,
    std::uint32_t count, std::int32_t size, std::int32_t second_size) {
    adapter_ = adapter;
    face_index_ = face;
    first_char_ = static_cast<std::uint16_t>(first);
    char_count_ = static_cast<std::uint16_t>(count);
    font_size_ = static_cast<std::uint32_t>(size);
    size_token_ = static_cast<std::uint32_t>(second_size);
    texture_ = 0;
    built_side_ = 0;
    packer_.reset();
    uploads_.clear();
}

void font_atlas::free(drivers::graphics_driver *driver) {
    if (driver && texture_) {
        drivers::graphics_command_builder builder;
        builder.destroy_bitmap(texture_);
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
    }
    texture_ = 0;
    built_side_ = 0;
    packer_.reset();
    uploads_.clear();
    recent_chars_.clear();
    glyphs_.clear();
    advances_.clear();
}

void font_atlas::init_target(std::int32_t side) {
    if (!packer_) {
        packer_ = std::make_unique<packer_state>();
    }
    packer_->nodes.assign(static_cast<std::size_t>(side), stbrp_node{});
    packer_->side = side;
    stbrp_init_target(&packer_->context, side, side, packer_->nodes.data(), side);
}

bool font_atlas::pack_rects(const std::vector<std::uint32_t> &chars, std::vector<adapter::stbtt_packedchar> &records,
    std::int32_t side, bool whole) {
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
        rects[i].id = 0;
        rects[i].w = static_cast<stbrp_coord>(sizes[i].width + 2 * font_atlas_margin);
        rects[i].h = static_cast<stbrp_coord>(sizes[i].height + 2 * font_atlas_margin);
    }
    const std::vector<skyline_step> skyline = whole ? std::vector<skyline_step>{} : skyline_of(packer_->context, side);
    if (!stbrp_pack_rects(&packer_->context, rects.data(), static_cast<int>(rects.size()))) {
        return false;
    }
    std::vector<adapter::atlas_position> positions(chars.size());
    // What each glyph is drawn into, margins and all, kept within the atlas.
    std::vector<rect> boxes(chars.size());
    for (std::size_t i = 0; i < chars.size(); i++) {
        positions[i].x = rects[i].x + font_atlas_margin;
        positions[i].y = rects[i].y + font_atlas_margin;
        const std::int32_t x0 = std::clamp<std::int32_t>(rects[i].x, 0, side);
        const std::int32_t y0 = std::clamp<std::int32_t>(rects[i].y, 0, side);
        const std::int32_t x1 = std::clamp<std::int32_t>(rects[i].x + rects[i].w, x0, side);
        const std::int32_t y1 = std::clamp<std::int32_t>(rects[i].y + rects[i].h, y0, side);
        boxes[i] = rect(x0, y0, x1 - x0, y1 - y0);
    }
    std::vector<rect> uploads;
    std::vector<std::size_t> group;
    if (whole) {
        uploads.assign(1, rect(0, 0, side, side));
        group.assign(chars.size(), 0);
    } else {
        group = group_rects(boxes, skyline, uploads);
    }
    // The characters of each upload, in their order in `chars`.
    std::vector<std::size_t> first(uploads.size() + 1, 0);
    for (const std::size_t g : group) {
        first[g + 1]++;
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::size_t> members(chars.size());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < chars.size(); i++) {
        members[next[group[i]]++] = i;
    }
    const std::size_t kept = uploads_.size();
    std::vector<std::size_t> part;
    for (std::size_t g = 0; g < uploads.size(); g++) {
        part.assign(members.begin() + static_cast<std::ptrdiff_t>(first[g]),
            members.begin() + static_cast<std::ptrdiff_t>(first[g + 1]));
        if (!render_upload(chars, part, positions, records, uploads[g])) {
            // Nothing of a call that failed goes up.
            uploads_.resize(kept);
            return false;
        }
    }
    return true;
}

bool font_atlas::render_upload(const std::vector<std::uint32_t> &chars, const std::vector<std::size_t> &members,
    const std::vector<adapter::atlas_position> &positions, std::vector<adapter::stbtt_packedchar> &records,
    const rect &box) {
    // Rows of whole words, as the driver reads an upload: the adapter draws into rows of a
    // whole number of words (at one byte a pixel the buffer is wider than the box), which are
    // the driver's packed rows except at three bytes a pixel, where the row length is given.
    const std::int32_t pixel = std::max(bits_per_pixel_ / 8, 1);
    const std::int32_t step = 4 / std::gcd(4, pixel);
    const std::int32_t width = (box.size.x + step - 1) / step * step;
    const std::uint64_t size = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(pixel) *
        static_cast<std::uint32_t>(box.size.y);
    upload up;
    up.data.reset(new std::uint8_t[size]());
    up.size = size;
    up.box = box;
    const bool packed = width * pixel == (box.size.x * pixel + 3) / 4 * 4;
    up.pixels_per_line = packed ? 0 : static_cast<std::uint64_t>(width);
    std::vector<std::uint32_t> codes(members.size());
    std::vector<adapter::atlas_position> at(members.size());
    std::vector<adapter::stbtt_packedchar> placed(members.size());
    for (std::size_t m = 0; m < members.size(); m++) {
        codes[m] = chars[members[m]];
        at[m] = {positions[members[m]].x - box.top.x, positions[members[m]].y - box.top.y};
    }
    if (!adapter_->get_glyph_atlas(face_index_, codes.data(), codes.size(), size_token_, up.data.get(),
            adapter::make_atlas_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(box.size.y)),
            at.data(), placed.data())) {
        return false;
    }
    for (std::size_t m = 0; m < members.size(); m++) {
        adapter::stbtt_packedchar r = placed[m];
        // A glyph the adapter could not render has a record of zeros; every other lies at least
        // a margin into the box.
        if (r.x0 != 0 || r.y0 != 0 || r.x1 != 0 || r.y1 != 0) {
            r.x0 = static_cast<std::uint16_t>(r.x0 + box.top.x);
            r.x1 = static_cast<std::uint16_t>(r.x1 + box.top.x);
            r.y0 = static_cast<std::uint16_t>(r.y0 + box.top.y);
            r.y1 = static_cast<std::uint16_t>(r.y1 + box.top.y);
        }
        records[members[m]] = r;
    }
    uploads_.push_back(std::move(up));
    return true;
}

void font_atlas::upload_changes(drivers::graphics_command_builder &builder) {
    for (upload &up : uploads_) {
        builder.update_bitmap(texture_, up.data.release(), up.size, up.box.top, up.box.size, up.pixels_per_line,
            false);
    }
    uploads_.clear();
}

std::int32_t font_atlas::pen_step(std::uint16_t code, float advance_scale, float glyph_x, std::uint32_t advance_size,
    const adapter::stbtt_packedchar *record) {
    if (advance_size != 0) {
        std::int32_t advance = 0;
        const auto known = advances_.find(code);
        if (known != advances_.end()) {
            advance = known->second;
        } else {
            advance = adapter_->get_glyph_advance(face_index_, code, advance_size, false);
            advances_.emplace(code, advance);
        }
        if (advance != -1) {
            return static_cast<std::int32_t>(std::roundf(static_cast<float>(advance) * advance_scale));
        }
    }
    float xadvance = 0.0f;
    if (record) {
        xadvance = record->xadvance;
    } else if (const auto found = glyphs_.find(code); found != glyphs_.end()) {
        xadvance = found->second.xadvance;
    }
    return static_cast<std::int32_t>(std::roundf(glyph_x * xadvance));
}

void font_atlas::draw_text(const std::u16string &text, const rect &box, std::int32_t alignment,
    drivers::graphics_driver *driver, drivers::graphics_command_builder *builder, float scale,
    const std::vector<glyph_scale> &scales, bool alpha_write, std::int32_t extra) {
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
    // A driver whose limit changed since the atlas was built: start over at the new side.
    if (built_side_ != 0 && built_side_ != atlas_side) {
        free(driver);
    }
    drivers::graphics_command_builder own;

    if (built_side_ == 0) {
        bits_per_pixel_ = adapter_->get_atlas_bits_per_pixel();
        built_side_ = atlas_side;
        std::vector<std::uint32_t> initial(char_count_);
        for (std::uint32_t i = 0; i < char_count_; i++) {
            initial[i] = first_char_ + i;
        }
        std::vector<adapter::stbtt_packedchar> records(initial.size());
        init_target(atlas_side);
        if (!pack_rects(initial, records, atlas_side, false)) {
            return false;
        }
        for (std::size_t i = 0; i < initial.size(); i++) {
            recent_chars_.push_back(initial[i]);
            glyphs_.emplace(static_cast<std::uint16_t>(initial[i]), records[i]);
        }
        // A new bitmap reads zero outside its uploads, as the upload buffers start.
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
            const auto at = std::lower_bound(missing.begin(), missing.end(), c);
            if (at == missing.end() || *at != c) {
                missing.insert(at, c);
            }
        }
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
        recent_chars_.resize(keep);
    }

    if (!missing.empty()) {
        std::vector<adapter::stbtt_packedchar> records(missing.size());
        if (pack_rects(missing, records, atlas_side, false)) {
            for (std::size_t i = 0; i < missing.size(); i++) {
                glyphs_.emplace(static_cast<std::uint16_t>(missing[i]), records[i]);
            }
        } else {
            // Rebuild from the recently drawn characters, less the five least recent.
            const std::size_t n = std::min(recent_chars_.size(), glyphs_.size());
            std::vector<std::uint32_t> list;
            for (std::size_t i = 0; i < n; i++) {
                if (glyphs_.contains(static_cast<std::uint16_t>(recent_chars_[i]))) {
                    list.push_back(recent_chars_[i]);
                }
            }
            if (list.size() > rebuild_drop) {
                list.resize(list.size() - rebuild_drop);
            }
            list.insert(list.end(), missing.begin(), missing.end());
            // The texture goes up whole, with nothing of what was rendered for it so far.
            uploads_.clear();
            init_target(atlas_side);
            std::vector<adapter::stbtt_packedchar> rebuilt(list.size());
            if (!pack_rects(list, rebuilt, atlas_side, true)) {
                // The texture and the packer no longer match the records: free the atlas so
                // that the next drawing starts over.
                free(driver);
                return false;
            }
            glyphs_.clear();
            for (std::size_t i = 0; i < list.size(); i++) {
                glyphs_[static_cast<std::uint16_t>(list[i])] = rebuilt[i];
            }
        }
    }
    // What the call added goes up before the quads that show it.
    upload_changes(own);

    const glyph_scale scale = glyph_scales.empty() ? glyph_scale{} : glyph_scales.front();
    std::int32_t pen = box.top.x;
    if (alignment != 0) {
        float width = 0;
        for (const char16_t unit : text) {
            width += static_cast<float>(
                pen_step(static_cast<std::uint16_t>(unit), advance_scale, scale.x, advance_size, nullptr));
        }
        if (alignment == 2) {
            pen = box.top.x + box.size.x - trunc_int(width);
        } else {
            pen = box.top.x + trunc_int((static_cast<float>(box.size.x) - width) * 0.5f);
        }
    }

    builder->set_feature(feature_blend, true);
    builder->blend_formula(blend_add, blend_add, factor_src_alpha, factor_one_minus_src_alpha, factor_one,
        blend_alpha ? factor_one_minus_src_alpha : factor_one);
    for (const char16_t unit : text) {
        const auto c = static_cast<std::uint16_t>(unit);
        if (invisible(c)) {
            continue;
        }
        adapter::stbtt_packedchar r{};
        if (const auto found = glyphs_.find(c); found != glyphs_.end()) {
            r = found->second;
        }
        const rect source(vec2(r.x0, r.y0), vec2(r.x1 - r.x0, r.y1 - r.y0));
        const rect dest(vec2(pen + trunc_int(r.xoff * scale.x), box.top.y + trunc_int(r.yoff * scale.y)),
            vec2(trunc_int((r.xoff2 - r.xoff) * scale.x), trunc_int((r.yoff2 - r.yoff) * scale.y)));
        if (source.size.x && source.size.y && dest.size.x && dest.size.y) {
            builder->draw_bitmap(texture_, 0, dest, source, vec2(0, 0), 0.0f, 1);
        }
        pen += pen_step(c, advance_scale, scale.x, advance_size, &r);
    }
    builder->set_feature(feature_blend, false);

    drivers::graphics_command_list list = own.retrieve_command_list();
    if (driver) {
        driver->submit_command_list(list);
    }
    return true;
}

} // namespace ulmaro::epoc
