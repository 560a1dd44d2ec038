// Bitmap pixel data to host pixels: stored (possibly run-length coded) data of every display
// mode the server reads becomes 32-bit pixels, bytes red, green, blue, alpha, rows top to
// bottom without gaps.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"
#include "loader/mbm.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/impls/bitwise_bitmap.h"
#include "services/fbs/impls/decode.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

// Stored data up to this size is decoded buffer to buffer, larger data stream to stream.
constexpr std::uint64_t buffer_decode_limit = 4194304;

using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
using stream_decoder = void (*)(common::ro_stream &, common::wo_stream &);

// Maps a compression number to its matching pair of decoders, one working on buffers and one on
// streams. Types 4 and 5 share the 24-bit decoders; decode_bitmap_data tells them apart
// afterwards, when it settles the row layout. On false both outputs are left as they were, so the
// caller must not use them. Type 0 is not listed because the caller handles unpacked data before
// asking.
bool decoders_of(std::uint32_t type, buffer_decoder &buffer, stream_decoder &stream) {
    switch (type) {
    case 1:
        buffer = common::decompress_rle_8bpp;
        stream = common::decompress_rle_8bpp_stream;
        return true;
    case 2:
        buffer = common::decompress_rle_12bpp;
        stream = common::decompress_rle_12bpp_stream;
        return true;
    case 3:
        buffer = common::decompress_rle_16bpp;
        stream = common::decompress_rle_16bpp_stream;
        return true;
    case 4:
    case 5:
        buffer = common::decompress_rle_24bpp;
        stream = common::decompress_rle_24bpp_stream;
        return true;
    case 6:
        buffer = common::decompress_rle_32bpp;
        stream = common::decompress_rle_32bpp_stream;
        return true;
    default:
        return false;
    }
}

// The conditional covers the whole `||` expression: without a mask each pixel is opaque, and with
// one only pure white is. So 255, 255, 254 gives alpha 0 when mask is set.
std::uint8_t opaque_when_white(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool mask) {
    return !mask || (r == 0xFF && g == 0xFF && b == 0xFF) ? 0xFF : 0;
}

// The stored bytes the pixels of one row take, in a mode the decoder reads.
std::uint64_t row_bytes_of(std::int32_t mode, std::uint32_t width) {
    // This is the length of the pixels alone, not the distance between rows, so padding in the
    // stride is not demanded of the last row. Two-colour rows round up to whole 32-bit words,
    // because convert_row loads a word at a time: width 33 takes 8 bytes. Four-level rows round up
    // to bytes: width 5 takes 2.
    switch (mode) {
    case epoc::gray2:
        return (std::uint64_t{width} + 31) / 32 * 4;
    case epoc::gray4:
        return (std::uint64_t{width} + 3) / 4;
    case epoc::gray256:
    case epoc::color256:
        return width;
    case epoc::color64k:
    case epoc::color4k:
        return std::uint64_t{width} * 2;
    case epoc::color16m:
        return std::uint64_t{width} * 3;
    default:
        return std::uint64_t{width} * 4;
    }
}

// How many of a row's pixels `got` stored bytes hold whole.
std::uint32_t whole_pixels(std::int32_t mode, std::uint32_t width, std::uint64_t got) {
    std::uint64_t whole = 0;
    switch (mode) {
    case epoc::gray2:
        // Only complete 32-bit words count, since convert_row copies all four bytes of a word even
        // for one pixel. 6 stored bytes therefore hold 32 pixels, not 48.
        whole = got / 4 * 32;
        break;
    case epoc::gray4:
        whole = got * 4;
        break;
    case epoc::gray256:
    case epoc::color256:
        whole = got;
        break;
    case epoc::color64k:
    case epoc::color4k:
        whole = got / 2;
        break;
    case epoc::color16m:
        whole = got / 3;
        break;
    default:
        whole = got / 4;
        break;
    }
    // The padding bits of a last word or byte would count as pixels, so the result is capped at
    // the width: 8 bytes of a row 33 wide give 64, cut to 33.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, width));
}

using bytes4 = std::uint8_t __attribute__((vector_size(4)));
using halves4 = std::uint16_t __attribute__((vector_size(8)));
using words4 = std::uint32_t __attribute__((vector_size(16)));

