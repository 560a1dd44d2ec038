#pragma once

// The second outline-font adapter, over stb_truetype and its packer: TrueType files and
// collections read from its own copy of the bytes, anti-aliased glyphs, and atlases packed with
// 2 x 2 oversampling. stb_truetype trusts the offsets a font gives, so every face's table
// directory and the tables it reads are checked against the file first; a face whose tables lie
// outside the file is missing. The size token is the pixel height.

#include <map>
#include <memory>
#include <vector>

#include "services/fbs/adapter/font_adapter.h"

namespace ulmaro::epoc::adapter {

struct stb_face;

class stb_font_file_adapter final : public font_file_adapter_base {
public:
    explicit stb_font_file_adapter(const std::vector<std::uint8_t> &data);
    ~stb_font_file_adapter() override;

    std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        bool vertical) override;
    bool is_valid() override { return flags_ & 1; }
    bool vectorizable() override { return true; }
    std::int32_t get_line_gap(std::uint64_t face, std::uint32_t size) override;
    bool get_face_attrib(std::uint64_t face, face_attrib_record &record) override;
    std::uint8_t *get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size, std::int32_t &width,
        std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type, glyph_metrics &metrics) override;
    void free_glyph_bitmap(std::uint8_t *bitmap) override;
    glyph_bitmap_type get_output_bitmap_type() override { return antialiased_glyph_bitmap; }
    bool does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        atlas_glyph_size *sizes) override;
    bool get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
        stbtt_packedchar *records) override;
    std::uint64_t face_count() override { return static_cast<std::uint64_t>(face_count_); }
    std::optional<font_metrics> get_metrics_by_uid(std::uint64_t, std::uint32_t, std::int32_t *) override {
        return std::nullopt;
    }
    bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer, std::uint32_t &size) override;
    std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) override;

private:
    // Null for an index past the faces or a face stb_truetype cannot use.
    stb_face *get_face_info(std::uint64_t face, std::int32_t *offset = nullptr);

    std::vector<std::uint8_t> data_;
    std::map<std::int32_t, std::unique_ptr<stb_face>> faces_;
    std::int64_t face_count_ = 0;
    std::uint32_t flags_ = 0;
};

} // namespace ulmaro::epoc::adapter
