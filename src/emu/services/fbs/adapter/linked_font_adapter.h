#pragma once

// A linked typeface: one face made of components (an adapter and a face in it each), in
// priority order. Each character comes from the first component that has it; the primary
// component gives the metrics, tables, bitmap type and atlas depth. The components belong to
// the font store and must outlive the linked adapter.

#include <unordered_map>
#include <vector>

#include "services/fbs/adapter/font_adapter.h"

namespace ulmaro::epoc::adapter {

struct linked_font_component {
    font_file_adapter_base *adapter = nullptr;
    std::uint64_t face_index = 0;
};

// Whether a face of the candidate type may serve a typeface of the other: the same type, or an
// anti-aliased face under a monochrome typeface (its glyphs are thresholded).
bool is_glyph_bitmap_type_compatible(glyph_bitmap_type candidate, glyph_bitmap_type typeface);

class linked_font_file_adapter final : public font_file_adapter_base {
public:
    linked_font_file_adapter(std::vector<linked_font_component> components, std::uint64_t primary,
        const face_attrib_record &attrib);

    std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        bool vertical) override;
    bool is_valid() override { return !components_.empty(); }
    bool vectorizable() override { return is_valid() && primary().adapter->vectorizable(); }
    std::int32_t get_line_gap(std::uint64_t face, std::uint32_t size) override;
    bool get_face_attrib(std::uint64_t face, face_attrib_record &record) override;
    std::uint8_t *get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size, std::int32_t &width,
        std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type, glyph_metrics &metrics) override;
    void free_glyph_bitmap(std::uint8_t *bitmap) override;
    glyph_bitmap_type get_output_bitmap_type() override {
        return is_valid() ? primary().adapter->get_output_bitmap_type() : antialiased_glyph_bitmap;
    }
    bool does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        atlas_glyph_size *sizes) override;
    bool get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
        stbtt_packedchar *records) override;
    std::uint64_t face_count() override { return 1; }
    std::optional<font_metrics> get_metrics_by_uid(std::uint64_t face, std::uint32_t uid,
        std::int32_t *index) override;
    bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer, std::uint32_t &size) override;
    std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) override;
    std::int32_t get_atlas_bits_per_pixel() override {
        return is_valid() ? primary().adapter->get_atlas_bits_per_pixel() : 8;
    }

    const std::vector<linked_font_component> &components() const { return components_; }
    std::uint64_t primary_index() const { return primary_; }

private:
    const linked_font_component &primary() const { return components_[primary_]; }
    std::uint32_t get_component_size(std::size_t component, std::uint32_t size) const;
    std::size_t get_component_index(std::uint32_t code, std::uint32_t size);
    bool same_atlas_depth(std::size_t component);
    // Runs an atlas operation per group of codes that one component serves.
    template <typename Result, typename Call>
    bool for_each_group(const std::uint32_t *codes, std::uint64_t count, std::uint32_t size, Result *results,
        Call call);

    std::vector<linked_font_component> components_;
    std::uint64_t primary_ = 0;
    face_attrib_record attrib_;
    // The component that made each bitmap handed out, or -1 for one converted here.
    std::unordered_map<std::uint8_t *, std::int64_t> bitmap_owners_;
    std::unordered_map<std::uint8_t *, std::unique_ptr<std::uint32_t[]>> converted_;
    // Per linked size token, the token of each component.
    std::unordered_map<std::uint32_t, std::vector<std::int32_t>> size_map_;
};

} // namespace ulmaro::epoc::adapter
