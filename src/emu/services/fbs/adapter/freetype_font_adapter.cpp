/*
 * Reads the faces of one in-memory font file with FreeType and answers metric, glyph, atlas and
 * table requests about them. Most calls look the face up, bring it to the requested pixel size
 * through set_face_size, which remembers each face's last size, then load a glyph into the face's
 * single glyph slot and convert what they find there. Each load replaces the slot's contents, so
 * results are copied out, or in one case handed out in place. An atlas is made in two calls:
 * measure_glyph_atlas renders the glyphs and keeps their pixels, and get_glyph_atlas blends those
 * into the atlas, rendering afresh any glyph it does not find kept at the same face and size.
 */
#include "services/fbs/adapter/freetype_font_adapter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "common/cvt.h"
#include "common/log.h"

namespace ulmaro::epoc::adapter {

namespace {

// The process's one FreeType library, made by the first adapter and released at exit. Debian's
// FreeType is built without error strings, so log lines give FreeType's error number.
struct freetype_library {
    // Stays null when FreeType cannot start; an adapter built then loads no face and remains
    // invalid.
    FT_Library handle = nullptr;

    freetype_library() {
        if (const FT_Error error = FT_Init_FreeType(&handle)) {
            LOG_ERROR(service_fbs, "Failed to initialize FreeType library, error: {}", error);
            handle = nullptr;
            return;
        }
        // The atlas renders LCD glyphs; the filter is chosen here rather than left to the build.
        FT_Library_SetLcdFilter(handle, FT_LCD_FILTER_DEFAULT);
    }
    ~freetype_library() {
        if (handle) {
            FT_Done_FreeType(handle);
        }
    }
};

FT_Library library() {
    static freetype_library lib;
    return lib.handle;
}

// Rounds FreeType's 26.6 fixed point (64 units to a pixel) to the nearest pixel, halves upwards:
// 96 (1.5 pixels) gives 128 >> 6 = 2, and -96 gives -64 >> 6 = -1.
std::int16_t to_pixels(FT_Pos v) {
    return static_cast<std::int16_t>((v + 32) >> 6);
}

// With no buffer and a length of 0, FreeType copies nothing and reports the table's length. A
// table the face lacks counts as 0 bytes, so the length checks below reject it without looking at
// `present`.
FT_ULong table_length(FT_Face face, FT_ULong tag, bool &present) {
    FT_ULong length = 0;
    present = FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0;
    return present ? length : 0;
}

// Faces with a 'glyf' table must have the tables that index it, of lengths that fit the glyph
// count; FreeType itself reads past short tables with no complaint.
bool tables_consistent(FT_Face face) {
    bool has_glyf = false;
    table_length(face, TTAG_glyf, has_glyf);
    // Without 'glyf' there are no glyph offsets of this kind to check, so the face is accepted as
    // it is.
    if (!has_glyf) {
        return true;
    }
    const auto *head = static_cast<const TT_Header *>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    const auto *maxp = static_cast<const TT_MaxProfile *>(FT_Get_Sfnt_Table(face, FT_SFNT_MAXP));
    const auto *hhea = static_cast<const TT_HoriHeader *>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (!head || !maxp || !hhea) {
        return false;
    }
    // Each full horizontal metric belongs to a glyph, so there cannot be more of them than glyphs.
    // The 'hmtx' length below is also worked out on that footing.
    const std::uint64_t glyphs = maxp->numGlyphs;
    const std::uint64_t metrics = hhea->number_Of_HMetrics;
    if (glyphs < metrics) {
        return false;
    }
    // 'loca' holds one offset per glyph and one for the end, of 2 bytes in the short format and 4
    // in the long: 100 glyphs need 202 or 404 bytes.
    bool present = false;
    const std::uint64_t loca = table_length(face, TTAG_loca, present);
    if (loca < (glyphs + 1) * (head->Index_To_Loc_Format != 0 ? 4 : 2)) {
        return false;
    }
    // A full metric takes 4 bytes and each glyph after the last of them 2 more, which is 4m + 2(g
    // - m) = 2g + 2m. For 100 glyphs with 40 full metrics that is 160 + 120 = 280 bytes.
    const std::uint64_t hmtx = table_length(face, TTAG_hmtx, present);
    return hmtx >= glyphs * 2 + metrics * 2;
}

// A flagged code gives its low 31 bits unchecked (0x80000005 is glyph 5), leaving an index out of
// range for FT_Load_Glyph to refuse. A character the face does not map gives glyph 0, the
// missing-glyph shape, so callers draw or measure that shape and see no error.
FT_UInt resolve_glyph(FT_Face face, std::uint32_t code) {
    if (code & glyph_index_flag) {
        return code & ~glyph_index_flag;
    }
    return FT_Get_Char_Index(face, code);
}

// In whole pixels, 64 bits wide so that a huge box can be multiplied out and logged before callers
// clamp it.
struct outline_box {
    std::int64_t width;
    std::int64_t height;
};

// The outline's control box bounds the bitmap rendering makes: a crafted outline thousands of
// em units across at an ordinary size, or any glyph of a font asked for at a huge size, is
// refused before the renderer allocates for it. The box of a glyph too large to render, or
// nothing.
std::optional<outline_box> too_large_to_render(FT_GlyphSlot slot, std::uint32_t code) {
    // A glyph loaded as an embedded bitmap has its pixels already and no outline to bound.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        return std::nullopt;
    }
    FT_BBox box{};
    FT_Outline_Get_CBox(&slot->outline, &box);
    // The far edge is rounded up to a whole pixel and the near edge down, to cover each pixel
    // touched: xMin -10 and xMax 650 in 26.6 give 11 - (-1) = 12 pixels.
    const std::int64_t w = ((static_cast<std::int64_t>(box.xMax) + 63) >> 6) - (static_cast<std::int64_t>(box.xMin) >> 6);
    const std::int64_t h = ((static_cast<std::int64_t>(box.yMax) + 63) >> 6) - (static_cast<std::int64_t>(box.yMin) >> 6);
    // An empty outline, such as a space, is not too large, and a box of exactly the limit still
    // renders.
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= glyph_bitmap_max_pixels) {
        return std::nullopt;
    }
    LOG_WARN(service_fbs, "Glyph 0x{:X} of {} x {} pixels is too large to render", code, w, h);
    return outline_box{w, h};
}

} // namespace

