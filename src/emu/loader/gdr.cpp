#include "loader/gdr.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "common/strings.h"
#include "common/stream.h"
#include "utils/externalize.h"

namespace ulmaro::loader {

namespace gdr {

namespace {

constexpr std::uint16_t missing_offset = 0x7FFF;
constexpr std::uint16_t missing_offset_40 = 0xFFFF;

// The glyph data of one code section, read bit by bit from a glyph's offset,
// least significant bit first.
class glyph_bits {
public:
    glyph_bits(const std::vector<std::uint8_t> &data, std::size_t offset)
        : data_(data)
        , offset_(offset)
        , available_((data.size() - offset) * 8) {}

    std::uint64_t available() const { return available_; }
    bool bit(std::uint64_t k) const { return (data_[offset_ + k / 8] >> (k % 8)) & 1; }
    std::uint32_t bits(std::uint64_t k, int n) const {
        std::uint32_t value = 0;
        for (int i = 0; i < n; i++) {
            value |= static_cast<std::uint32_t>(bit(k + static_cast<std::uint64_t>(i))) << i;
        }
        return value;
    }

private:
    const std::vector<std::uint8_t> &data_;
    std::size_t offset_;
    std::uint64_t available_;
};

// Fills the glyph's rows from the row groups at bit first_row.
bool decode_rows(const glyph_bits &in, std::uint64_t first_row, int width, int height, std::vector<std::uint32_t> &bitmap) {
    const auto set_pixel = [&](int x, int y) {
        const std::size_t bit = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        bitmap[bit / 32] |= 1u << (bit % 32);
    };
    std::uint64_t pos = first_row;
    int row = 0;
    while (row < height) {
        if (in.available() < pos + 5) {
            return false;
        }
        const bool distinct = in.bit(pos);
        const int count = static_cast<int>(in.bits(pos + 1, 4));
        pos += 5;
        if (count == 0 || count > height - row) {
            return false;
        }
        const std::uint64_t needed = static_cast<std::uint64_t>(width) * (distinct ? count : 1);
        if (in.available() < pos + needed) {
            return false;
        }
        for (int r = 0; r < count; r++) {
            // One stored row stands for all count rows when they repeat.
            const std::uint64_t stored = pos + (distinct ? static_cast<std::uint64_t>(r) * width : 0);
            for (int x = 0; x < width; x++) {
                if (in.bit(stored + static_cast<std::uint64_t>(x))) {
                    set_pixel(x, row + r);
                }
            }
        }
        pos += needed;
        row += count;
    }
    return true;
}

std::vector<std::uint32_t> blank_bitmap(int width, int height) {
    const std::size_t bits = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    return std::vector<std::uint32_t>((bits + 31) / 32, 0);
}

struct coverage_range {
    std::uint16_t first;
    std::uint16_t last;
    int word;
    std::uint32_t bits;
};

constexpr std::uint32_t bit(int n) {
    return 1u << n;
}

// The Unicode blocks a font covers, by the code sections that overlap them.
constexpr coverage_range coverage_ranges[] = {
    {0x0000, 0x024F, 0, bit(0)},
    {0x1E02, 0x1EF3, 0, bit(0)},
    {0x0370, 0x03FF, 0, bit(7)},
    {0x0400, 0x04FF, 0, bit(9)},
    {0x0530, 0x058F, 0, bit(10)},
    {0x0590, 0x05FF, 0, bit(11)},
    {0x0600, 0x06FF, 0, bit(13)},
    {0x0900, 0x097F, 0, bit(15)},
    {0x0980, 0x09FF, 0, bit(16)},
    {0x0A00, 0x0A7F, 0, bit(17)},
    {0x0A80, 0x0AFF, 0, bit(18)},
    {0x0B00, 0x0B7F, 0, bit(19)},
    {0x0B80, 0x0BFF, 0, bit(20)},
    {0x0C00, 0x0C7F, 0, bit(21)},
    {0x0C80, 0x0CFF, 0, bit(22)},
    {0x0D00, 0x0D7F, 0, bit(23)},
    {0x0E00, 0x0E7F, 0, bit(24)},
    {0x0E80, 0x0EFF, 0, bit(25)},
    {0x10A0, 0x10FF, 0, bit(27)},
    {0x1100, 0x11FF, 0, bit(28)},
    {0x2013, 0x204A, 1, 0xFFFE}, // bits 1 to 15
    {0x30A0, 0x30FF, 1, bit(17) | bit(18)},
    {0x1100, 0x11FF, 1, bit(20)},
    {0x3130, 0x318F, 1, bit(20)},
    {0xA960, 0xA97F, 1, bit(20)},
    {0xAC00, 0xD7AF, 1, bit(20)},
    {0xD7B0, 0xD7FF, 1, bit(20)},
    {0x3000, 0x303F, 1, bit(27)},
    {0x3400, 0x4DBF, 1, bit(27)},
    {0x4E00, 0x9FFF, 1, bit(27)},
    {0xF900, 0xFAFF, 1, bit(27)},
};

void add_coverage(const code_section &section, std::uint32_t (&coverage)[4]) {
    for (const auto &r : coverage_ranges) {
        if (section.start <= r.last && section.end >= r.first) {
            coverage[r.word] |= r.bits;
        }
    }
}

// The style bits a word between the family name and the size stands for;
// built on first use and shared.
const std::map<std::u16string, std::uint32_t> &style_words() {
    static const std::map<std::u16string, std::uint32_t> words = {
        {u"bold", style_bold}, {u"pb", style_bold}, {u"b", style_bold}, {u"italic", style_italic},
        {u"pi", style_italic}, {u"bi", style_bold | style_italic}, {u"plain", 0}, {u"p", 0}};
    return words;
}

std::u16string common_prefix(const std::vector<typeface> &typefaces) {
    std::u16string family;
    if (typefaces.size() < 2) {
        return family;
    }
    const std::u16string &first = typefaces[0].name;
    for (std::size_t n = 1; n + 1 < first.size(); n++) {
        for (const auto &t : typefaces) {
            if (t.name.size() < n || t.name.compare(0, n, first, 0, n) != 0) {
                return family;
            }
        }
        family = first.substr(0, n);
    }
    return family;
}

void apply_style_word(typeface &t, const std::u16string &family) {
    const std::size_t digit = t.name.find_first_of(u"0123456789");
    if (digit == std::u16string::npos) {
        return;
    }
    const std::size_t from = std::min(family.size(), t.name.size());
    const std::size_t length = digit >= from ? digit - from : std::u16string::npos;
    const auto found = style_words().find(common::lowercase_ucs2_string(t.name.substr(from, length)));
    if (found != style_words().end()) {
        t.style |= found->second;
    }
}

} // namespace

bool read_store_header(common::ro_stream &stream, file_store &store) {
    if (!common::read_exact(stream, store.header, sizeof(store.header))) {
        return false;
    }
    if (store.header[0] != uid_store || store.header[1] != uid_font_store || store.header[3] != store_checksum) {
        return false;
    }
    std::uint32_t count = 0;
    if (!common::read_value(stream, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::u16string text;
        if (!epoc::read_des_string16(text, stream)) {
            return false;
        }
        store.texts.push_back(std::move(text));
    }
    return true;
}

bool read_font_bitmap_header(common::ro_stream &stream, font_bitmap &bitmap, bool version_40) {
    std::uint8_t bytes[7];
    if (!common::read_value(stream, bitmap.uid) || !common::read_exact(stream, bytes, sizeof(bytes))) {
        return false;
    }
    bitmap.italic = bytes[0];
    bitmap.bold = bytes[1];
    bitmap.kept_byte = bytes[2];
    bitmap.cell_height = bytes[3];
    bitmap.ascent = bytes[4];
    bitmap.kept_byte_2 = bytes[5];
    bitmap.missing_glyph_advance = bytes[6];
    bitmap.kept_words[1] = bitmap.kept_words[2] = 0;
    if (!common::read_exact(stream, bitmap.kept_words, (version_40 ? 1 : 3) * sizeof(std::uint32_t)) ||
        !common::read_value(stream, bitmap.code_section_count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < bitmap.code_section_count; i++) {
        code_section section;
        if (!common::read_value(stream, section.start) || !common::read_value(stream, section.end) ||
            !common::read_exact(stream, section.kept, sizeof(section.kept))) {
            return false;
        }
        bitmap.sections.push_back(std::move(section));
    }
    bitmap.default_metric = {static_cast<std::int8_t>(bitmap.ascent), static_cast<std::int8_t>(bitmap.cell_height), 0,
        static_cast<std::int8_t>(bitmap.missing_glyph_advance), 0};
    return true;
}

bool read_typefaces(common::ro_stream &stream, file_store &store) {
    std::uint32_t count = 0;
    if (!common::read_value(stream, count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        typeface t;
        std::uint32_t references = 0;
        if (!epoc::read_des_string16(t.name, stream) || !common::read_value(stream, t.flags) ||
            !common::read_value(stream, references)) {
            return false;
        }
        for (std::uint32_t r = 0; r < references; r++) {
            font_bitmap_ref ref;
            if (!common::read_value(stream, ref.uid) || !common::read_exact(stream, ref.kept, sizeof(ref.kept))) {
                return false;
            }
            t.references.push_back(ref);
        }
        store.typefaces.push_back(std::move(t));
    }
    store.family_name = common_prefix(store.typefaces);
    return true;
}

bool read_code_section_glyphs(common::ro_stream &stream, font_bitmap &bitmap, code_section &section, bool version_40,
    std::uint64_t &decoded_left) {
    std::uint32_t count = 0;
    if (!common::read_value(stream, count) || count != std::uint32_t{section.end} - section.start + 1) {
        return false;
    }
    const std::size_t first_metric = bitmap.metrics.size();
    std::vector<std::uint16_t> offsets(count);
    for (std::uint32_t i = 0; i < count; i++) {
        if (!common::read_value(stream, offsets[i])) {
            return false;
        }
        if (version_40) {
            character_metric metric;
            std::uint8_t skipped = 0;
            if (!common::read_value(stream, metric) || !common::read_value(stream, skipped)) {
                return false;
            }
            bitmap.metrics.push_back(metric);
        }
    }
    std::uint32_t data_size = 0;
    if (!common::read_value(stream, data_size) || data_size > stream.left()) {
        return false;
    }
    std::vector<std::uint8_t> data(data_size);
    if (!common::read_exact(stream, data.data(), data_size)) {
        return false;
    }

    // Takes a new bitmap of width x height pixels out of the budget; its index.
    const auto add_bitmap = [&](int width, int height) -> std::optional<std::uint32_t> {
        const std::uint64_t bytes = (std::uint64_t{static_cast<std::uint32_t>(std::max(width, 0))} *
                                            static_cast<std::uint32_t>(std::max(height, 0)) + 31) / 32 * 4;
        if (bytes > decoded_left) {
            return std::nullopt;
        }
        decoded_left -= bytes;
        bitmap.bitmaps.push_back(blank_bitmap(width, height));
        return static_cast<std::uint32_t>(bitmap.bitmaps.size() - 1);
    };
    // Glyphs whose data starts at one offset with one size decode alike.
    std::map<std::tuple<std::uint16_t, int, int>, std::uint32_t> decoded;
    section.glyphs.reserve(count);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint16_t offset = offsets[i];
        glyph g;
        if (offset >= (version_40 ? missing_offset_40 : missing_offset)) {
            if (!bitmap.blank_index) {
                bitmap.blank_index = add_bitmap(bitmap.default_metric.move, bitmap.default_metric.height);
                if (!bitmap.blank_index) {
                    return false;
                }
            }
            g.bitmap_index = *bitmap.blank_index;
            section.glyphs.push_back(g);
            continue;
        }
        if (offset >= data_size) {
            return false;
        }
        const glyph_bits in(data, offset);
        std::uint64_t first_row = 0;
        if (version_40) {
            g.metric_index = static_cast<std::int32_t>(first_metric + i);
        } else {
            const std::uint8_t b0 = data[offset];
            std::uint32_t index;
            if ((b0 & 1) == 0) {
                index = b0 >> 1;
                first_row = 8;
            } else {
                if (in.available() < 16) {
                    return false;
                }
                index = (b0 >> 1) | (std::uint32_t{data[offset + 1u]} << 7);
                first_row = 16;
            }
            if (index >= bitmap.metrics.size()) {
                return false;
            }
            g.metric_index = static_cast<std::int32_t>(index);
        }
        const character_metric &metric = bitmap.metric_of(g);
        const int width = metric.move - metric.left_adjust - metric.right_adjust;
        if (width < 0 || metric.height < 0) {
            return false;
        }
        const auto key = std::make_tuple(offset, width, static_cast<int>(metric.height));
        if (const auto found = decoded.find(key); found != decoded.end()) {
            g.bitmap_index = found->second;
            section.glyphs.push_back(g);
            continue;
        }
        const std::optional<std::uint32_t> index = add_bitmap(width, metric.height);
        if (!index || !decode_rows(in, first_row, width, metric.height, bitmap.bitmaps[*index])) {
            return false;
        }
        decoded.emplace(key, *index);
        g.bitmap_index = *index;
        section.glyphs.push_back(g);
    }
    return true;
}

} // namespace gdr

bool read_gdr_store(common::ro_stream &stream, gdr::file_store &store) {
    using namespace gdr;
    if (!read_store_header(stream, store)) {
        return false;
    }
    const bool version_40 = store.is_version_40();
    std::uint64_t decoded_left = max_decoded_per_file_byte * stream.size() + decoded_allowance;
    std::uint32_t bitmap_count = 0;
    if (!common::read_value(stream, bitmap_count)) {
        return false;
    }
    for (std::uint32_t i = 0; i < bitmap_count; i++) {
        font_bitmap bitmap;
        if (!read_font_bitmap_header(stream, bitmap, version_40)) {
            return false;
        }
        store.font_bitmaps.push_back(std::move(bitmap));
    }
    if (!read_typefaces(stream, store)) {
        return false;
    }
    for (font_bitmap &bitmap : store.font_bitmaps) {
        for (const code_section &section : bitmap.sections) {
            if (section.start > section.end) {
                return false;
            }
        }
        if (!version_40) {
            std::uint32_t metric_count = 0;
            if (!common::read_value(stream, metric_count)) {
                return false;
            }
            for (std::uint32_t m = 0; m < metric_count; m++) {
                character_metric metric;
                if (!common::read_value(stream, metric)) {
                    return false;
                }
                bitmap.metrics.push_back(metric);
            }
        }
        for (code_section &section : bitmap.sections) {
            if (!read_code_section_glyphs(stream, bitmap, section, version_40, decoded_left)) {
                return false;
            }
            add_coverage(section, bitmap.coverage);
        }
    }
    std::sort(store.font_bitmaps.begin(), store.font_bitmaps.end(),
        [](const font_bitmap &a, const font_bitmap &b) { return a.uid < b.uid; });
    for (typeface &t : store.typefaces) {
        std::fill(std::begin(t.coverage), std::end(t.coverage), 0);
        t.style = 0;
        for (const font_bitmap_ref &ref : t.references) {
            const auto found = std::lower_bound(store.font_bitmaps.begin(), store.font_bitmaps.end(), ref.uid,
                [](const font_bitmap &b, std::uint32_t uid) { return b.uid < uid; });
            if (found == store.font_bitmaps.end() || found->uid != ref.uid) {
                return false;
            }
            if (found->bold) {
                t.style |= style_bold;
            }
            if (found->italic) {
                t.style |= style_italic;
            }
            t.font_bitmaps.push_back(static_cast<std::size_t>(found - store.font_bitmaps.begin()));
            for (int w = 0; w < 4; w++) {
                t.coverage[w] |= found->coverage[w];
            }
        }
    }
    if (!store.family_name.empty()) {
        for (typeface &t : store.typefaces) {
            apply_style_word(t, store.family_name);
        }
    }
    return true;
}

} // namespace ulmaro::loader