// Converts `count` stored pixels of a row into red, green, blue, alpha.
void convert_row(std::int32_t mode, const std::uint8_t *in, std::uint32_t count, bool mask,
    const std::uint32_t *palette, std::uint8_t *out) {
    // The caller guarantees through whole_pixels that `in` holds `count` complete pixels, and that
    // `out` has four bytes for each; nothing is checked here. The palette is read only for
    // color256, and the mask flag has no effect on the 32-bit default case, whose stored alpha is
    // kept.
    switch (mode) {
    case epoc::gray2:
        for (std::uint32_t x = 0; x < count; x++, out += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, in + (x / 32) * 4, 4);
            // The lowest bit of a word is its leftmost pixel: pixel 33 is bit 1 of the second
            // word. The word is copied out with memcpy because a row need not be aligned for a
            // 32-bit read.
            const std::uint8_t v = (word >> (x % 32)) & 1 ? 0xFF : 0;
            out[0] = out[1] = out[2] = out[3] = v;
        }
        break;
    case epoc::gray4:
        for (std::uint32_t x = 0; x < count; x++, out += 4) {
            // Pixels start at the low bits of each byte, so 0xE4 gives the values 0, 1, 2, 3 from
            // left to right. Multiplying by 85 spreads them over 0, 85, 170 and 255.
            const std::uint8_t value = (in[x / 4] >> (2 * (x % 4))) & 3;
            out[0] = out[1] = out[2] = static_cast<std::uint8_t>(value * 85);
            out[3] = (!mask || value == 3) ? 0xFF : 0;
        }
        break;
    case epoc::gray256: {
        // Four pixels at a time in a vector register, then the rest one by one.
        std::uint32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            bytes4 b;
            std::memcpy(&b, in + x, 4);
            const words4 w = __builtin_convertvector(b, words4);
            // The multiplication copies the grey value into the three low bytes, so 0x40 becomes
            // 0x404040; the bytes cannot carry into each other. With a mask the same value also
            // goes into the top byte, which is alpha in little-endian memory.
            const words4 v = w * 0x010101u | (mask ? w << 24 : words4{} + 0xFF000000u);
            std::memcpy(out + 4 * std::size_t{x}, &v, sizeof(v));
        }
        // `out` has not moved during the vector loop, so it is advanced here past the pixels
        // already written, while `in` goes on being indexed by x from the start of the row.
        for (out += 4 * std::size_t{x}; x < count; x++, out += 4) {
            out[0] = out[1] = out[2] = in[x];
            out[3] = mask ? in[x] : 0xFF;
        }
        break;
    }
    case epoc::color256:
        for (std::uint32_t x = 0; x < count; x++, out += 4) {
            // A palette entry holds red in its lowest byte, then green, then blue. Its top byte is
            // ignored, both for the output and for the white test of a mask.
            const std::uint32_t entry = palette[in[x]];
            out[0] = static_cast<std::uint8_t>(entry);
            out[1] = static_cast<std::uint8_t>(entry >> 8);
            out[2] = static_cast<std::uint8_t>(entry >> 16);
            out[3] = (!mask || (entry & 0xFFFFFF) == 0xFFFFFF) ? 0xFF : 0;
        }
        break;
    case epoc::color64k: {
        // Four pixels at a time in vector registers, then the rest one by one.
        std::uint32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            halves4 h;
            std::memcpy(&h, in + 2 * std::size_t{x}, sizeof(h));
            const words4 w = __builtin_convertvector(h, words4);
            const words4 r5 = (w >> 11) & 0x1F;
            const words4 g6 = (w >> 5) & 0x3F;
            const words4 b5 = w & 0x1F;
            // The top bits of each channel are repeated in its low bits so that full intensity
            // reaches 255 rather than 248 or 252. A 5-bit 16 becomes 128 \| 4 = 132, and a 6-bit
            // 32 becomes 128 \| 2 = 130. The one-by-one loop below must keep the same formula, or
            // the last pixels of a row would differ in shade.
            const words4 rgb = ((r5 << 3) | (r5 >> 2)) | (((g6 << 2) | (g6 >> 4)) << 8) |
                (((b5 << 3) | (b5 >> 2)) << 16);
            // A lane compare gives all ones where true.
            const words4 alpha = mask ? reinterpret_cast<words4>(rgb == 0xFFFFFFu) & 0xFF000000u : words4{} + 0xFF000000u;
            const words4 v = rgb | alpha;
            std::memcpy(out + 4 * std::size_t{x}, &v, sizeof(v));
        }
        out += 4 * std::size_t{x};
        for (; x < count; x++, out += 4) {
            const auto word = static_cast<std::uint16_t>(in[2 * x] | (in[2 * x + 1] << 8));
            const std::uint8_t r5 = (word >> 11) & 0x1F;
            const std::uint8_t g6 = (word >> 5) & 0x3F;
            const std::uint8_t b5 = word & 0x1F;
            out[0] = static_cast<std::uint8_t>((r5 << 3) | (r5 >> 2));
            out[1] = static_cast<std::uint8_t>((g6 << 2) | (g6 >> 4));
            out[2] = static_cast<std::uint8_t>((b5 << 3) | (b5 >> 2));
            out[3] = opaque_when_white(out[0], out[1], out[2], mask);
        }
        break;
    }
    case epoc::color16m:
        for (std::uint32_t x = 0; x < count; x++, out += 4, in += 3) {
            // Pixels are stored blue first, so the outer two bytes swap places. Three-byte pixels
            // leave no padding, hence `in` moves with the loop here instead of being indexed.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = opaque_when_white(in[2], in[1], in[0], mask);
        }
        break;
    case epoc::color4k:
        for (std::uint32_t x = 0; x < count; x++, out += 4) {
            const std::uint8_t lo = in[2 * x];
            const std::uint8_t hi = in[2 * x + 1];
            // Red is the low nibble of the second byte, green and blue are the high and low
            // nibbles of the first; the remaining nibble is ignored. Multiplying by 17 repeats a
            // nibble, so 0x8 becomes 0x88 and 0xF becomes 0xFF.
            out[0] = static_cast<std::uint8_t>((hi & 0xF) * 17);
            out[1] = static_cast<std::uint8_t>((lo >> 4) * 17);
            out[2] = static_cast<std::uint8_t>((lo & 0xF) * 17);
            out[3] = opaque_when_white(out[0], out[1], out[2], mask);
        }
        break;
    default:
        // Blue and red trade places in each little-endian word, four pixels at a time in a
        // vector register, then the rest one by one.
        {
            std::uint32_t x = 0;
            for (; x + 4 <= count; x += 4) {
                words4 v;
                std::memcpy(&v, in + 4 * std::size_t{x}, sizeof(v));
                // Alpha and green stay where they are and the other two bytes cross over:
                // 0x80112233 becomes 0x80332211.
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                std::memcpy(out + 4 * std::size_t{x}, &v, sizeof(v));
            }
            for (; x < count; x++) {
                std::uint32_t word;
                std::memcpy(&word, in + 4 * std::size_t{x}, 4);
                word = (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
                std::memcpy(out + 4 * std::size_t{x}, &word, 4);
            }
        }
        break;
    }
}

} // namespace