// Copies the bytes into a font_data of the adapter's own, so the caller's vector may go once this
// returns.
freetype_font_adapter::freetype_font_adapter(const std::vector<std::uint8_t> &data)
    : freetype_font_adapter(font_data::hold(data)) {}

// FreeType reads the faces straight from the buffer it is given and makes no copy, so data_ has to
// stay alive and unchanged until the last face is closed.
freetype_font_adapter::freetype_font_adapter(shared_font_data data)
    : data_(std::move(data)) {
    FT_Library lib = library();
    if (!lib) {
        return;
    }
    FT_Face probe = nullptr;
    // Face index -1 opens no particular face; it only checks the format and fills in num_faces.
    if (const FT_Error error = FT_New_Memory_Face(lib, data_->data(), static_cast<FT_Long>(data_->size()), -1, &probe)) {
        LOG_ERROR(service_fbs, "FreeType failed to query face count from memory, error: {}", error);
        return;
    }
    const FT_Long count = probe->num_faces;
    FT_Done_Face(probe);
    // Checked before any face is opened, so the count a file claims cannot drive the loop beyond
    // faces_max. The adapter is left invalid, with too_many_faces_ telling this case from an
    // unreadable file.
    if (count < 0 || static_cast<std::uint64_t>(count) > faces_max) {
        LOG_WARN(service_fbs, "Font file names {} faces, more than the {} read from one file", count, faces_max);
        too_many_faces_ = true;
        return;
    }
    for (FT_Long i = 0; i < count; i++) {
        FT_Face face = nullptr;
        // A face that fails to open or to pass the table check is skipped and later ones move
        // down: if the middle of three fails, faces 0 and 1 here are the file's faces 0 and 2.
        if (const FT_Error error = FT_New_Memory_Face(lib, data_->data(), static_cast<FT_Long>(data_->size()), i, &face)) {
            LOG_ERROR(service_fbs, "FreeType failed to read face from memory, error: {}", error);
            continue;
        }
        if (!tables_consistent(face)) {
            FT_Done_Face(face);
            continue;
        }
        faces_.push_back(face);
    }
    // One usable face is enough. sizes_ runs parallel to faces_, and 0 in it means that the face's
    // current size is not known.
    if (!faces_.empty()) {
        valid_ = true;
        sizes_.assign(faces_.size(), 0);
    }
}

// The body runs before the members are destroyed, so data_ still holds the bytes while the faces
// close.
freetype_font_adapter::~freetype_font_adapter() {
    for (FT_Face face : faces_) {
        FT_Done_Face(face);
    }
}

