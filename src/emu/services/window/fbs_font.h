#pragma once

// What the window server's drawing reads of the font and bitmap server's fonts: their metrics
// and glyph atlas. Stored text commands name a font as a plain server object; the server's
// fonts implement fbs_font_object, and an object of any other kind counts as no font. (Bitmaps
// are read through fbs_object_lookup::bitmap_record, fbs_link.h.)

#include "common/vecx.h"
#include "utils/ref_count_object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ulmaro::drivers {
class graphics_driver;
class graphics_command_builder;
} // namespace ulmaro::drivers

// The font file a font was opened from; only the font and bitmap server reads it.
namespace ulmaro::epoc::adapter {
class font_file_adapter_base;
} // namespace ulmaro::epoc::adapter

namespace ulmaro::epoc {

struct glyph_scale {
    float x = 1.0f;
    float y = 1.0f;
};

// A font's glyph atlas: a driver texture that glyphs are rendered into on demand.
class font_atlas_port {
public:
    virtual ~font_atlas_port() = default;

    // 0 until the atlas has been built.
    virtual std::uint64_t texture() const = 0;
    // The size the atlas was last initialised with.
    virtual std::int32_t built_size() const = 0;
    // Binds the atlas to a face and drops old glyph data.
    virtual void init(adapter::font_file_adapter_base *adapter, std::uint32_t face, char16_t first, std::uint32_t count,
        std::int32_t size, std::int32_t second_size) = 0;
    // Destroys the atlas texture through a command list of its own.
    virtual void free(drivers::graphics_driver *driver) = 0;
    // Renders missing glyphs and appends textured quads for the text, aligned in the box
    // (0 left, 1 centre, 2 right).
    virtual void draw_text(const std::u16string &text, const rect &box, std::int32_t alignment,
        drivers::graphics_driver *driver, drivers::graphics_command_builder *builder, float scale,
        const std::vector<glyph_scale> &scales, bool alpha_write, std::int32_t extra) = 0;
};

class fbs_font_object : public ref_count_object {
public:
    virtual adapter::font_file_adapter_base *adapter() const = 0;
    // Whether the adapter's font is an outline font rather than a bitmap font.
    virtual bool is_scalable() const = 0;
    virtual std::uint32_t face_index() const = 0;
    // The height the font reports to the guest (its design height).
    virtual std::int16_t pixel_height() const = 0;
    // The adapter's size token of the font: for an outline font the pixel size its glyphs,
    // advances and metrics come from; for a bitmap font the token its atlas takes unchanged.
    virtual std::int32_t second_size() const = 0;
    virtual font_atlas_port &atlas() = 0;
};

} // namespace ulmaro::epoc