// Unpacks the data if it is compressed, then converts row by row into dest. Unpacked data is read
// from the start of the source, packed data from its current position. False can come after some
// rows were already written, so dest may hold a partial picture. A bitmap of zero width or height
// in a supported mode succeeds without writing pixels.
bool fbs_server::decode_bitmap_data(common::ro_stream &source, common::wo_stream &dest, const loader::sbm_header &header,
    std::int32_t byte_width, std::uint32_t compression, bool mask) {
    const std::uint32_t width = header.size_pixels_x;
    const std::uint32_t height = header.size_pixels_y;
    // A byte width of -1 asks for the stride to be worked out from the width and the bits per
    // pixel; other values are taken as unsigned.
    const std::uint64_t stride = byte_width == -1 ? epoc::get_byte_width(width, header.bit_per_pixels)
                                                  : static_cast<std::uint32_t>(byte_width);
    // Buffers are read and written in place: rows go straight from the stored bytes into the
    // destination, without the copies of the stream interface.
    auto *source_buffer = dynamic_cast<common::ro_buf_stream *>(&source);
    const std::uint8_t *stored = nullptr;
    std::uint64_t stored_size = 0;
    std::unique_ptr<std::uint8_t[]> decoded_bytes;
    if (compression == 0) {
        source.seek(0, common::seek_where::beg);
        if (source_buffer) {
            // With another kind of stream `stored` stays null, which is what later makes the row
            // loop seek and read instead of pointing into memory.
            stored = source_buffer->begin;
            stored_size = source_buffer->buffer_size();
        }
    } else {
        buffer_decoder buffer = nullptr;
        stream_decoder stream = nullptr;
        if (!decoders_of(compression, buffer, stream)) {
            LOG_ERROR(service_fbs, "Unsupported compression type {}", header.compression);
            return false;
        }
        // Sizes come from the header, which guest memory or a file gave: 64 bits throughout.
        const std::uint64_t out_size = stride * height;
        // In 32 bits a stride of 65536 and a height of 65537 would wrap to 65536 and pass as
        // small. The limit comes before the allocation, so an absurd header is refused without
        // asking for the memory.
        if (out_size > 0x100000000ull) {
            LOG_ERROR(service_fbs, "A bitmap of {} bytes is too large to decode", out_size);
            return false;
        }
        // This form of new leaves the bytes uninitialised; the memset after decoding is what gives
        // the unreached part a defined value, so it must stay ahead of any read.
        decoded_bytes.reset(new std::uint8_t[static_cast<std::size_t>(out_size)]);
        std::uint8_t *const decoded = decoded_bytes.get();
        // The stored size includes the header. A header claiming less than its own length gives 0
        // here, where the plain unsigned subtraction would wrap to a huge length.
        const std::uint64_t data_size =
            header.bitmap_size >= header.header_len ? header.bitmap_size - header.header_len : 0;
        std::uint64_t produced = 0;
        if (data_size <= buffer_decode_limit) {
            // Packed data the source does not hold whole reads as zeros past its end.
            const std::uint8_t *packed_at = nullptr;
            std::vector<std::uint8_t> packed;
            // When the source already holds all the packed bytes in memory they are decoded in
            // place, and its position is moved by hand as a read would have moved it.
            if (source_buffer && source_buffer->buffer_left() >= data_size) {
                packed_at = source_buffer->begin + source_buffer->position;
                source_buffer->position += data_size;
            } else {
                packed.assign(static_cast<std::size_t>(data_size), 0);
                source.read(packed.data(), data_size);
                packed_at = packed.data();
            }
            // `produced` goes in as the room in the output and is read back as the bytes written.
            // The memset below relies on it never exceeding out_size.
            produced = out_size;
            buffer(packed_at, data_size, decoded, produced);
        } else {
            common::wo_buf_stream out(decoded, out_size);
            stream(source, out);
            // The cap keeps the length given to memset from wrapping below zero.
            produced = std::min(out.tell(), out_size);
        }
        // What the data did not reach decodes as zeros.
        std::memset(decoded + produced, 0, static_cast<std::size_t>(out_size - produced));
        // From here decoded data and unpacked buffer data take the same path. decoded_bytes owns
        // the memory, so it has to outlive the row loop.
        stored = decoded;
        stored_size = out_size;
    }

    std::int32_t mode = epoc::get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0);
    std::uint64_t row_stride = stride;
    // Type 5 went through the 24-bit decoder, so its pixels take three bytes although the header's
    // mode has four. The rows also lie packed: at width 10 they are 30 bytes apart, not 40. Alpha
    // then comes from the mask rule instead of from stored data.
    if (compression == 5 && mode == epoc::color16ma) {
        mode = epoc::color16m;
        row_stride = std::uint64_t{width} * 3;
    }
    // convert_row treats an unlisted mode as 32-bit pixels, so unknown modes have to be stopped
    // here. A mode added there must be added to this list and to the two size helpers as well.
    switch (mode) {
    case epoc::gray2:
    case epoc::gray4:
    case epoc::gray256:
    case epoc::color256:
    case epoc::color64k:
    case epoc::color16m:
    case epoc::color4k:
    case epoc::color16ma:
        break;
    default:
        LOG_ERROR(service_fbs, "Unsupported display mode to convert to ARGB8888 {}", mode);
        return false;
    }

    // Each row is read in one go and converted in place of pixel-by-pixel reads; a row the
    // source holds only part of gives the pixels it does hold, then the decode fails.
    const std::uint64_t row_length = row_bytes_of(mode, width);
    auto *dest_buffer = dynamic_cast<common::wo_buf_stream *>(&dest);
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; y++) {
        const std::uint64_t offset = row_stride * y;
        const std::uint8_t *row_in = nullptr;
        std::uint64_t got = 0;
        if (stored) {
            // The last rows may be cut short: with rows 8 bytes apart and 20 bytes stored, row 2
            // starts at 16 and gets at most 4. A row starting past the end gets 0, and row_in then
            // points at the start only to remain a valid pointer.
            got = offset < stored_size ? std::min(row_length, stored_size - offset) : 0;
            row_in = stored + (offset < stored_size ? offset : 0);
        } else {
            row.resize(static_cast<std::size_t>(row_length));
            source.seek(static_cast<std::int64_t>(offset), common::seek_where::beg);
            got = row.empty() ? 0 : source.read(row.data(), row.size());
            row_in = row.data();
        }
        const std::uint32_t whole = whole_pixels(mode, width, got);
        const std::uint64_t bytes = std::uint64_t{whole} * 4;
        // Writing directly needs room for the whole converted row. Otherwise the row goes through
        // `pixels` and dest.write, whose short count is how a full destination is reported.
        if (dest_buffer && dest_buffer->buffer_left() >= bytes) {
            convert_row(mode, row_in, whole, mask, palette.data(), dest_buffer->begin + dest_buffer->position);
            dest_buffer->position += bytes;
        } else if (bytes != 0) {
            pixels.resize(static_cast<std::size_t>(bytes));
            convert_row(mode, row_in, whole, mask, palette.data(), pixels.data());
            if (dest.write(pixels.data(), bytes) != bytes) {
                return false;
            }
        }
        // Checked after the conversion, so that the pixels of an incomplete row still reach dest
        // before the failure is returned.
        if (whole < width) {
            return false;
        }
    }
    return true;
}

