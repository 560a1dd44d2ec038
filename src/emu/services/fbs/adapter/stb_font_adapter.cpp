/*
 * Serves glyphs, metrics, raw tables and atlases out of an in-memory TrueType file or collection
 * through stb_truetype. Methods that need a face ask get_face_info, which checks the table
 * directory against the file, lets stb_truetype initialise, and caches the result under the face's
 * file offset. Calls that depend on a size then turn the pixel height into a scale with scale_for
 * and apply it to values in font units. Atlases take two calls: measure_glyph_atlas gives the
 * rectangle sizes, the caller places them, and get_glyph_atlas renders into those places.
 */
#include "services/fbs/adapter/stb_font_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

// The implementations live in this one translation unit, with internal linkage, so nothing else
// in the process (Debian's libstb among them) can clash with them.
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace ulmaro::epoc::adapter {

// get_glyph_atlas copies the library's records into the caller's array byte for byte, so both
// types must have the same size. The order of their fields is not checked here and must match too.
static_assert(sizeof(::stbtt_packedchar) == sizeof(stbtt_packedchar));

namespace {

// Builds the big-endian number that be32 reads for the same four characters, so "head" gives
// 0x68656164 in both. The casts through unsigned char keep a character above 127 from spreading
// its sign into the higher bytes.
constexpr std::uint32_t make_tag(const char (&t)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

// Fonts store numbers big-endian: bytes 0x01 0x02 give 258. Neither this nor be32 checks bounds,
// so the caller must know that the bytes exist.
std::uint16_t be16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t be32(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
        (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Both values come from 32-bit fields but are held in 64 bits, so that adding offset and length
// cannot wrap round and pass a bounds check.
struct table_range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Tables stb_truetype reads, with the least length it reads of each.
struct needed_table {
    std::uint32_t tag;
    // Zero means that no length is asked for by itself; the table must still lie inside the file
    // if it is listed.
    std::uint64_t min_length;
};
// The lengths cover the fixed fields read in this code: the glyph count at bytes 4 and 5 of
// 'maxp', the metric count at 34 and 35 of 'hhea', and the offset format at 50 and 51 of 'head'.
// 'hmtx' and 'loca' have no fixed minimum because theirs depends on the glyph count, which
// read_directory works out.
constexpr needed_table stb_tables[] = {
    {make_tag("cmap"), 4},
    {make_tag("head"), 54},
    {make_tag("hhea"), 36},
    {make_tag("maxp"), 6},
    {make_tag("hmtx"), 0},
    {make_tag("loca"), 0},
    {make_tag("glyf"), 0},
    {make_tag("kern"), 0},
    {make_tag("GPOS"), 0},
    {make_tag("name"), 0},
    {make_tag("OS/2"), 0},
    {make_tag("CFF "), 0},
};

} // namespace

struct stb_face {
    // Points into the adapter's data_ once initialised, so those bytes must neither move nor
    // change while the face is cached.
    stbtt_fontinfo info{};
    std::int32_t offset = 0;
    // The directory entries that lie inside the file; any other entry is absent.
    std::unordered_map<std::uint32_t, table_range> tables;

    // An entry with offset 0 counts as absent, which agrees with stb_truetype, where a zero table
    // offset means the table was not found.
    const table_range *table(std::uint32_t tag) const {
        const auto found = tables.find(tag);
        return found == tables.end() || found->second.offset == 0 ? nullptr : &found->second;
    }
};

namespace {

// Reads the face's table directory against the file; false when the directory itself does not
// fit or a table stb_truetype would read lies outside the file.
bool read_directory(const std::vector<std::uint8_t> &data, std::uint64_t offset, stb_face &face) {
    // The header takes 12 bytes and each entry 16, so a directory of 10 tables needs 172 bytes
    // from offset on.
    if (offset + 12 > data.size()) {
        return false;
    }
    const std::uint64_t count = be16(data.data() + offset + 4);
    if (offset + 12 + count * 16 > data.size()) {
        return false;
    }
    // Entries that leave the file are noted rather than refused at once, since a bad table that
    // stb_truetype does not read costs only that table.
    std::unordered_map<std::uint32_t, bool> outside;
    for (std::uint64_t i = 0; i < count; i++) {
        const std::uint8_t *entry = data.data() + offset + 12 + i * 16;
        const std::uint32_t tag = be32(entry);
        const table_range range{be32(entry + 8), be32(entry + 12)};
        if (range.offset + range.length > data.size()) {
            outside.emplace(tag, true);
            continue;
        }
        // For a repeated tag emplace keeps the first entry that fits, and stb_truetype also takes
        // the first match. If another entry with a needed tag lies outside the file, the face is
        // refused below, so the two cannot end up on different tables.
        face.tables.emplace(tag, range);
    }
    for (const needed_table &t : stb_tables) {
        if (outside.count(t.tag)) {
            return false;
        }
        const table_range *range = face.table(t.tag);
        if (range && range->length < t.min_length) {
            return false;
        }
    }
    // Glyph lookups index 'loca' and 'hmtx' by glyph numbers up to the glyph count.
    const table_range *maxp = face.table(make_tag("maxp"));
    const table_range *head = face.table(make_tag("head"));
    const table_range *hhea = face.table(make_tag("hhea"));
    if (maxp && head && hhea) {
        const std::uint64_t glyphs = be16(data.data() + maxp->offset + 4);
        const std::uint64_t metrics = be16(data.data() + hhea->offset + 34);
        const table_range *hmtx = face.table(make_tag("hmtx"));
        // The first glyphs have 4-byte entries holding advance and bearing, the rest only a 2-byte
        // bearing. With 100 glyphs and 80 metrics, 'hmtx' needs 80 * 4 + 20 * 2 = 360 bytes.
        if (metrics > glyphs || !hmtx || hmtx->length < metrics * 4 + (glyphs - metrics) * 2) {
            return false;
        }
        if (face.table(make_tag("glyf"))) {
            const table_range *loca = face.table(make_tag("loca"));
            // A glyph's data ends where the next one's begins, so 'loca' has one entry more than
            // there are glyphs. For 100 glyphs that makes 202 bytes in the short format and 404 in
            // the long one.
            const std::uint64_t entry = be16(data.data() + head->offset + 50) != 0 ? 4 : 2;
            if (!loca || loca->length < (glyphs + 1) * entry) {
                return false;
            }
        }
    }
    return true;
}

// The scale for a pixel height; false for a face whose ascent and descent coincide.
bool scale_for(const stb_face &face, std::uint32_t size, float &scale) {
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    stbtt_GetFontVMetrics(&face.info, &ascent, &descent, &gap);
    // The scale is the size divided by ascent minus descent, so equal values would divide by zero.
    // With ascent 1500, descent -500 and size 20 the scale is 0.01.
    if (ascent == descent) {
        return false;
    }
    scale = stbtt_ScaleForPixelHeight(&face.info, static_cast<float>(size));
    return std::isfinite(scale);
}

// A name of platform 3 (Microsoft), encoding 1 (Unicode BMP), language 0x409, read within the
// name table.
std::u16string read_name(const std::vector<std::uint8_t> &data, const stb_face &face, std::uint16_t id) {
    const table_range *name = face.table(make_tag("name"));
    if (!name || name->length < 6) {
        return {};
    }
    const std::uint8_t *table = data.data() + name->offset;
    const std::uint64_t count = be16(table + 2);
    const std::uint64_t strings = be16(table + 4);
    // The count comes from the font, so the loop also stops at the first record that does not fit
    // wholly in the table.
    for (std::uint64_t i = 0; i < count && 6 + (i + 1) * 12 <= name->length; i++) {
        const std::uint8_t *rec = table + 6 + i * 12;
        if (be16(rec) != 3 || be16(rec + 2) != 1 || be16(rec + 4) != 0x409 || be16(rec + 6) != id) {
            continue;
        }
        const std::uint64_t length = be16(rec + 8);
        // String offsets count from the start of the string area, whose own offset counts from the
        // start of the name table.
        const std::uint64_t at = strings + be16(rec + 10);
        if (at + length > name->length) {
            return {};
        }
        std::u16string text;
        // The length is in bytes and a character takes two; an odd last byte is dropped.
        for (std::uint64_t k = 0; k + 1 < length; k += 2) {
            text.push_back(static_cast<char16_t>(be16(table + at + k)));
        }
        return text;
    }
    return {};
}

// Glyph boxes larger than this many pixels a side are refused rather than allocated.
constexpr double max_glyph_side = 8192;

} // namespace

stb_font_file_adapter::stb_font_file_adapter(const std::vector<std::uint8_t> &data)
    : data_(data) {
    // stb_truetype reads the header and a collection's offset table without knowing the size.
    if (data_.size() < 12) {
        return;
    }
    std::int64_t count = stbtt_GetNumberOfFonts(data_.data());
    // A collection has a 12-byte header and a 4-byte offset for each face, so three faces need 24
    // bytes. A count that the file cannot hold leaves the adapter with no faces, and is_valid then
    // returns false.
    if (count > 0 && data_[0] == 't' && 12 + static_cast<std::uint64_t>(count) * 4 > data_.size()) {
        count = 0;
    }
    face_count_ = std::max<std::int64_t>(count, 0);
    if (face_count_ != 0) {
        flags_ |= 1;
    }
}

// Defined here because the header only declares stb_face, and destroying the cached faces needs
// the full type.
stb_font_file_adapter::~stb_font_file_adapter() = default;

// The returned pointer belongs to faces_ and stays good for the adapter's lifetime, as entries are
// not removed. Indexes that lead to the same file offset share one face. When the index is in
// range, offset is written even if the lookup then fails.
stb_face *stb_font_file_adapter::get_face_info(std::uint64_t face, std::int32_t *offset) {
    if (face >= static_cast<std::uint64_t>(face_count_)) {
        return nullptr;
    }
    const std::int32_t at = stbtt_GetFontOffsetForIndex(data_.data(), static_cast<int>(face));
    if (offset) {
        *offset = at;
    }
    if (at < 0) {
        return nullptr;
    }
    auto found = faces_.find(at);
    if (found == faces_.end()) {
        auto made = std::make_unique<stb_face>();
        made->offset = at;
        // The directory check has to come first, because stbtt_InitFont walks the same directory
        // without knowing the file size.
        if (!read_directory(data_, static_cast<std::uint64_t>(at), *made) ||
            !stbtt_InitFont(&made->info, data_.data(), at)) {
            // The null is cached as well, so an unusable face is examined once and later calls
            // return null straight away.
            made.reset();
        }
        found = faces_.emplace(at, std::move(made)).first;
    }
    return found->second.get();
}

// Gives -1 for an unusable face or scale. A character the font lacks gets the advance of glyph 0.
// The result is cut towards zero, while get_glyph_bitmap rounds: 1170 units at scale 0.01 give 11
// here and 12 there.
std::int32_t stb_font_file_adapter::get_glyph_advance(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    bool) {
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return -1;
    }
    int advance = 0;
    int bearing = 0;
    stbtt_GetCodepointHMetrics(&f->info, static_cast<int>(code), &advance, &bearing);
    return static_cast<std::int32_t>(static_cast<float>(advance) * scale);
}

// Zero can mean either a font without a line gap or a face that cannot be used.
std::int32_t stb_font_file_adapter::get_line_gap(std::uint64_t face, std::uint32_t size) {
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return 0;
    }
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &gap);
    return static_cast<std::int32_t>(static_cast<float>(gap) * scale);
}

bool stb_font_file_adapter::get_face_attrib(std::uint64_t face, face_attrib_record &record) {
    stb_face *f = get_face_info(face);
    if (!f) {
        return false;
    }
    // Name 4 is the full name and name 1 the family name. Either is empty when the font has no
    // matching record, and the local names are copies of the same text.
    record.full_name.set(read_name(data_, *f, 4));
    record.family_name.set(read_name(data_, *f, 1));
    record.local_full_name = record.full_name;
    record.local_family_name = record.family_name;
    record.style = 0;
    const table_range *head = f->table(make_tag("head"));
    if (head) {
        // In the style field of 'head', bit 0 marks bold and bit 1 italic.
        const std::uint16_t mac_style = be16(data_.data() + head->offset + 44);
        if (mac_style & 1) {
            record.style |= style_bold;
        }
        if (mac_style & 2) {
            record.style |= style_italic;
        }
    }
    // Fixed width is judged from outlines: a narrow 'i' whose box is as wide as that of 'M' marks
    // the face as mono width. If the library gives no box for one of the two, the face is marked
    // as a symbol face instead.
    int m[4] = {};
    int i[4] = {};
    const bool has_m = stbtt_GetCodepointBox(&f->info, 'M', &m[0], &m[1], &m[2], &m[3]) != 0;
    const bool has_i = stbtt_GetCodepointBox(&f->info, 'i', &i[0], &i[1], &i[2], &i[3]) != 0;
    if (has_m && has_i) {
        if (std::abs(m[2] - m[0]) == std::abs(i[2] - i[0])) {
            record.style |= style_mono_width;
        }
    } else {
        record.style |= style_symbol;
    }
    const table_range *os2 = f->table(make_tag("OS/2"));
    // The four 32-bit coverage words fill bytes 42 to 57, so a table shorter than 58 bytes leaves
    // the record's coverage as it was.
    if (os2 && os2->length >= 58) {
        for (int w = 0; w < 4; w++) {
            record.coverage[w] = be32(data_.data() + os2->offset + 42 + w * 4);
        }
    }
    // The smallest readable size, as the FreeType adapter reports it: the head table's
    // lowest recommended pixels per em.
    if (head) {
        record.min_size = be16(data_.data() + head->offset + 46);
    }
    // A font that states 0 is reported as 1.
    record.min_size = std::max(record.min_size, 1);
    return true;
}

std::uint8_t *stb_font_file_adapter::get_glyph_bitmap(std::uint64_t face, std::uint32_t code, std::uint32_t size,
    std::int32_t &width, std::int32_t &height, std::int32_t &byte_count, std::uint16_t *type,
    glyph_metrics &metrics) {
    // With glyph_index_flag set, the remaining bits are a glyph number and skip the character map;
    // otherwise they are a character code.
    const bool is_glyph = code & glyph_index_flag;
    int value = static_cast<int>(code & ~glyph_index_flag);
    // Character code 0 is drawn as 63, the question mark.
    if (value == 0) {
        value = 63;
    }
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return nullptr;
    }
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int advance = 0;
    int bearing = 0;
    if (is_glyph) {
        stbtt_GetGlyphBox(&f->info, value, &x0, &y0, &x1, &y1);
        stbtt_GetGlyphHMetrics(&f->info, value, &advance, &bearing);
    } else {
        stbtt_GetCodepointBox(&f->info, value, &x0, &y0, &x1, &y1);
        stbtt_GetCodepointHMetrics(&f->info, value, &advance, &bearing);
    }
    // The size is tested before rasterising because the library allocates width times height bytes
    // from it. A refusal here, like an unusable face, leaves the output arguments untouched.
    if (std::abs((x1 - x0) * static_cast<double>(scale)) > max_glyph_side ||
        std::abs((y1 - y0) * static_cast<double>(scale)) > max_glyph_side) {
        return nullptr;
    }
    int w = 0;
    int h = 0;
    unsigned char *bitmap = is_glyph
        ? stbtt_GetGlyphBitmap(&f->info, scale, scale, value, &w, &h, nullptr, nullptr)
        : stbtt_GetCodepointBitmap(&f->info, scale, scale, value, &w, &h, nullptr, nullptr);
    width = w;
    height = h;
    if (type) {
        *type = antialiased_glyph_bitmap;
    }
    // A glyph without an outline, such as a space, yields a null bitmap, yet its metrics are still
    // filled in below. A null result therefore does not mean that there is no advance.
    if (bitmap) {
        byte_count = w * h;
    }
    // Font coordinates grow upwards and bitmap rows downwards, so y is negated and y1 becomes the
    // top. Rounding outwards keeps partly covered pixels: at scale 0.01, y0 = -210 and y1 = 740
    // give rows -8 to 3, hence a height of 11 and a horiz_bearing_y of 8.
    const int ix0 = static_cast<int>(std::floor(x0 * scale));
    const int iy0 = static_cast<int>(std::floor(-y1 * scale));
    const int ix1 = static_cast<int>(std::ceil(x1 * scale));
    const int iy1 = static_cast<int>(std::ceil(-y0 * scale));
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &gap);
    metrics.width = static_cast<std::int16_t>(ix1 - ix0);
    metrics.height = static_cast<std::int16_t>(iy1 - iy0);
    metrics.horiz_bearing_x = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(bearing) * scale));
    metrics.horiz_bearing_y = static_cast<std::int16_t>(-iy0);
    metrics.horiz_advance = static_cast<std::int16_t>(static_cast<int>(std::roundf(static_cast<float>(advance) * scale)));
    metrics.vert_bearing_x = 0;
    metrics.vert_bearing_y = 0;
    // The vertical advance is the scaled line gap plus the bitmap height, then truncated: a gap of
    // 250 units at scale 0.01 under a height of 11 gives 13.
    metrics.vert_advance = static_cast<std::int16_t>(
        static_cast<int>(static_cast<float>(gap) * scale + static_cast<float>(metrics.height)));
    return bitmap;
}

