#pragma once

// The adapter for TrueType, OpenType and every other format FreeType opens from memory. It keeps
// its own copy of the file, drops faces whose TrueType tables disagree with each other, and
// answers in pixels, FreeType's 26.6 values rounded to the nearest pixel. The size token is the
// pixel height. A file naming more faces than faces_max (a collection far beyond any real one)
// is not read at all: every face costs FreeType's memory and work.

#include <memory>
#include <utility>
#include <vector>

#include "services/fbs/adapter/font_adapter.h"
#include "services/fbs/adapter/font_data.h"

typedef struct FT_FaceRec_ *FT_Face;

namespace ulmaro::epoc::adapter {

class freetype_font_adapter final : public font_file_adapter_base {
public:
    // Reads the faces of the file, which it keeps for as long as it lives.
    explicit freetype_font_adapter(shared_font_data data);
    explicit freetype_font_adapter(const std::vector<std::uint8_t> &data);
    ~freetype_font_adapter() override;
    freetype_font_adapter(const freetype_font_adapter &) = delete;
    freetype_font_adapter &operator=(const freetype_font_adapter &) = delete;

    std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        bool vertical) override;
    bool is_valid() override { return valid_; }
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
    std::uint64_t face_count() override { return faces_.size(); }
    std::optional<font_metrics> get_metrics_by_uid(std::uint64_t, std::uint32_t, std::int32_t *) override {
        return std::nullopt;
    }
    bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) override;
    bool get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer, std::uint32_t &size) override;
    std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) override;
    std::int32_t get_atlas_bits_per_pixel() override { return 32; }

    static constexpr std::uint64_t faces_max = 64;
    // The file named more faces than faces_max: no face was read and the adapter is not valid.
    bool too_many_faces() const { return too_many_faces_; }

private:
    // A glyph rendered for the atlas: where its LCD bitmap (three bytes a pixel, rows packed at
    // their width) lies in a pixel store, and its placement.
    struct rendered_glyph {
        std::uint32_t code = 0;
        bool failed = false;
        std::int32_t error = 0;
        std::uint32_t width = 0, rows = 0;
        std::int32_t left = 0, top = 0;
        long advance = 0;
        std::size_t offset = 0;
    };
    // Loads and renders the character as the atlas shows it, appending its rows to `pixels`;
    // false on FreeType's error.
    bool render_for_atlas(FT_Face f, std::uint32_t code, rendered_glyph &out, std::vector<std::uint8_t> &pixels);
    // Makes the pixel height current on the face unless it already is.
    bool set_face_size(std::size_t face, std::uint32_t size);
    FT_Face face_at(std::uint64_t face) const { return face < faces_.size() ? faces_[face] : nullptr; }

    shared_font_data data_;
    std::vector<FT_Face> faces_;
    bool too_many_faces_ = false;
    bool valid_ = false;
    std::vector<std::int32_t> sizes_;
    std::vector<std::unique_ptr<std::uint32_t[]>> outstanding_;
    // What the last measure_glyph_atlas rendered, kept for the get_glyph_atlas calls that
    // follow it (one per upload the atlas makes): each glyph is rendered once. Found by code
    // through `rendered_order_` (pairs of code and index, sorted); the stores keep their room, so
    // a measure allocates nothing once they have grown.
    std::uint64_t rendered_face_ = 0;
    std::uint32_t rendered_size_ = 0;
    std::vector<rendered_glyph> rendered_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rendered_order_;
    std::vector<std::uint8_t> rendered_pixels_;
    // A glyph get_glyph_atlas had to render itself.
    std::vector<std::uint8_t> fresh_pixels_;
};

} // namespace ulmaro::epoc::adapter