// Checks the sizes in the record against the chunk before any pixel is read, then hands over to
// decode_bitmap_data with the record's own byte width and compression type. A null data pointer
// counts as 0 bytes available, so any record that claims data is refused.
bool fbs_server::decode_shared_bitmap(epoc::bitwise_bitmap *record, common::wo_stream &dest, bool mask) {
    if (!record) {
        return false;
    }
    const std::uint8_t *data = record->data_pointer(*this);
    // The record lies in a chunk the guest can write: its data is read only as far as the
    // chunk holding it reaches, and rows past that are not decoded.
    const std::uint64_t available = data ? chunk_bytes_after(data) : 0;
    const std::uint64_t size = record->data_size();
    if (record->header.bitmap_size < record->header.header_len || size > available) {
        LOG_ERROR(service_fbs, "The data of a bitmap record reaches past its chunk; not decoded");
        return false;
    }
    if (record->compression_type() == 0) {
        // Unpacked rows are spaced by byte_width, which is separate from the data size and needs
        // its own test. The cast makes a negative width very large: -1 counts as 4294967295 bytes
        // a row.
        const std::uint64_t needed =
            std::uint64_t{static_cast<std::uint32_t>(record->byte_width)} * record->header.size_pixels_y;
        if (needed > available) {
            LOG_ERROR(service_fbs, "The rows of a bitmap record reach past its chunk; not decoded");
            return false;
        }
    }
    // The stream ends at the data size, not at the chunk's end, so rows that fit the chunk but
    // exceed the data size still fail in the row loop.
    common::ro_buf_stream source(data, size);
    return decode_bitmap_data(source, dest, record->header, record->byte_width, record->compression_type(), mask);
}