// Takes only bitmaps made by get_glyph_bitmap, since they must go back to the allocator
// stb_truetype took them from.
void stb_font_file_adapter::free_glyph_bitmap(std::uint8_t *bitmap) {
    stbtt_FreeBitmap(bitmap, nullptr);
}

// Size plays no part, as an outline can be scaled to fit. A flagged code is tested against the
// glyph count, and any other code exists if the character map gives a glyph other than 0, which
// stands for a missing character.
bool stb_font_file_adapter::does_glyph_exist(std::uint64_t face, std::uint32_t code, std::uint32_t) {
    stb_face *f = get_face_info(face);
    if (!f) {
        return false;
    }
    if (code & glyph_index_flag) {
        return (code & ~glyph_index_flag) < static_cast<std::uint32_t>(std::max(f->info.numGlyphs, 0));
    }
    return stbtt_FindGlyphIndex(&f->info, static_cast<int>(code)) != 0;
}

bool stb_font_file_adapter::has_character(std::uint64_t face, std::uint32_t code, std::uint32_t) {
    stb_face *f = get_face_info(face);
    return f && stbtt_FindGlyphIndex(&f->info, static_cast<int>(code)) != 0;
}

// On entry size is the buffer's capacity and on success the number of bytes copied: 20 bytes of
// room for a 54-byte table yields its first 20. With a null buffer size becomes the full length,
// so a caller can ask first and allocate after. On failure it is unchanged.
bool stb_font_file_adapter::get_table(std::uint64_t face, std::uint32_t tag, std::uint8_t *buffer,
    std::uint32_t &size) {
    stb_face *f = get_face_info(face);
    if (!f) {
        return false;
    }
    const table_range *t = f->table(tag);
    if (!t) {
        return false;
    }
    if (buffer) {
        const std::uint64_t n = std::min<std::uint64_t>(size, t->length);
        std::memcpy(buffer, data_.data() + t->offset, static_cast<std::size_t>(n));
        size = static_cast<std::uint32_t>(n);
    } else {
        size = static_cast<std::uint32_t>(t->length);
    }
    return true;
}

