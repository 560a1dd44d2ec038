#pragma once

// The adapter for GDR font stores, the platform's bitmap fonts: a face is a typeface of the
// store and the size token the position of one of its font bitmaps. The store is parsed once;
// glyphs are always monochrome, in the run-length glyph encoding.

#include <memory>
#include <vector>

#include "loader/gdr.h"
#include "services/fbs/adapter/font_adapter.h"

namespace ulmaro::epoc::adapter {

class gdr_font_file_adapter final : public font_file_adapter_base {
public:
    explicit gdr_font_file_adapter(const std::vector<std::uint8_t> &data);

    std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        bool vertical) override;
    bool is_valid() override { return ready_; }
    bool vectorizable() override { return false; }
    bool get_face_attrib(std::uint64_t face, face_attrib_record &record) override;
    std::uint8_t *get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size, std::int32_t &width,
        std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type, glyph_metrics &metrics) override;
    void free_glyph_bitmap(std::uint8_t *bitmap) override;
    glyph_bitmap_type get_output_bitmap_type() override { return monochrome_glyph_bitmap; }
    bool does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        atlas_glyph_size *sizes) override;
    bool get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
        stbtt_packedchar *records) override;
    std::uint64_t face_count() override { return ready_ ? store_.typefaces.size() : 0; }
    std::optional<font_metrics> get_metrics_by_uid(std::uint64_t face, std::uint32_t uid,
        std::int32_t *index) override;
    bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) override;

private:
    struct character {
        const loader::gdr::character_metric *metric;
        // The glyph's pixels, bit (y * width + x).
        const std::vector<std::uint32_t> *bits;
        std::int32_t width() const { return metric->move - metric->left_adjust - metric->right_adjust; }
    };

    // The character of the code in the typeface's font bitmap at that position.
    std::optional<character> get_character(std::uint64_t face, std::uint32_t code, std::uint32_t bitmap) const;
    const loader::gdr::font_bitmap *font_bitmap_at(std::uint64_t face, std::uint32_t position) const;

    loader::gdr::file_store store_;
    bool ready_ = false;
    std::vector<std::unique_ptr<std::uint32_t[]>> outstanding_;
};

} // namespace ulmaro::epoc::adapter
