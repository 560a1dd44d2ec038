#include "services/fbs/adapter/font_adapter.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "services/fbs/adapter/font_data.h"
#include "services/fbs/adapter/freetype_font_adapter.h"
#include "services/fbs/adapter/gdr_font_adapter.h"
#include "services/fbs/adapter/stb_font_adapter.h"

namespace ulmaro::epoc::adapter {

namespace {

constexpr std::uint32_t length_mask = 0xFFFFFF;

// Zero-width joiners, direction marks and embeddings, and the two non-characters, take no glyph.
bool is_ignorable(char16_t c) {
    return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0xFFFE || c == 0xFFFF;
}

// Up to 32 bits at a bit position of a packed stream, least significant bit first.
inline std::uint32_t read_bits(const std::uint32_t *in, std::uint64_t pos, int n) {
    const std::uint64_t word = pos / 32;
    const int shift = static_cast<int>(pos % 32);
    std::uint64_t value = in[word] >> shift;
    if (shift + n > 32) {
        value |= static_cast<std::uint64_t>(in[word + 1]) << (32 - shift);
    }
    return n == 32 ? static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value & ((1ull << n) - 1));
}

// ORs up to 32 bits into a zeroed stream.
inline void write_bits(std::uint32_t *out, std::uint64_t pos, std::uint32_t value, int n) {
    const std::uint64_t word = pos / 32;
    const int shift = static_cast<int>(pos % 32);
    out[word] |= value << shift;
    if (shift + n > 32) {
        out[word + 1] |= value >> (32 - shift);
    }
}

bool rows_equal(const std::uint32_t *in, std::uint64_t width, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t pa = a * width;
    const std::uint64_t pb = b * width;
    for (std::uint64_t x = 0; x < width; x += 32) {
        const int n = static_cast<int>(std::min<std::uint64_t>(32, width - x));
        if (read_bits(in, pa + x, n) != read_bits(in, pb + x, n)) {
            return false;
        }
    }
    return true;
}

void copy_row(const std::uint32_t *in, std::uint64_t width, std::uint64_t row, std::uint32_t *out,
    std::uint64_t &pos) {
    const std::uint64_t from = row * width;
    for (std::uint64_t x = 0; x < width; x += 32) {
        const int n = static_cast<int>(std::min<std::uint64_t>(32, width - x));
        write_bits(out, pos, read_bits(in, from + x, n), n);
        pos += static_cast<std::uint64_t>(n);
    }
}

} // namespace

std::u16string face_name_field::text() const {
    const std::uint32_t length = std::min<std::uint32_t>(header & length_mask, capacity);
    return std::u16string(units, length);
}

void face_name_field::set(const std::u16string &name) {
    const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), capacity));
    std::copy_n(name.data(), length, units);
    header = (header & ~length_mask) | length;
}

std::int32_t font_file_adapter_base::get_line_gap(std::uint64_t, std::uint32_t) {
    return 0;
}

bool font_file_adapter_base::get_table(std::uint64_t, std::uint32_t, std::uint8_t *, std::uint32_t &) {
    return false;
}

std::int32_t font_file_adapter_base::get_atlas_bits_per_pixel() {
    return 8;
}