// `face` indexes both vectors unchecked, so callers must have found it with face_at first.
// Changing a face's size by any other route must reset its entry in sizes_, or the shortcut here
// would keep a stale size.
bool freetype_font_adapter::set_face_size(std::size_t face, std::uint32_t size) {
    if (sizes_[face] != 0 && sizes_[face] == static_cast<std::int32_t>(size)) {
        return true;
    }
    // A width of 0 tells FreeType to use the height for both. The entry is updated only after
    // success, so a refused size is not taken as set by a later call.
    if (const FT_Error error = FT_Set_Pixel_Sizes(faces_[face], 0, size)) {
        LOG_ERROR(service_fbs, "Failed to set character size for face, error: {}", error);
        return false;
    }
    sizes_[face] = static_cast<std::int32_t>(size);
    return true;
}

// A missing face, a refused size and a failed load all give 0. The size must be set before the
// load, because the slot's metrics are scaled by the face's current size.
std::int32_t freetype_font_adapter::get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    bool vertical) {
    FT_Face f = face_at(face);
    if (!f) {
        return 0;
    }
    const FT_UInt glyph = resolve_glyph(f, code);
    if (!set_face_size(face, size)) {
        return 0;
    }
    if (const FT_Error error = FT_Load_Glyph(f, glyph, FT_LOAD_ADVANCE_ONLY)) {
        LOG_ERROR(service_fbs, "Failed to load glyph for face to get glyph advance, error: {}", error);
        return 0;
    }
    return to_pixels(vertical ? f->glyph->metrics.vertAdvance : f->glyph->metrics.horiAdvance);
}

std::int32_t freetype_font_adapter::get_line_gap(std::uint64_t face, std::uint32_t size) {
    FT_Face f = face_at(face);
    if (!f || !set_face_size(face, size)) {
        return 0;
    }
    const FT_Size_Metrics &m = f->size->metrics;
    // The descender is negative below the baseline, so adding it takes its depth off: height 1280,
    // ascender 960 and descender -256 leave 64, one pixel.
    FT_Pos v = m.height - m.ascender + m.descender;
    if (FT_IS_SFNT(f)) {
        const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        // FreeType marks an absent OS/2 table with version 0xFFFF; the gap computed above then
        // stands. Otherwise the table's own gap, in font units, is scaled to 26.6.
        if (os2 && os2->version != 0xFFFF) {
            v = FT_MulFix(os2->sTypoLineGap, m.y_scale);
        }
    }
    // Lines whose ascent and descent exceed their height would give a negative gap; that is
    // reported as 0.
    return std::max<std::int32_t>(to_pixels(v), 0);
}

bool freetype_font_adapter::get_face_attrib(std::uint64_t face, face_attrib_record &record) {
    FT_Face f = face_at(face);
    if (!f) {
        return false;
    }
    // Either name can be null in FreeType and then counts as empty. The full name is joined with a
    // space regardless, so a face without a style name ends in one.
    const std::u16string family = f->family_name ? common::utf8_to_utf16_replacing(f->family_name) : u"";
    const std::u16string style = f->style_name ? common::utf8_to_utf16_replacing(f->style_name) : u"";
    const std::u16string full = family + u" " + style;
    record.family_name.set(family);
    record.local_family_name.set(family);
    record.full_name.set(full);
    record.local_full_name.set(full);
    record.style = 0;
    if (f->style_flags & FT_STYLE_FLAG_BOLD) {
        record.style |= style_bold;
    }
    if (f->style_flags & FT_STYLE_FLAG_ITALIC) {
        record.style |= style_italic;
    }
    if (f->face_flags & FT_FACE_FLAG_FIXED_WIDTH) {
        record.style |= style_mono_width;
    }
    // min_size and, below, the coverage words are written only if the face has the table;
    // otherwise the record keeps what the caller put there.
    if (const auto *head = static_cast<const TT_Header *>(FT_Get_Sfnt_Table(f, FT_SFNT_HEAD))) {
        record.min_size = head->Lowest_Rec_PPEM;
    }
    if (const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        record.coverage[0] = static_cast<std::uint32_t>(os2->ulUnicodeRange1);
        record.coverage[1] = static_cast<std::uint32_t>(os2->ulUnicodeRange2);
        record.coverage[2] = static_cast<std::uint32_t>(os2->ulUnicodeRange3);
        record.coverage[3] = static_cast<std::uint32_t>(os2->ulUnicodeRange4);
        const FT_Byte serif = os2->panose[1];
        // By the PANOSE serif byte, 2 to 10 and anything above 13 count as serif; 0, 1 and 11 to
        // 13 do not.
        if ((serif >= 2 && serif <= 10) || serif > 13) {
            record.style |= style_serif;
        }
    }
    return true;
}

