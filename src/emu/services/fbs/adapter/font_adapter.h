#pragma once

// Font file adapters: one object per loaded font file (an outline font read by FreeType or
// stb_truetype, a GDR bitmap font store) or per linked typeface, answering every question the
// font and bitmap server asks about the faces it holds. Sizes are in whole pixels; a size token
// is the adapter's own handle on a size, obtained from get_nearest_supported_metrics and passed
// back unchanged. Where an operation allows it, a character code with bit 31 set carries a glyph
// index in its low 31 bits. The records the guest reads have fixed layouts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::epoc::adapter {

class font_data;

enum class font_file_adapter_kind : std::uint32_t {
    stb = 1,
    gdr = 2,
    freetype = 3,
};

enum glyph_bitmap_type : std::uint16_t {
    // The run-length glyph encoding of encode_glyph_bitmap.
    monochrome_glyph_bitmap = 1,
    // One coverage byte per pixel, rows of exactly `width` bytes.
    antialiased_glyph_bitmap = 2,
};

inline constexpr std::uint32_t glyph_index_flag = 0x80000000u;

// The largest glyph bitmap get_glyph_bitmap renders, in pixels (1024 x 1024, far above any size
// text is drawn at); it is also the most coverage bytes a glyph cache entry holds.
inline constexpr std::uint64_t glyph_bitmap_max_pixels = 1u << 20;

struct font_metrics {
    std::int16_t design_height = 0;
    std::int16_t ascent = 0;
    std::int16_t descent = 0; // positive downwards
    std::int16_t max_height = 0;
    std::int16_t max_depth = 0;
    std::int16_t max_width = 0;
    std::int16_t reserved[2] = {};
};
static_assert(sizeof(font_metrics) == 16);

struct glyph_metrics {
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::int16_t horiz_bearing_x = 0;
    std::int16_t horiz_bearing_y = 0;
    std::int16_t horiz_advance = 0;
    std::int16_t vert_bearing_x = 0;
    std::int16_t vert_bearing_y = 0;
    std::int16_t vert_advance = 0;
    std::uint16_t bitmap_type = 0;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(glyph_metrics) == 20);
static_assert(offsetof(glyph_metrics, horiz_advance) == 8);
static_assert(offsetof(glyph_metrics, vert_advance) == 14);
static_assert(offsetof(glyph_metrics, bitmap_type) == 16);

// A constant buffer descriptor of 32 UTF-16 units: the length in bits 0-23 of the header, the
// descriptor type in bits 28-31.
struct face_name_field {
    static constexpr std::uint32_t capacity = 32;

    std::uint32_t header = 0;
    char16_t units[capacity] = {};

    std::u16string text() const;
    // Longer names are cut at the field; the type bits stay.
    void set(const std::u16string &name);
};
static_assert(sizeof(face_name_field) == 68);

struct face_attrib_record {
    face_name_field full_name;
    std::uint32_t coverage[4] = {};
    std::uint32_t style = 0;
    std::uint32_t reserved = 0;
    face_name_field family_name;
    face_name_field local_full_name;
    face_name_field local_family_name;
    std::int32_t min_size = 0;
    std::uint32_t reserved2 = 0;
};
static_assert(sizeof(face_attrib_record) == 304);
static_assert(offsetof(face_attrib_record, coverage) == 68);
static_assert(offsetof(face_attrib_record, style) == 84);
static_assert(offsetof(face_attrib_record, family_name) == 92);
static_assert(offsetof(face_attrib_record, local_full_name) == 160);
static_assert(offsetof(face_attrib_record, local_family_name) == 228);
static_assert(offsetof(face_attrib_record, min_size) == 296);

// Style bits of face_attrib_record::style.
inline constexpr std::uint32_t style_bold = 1u << 0;
inline constexpr std::uint32_t style_italic = 1u << 1;
inline constexpr std::uint32_t style_serif = 1u << 2;
inline constexpr std::uint32_t style_mono_width = 1u << 3;
inline constexpr std::uint32_t style_symbol = 1u << 4;

// stb_truetype's packed-character record, which every adapter's atlas fills.
struct stbtt_packedchar {
    std::uint16_t x0 = 0;
    std::uint16_t y0 = 0;
    std::uint16_t x1 = 0;
    std::uint16_t y1 = 0;
    float xoff = 0;
    float yoff = 0;
    float xadvance = 0;
    float xoff2 = 0;
    float yoff2 = 0;
};
static_assert(sizeof(stbtt_packedchar) == 28);
static_assert(offsetof(stbtt_packedchar, xoff) == 8);
static_assert(offsetof(stbtt_packedchar, yoff2) == 24);