std::optional<font_metrics> stb_font_file_adapter::get_nearest_supported_metrics(std::uint64_t face,
    std::uint16_t size, std::int32_t *token, bool) {
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return std::nullopt;
    }
    // The metrics come from the box around all glyphs, not from the ascent and descent that set
    // the scale, so design_height can differ from the requested size.
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetFontBoundingBox(&f->info, &x0, &y0, &x1, &y1);
    font_metrics m;
    m.design_height = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(y1 - y0) * scale));
    m.max_height = m.design_height;
    m.ascent = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(y1) * scale));
    // y0 normally lies below the baseline and is negative, so negating it gives a positive depth.
    // Each value is truncated by itself: y1 = 960 and y0 = -250 at scale 0.01 give ascent 9 and
    // descent 2, but a height of 12.
    m.descent = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(-y0) * scale));
    m.max_depth = m.descent;
    m.max_width = static_cast<std::int16_t>(static_cast<int>(static_cast<float>(x1 - x0) * scale));
    if (token) {
        *token = size;
    }
    return m;
}

namespace {

// One range over the caller's codes, gathered into rectangles of a pack context.
struct atlas_pack {
    stbtt_pack_context context{};
    std::vector<int> codes;
    std::vector<::stbtt_packedchar> chars;
    std::vector<stbrp_rect> rects;
    // Holds raw pointers into codes and chars, so those vectors must not be resized, nor this
    // object copied or moved, once the constructor has set it.
    stbtt_pack_range range{};
    // stbtt_PackEnd frees what stbtt_PackBegin allocated, so the destructor may call it only after
    // a successful begin.
    bool begun = false;