// What the pointer refers to depends on the type produced. A monochrome result is an encoded array
// kept in outstanding_ until free_glyph_bitmap; an antialiased one is the slot's own buffer, which
// the next glyph loaded on this face replaces, so it has to be used before then.
std::uint8_t *freetype_font_adapter::get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    std::int32_t &width, std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
    glyph_metrics &metrics) {
    FT_Face f = face_at(face);
    if (!f) {
        return nullptr;
    }
    const FT_UInt glyph = resolve_glyph(f, code);
    if (!set_face_size(face, size)) {
        return nullptr;
    }
    // The wish is read before `type` is overwritten with the result. A null `type` asks for
    // antialiasing.
    const bool want_mono = type && *type == monochrome_glyph_bitmap;
    if (const FT_Error error = FT_Load_Glyph(f, glyph, want_mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT)) {
        LOG_ERROR(service_fbs, "Failed to load glyph for face to get glyph bitmap, error: {}", error);
        return nullptr;
    }
    const FT_GlyphSlot slot = f->glyph;
    if (const std::optional<outline_box> box = too_large_to_render(slot, code)) {
        width = static_cast<std::int32_t>(std::min<std::int64_t>(box->width, INT32_MAX));
        height = static_cast<std::int32_t>(std::min<std::int64_t>(box->height, INT32_MAX));
        byte_count = 0;
        return nullptr;
    }
    // An embedded bitmap needs no rendering and can be 1-bit even when antialiasing was wanted,
    // which is why the type reported comes from the bitmap's pixel mode and not from the request.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
        if (const FT_Error error = FT_Render_Glyph(slot, want_mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL)) {
            LOG_ERROR(service_fbs, "Failed to load glyph for face to get glyph bitmap, error: {}", error);
            return nullptr;
        }
    }
    FT_Bitmap &bitmap = slot->bitmap;
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    const std::uint16_t produced = mono ? monochrome_glyph_bitmap : antialiased_glyph_bitmap;
    width = static_cast<std::int32_t>(bitmap.width);
    height = static_cast<std::int32_t>(bitmap.rows);
    // Holds for one byte per pixel; the monochrome branch replaces it with the encoded size.
    byte_count = width * height;
    if (type) {
        *type = produced;
    }
    metrics.width = static_cast<std::int16_t>(width);
    metrics.height = static_cast<std::int16_t>(height);
    // bitmap_left and bitmap_top are whole pixels already, unlike the slot metrics after them,
    // which are 26.6 and need to_pixels.
    metrics.horiz_bearing_x = static_cast<std::int16_t>(slot->bitmap_left);
    metrics.horiz_bearing_y = static_cast<std::int16_t>(slot->bitmap_top);
    metrics.horiz_advance = to_pixels(slot->metrics.horiAdvance);
    metrics.vert_bearing_x = to_pixels(slot->metrics.vertBearingX);
    metrics.vert_bearing_y = to_pixels(slot->metrics.vertBearingY);
    metrics.vert_advance = to_pixels(slot->metrics.vertAdvance);
    metrics.bitmap_type = produced;

    const std::int64_t pitch = std::abs(bitmap.pitch);
    if (mono) {
        const std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        // The extra word keeps the buffer from being empty when the glyph has no pixels.
        std::vector<std::uint32_t> packed((bits + 31) / 32 + 1, 0);
        std::uint64_t k = 0;
        for (std::int32_t y = 0; y < height; y++) {
            const std::uint8_t *row = bitmap.buffer + y * pitch;
            for (std::int32_t x = 0; x < width; x++, k++) {
                // FreeType starts each row on a new byte with the leftmost pixel in the top bit,
                // while the encoder wants rows end to end, lowest bit first. At width 10, pixel
                // (3, 1) is bit 4 of its row's first byte and becomes bit 13 of word 0.
                if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
                    packed[k / 32] |= 1u << (k % 32);
                }
            }
        }
        auto encoded = encode_glyph_bitmap_to_new(packed.data(), width, height, byte_count);
        // Taken before the move: moving the owner into outstanding_, or that vector growing,
        // leaves the array at the same address.
        std::uint8_t *result = reinterpret_cast<std::uint8_t *>(encoded.get());
        outstanding_.push_back(std::move(encoded));
        return result;
    }
    // Closes the padding between rows in place, as callers expect rows of exactly `width` bytes.
    // At width 5 and pitch 8, row 1 moves from byte 8 to byte 5 and overlaps itself, hence
    // memmove; going downwards from row 1, no row is overwritten before it has moved.
    if (width < pitch && height > 1) {
        for (std::int32_t y = 1; y < height; y++) {
            std::memmove(bitmap.buffer + static_cast<std::int64_t>(y) * width, bitmap.buffer + y * pitch,
                static_cast<std::size_t>(width));
        }
    }
    return bitmap.buffer;
}

