#pragma once

// A font's glyph atlas: one square driver texture holding the glyphs of a face at one size, and
// a packed-character record per glyph. Drawing renders the characters not yet present (packed
// with stb_rect_pack's skyline packer) straight into the buffers of their uploads, one for each
// group of new glyphs that lie side by side, and emits one textured quad per visible character
// into the caller's builder. No host copy of the texture is kept: an upload covers only new
// glyphs and space that holds no ink. When a new character no longer fits, the atlas is rebuilt
// from the recently drawn ones and uploaded whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/vecx.h"
#include "services/fbs/adapter/font_adapter.h"
#include "services/window/fbs_font.h"

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
} // namespace ulmaro::drivers

namespace ulmaro::epoc {

// Margin kept around every glyph in the packing.
inline constexpr std::int32_t font_atlas_margin = 5;
// The largest atlas side, whatever the driver allows (at 32 bits a side of 4096 is 64 MiB).
inline constexpr std::int32_t font_atlas_max_side = 4096;

class font_atlas : public font_atlas_port {
public:
    font_atlas();
    ~font_atlas() override;
    font_atlas(const font_atlas &) = delete;
    font_atlas &operator=(const font_atlas &) = delete;

    std::uint64_t texture() const override { return texture_; }
    std::int32_t built_size() const override { return static_cast<std::int32_t>(font_size_); }
    void init(adapter::font_file_adapter_base *adapter, std::uint32_t face, char16_t first, std::uint32_t count,
        std::int32_t size, std::int32_t second_size) override;
    void free(drivers::graphics_driver *driver) override;
    void draw_text(const std::u16string &text, const rect &box, std::int32_t alignment,
        drivers::graphics_driver *driver, drivers::graphics_command_builder *builder, float scale,
        const std::vector<glyph_scale> &scales, bool alpha_write, std::int32_t extra) override;

    // The same drawing with its answer: false when the glyphs were not rendered or did not fit
    // (nothing was drawn then).
    bool draw(const std::u16string &text, const rect &box, std::int32_t alignment, drivers::graphics_driver *driver,
        drivers::graphics_command_builder *builder, float advance_scale, const std::vector<glyph_scale> &glyph_scales,
        bool blend_alpha, std::uint32_t advance_size);

    // font_size × 50 rounded up to a multiple of 1024.
    static std::int32_t preferred_size(std::uint32_t font_size);
    // The side drawing uses with the driver: also bounded by its texture limit and 4096.
    std::int32_t side(drivers::graphics_driver *driver) const;

    const std::map<std::uint16_t, adapter::stbtt_packedchar> &glyphs() const { return glyphs_; }
    const std::vector<std::uint32_t> &recent_chars() const { return recent_chars_; }
    const std::map<std::uint16_t, std::int32_t> &advances() const { return advances_; }

private:
    struct packer_state;
    // Pixels rendered for one rectangle of the texture, waiting to go up.
    struct upload {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint64_t size = 0;
        rect box;
        std::uint64_t pixels_per_line = 0;
    };

    // Measures, packs and renders the characters into new uploads: the whole atlas when `whole`
    // is set, else one upload per group of new glyphs.
    bool pack_rects(const std::vector<std::uint32_t> &chars, std::vector<adapter::stbtt_packedchar> &records,
        std::int32_t side, bool whole);
    // Renders the characters `members` of `chars` into a zeroed buffer for `box`.
    bool render_upload(const std::vector<std::uint32_t> &chars, const std::vector<std::size_t> &members,
        const std::vector<adapter::atlas_position> &positions, std::vector<adapter::stbtt_packedchar> &records,
        const rect &box);
    // Records the uploads rendered since the last call.
    void upload_changes(drivers::graphics_command_builder &builder);
    void init_target(std::int32_t side);
    // The pen's move for a code; `record` is its glyph record when the caller has it (a code
    // without one counts as a record of zeros).
    std::int32_t pen_step(std::uint16_t code, float advance_scale, float glyph_x, std::uint32_t advance_size,
        const adapter::stbtt_packedchar *record);

    std::map<std::uint16_t, adapter::stbtt_packedchar> glyphs_;
    std::map<std::uint16_t, std::int32_t> advances_;
    std::uint64_t texture_ = 0;
    adapter::font_file_adapter_base *adapter_ = nullptr;
    std::uint32_t size_token_ = 0;
    std::uint32_t font_size_ = 0;
    std::vector<std::uint32_t> recent_chars_;
    std::uint16_t first_char_ = 0;
    std::uint16_t char_count_ = 0;
    // Uploads rendered and not yet recorded.
    std::vector<upload> uploads_;
    std::uint64_t face_index_ = 0;
    std::unique_ptr<packer_state> packer_;
    // The side of the first drawing since init or free; 0 before it.
    std::int32_t built_side_ = 0;
    std::int32_t bits_per_pixel_ = 8;
};

} // namespace ulmaro::epoc