struct atlas_glyph_size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct atlas_position {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The atlas size argument: width in bits 0-31, height in bits 32-63.
inline constexpr std::uint64_t make_atlas_size(std::uint32_t width, std::uint32_t height) {
    return width | (static_cast<std::uint64_t>(height) << 32);
}

struct shaping_parameter {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // exclusive
};
static_assert(sizeof(shaping_parameter) == 8);

struct shape_header {
    std::int32_t glyph_count = 0;
    std::int32_t char_count = 0;
};
static_assert(sizeof(shape_header) == 8);

// The bytes shape_text writes for n glyphs: n codes, n + 1 positions, n source indices.
inline constexpr std::uint64_t shaping_buffer_size(std::uint64_t glyphs) {
    return glyphs * 4 + (glyphs + 1) * 4 + glyphs * 2;
}

class font_file_adapter_base {
public:
    virtual ~font_file_adapter_base() = default;

    // In pixels; what a missing glyph or face gives depends on the adapter.
    virtual std::int32_t get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        bool vertical) = 0;
    virtual bool is_valid() = 0;
    virtual bool vectorizable() = 0;
    virtual std::int32_t get_line_gap(std::uint64_t face, std::uint32_t size);
    virtual bool get_face_attrib(std::uint64_t face, face_attrib_record &record) = 0;
    // Bytes owned by the adapter until free_glyph_bitmap; null when the face, glyph or size is
    // unusable. `type` is in: the type wanted, out: the type produced; it may be null. An
    // outline adapter renders no glyph of more than glyph_bitmap_max_pixels: null, with the
    // width and height it would have had and a byte count of 0.
    virtual std::uint8_t *get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size,
        std::int32_t &width, std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
        glyph_metrics &metrics) = 0;
    virtual void free_glyph_bitmap(std::uint8_t *bitmap) = 0;
    virtual glyph_bitmap_type get_output_bitmap_type() = 0;
    virtual bool does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t size) = 0;
    virtual bool measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
        std::uint32_t size, atlas_glyph_size *sizes) = 0;
    // Rows of the atlas are width * get_atlas_bits_per_pixel() / 8 bytes.
    virtual bool get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
        std::uint32_t size, std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
        stbtt_packedchar *records) = 0;
    virtual std::uint64_t face_count() = 0;
    virtual std::optional<font_metrics> get_metrics_by_uid(std::uint64_t face, std::uint32_t uid,
        std::int32_t *index) = 0;
    virtual bool has_character(std::uint64_t face, std::uint32_t code, std::uint32_t size) = 0;
    // Lays the characters from start to end (clamped to the text) on one line by their advances.
    // Without a buffer only the header is written; with one, it must hold
    // shaping_buffer_size(header.glyph_count) bytes.
    virtual bool shape_text(std::uint64_t face, const shaping_parameter &params, const std::u16string &text,
        std::uint32_t size, shape_header &header, std::uint8_t *buffer);
    // With no buffer the size receives the table's length; with one, up to `size` bytes of the
    // table are copied and the size receives the count.
    virtual bool get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer, std::uint32_t &size);
    virtual std::optional<font_metrics> get_nearest_supported_metrics(std::uint64_t face, std::uint16_t size,
        std::int32_t *token, bool design_height) = 0;
    virtual std::int32_t get_atlas_bits_per_pixel();
};

// Null for a kind that is none of the three; otherwise an adapter, valid or not. An outline
// adapter keeps the file's data; the stb one a copy of it.
std::unique_ptr<font_file_adapter_base> make_font_file_adapter(font_file_adapter_kind kind,
    std::shared_ptr<const font_data> data);
std::unique_ptr<font_file_adapter_base> make_font_file_adapter(font_file_adapter_kind kind,
    const std::vector<std::uint8_t> &data);

// Words the encoder needs at most for a bitmap of that size (every run but the last covers at
// least two rows and costs 5 header bits).
std::uint64_t encoded_glyph_buffer_words(std::int64_t width, std::int64_t rows);

// Encodes a packed 1-bit bitmap (pixel (x, y) at bit y * width + x, least significant bit of
// word 0 first) as runs of repeated or distinct rows into a zeroed output of
// encoded_glyph_buffer_words words; the number of bits written.
std::uint64_t encode_glyph_bitmap(const std::uint32_t *input, std::int32_t width, std::int32_t rows,
    std::uint32_t *output);

// Whole 32-bit words of an encoding of that many bits, in bytes.
inline constexpr std::int32_t encoded_glyph_bytes(std::uint64_t bits) {
    return static_cast<std::int32_t>((bits + 31) / 32 * 4);
}

// Encodes a glyph's packed bits into a new array; byte_count receives the encoded size.
std::unique_ptr<std::uint32_t[]> encode_glyph_bitmap_to_new(const std::uint32_t *input, std::int32_t width,
    std::int32_t rows, std::int32_t &byte_count);

} // namespace ulmaro::epoc::adapter