// Only monochrome results are held here. An antialiased pointer belongs to the glyph slot, matches
// nothing and is left alone.
void freetype_font_adapter::free_glyph_bitmap(std::uint8_t *bitmap) {
    const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
        [bitmap](const auto &held) { return reinterpret_cast<std::uint8_t *>(held.get()) == bitmap; });
    if (found != outstanding_.end()) {
        outstanding_.erase(found);
    }
}

bool freetype_font_adapter::does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t) {
    FT_Face f = face_at(face);
    if (!f) {
        return false;
    }
    // An index exists if it is below the glyph count, so 0x80000000 (glyph 0) does, whereas a
    // character that maps to glyph 0 counts as missing.
    if (code & glyph_index_flag) {
        return (code & ~glyph_index_flag) < static_cast<std::uint64_t>(f->num_glyphs);
    }
    return FT_Get_Char_Index(f, code) != 0;
}

bool freetype_font_adapter::has_character(std::uint64_t face, std::uint32_t code, std::uint32_t) {
    FT_Face f = face_at(face);
    // Bit 31 has no special meaning here: the whole code is looked up as a character.
    return f && FT_Get_Char_Index(f, code) != 0;
}

namespace {

// An atlas pixel blends each channel by the coverage a (the brightest channel, over 255) with
// itself: a * v and (1 - a) * v, each truncated, worked out once for every coverage and value
// in the same float steps. `blended` holds the sum for the colour channels; alpha takes the two
// halves of different values.
struct coverage_tables {
    std::array<std::array<std::uint8_t, 256>, 256> covered;
    std::array<std::array<std::uint8_t, 256>, 256> uncovered;
    std::array<std::array<std::uint8_t, 256>, 256> blended;
};

// Built on the first call and shared from then on, 192 KiB in all.
const coverage_tables &coverage() {
    static const coverage_tables tables = [] {
        coverage_tables t;
        for (int level = 0; level < 256; level++) {
            const float a = static_cast<float>(level) / 255.0f;
            const float inv = 1.0f - a;
            for (int v = 0; v < 256; v++) {
                t.covered[level][v] = static_cast<std::uint8_t>(static_cast<int>(a * static_cast<float>(v)));
                t.uncovered[level][v] = static_cast<std::uint8_t>(static_cast<int>(inv * static_cast<float>(v)));
                // Both halves are truncated, so the sum can fall one short of the value: level 128
                // with value 100 gives 50 + 49 = 99. It stays within a byte.
                t.blended[level][v] = static_cast<std::uint8_t>(t.covered[level][v] + t.uncovered[level][v]);
            }
        }
        return t;
    }();
    return tables;
}

// Writes the columns [p0, p1) of one LCD row as atlas pixels from `dst` on. A pixel without
// coverage (most of a glyph's box) is 0 in every byte and needs no look-up.
void write_atlas_row(const std::uint8_t *src, std::int64_t p0, std::int64_t p1, std::uint8_t *dst,
    const coverage_tables &t) {
    // `src` is the start of the glyph row and is indexed by p, but `dst` already points at the
    // pixel for column p0. Three source bytes become four in the atlas.
    for (std::int64_t p = p0; p < p1; p++, dst += 4) {
        const std::uint8_t r = src[p * 3];
        const std::uint8_t g = src[p * 3 + 1];
        const std::uint8_t b = src[p * 3 + 2];
        const std::uint8_t a = std::max({r, g, b});
        if (a == 0) {
            std::memset(dst, 0, 4);
            continue;
        }
        // Alpha mixes the mean of the channels with the smallest one. For 200, 100, 60 the
        // coverage is 200 and the mean 120, so alpha is 94 + 12 = 106, while red becomes 156 + 43
        // = 199.
        const std::uint8_t m = static_cast<std::uint8_t>((r + g + b) / 3);
        const std::uint8_t *blended = t.blended[a].data();
        dst[0] = blended[r];
        dst[1] = blended[g];
        dst[2] = blended[b];
        dst[3] = static_cast<std::uint8_t>(t.covered[a][m] + t.uncovered[a][std::min({r, g, b})]);
    }
}

} // namespace

