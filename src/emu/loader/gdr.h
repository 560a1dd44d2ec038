#pragma once

// GDR font stores: bitmap fonts (one font bitmap per size and style) of
// 1-bit glyphs in code sections of consecutive character codes, and the
// typefaces that name groups of font bitmaps. read_gdr_store decodes every
// glyph into a plain bitmap, works out the Unicode coverage of each font, links
// the typefaces to their font bitmaps and derives a family name and style bits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

namespace gdr {

struct character_metric {
    std::int8_t ascent;
    std::int8_t height;
    std::int8_t left_adjust;
    std::int8_t move; // the advance
    std::int8_t right_adjust;
};
static_assert(sizeof(character_metric) == 5);

struct glyph {
    // An entry of the font bitmap's metrics table, or -1 for a missing glyph,
    // which takes its font bitmap's default metric. An index stays right when
    // the font bitmaps are sorted.
    std::int32_t metric_index = -1;
    // An entry of the font bitmap's bitmaps: glyphs decoded from the same data
    // share one, and every missing glyph shares one blank bitmap.
    std::uint32_t bitmap_index = 0;
};

struct code_section {
    std::uint16_t start;
    std::uint16_t end;
    std::uint32_t kept[2];
    std::vector<glyph> glyphs; // one per character code from start to end
};

struct font_bitmap {
    std::uint32_t uid;
    std::uint8_t italic;
    std::uint8_t bold;
    std::uint8_t kept_byte;
    std::uint8_t cell_height;
    std::uint8_t ascent;
    std::uint8_t kept_byte_2;
    std::uint8_t missing_glyph_advance;
    std::uint32_t kept_words[3]; // the last two absent in version 40
    std::uint32_t code_section_count;

    std::vector<character_metric> metrics;
    std::vector<code_section> sections;
    character_metric default_metric;
    std::uint32_t coverage[4] = {};
    // The decoded glyph pixels: pixel (x, y) of a glyph is bit (y * width + x),
    // from bit 0 of word 0.
    std::vector<std::vector<std::uint32_t>> bitmaps;
    // The bitmap every missing glyph shares, once one is read.
    std::optional<std::uint32_t> blank_index;

    const character_metric &metric_of(const glyph &g) const {
        return g.metric_index < 0 ? default_metric : metrics[static_cast<std::size_t>(g.metric_index)];
    }
    const std::vector<std::uint32_t> &bitmap_of(const glyph &g) const { return bitmaps[g.bitmap_index]; }
};

struct font_bitmap_ref {
    std::uint32_t uid;
    std::uint8_t kept[2];
};

struct typeface {
    std::u16string name;
    std::uint8_t flags;
    std::vector<font_bitmap_ref> references;
    std::vector<std::size_t> font_bitmaps; // indices into the store's sorted font bitmaps
    std::uint32_t coverage[4] = {};
    std::uint32_t style = 0; // bit 0 italic, bit 1 bold
};

inline constexpr std::uint32_t style_italic = 1;
inline constexpr std::uint32_t style_bold = 2;

struct file_store {
    std::uint32_t header[9] = {};
    std::vector<std::u16string> texts;
    std::vector<font_bitmap> font_bitmaps; // sorted by UID
    std::vector<typeface> typefaces;       // in file order
    std::u16string family_name;

    bool is_version_40() const { return header[5] == 40; }
};

inline constexpr std::uint32_t uid_store = 0x10000037;
inline constexpr std::uint32_t uid_font_store = 0x10000039;
inline constexpr std::uint32_t store_checksum = 0x47393853;

bool read_store_header(common::ro_stream &stream, file_store &store);
bool read_font_bitmap_header(common::ro_stream &stream, font_bitmap &bitmap, bool version_40);
bool read_typefaces(common::ro_stream &stream, file_store &store);
// Decoded bitmaps are counted against decoded_left (bytes), which the whole
// store shares: glyph offsets may point into one another's data, so decoding
// could otherwise grow far beyond the file.
bool read_code_section_glyphs(common::ro_stream &stream, font_bitmap &bitmap, code_section &section, bool version_40,
    std::uint64_t &decoded_left);

} // namespace gdr

// The decoded glyph bitmaps of a store may take this many times the file's
// size (and a little more): a real font's row groups repeat a row at most 15
// times, so its glyphs decode to less.
inline constexpr std::uint64_t max_decoded_per_file_byte = 32;
inline constexpr std::uint64_t decoded_allowance = 64 * 1024;

// Reads the whole store; false at the first failure (the store may then hold
// part of the file). Nothing is logged.
bool read_gdr_store(common::ro_stream &stream, gdr::file_store &store);

} // namespace ulmaro::loader