    atlas_pack(const std::uint32_t *list, std::uint64_t count, std::uint32_t size)
        : codes(list, list + count)
        , chars(count)
        , rects(count) {
        range.font_size = static_cast<float>(size);
        range.array_of_unicode_codepoints = codes.data();
        range.num_chars = static_cast<int>(count);
        range.chardata_for_range = chars.data();
    }
    ~atlas_pack() {
        if (begun) {
            stbtt_PackEnd(&context);
        }
    }
    bool begin(std::uint8_t *pixels, int width, int height, int stride) {
        // Packs with no padding between glyphs. When pixels is not null, stbtt_PackBegin also
        // clears the whole atlas to zero, so anything drawn there earlier is lost.
        begun = stbtt_PackBegin(&context, pixels, width, height, stride, 0, nullptr) != 0;
        if (begun) {
            // Must follow stbtt_PackBegin, which resets the oversampling to 1, and come before
            // gather, which sizes the rectangles by it.
            stbtt_PackSetOversampling(&context, 2, 2);
        }
        return begun;
    }
    // Fills rects in the order of the codes, in oversampled pixels: a glyph 10 by 12 pixels in
    // size takes about 21 by 25.
    bool gather(const stbtt_fontinfo &info) {
        return stbtt_PackFontRangesGatherRects(&context, &info, &range, 1, rects.data()) ==
            static_cast<int>(codes.size());
    }
};

} // namespace