// Renders one glyph at the face's current size, which the caller must have set, and appends its
// pixels to `pixels`. A failed glyph appends nothing and is marked in `out`.
bool freetype_font_adapter::render_for_atlas(FT_Face f, std::uint32_t code, rendered_glyph &out,
    std::vector<std::uint8_t> &pixels) {
    out.code = code;
    // An offset and not a pointer, because the vector may move its contents as more glyphs are
    // appended.
    out.offset = pixels.size();
    FT_Error error = FT_Load_Glyph(f, resolve_glyph(f, code), 0);
    if (!error) {
        // A glyph too large to render keeps its measured box (three bytes a pixel, as the LCD
        // rendering would have), so a measure reports what it would have taken.
        if (const std::optional<outline_box> box = too_large_to_render(f->glyph, code)) {
            out.failed = true;
            // The error code lets measure_glyph_atlas recognise this case, which has been logged
            // already, and not warn twice. Capping the width at a third of INT32_MAX keeps the
            // tripled value in range.
            out.error = FT_Err_Raster_Overflow;
            out.width = static_cast<std::uint32_t>(std::min<std::int64_t>(box->width, INT32_MAX / 3) * 3);
            out.rows = static_cast<std::uint32_t>(std::min<std::int64_t>(box->height, INT32_MAX));
            return false;
        }
        error = FT_Render_Glyph(f->glyph, FT_RENDER_MODE_LCD);
    }
    out.failed = error != 0;
    out.error = error;
    if (error) {
        out.width = out.rows = 0;
        return false;
    }
    const FT_GlyphSlot slot = f->glyph;
    const FT_Bitmap &bitmap = slot->bitmap;
    // Counted in LCD samples, three to a pixel; users of the record divide by 3.
    out.width = bitmap.width;
    out.rows = bitmap.rows;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.advance = slot->metrics.horiAdvance;
    // Rows packed at their width, whatever the bitmap's pitch and direction.
    pixels.resize(out.offset + static_cast<std::size_t>(bitmap.width) * bitmap.rows);
    // The pitch is signed, so a bitmap stored bottom-up is walked backwards from its first row.
    for (std::uint32_t j = 0; j < bitmap.rows; j++) {
        std::memcpy(pixels.data() + out.offset + static_cast<std::size_t>(j) * bitmap.width,
            bitmap.buffer + static_cast<std::ptrdiff_t>(j) * bitmap.pitch, bitmap.width);
    }
    return true;
}

bool freetype_font_adapter::measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, atlas_glyph_size *sizes) {
    FT_Face f = face_at(face);
    // Cleared before anything can fail, so after a failed measure get_glyph_atlas finds no old
    // glyphs to reuse.
    rendered_.clear();
    rendered_order_.clear();
    rendered_pixels_.clear();
    if (!f || !set_face_size(face, size)) {
        return false;
    }
    rendered_face_ = face;
    rendered_size_ = size;
    rendered_.resize(static_cast<std::size_t>(count));
    rendered_order_.resize(static_cast<std::size_t>(count));
    bool sorted = true;
    for (std::uint64_t i = 0; i < count; i++) {
        // Pairs of code and position, in code order for the binary search in get_glyph_atlas:
        // codes 0x42, 0x41 end up as (0x41, 1), (0x42, 0). Codes that arrive ascending need no
        // sort, since their positions ascend too.
        rendered_order_[i] = {codes[i], static_cast<std::uint32_t>(i)};
        sorted = sorted && (i == 0 || codes[i - 1] <= codes[i]);
        // Measured by rendering it as get_glyph_atlas does (filter padding included), so the
        // packed rectangle is the rectangle written; the rendering is kept for it. A code with
        // bit 31 set is the glyph index it carries, as get_glyph_bitmap renders it.
        if (!render_for_atlas(f, codes[i], rendered_[i], rendered_pixels_)) {
            if (rendered_[i].error != FT_Err_Raster_Overflow) {
                LOG_WARN(service_fbs, "Failed to load character code 0x{:X} for face to measure glyph atlas, error: {}",
                    codes[i], rendered_[i].error);
            }
            // 0 x 0 for a glyph that failed to load or render, the measured box for one too large.
            // Neither makes the whole call fail.
            sizes[i] = {static_cast<std::int32_t>(rendered_[i].width / 3), static_cast<std::int32_t>(rendered_[i].rows)};
            continue;
        }
        sizes[i] = {static_cast<std::int32_t>(rendered_[i].width / 3), static_cast<std::int32_t>(rendered_[i].rows)};
    }
    if (!sorted) {
        std::sort(rendered_order_.begin(), rendered_order_.end());
    }
    return true;
}

