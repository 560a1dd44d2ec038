/*
 * Presents several fonts as one face by choosing, for each character, the component that answers
 * for it. Components are asked in list order and the primary takes what none of them has; line
 * gap, tables and metrics come from the primary alone. Callers use the primary's size tokens,
 * which size_map_ translates for the other components, so get_nearest_supported_metrics should run
 * before glyphs are requested at the token it returns. Each bitmap handed out is recorded with its
 * owner, so that freeing it reaches the adapter that made it.
 */
#include "services/fbs/adapter/linked_font_adapter.h"

#include <algorithm>
#include <map>

namespace ulmaro::epoc::adapter {

// An antialiased candidate suits a monochrome typeface because get_glyph_bitmap can reduce its
// grey levels to bits. The reverse is refused, as there is no conversion from bits to grey.
bool is_glyph_bitmap_type_compatible(glyph_bitmap_type candidate, glyph_bitmap_type typeface) {
    return candidate == typeface ||
        (typeface == monochrome_glyph_bitmap && candidate == antialiased_glyph_bitmap);
}

// An out-of-range primary is clamped to the last component: 7 with three components becomes 2. The
// clamp reads the member components_, as the parameter has been moved from, so components_ must be
// declared before primary_ in the class.
linked_font_file_adapter::linked_font_file_adapter(std::vector<linked_font_component> components,
    std::uint64_t primary, const face_attrib_record &attrib)
    : components_(std::move(components))
    , primary_(components_.empty() ? 0 : std::min<std::uint64_t>(primary, components_.size() - 1))
    , attrib_(attrib) {
    bitmap_owners_.max_load_factor(1.0f);
    size_map_.max_load_factor(1.0f);
}

// The size is a token of the primary. One that size_map_ does not know is passed on unchanged.
std::uint32_t linked_font_file_adapter::get_component_size(std::size_t component, std::uint32_t size) const {
    const auto found = size_map_.find(size);
    if (found != size_map_.end() && found->second.size() > component) {
        return static_cast<std::uint32_t>(found->second[component]);
    }
    return size;
}

// List order decides, so an earlier component that has the character wins over the primary. A code
// carrying glyph_index_flag skips the search and goes to the primary. The fallback is an index
// even when the list is empty, hence the is_valid checks before callers use it.
std::size_t linked_font_file_adapter::get_component_index(std::uint32_t code, std::uint32_t size) {
    if (code & glyph_index_flag) {
        return primary_;
    }
    for (std::size_t i = 0; i < components_.size(); i++) {
        const auto &c = components_[i];
        if (c.adapter->has_character(c.face_index, code, get_component_size(i, size))) {
            return i;
        }
    }
    return primary_;
}

// All groups of a batch draw into one atlas buffer, so a component with another pixel depth than
// the primary's cannot share it.
bool linked_font_file_adapter::same_atlas_depth(std::size_t component) {
    return components_[component].adapter->get_atlas_bits_per_pixel() ==
        primary().adapter->get_atlas_bits_per_pixel();
}

std::int32_t linked_font_file_adapter::get_glyph_advance(std::uint64_t, std::uint32_t code, std::uint32_t size,
    bool vertical) {
    if (!is_valid()) {
        return -1;
    }
    const std::size_t i = get_component_index(code, size);
    const auto &c = components_[i];
    return c.adapter->get_glyph_advance(c.face_index, code, get_component_size(i, size), vertical);
}

std::int32_t linked_font_file_adapter::get_line_gap(std::uint64_t, std::uint32_t size) {
    if (!is_valid()) {
        return 0;
    }
    // The size needs no translation here, because it already is the primary's token.
    return primary().adapter->get_line_gap(primary().face_index, size);
}

bool linked_font_file_adapter::get_face_attrib(std::uint64_t face, face_attrib_record &record) {
    // The linked font has a single face, number 0, described by the attributes given at
    // construction.
    if (face != 0) {
        return false;
    }
    record = attrib_;
    return true;
}

std::uint8_t *linked_font_file_adapter::get_glyph_bitmap(std::uint64_t, std::uint32_t code, std::uint32_t size,
    std::int32_t &width, std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
    glyph_metrics &metrics) {
    if (!is_valid()) {
        return nullptr;
    }
    const std::size_t i = get_component_index(code, size);
    const auto &c = components_[i];
    const glyph_bitmap_type wanted = get_output_bitmap_type();
    // Starting from the wanted type means a component that leaves the type unset is taken to have
    // produced that one.
    std::uint16_t produced = wanted;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::uint8_t *bitmap = c.adapter->get_glyph_bitmap(c.face_index, code, get_component_size(i, size), w, h,
        byte_count, &produced, metrics);
    width = w;
    height = h;
    if (!bitmap) {
        return nullptr;
    }
    std::int64_t owner = static_cast<std::int64_t>(i);
    if (produced == antialiased_glyph_bitmap && wanted == monochrome_glyph_bitmap && w > 0 && h > 0) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        // One bit per pixel, rounded up to whole words: a 10 by 5 glyph has 50 pixels and needs 2
        // words.
        std::vector<std::uint32_t> packed((pixels + 31) / 32, 0);
        for (std::uint64_t k = 0; k < pixels; k++) {
            // Half coverage is the threshold: 128 becomes ink and 127 does not. Bits fill each
            // word from the lowest, as the glyph encoder expects.
            if (bitmap[k] >= 128) {
                packed[k / 32] |= 1u << (k % 32);
            }
        }
        auto encoded = encode_glyph_bitmap_to_new(packed.data(), w, h, byte_count);
        // The component's bitmap can go now that its pixels have been packed and encoded. From
        // here the result belongs to converted_, which owner -1 records for free_glyph_bitmap.
        c.adapter->free_glyph_bitmap(bitmap);
        bitmap = reinterpret_cast<std::uint8_t *>(encoded.get());
        converted_[bitmap] = std::move(encoded);
        produced = monochrome_glyph_bitmap;
        metrics.bitmap_type = monochrome_glyph_bitmap;
        owner = -1;
    }
    bitmap_owners_[bitmap] = owner;
    if (type) {
        *type = produced;
    }
    return bitmap;
}