bool fbs_server::decode_mbm_bitmap(loader::mbm_file &file, std::size_t index, common::wo_stream &dest, bool mask) {
    std::uint64_t size = 0;
    // The first call, without a buffer, only obtains the size; the second fills a buffer of that
    // size.
    if (!file.read_single_bitmap_raw(index, nullptr, size)) {
        return false;
    }
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(size), 0);
    if (!file.read_single_bitmap_raw(index, stored.data(), size)) {
        return false;
    }
    common::ro_buf_stream source(stored.data(), stored.size());
    const loader::sbm_header &header = file.sbm_headers[index];
    // The bitmap is decoded with -1 for the byte width, so its stride is derived from the header's
    // width and bits per pixel.
    return decode_bitmap_data(source, dest, header, -1, header.compression, mask);
}

namespace epoc {

// Replaces the alpha byte of each pixel in dest with a value taken from the mask and leaves the
// colours alone. Both images must have four bytes per pixel, the same size and no gaps between
// rows, since one index runs through both. Null pointers and sizes of zero or less leave dest
// unchanged.
void merge_mask_into_alpha(std::uint8_t *dest, const std::uint8_t *mask, std::int32_t width, std::int32_t height,
    std::int32_t mask_mode, std::int32_t alpha_source) {
    if (!dest || !mask || width <= 0 || height <= 0) {
        return;
    }
    const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    for (std::uint64_t i = 0; i < count; i++) {
        const std::uint8_t *m = mask + 4 * i;
        // The weights 2, 5 and 1 add up to 8, so the shift by 3 divides by their sum: white gives
        // 2040 >> 3 = 255, pure red 510 >> 3 = 63.
        const auto luminance = static_cast<std::uint8_t>((2 * m[0] + 5 * m[1] + m[2]) >> 3);
        std::uint8_t alpha = 0;
        // Source 1 uses the luminance, inverted for mask mode 1, and source 2 uses it as it is.
        // Any other source ignores luminance: mask mode 4 takes the red byte, other modes the
        // inverted mask alpha, so a mask alpha of 255 gives 0.
        if (alpha_source == 1) {
            alpha = mask_mode == 1 ? static_cast<std::uint8_t>(255 - luminance) : luminance;
        } else if (alpha_source == 2) {
            alpha = luminance;
        } else {
            alpha = mask_mode == 4 ? m[0] : static_cast<std::uint8_t>(255 - m[3]);
        }
        dest[4 * i + 3] = alpha;
    }
}

} // namespace epoc

} // namespace ulmaro