bool freetype_font_adapter::get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
    stbtt_packedchar *records) {
    FT_Face f = face_at(face);
    if (!f || !set_face_size(face, size)) {
        return false;
    }
    // The glyphs the measure before rendered, when these are among them.
    const bool measured = rendered_face_ == face && rendered_size_ == size;
    // The cast keeps the low 32 bits, the width; signed 64-bit values let the clipping below
    // subtract positions without wrapping.
    const std::int64_t atlas_width = static_cast<std::uint32_t>(atlas_size);
    const std::int64_t atlas_height = static_cast<std::uint32_t>(atlas_size >> 32);
    const coverage_tables &t = coverage();
    rendered_glyph fresh;
    for (std::uint64_t i = 0; i < count; i++) {
        const rendered_glyph *glyph = nullptr;
        const std::uint8_t *store = nullptr;
        if (measured) {
            // Position 0 sorts before any other entry of the same code, so this lands on the first
            // one even when a code was measured more than once.
            const auto at = std::lower_bound(rendered_order_.begin(), rendered_order_.end(),
                std::pair<std::uint32_t, std::uint32_t>{codes[i], 0});
            if (at != rendered_order_.end() && at->first == codes[i]) {
                glyph = &rendered_[at->second];
                store = rendered_pixels_.data();
            }
        }
        if (!glyph) {
            // Holds one glyph at a time. `store` is taken after the rendering, which may have
            // moved the buffer.
            fresh_pixels_.clear();
            render_for_atlas(f, codes[i], fresh, fresh_pixels_);
            glyph = &fresh;
            store = fresh_pixels_.data();
        }
        // The record is zeroed, the glyph's place in the atlas is left untouched, and the
        // remaining glyphs are still drawn.
        if (glyph->failed) {
            LOG_WARN(service_fbs, "Failed to render character code 0x{:X} for face to get glyph atlas, error: {}",
                codes[i], glyph->error);
            records[i] = {};
            continue;
        }
        const std::int64_t w = glyph->width / 3;
        const std::int64_t h = glyph->rows;
        const std::int64_t x = positions[i].x;
        const std::int64_t y = positions[i].y;
        // A glyph without pixels, such as a space, skips the drawing but still gets its record,
        // advance included.
        if (h != 0 && glyph->width >= 3) {
            // The rows and columns that fall inside the atlas.
            const std::int64_t j0 = std::clamp<std::int64_t>(-y, 0, h);
            const std::int64_t j1 = std::clamp<std::int64_t>(atlas_height - y, j0, h);
            // With x = -2, w = 10 and an atlas 5 wide, p0 is 2 and p1 is 7, so columns 2 to 6 land
            // at 0 to 4. A glyph wholly outside gives p0 = p1 and writes nothing. Using p0 as the
            // lower bound keeps the range from turning negative.
            const std::int64_t p0 = std::clamp<std::int64_t>(-x, 0, w);
            const std::int64_t p1 = std::clamp<std::int64_t>(atlas_width - x, p0, w);
            for (std::int64_t j = j0; j < j1; j++) {
                write_atlas_row(store + glyph->offset + j * static_cast<std::int64_t>(glyph->width), p0, p1,
                    atlas + ((y + j) * atlas_width + x + p0) * 4, t);
            }
        }
        stbtt_packedchar &rec = records[i];
        // The rectangle is the one asked for, even when the drawing was clipped.
        rec.x0 = static_cast<std::uint16_t>(x);
        rec.y0 = static_cast<std::uint16_t>(y);
        rec.x1 = static_cast<std::uint16_t>(x + w);
        rec.y1 = static_cast<std::uint16_t>(y + h);
        rec.xoff = static_cast<float>(glyph->left);
        // FreeType measures the top upwards from the baseline and the record downwards: top 12
        // with 15 rows gives yoff -12 and yoff2 3.
        rec.yoff = static_cast<float>(-glyph->top);
        // Keeps the fraction that get_glyph_advance rounds away: 650 gives 10.15625 here and 10
        // there.
        rec.xadvance = static_cast<float>(std::abs(glyph->advance)) / 64.0f;
        rec.xoff2 = static_cast<float>(w + glyph->left);
        rec.yoff2 = static_cast<float>(h - glyph->top);
    }
    return true;
}