void linked_font_file_adapter::free_glyph_bitmap(std::uint8_t *bitmap) {
    const auto found = bitmap_owners_.find(bitmap);
    if (found == bitmap_owners_.end()) {
        // A pointer with no recorded owner is left to the primary to deal with.
        if (is_valid()) {
            primary().adapter->free_glyph_bitmap(bitmap);
        }
        return;
    }
    // The owner is copied out first because erasing the entry invalidates found.
    const std::int64_t owner = found->second;
    bitmap_owners_.erase(found);
    if (owner < 0) {
        converted_.erase(bitmap);
    } else {
        components_[static_cast<std::size_t>(owner)].adapter->free_glyph_bitmap(bitmap);
    }
}

bool linked_font_file_adapter::does_glyph_exist(std::uint64_t, std::uint32_t code, std::uint32_t size) {
    if (!is_valid()) {
        return false;
    }
    const std::size_t i = get_component_index(code, size);
    const auto &c = components_[i];
    return c.adapter->does_glyph_exist(c.face_index, code, get_component_size(i, size));
}

// Any component having the character is enough here, whereas does_glyph_exist asks just the one
// that get_component_index picks.
bool linked_font_file_adapter::has_character(std::uint64_t, std::uint32_t code, std::uint32_t size) {
    for (std::size_t i = 0; i < components_.size(); i++) {
        const auto &c = components_[i];
        if (c.adapter->has_character(c.face_index, code, get_component_size(i, size))) {
            return true;
        }
    }
    return false;
}

// Splits a batch by component, runs call once for each group and puts the results back in the
// caller's order. If codes 0, 1 and 2 belong to components 0, 1 and 0, the groups are {0, 2} and
// {1}, and the second result of the first group lands in results[2]. A failing group ends the
// work, with the results of earlier groups already written.
template <typename Result, typename Call>
bool linked_font_file_adapter::for_each_group(const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
    Result *results, Call call) {
    if (!is_valid()) {
        return false;
    }
    // Keyed by component position, visited in increasing order.
    std::map<std::size_t, std::vector<std::uint64_t>> groups;
    for (std::uint64_t k = 0; k < count; k++) {
        const std::size_t i = get_component_index(codes[k], size);
        // A glyph whose component has a different atlas depth is handed to the primary, even
        // though the primary may lack the character.
        groups[same_atlas_depth(i) ? i : primary_].push_back(k);
    }
    for (const auto &[i, members] : groups) {
        std::vector<std::uint32_t> group_codes(members.size());
        for (std::size_t m = 0; m < members.size(); m++) {
            group_codes[m] = codes[members[m]];
        }
        std::vector<Result> group_results(members.size());
        if (!call(components_[i], get_component_size(i, size), group_codes, members, group_results.data())) {
            return false;
        }
        for (std::size_t m = 0; m < members.size(); m++) {
            results[members[m]] = group_results[m];
        }
    }
    return true;
}