bool stb_font_file_adapter::measure_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, atlas_glyph_size *sizes) {
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return false;
    }
    atlas_pack pack(codes, count, size);
    // Nothing is drawn while measuring, so a 1 by 1 context without pixels is enough to carry the
    // oversampling.
    if (!pack.begin(nullptr, 1, 1, 0) || !pack.gather(f->info)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; i++) {
        sizes[i] = {pack.rects[i].w, pack.rects[i].h};
    }
    return true;
}

bool stb_font_file_adapter::get_glyph_atlas(std::uint64_t face, const std::uint32_t *codes, std::uint64_t count,
    std::uint32_t size, std::uint8_t *atlas, std::uint64_t atlas_size, const atlas_position *positions,
    stbtt_packedchar *records) {
    stb_face *f = get_face_info(face);
    float scale = 0;
    if (!f || !scale_for(*f, size, scale)) {
        return false;
    }
    // The low 32 bits hold the width and the high 32 bits the height. Rows are width bytes apart,
    // one byte a pixel.
    const std::int64_t width = static_cast<std::uint32_t>(atlas_size);
    const std::int64_t height = static_cast<std::uint32_t>(atlas_size >> 32);
    atlas_pack pack(codes, count, size);
    // Gathering again gives the sizes that measure_glyph_atlas reported, provided the face, codes
    // and size are the same. Only the positions come from the caller, and positions[i] must belong
    // to codes[i].
    if (!pack.begin(atlas, static_cast<int>(width), static_cast<int>(height), static_cast<int>(width)) ||
        !pack.gather(f->info)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; i++) {
        stbrp_rect &r = pack.rects[i];
        r.x = positions[i].x;
        r.y = positions[i].y;
        // stb_truetype renders into the rectangle unchecked: it must lie inside the atlas.
        if (r.x < 0 || r.y < 0 || r.x + static_cast<std::int64_t>(r.w) > width ||
            r.y + static_cast<std::int64_t>(r.h) > height) {
            return false;
        }
        // The library's packer is not run, so each rectangle is marked as packed by hand; the
        // renderer does not draw those without the mark.
        r.was_packed = 1;
    }
    if (!stbtt_PackFontRangesRenderIntoRects(&pack.context, &f->info, &pack.range, 1, pack.rects.data())) {
        return false;
    }
    // Rendering put the records into pack.chars, and they reach the caller only when the whole
    // call succeeds. After a failure records is unchanged, though the atlas may already have been
    // cleared or partly drawn.
    std::memcpy(static_cast<void *>(records), pack.chars.data(), static_cast<std::size_t>(count) * sizeof(stbtt_packedchar));
    return true;
}

} // namespace ulmaro::epoc::adapter