bool freetype_font_adapter::get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer,
    std::uint32_t &size) {
    FT_Face f = face_at(face);
    if (!f) {
        return false;
    }
    // A length of 0 makes FreeType report the table's length instead of copying, so whatever
    // `size` held is ignored when there is no buffer. On failure `size` is left as it was.
    FT_ULong length = buffer ? size : 0;
    if (FT_Load_Sfnt_Table(f, tag, 0, buffer, &length) != 0) {
        return false;
    }
    size = static_cast<std::uint32_t>(length);
    return true;
}

// Picks the pixel size n for a requested height, leaves the face set to it and reports its
// metrics. By design height, n is nine tenths of the request; otherwise n is searched for so that
// the face's bounding box fits the requested height.
std::optional<font_metrics> freetype_font_adapter::get_nearest_supported_metrics(std::uint64_t face,
    std::uint16_t size, std::int32_t *token, bool design_height) {
    FT_Face f = face_at(face);
    if (!f) {
        return std::nullopt;
    }
    const std::int64_t s = size;
    const std::int64_t box = static_cast<std::int64_t>(f->bbox.yMax) - f->bbox.yMin;
    std::int64_t n = 0;
    std::int16_t reported = 0;
    // A face without a bounding box height cannot be fitted by it: it is sized by design height.
    if (design_height || box <= 0) {
        // Truncated: a request for 16 gives n = 14, while the height reported stays 16.
        n = static_cast<std::int64_t>(static_cast<float>(s) * 0.9f);
        reported = static_cast<std::int16_t>(s);
    } else {
        // In 26.6, to compare with the scaled box height.
        const std::int64_t target = s * 64;
        FT_Error error = 0;
        // Sets the face to a trial size and gives the box height there in 26.6; `extent` is
        // untouched when FreeType refuses the size.
        const auto fits = [&](std::int64_t pixels, std::int64_t &extent) {
            error = FT_Set_Pixel_Sizes(f, static_cast<FT_UInt>(pixels), static_cast<FT_UInt>(pixels));
            if (error) {
                return false;
            }
            extent = FT_MulFix(box, f->size->metrics.y_scale);
            return true;
        };
        // The search sets sizes behind set_face_size's back.
        sizes_[face] = 0;
        // A first guess by proportion: 20 pixels with 1000 units per em and a box of 1250 units
        // gives 16. The clamp keeps a request of 0 from yielding size 0.
        n = std::clamp<std::int64_t>(s * f->units_per_EM / box, 1, 0xFFFF);
        std::int64_t extent = 0;
        if (!fits(n, extent)) {
            LOG_ERROR(service_fbs, "Failed to set character size for face, error: {}", error);
            return std::nullopt;
        }
        // Bounded, and a size FreeType refuses ends the search at the last one it took.
        const std::int64_t limit = std::max<std::int64_t>(4 * s, 1024);
        std::int64_t steps = 0;
        // Grows until the box reaches the target; the next loop then steps back if it went over.
        // For 20 pixels (target 1280) and a box of 1220 units in a 1000-unit em, 16 gives 1249, 17
        // gives 1327, and the search settles on 16. Both loops draw on the same step budget.
        while (extent < target && steps++ < limit && n < 0xFFFF) {
            std::int64_t next = 0;
            if (!fits(n + 1, next)) {
                // Puts the face and `extent` back to size n, so the next loop starts from matching
                // values.
                fits(n, extent);
                break;
            }
            n++;
            extent = next;
        }
        while (n > 1 && extent > target && steps++ < limit) {
            std::int64_t next = 0;
            if (!fits(n - 1, next)) {
                fits(n, extent);
                break;
            }
            n--;
            extent = next;
        }
        reported = static_cast<std::int16_t>(n);
    }
    // After a search the entry in sizes_ is 0, so this sets the size once more and records it.
    if (!set_face_size(face, static_cast<std::uint32_t>(n))) {
        return std::nullopt;
    }
    const FT_Size_Metrics &m = f->size->metrics;
    font_metrics result;
    result.design_height = reported;
    result.ascent = to_pixels(m.ascender);
    // The descender is negated to count downwards and then rounded like to_pixels: -224 gives 256
    // >> 6 = 4.
    result.descent = static_cast<std::int16_t>((32 - m.descender) >> 6);
    result.max_height = to_pixels(m.height);
    result.max_depth = 0;
    result.max_width = to_pixels(m.max_advance);
    // The token is the pixel size itself, to be passed back as `size`: a design height of 16 is
    // drawn with token 14.
    if (token) {
        *token = static_cast<std::int32_t>(n);
    }
    return result;
}

} // namespace ulmaro::epoc::adapter