// Measuring and drawing share the same grouping, so a glyph is drawn by the component that
// measured it as long as the size tokens stay the same.
bool linked_font_file_adapter::measure_glyph_atlas(std::uint64_t, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, atlas_glyph_size *sizes) {
    return for_each_group(codes, count, size, sizes,
        [](const linked_font_component &c, std::uint32_t s, const std::vector<std::uint32_t> &group_codes,
            const std::vector<std::uint64_t> &, atlas_glyph_size *out) {
            return c.adapter->measure_glyph_atlas(c.face_index, group_codes.data(), group_codes.size(), s, out);
        });
}

bool linked_font_file_adapter::get_glyph_atlas(std::uint64_t, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
    stbtt_packedchar *records) {
    return for_each_group(codes, count, size, records,
        [&](const linked_font_component &c, std::uint32_t s, const std::vector<std::uint32_t> &group_codes,
            const std::vector<std::uint64_t> &members, stbtt_packedchar *out) {
            std::vector<atlas_position> group_positions(members.size());
            for (std::size_t m = 0; m < members.size(); m++) {
                // Positions arrive in the caller's order, so they are regrouped through members to
                // line up with group_codes.
                group_positions[m] = positions[members[m]];
            }
            return c.adapter->get_glyph_atlas(c.face_index, group_codes.data(), group_codes.size(), s, atlas,
                atlas_size, group_positions.data(), out);
        });
}

std::optional<font_metrics> linked_font_file_adapter::get_metrics_by_uid(std::uint64_t, std::uint32_t uid,
    std::int32_t *index) {
    if (!is_valid()) {
        return std::nullopt;
    }
    return primary().adapter->get_metrics_by_uid(primary().face_index, uid, index);
}

bool linked_font_file_adapter::get_table(std::uint64_t, std::uint32_t tag, std::uint8_t *buffer,
    std::uint32_t &size) {
    return is_valid() && primary().adapter->get_table(primary().face_index, tag, buffer, size);
}

std::optional<font_metrics> linked_font_file_adapter::get_nearest_supported_metrics(std::uint64_t,
    std::uint16_t size, std::int32_t *token, bool design_height) {
    if (!is_valid()) {
        return std::nullopt;
    }
    // A local token is needed even when the caller passes none, since it becomes the key in
    // size_map_.
    std::int32_t t = 0;
    const auto metrics = primary().adapter->get_nearest_supported_metrics(primary().face_index, size, &t,
        design_height);
    if (!metrics) {
        return std::nullopt;
    }
    const std::int16_t h = metrics->max_height;
    // Prefilling with the primary's token covers the primary itself and any component that finds
    // no metrics below.
    std::vector<std::int32_t> tokens(components_.size(), t);
    for (std::size_t i = 0; i < components_.size(); i++) {
        if (i == primary_) {
            continue;
        }
        std::int32_t component_token = t;
        const auto &c = components_[i];
        // The others are matched to the height the primary really offers, not the one requested:
        // if 13 was asked and the primary's nearest is 12, they look for 12. A height below 1
        // falls back to the requested size.
        if (c.adapter->get_nearest_supported_metrics(c.face_index, h < 1 ? size : static_cast<std::uint16_t>(h),
                &component_token, false)) {
            tokens[i] = component_token;
        }
    }
    // A later request that ends at the same primary token replaces this entry.
    size_map_[static_cast<std::uint32_t>(t)] = std::move(tokens);
    if (token) {
        *token = t;
    }
    return metrics;
}

} // namespace ulmaro::epoc::adapter