bool font_file_adapter_base::shape_text(std::uint64_t face, const shaping_parameter &params,
    const std::u16string &text, std::uint32_t size, shape_header &header, std::uint8_t *buffer) {
    if (params.start > params.end) {
        LOG_ERROR(service_fbs, "Text start position is larger than text end position in shaping parameter!");
        return false;
    }
    // The range comes from guest data: it is brought within the text.
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(params.end, text.size()));
    const std::uint32_t start = std::min(params.start, end);
    header.glyph_count = 0;
    header.char_count = static_cast<std::int32_t>(end - start);
    for (std::uint32_t i = start; i < end; i++) {
        if (!is_ignorable(text[i])) {
            header.glyph_count++;
        }
    }
    if (!buffer) {
        return true;
    }
    const std::size_t n = static_cast<std::size_t>(header.glyph_count);
    std::uint8_t *codes = buffer;
    std::uint8_t *positions = buffer + n * 4;
    std::uint8_t *indices = positions + (n + 1) * 4;
    std::int32_t pen = 0;
    std::size_t j = 0;
    for (std::uint32_t i = start; i < end; i++) {
        const char16_t c = text[i];
        if (is_ignorable(c)) {
            continue;
        }
        const std::uint32_t code = c;
        const std::int16_t pos[2] = {static_cast<std::int16_t>(pen), 0};
        const std::int16_t index = static_cast<std::int16_t>(i);
        std::memcpy(codes + j * 4, &code, 4);
        std::memcpy(positions + j * 4, pos, 4);
        std::memcpy(indices + j * 2, &index, 2);
        const std::int32_t advance = get_glyph_advance(face, code, size, false);
        pen += advance == -1 ? 1 : advance;
        j++;
    }
    const std::int16_t last[2] = {static_cast<std::int16_t>(pen), 0};
    std::memcpy(positions + n * 4, last, 4);
    return true;
}

std::unique_ptr<font_file_adapter_base> make_font_file_adapter(font_file_adapter_kind kind,
    std::shared_ptr<const font_data> data) {
    switch (kind) {
    case font_file_adapter_kind::stb:
        return std::make_unique<stb_font_file_adapter>(
            std::vector<std::uint8_t>(data->data(), data->data() + data->size()));
    case font_file_adapter_kind::gdr:
        return std::make_unique<gdr_font_file_adapter>(data->data(), data->size());
    case font_file_adapter_kind::freetype:
        return std::make_unique<freetype_font_adapter>(std::move(data));
    }
    return nullptr;
}

std::unique_ptr<font_file_adapter_base> make_font_file_adapter(font_file_adapter_kind kind,
    const std::vector<std::uint8_t> &data) {
    return make_font_file_adapter(kind, font_data::hold(data));
}

std::uint64_t encoded_glyph_buffer_words(std::int64_t width, std::int64_t rows) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0));
    const std::uint64_t r = static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 0));
    return (w * r + 5 * ((r + 1) / 2) + 31) / 32;
}

std::uint64_t encode_glyph_bitmap(const std::uint32_t *input, std::int32_t width, std::int32_t rows,
    std::uint32_t *output) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::uint64_t total = static_cast<std::uint64_t>(std::max(rows, 0));
    std::uint64_t pos = 0;
    std::uint64_t r = 0;
    while (r < total) {
        if (r == total - 1) {
            write_bits(output, pos, 1 | (1u << 1), 5);
            pos += 5;
            copy_row(input, w, r, output, pos);
            break;
        }
        const bool repeated = rows_equal(input, w, r, r + 1);
        std::uint64_t k = r + 2;
        while (k < total && k < r + 15) {
            if (repeated ? !rows_equal(input, w, k, r) : rows_equal(input, w, k, k - 1)) {
                break;
            }
            k++;
        }
        const std::uint64_t count = std::max<std::uint64_t>(2, k - r - 1);
        write_bits(output, pos, (repeated ? 0u : 1u) | static_cast<std::uint32_t>(count << 1), 5);
        pos += 5;
        if (repeated) {
            copy_row(input, w, r, output, pos);
        } else {
            for (std::uint64_t i = 0; i < count; i++) {
                copy_row(input, w, r + i, output, pos);
            }
        }
        r += count;
    }
    return pos;
}

std::unique_ptr<std::uint32_t[]> encode_glyph_bitmap_to_new(const std::uint32_t *input, std::int32_t width,
    std::int32_t rows, std::int32_t &byte_count) {
    const std::uint64_t words = std::max<std::uint64_t>(encoded_glyph_buffer_words(width, rows), 1);
    auto out = std::make_unique<std::uint32_t[]>(words);
    byte_count = encoded_glyph_bytes(encode_glyph_bitmap(input, width, rows, out.get()));
    return out;
}

} // namespace ulmaro::epoc::adapter
