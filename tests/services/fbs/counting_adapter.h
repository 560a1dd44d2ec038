/*
 * Passes font queries on to an inner adapter and adds to a tally for three of them: character
 * checks, nearest metrics and glyph bitmaps. The tally is held by reference and lives outside the
 * adapter, so a test can still read it after handing the adapter away, and several adapters may
 * add to one tally. A non-empty name changes two answers, the face count and the names in a face's
 * attributes; the other calls reach the inner adapter with their arguments unchanged. The tally
 * goes up before the inner call, so a query that fails is counted too.
 */
#pragma once

// A font file adapter over another one that counts the questions asked of it, and may show the
// inner adapter's first face under another name (so that one fixture gives many faces).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/fbs/adapter/font_adapter.h"

namespace ulmaro::test {

// Plain counters without locking, starting at zero. Advances, does_glyph_exist and the atlas calls
// have no counter, so total() says nothing about them.
struct adapter_counts {
    std::uint64_t has_character = 0;
    std::uint64_t nearest_metrics = 0;
    std::uint64_t glyph_bitmaps = 0;
    std::uint64_t total() const { return has_character + nearest_metrics + glyph_bitmaps; }
};

class counting_adapter final : public epoc::adapter::font_file_adapter_base {
public:
    // Takes ownership of the inner adapter. inner_ is read from owned_ and not from the parameter,
    // which is already null after the move; this needs owned_ to stay declared before inner_,
    // because members are initialised in declaration order. An empty name leaves the inner names
    // and face count as they are.
    counting_adapter(std::unique_ptr<font_file_adapter_base> inner, adapter_counts &counts,
        std::u16string name = {})
        : owned_(std::move(inner))
        , inner_(owned_.get())
        , counts_(counts)
        , name_(std::move(name)) {}
    // Over an adapter that someone else owns.
    counting_adapter(font_file_adapter_base &inner, adapter_counts &counts)
        : inner_(&inner)
        , counts_(counts) {}

    std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size, bool vertical) override {
        return inner_->get_glyph_advance(face, code, size, vertical);
    }
    bool is_valid() override { return inner_->is_valid(); }
    bool vectorizable() override { return inner_->vectorizable(); }
    std::int32_t get_line_gap(std::uint64_t face, std::uint32_t size) override { return inner_->get_line_gap(face, size); }
    // The inner adapter fills the whole record first, then both names are replaced, so the other
    // attributes remain those of the real face. On failure the record is not renamed.
    bool get_face_attrib(std::uint64_t face, epoc::adapter::face_attrib_record &record) override {
        if (!inner_->get_face_attrib(face, record)) {
            return false;
        }
        if (!name_.empty()) {
            record.full_name.set(name_);
            record.family_name.set(name_);
        }
        return true;
    }
    std::uint8_t *get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size, std::int32_t &width,
        std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
        epoc::adapter::glyph_metrics &metrics) override {
        counts_.glyph_bitmaps++;
        return inner_->get_glyph_bitmap(face, code, size, width, height, byte_count, type, metrics);
    }
    // The bitmap came from the inner adapter's get_glyph_bitmap, so it must be released there as
    // well.
    void free_glyph_bitmap(std::uint8_t *bitmap) override { inner_->free_glyph_bitmap(bitmap); }
    epoc::adapter::glyph_bitmap_type get_output_bitmap_type() override { return inner_->get_output_bitmap_type(); }
    bool does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t size) override {
        return inner_->does_glyph_exist(face, code, size);
    }
    bool measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        epoc::adapter::atlas_glyph_size *sizes) override {
        return inner_->measure_glyph_atlas(face, codes, count, size, sizes);
    }
    bool get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count, std::uint32_t size,
        std::uint8_t *atlas, std::uint64_t atlas_size, const epoc::adapter::atlas_position *positions,
        epoc::adapter::stbtt_packedchar *records) override {
        return inner_->get_glyph_atlas(face, codes, count, size, atlas, atlas_size, positions, records);
    }
    // With a name there is one face, whatever the inner file holds, so a caller that goes by this
    // count asks for face 0 alone.
    std::uint64_t face_count() override { return name_.empty() ? inner_->face_count() : 1; }
    std::optional<epoc::adapter::font_metrics> get_metrics_by_uid(std::uint64_t face, std::uint32_t uid,
        std::int32_t *index) override {
        return inner_->get_metrics_by_uid(face, uid, index);
    }
    bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) override {
        counts_.has_character++;
        return inner_->has_character(face, code, size);
    }
    bool get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer, std::uint32_t &size) override {
        return inner_->get_table(face, tag, buffer, size);
    }
    std::optional<epoc::adapter::font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) override {
        counts_.nearest_metrics++;
        return inner_->get_nearest_supported_metrics(face, size, token, design_height);
    }
    std::int32_t get_atlas_bits_per_pixel() override { return inner_->get_atlas_bits_per_pixel(); }

private:
    // Null when the inner adapter belongs to someone else, who must then keep it alive as long as
    // this object.
    std::unique_ptr<font_file_adapter_base> owned_;
    font_file_adapter_base *inner_;
    adapter_counts &counts_;
    std::u16string name_;
};

} // namespace ulmaro::test
