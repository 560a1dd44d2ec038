// Bitmap pixel data to host pixels: stored (possibly run-length coded) data of every display
// mode the server reads becomes 32-bit pixels, bytes red, green, blue, alpha, rows top to
// bottom without gaps.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/rle.h"
#include "common/stream.h"
#include "kernel/chunk.h"
#include "loader/mbm.h"
#include "mem/address_space.h"
#include "services/fbs/fbs_server.h"
#include "services/fbs/requests/bitwise_bitmap.h"
#include "services/fbs/requests/decode.h"
#include "services/window/display_mode.h"

namespace ulmaro {

namespace {

// Stored data up to this size is decoded buffer to buffer, larger data stream to stream.
constexpr std::uint64_t buffer_decode_limit = 4194304;

using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
using stream_decoder = void (*)(common::ro_stream &, common::wo_stream &);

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

// The stored bytes the pixels of one row take, in a mode the decoder reads.
std::uint64_t row_bytes_of(std::int32_t mode, std::uint32_t width) {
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
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, width));
}

using bytes16 = std::uint8_t __attribute__((vector_size(16)));
using halves4 = std::uint16_t __attribute__((vector_size(8)));
using halves8 = std::uint16_t __attribute__((vector_size(16)));
using words4 = std::uint32_t __attribute__((vector_size(16)));
using quads2 = std::uint64_t __attribute__((vector_size(16)));

constexpr std::uint32_t opaque = 0xFF000000u;

void store_word(std::uint8_t *out, std::uint32_t word) {
    std::memcpy(out, &word, 4);
}

// The alpha of a pixel of red, green and blue in its low three bytes: opaque, or for a mask
// opaque only where the pixel is white.
template <bool Mask>
std::uint32_t alpha_of(std::uint32_t rgb) {
    return !Mask || rgb == 0xFFFFFFu ? opaque : 0;
}

// Eight pixels from their red, green and blue bytes, each in the low byte of a 16-bit lane,
// and their alpha in the high byte of a fourth: red and green pair up in one lane, blue and
// alpha in another, and unpacking the two gives the pixels' words.
inline void store_eight(std::uint8_t *out, halves8 red, halves8 green, halves8 blue, halves8 alpha) {
    const halves8 rg = red | (green << 8);
    const halves8 ba = blue | alpha;
    const auto lo = reinterpret_cast<words4>(__builtin_shufflevector(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
    const auto hi = reinterpret_cast<words4>(__builtin_shufflevector(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
    std::memcpy(out, &lo, sizeof(lo));
    std::memcpy(out + 16, &hi, sizeof(hi));
}

// The alpha bytes (in the high byte of each lane) of eight pixels, `white` all ones in the
// lanes of white pixels: opaque, or for a mask opaque only where white.
template <bool Mask>
halves8 alpha_of_eight(halves8 white) {
    return Mask ? (white & 0xFF00) : (halves8{} + 0xFF00);
}

// The 256-colour palette as finished pixels, the alpha a mask gives them included.
std::array<std::uint32_t, 256> palette_pixels(const std::array<std::uint32_t, 256> &palette, bool mask) {
    std::array<std::uint32_t, 256> out{};
    for (std::size_t i = 0; i < out.size(); i++) {
        const std::uint32_t rgb = palette[i] & 0xFFFFFFu;
        out[i] = rgb | (mask ? alpha_of<true>(rgb) : opaque);
    }
    return out;
}

// Converts `count` stored pixels of a row into red, green, blue, alpha; the mask case is a
// template argument, so that no loop tests it per pixel. `pixels` is the 256-colour palette
// as palette_pixels gives it.
template <bool Mask>
[[gnu::always_inline]] inline void convert_row_as(std::int32_t mode, const std::uint8_t *in, std::uint32_t count, const std::uint32_t *pixels,
    std::uint8_t *out) {
    switch (mode) {
    case epoc::gray2: {
        // Each nibble of a byte holds four pixels, all ones or all zeros: a table of sixteen
        // four-pixel patterns writes them.
        static constexpr auto patterns = [] {
            std::array<std::array<std::uint32_t, 4>, 16> table{};
            for (std::uint32_t n = 0; n < 16; n++) {
                for (std::uint32_t k = 0; k < 4; k++) {
                    table[n][k] = (n >> k) & 1 ? 0xFFFFFFFFu : 0;
                }
            }
            return table;
        }();
        // Bit x % 8 of byte x / 8 is bit x % 32 of little-endian word x / 32.
        std::uint32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            const std::uint32_t nibble = (in[x / 8] >> (x % 8)) & 0xF;
            std::memcpy(out + 4 * std::size_t{x}, patterns[nibble].data(), 16);
        }
        for (; x < count; x++) {
            store_word(out + 4 * std::size_t{x}, (in[x / 8] >> (x % 8)) & 1 ? 0xFFFFFFFFu : 0);
        }
        break;
    }
    case epoc::gray4:
        for (std::uint32_t x = 0; x < count; x++) {
            const std::uint32_t value = (in[x / 4] >> (2 * (x % 4))) & 3;
            store_word(out + 4 * std::size_t{x}, value * 0x555555u | (!Mask || value == 3 ? opaque : 0));
        }
        break;
    case epoc::gray256: {
        // Sixteen pixels at a time: two rounds of unpacking a vector with itself make four
        // copies of each grey byte, whose fourth is the alpha of a mask.
        std::uint32_t x = 0;
        for (; x + 16 <= count; x += 16) {
            bytes16 b;
            std::memcpy(&b, in + x, sizeof(b));
            const auto lo = reinterpret_cast<halves8>(
                __builtin_shufflevector(b, b, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7));
            const auto hi = reinterpret_cast<halves8>(
                __builtin_shufflevector(b, b, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15));
            auto q0 = reinterpret_cast<words4>(__builtin_shufflevector(lo, lo, 0, 0, 1, 1, 2, 2, 3, 3));
            auto q1 = reinterpret_cast<words4>(__builtin_shufflevector(lo, lo, 4, 4, 5, 5, 6, 6, 7, 7));
            auto q2 = reinterpret_cast<words4>(__builtin_shufflevector(hi, hi, 0, 0, 1, 1, 2, 2, 3, 3));
            auto q3 = reinterpret_cast<words4>(__builtin_shufflevector(hi, hi, 4, 4, 5, 5, 6, 6, 7, 7));
            if constexpr (!Mask) {
                q0 |= opaque;
                q1 |= opaque;
                q2 |= opaque;
                q3 |= opaque;
            }
            std::uint8_t *at = out + 4 * std::size_t{x};
            std::memcpy(at, &q0, 16);
            std::memcpy(at + 16, &q1, 16);
            std::memcpy(at + 32, &q2, 16);
            std::memcpy(at + 48, &q3, 16);
        }
        for (; x < count; x++) {
            const std::uint32_t grey = in[x] * 0x010101u;
            store_word(out + 4 * std::size_t{x}, grey | (Mask ? std::uint32_t{in[x]} << 24 : opaque));
        }
        break;
    }
    case epoc::color256: {
        // Four looked-up pixels a store: a quarter of the stores, which bound this loop.
        std::uint32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            const words4 four = {pixels[in[x]], pixels[in[x + 1]], pixels[in[x + 2]], pixels[in[x + 3]]};
            std::memcpy(out + 4 * std::size_t{x}, &four, sizeof(four));
        }
        for (; x < count; x++) {
            store_word(out + 4 * std::size_t{x}, pixels[in[x]]);
        }
        break;
    }
    case epoc::color64k: {
        // Eight pixels at a time, each channel widened to a byte in the 16-bit lane of its
        // pixel; then the rest one by one. A pixel is white exactly when all its bits are set.
        std::uint32_t x = 0;
        for (; x + 8 <= count; x += 8) {
            halves8 h;
            std::memcpy(&h, in + 2 * std::size_t{x}, sizeof(h));
            const halves8 red = ((h >> 8) & 0xF8) | (h >> 13);
            const halves8 green = ((h >> 3) & 0xFC) | ((h >> 9) & 0x3);
            const halves8 blue = ((h << 3) & 0xF8) | ((h >> 2) & 0x7);
            store_eight(out + 4 * std::size_t{x}, red, green, blue,
                alpha_of_eight<Mask>(reinterpret_cast<halves8>(h == 0xFFFF)));
        }
        for (; x < count; x++) {
            const std::uint32_t word = in[2 * x] | (in[2 * x + 1] << 8);
            const std::uint32_t r5 = (word >> 11) & 0x1F;
            const std::uint32_t g6 = (word >> 5) & 0x3F;
            const std::uint32_t b5 = word & 0x1F;
            const std::uint32_t rgb = ((r5 << 3) | (r5 >> 2)) | (((g6 << 2) | (g6 >> 4)) << 8) |
                (((b5 << 3) | (b5 >> 2)) << 16);
            store_word(out + 4 * std::size_t{x}, rgb | alpha_of<Mask>(rgb));
        }
        break;
    }
    case epoc::color16m: {
        // Four pixels of three bytes at a time: the eight bytes from pixel 0 and those from
        // pixel 2 hold two pixels each in their low six bytes, the second of each moving up a
        // byte into the high word; then blue and red trade places. Reading the second eight
        // takes two bytes past the four pixels, so the last pixel of a row is left for the
        // loop after this one.
        std::uint32_t x = 0;
        for (; x + 5 <= count; x += 4) {
            std::uint64_t first;
            std::uint64_t second;
            std::memcpy(&first, in + 3 * std::size_t{x}, sizeof(first));
            std::memcpy(&second, in + 3 * std::size_t{x} + 6, sizeof(second));
            quads2 q = {first, second};
            q = (q & 0xFFFFFFu) | ((q << 8) & 0xFFFFFF00000000u);
            const auto v = reinterpret_cast<words4>(q);
            const words4 rgb = (v & 0xFF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            words4 pixel;
            if constexpr (Mask) {
                pixel = rgb | (reinterpret_cast<words4>(rgb == 0xFFFFFFu) & opaque);
            } else {
                pixel = rgb | opaque;
            }
            std::memcpy(out + 4 * std::size_t{x}, &pixel, sizeof(pixel));
        }
        for (; x < count; x++) {
            const std::uint8_t *p = in + 3 * std::size_t{x};
            const std::uint32_t rgb = p[2] | (p[1] << 8) | (p[0] << 16);
            store_word(out + 4 * std::size_t{x}, rgb | alpha_of<Mask>(rgb));
        }
        break;
    }
    case epoc::color4k: {
        // Eight pixels at a time as for 64K colours: a nibble times 17 is its byte.
        std::uint32_t x = 0;
        for (; x + 8 <= count; x += 8) {
            halves8 h;
            std::memcpy(&h, in + 2 * std::size_t{x}, sizeof(h));
            const halves8 red = ((h >> 8) & 0xF) * 17;
            const halves8 green = ((h >> 4) & 0xF) * 17;
            const halves8 blue = (h & 0xF) * 17;
            store_eight(out + 4 * std::size_t{x}, red, green, blue,
                alpha_of_eight<Mask>(reinterpret_cast<halves8>((h & 0xFFF) == 0xFFF)));
        }
        for (; x < count; x++) {
            const std::uint32_t lo = in[2 * x];
            const std::uint32_t hi = in[2 * x + 1];
            const std::uint32_t rgb = (hi & 0xF) * 17 | ((lo >> 4) * 17) << 8 | ((lo & 0xF) * 17) << 16;
            store_word(out + 4 * std::size_t{x}, rgb | alpha_of<Mask>(rgb));
        }
        break;
    }
    default:
        // Blue and red trade places in each little-endian word, four pixels at a time in a
        // vector register, then the rest one by one.
        {
            std::uint32_t x = 0;
            for (; x + 4 <= count; x += 4) {
                words4 v;
                std::memcpy(&v, in + 4 * std::size_t{x}, sizeof(v));
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                std::memcpy(out + 4 * std::size_t{x}, &v, sizeof(v));
            }
            for (; x < count; x++) {
                std::uint32_t word;
                std::memcpy(&word, in + 4 * std::size_t{x}, 4);
                store_word(out + 4 * std::size_t{x}, (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16));
            }
        }
        break;
    }
}

void convert_row(std::int32_t mode, const std::uint8_t *in, std::uint32_t count, bool mask,
    const std::uint32_t *pixels, std::uint8_t *out) {
    if (mask) {
        convert_row_as<true>(mode, in, count, pixels, out);
    } else {
        convert_row_as<false>(mode, in, count, pixels, out);
    }
}

// Writes `run` copies of a pixel; a short run with room for sixteen pixels writes all sixteen
// in one block (what follows writes the ones past the run again).
[[gnu::always_inline]] inline void fill_pixels(std::uint8_t *out, std::uint32_t pixel, std::uint64_t run,
    std::uint64_t room) {
    const words4 four = words4{} + pixel;
    if (run <= 16 && room >= 16) {
        for (int k = 0; k < 4; k++) {
            std::memcpy(out + 16 * k, &four, sizeof(four));
        }
        return;
    }
    std::uint64_t x = 0;
    for (; x + 4 <= run; x += 4) {
        std::memcpy(out + 4 * x, &four, sizeof(four));
    }
    for (; x < run; x++) {
        store_word(out + 4 * x, pixel);
    }
}

// The bytes one pixel of a mode takes, for the modes whose run-length pixels are whole pixels
// of the mode; 0 for the others.
std::uint32_t run_pixel_bytes(std::int32_t mode) {
    switch (mode) {
    case epoc::gray256:
    case epoc::color256:
        return 1;
    case epoc::color64k:
    case epoc::color4k:
        return 2;
    case epoc::color16m:
        return 3;
    case epoc::color16ma:
        return 4;
    default:
        return 0;
    }
}

// The byte-run types whose pixels are `bytes` wide.
bool run_type_of_width(std::uint32_t compression, std::uint32_t bytes) {
    return (compression == 1 && bytes == 1) || (compression == 3 && bytes == 2) || (compression == 4 && bytes == 3) ||
        (compression == 6 && bytes == 4);
}

// Byte-run data of rows without padding, decoded straight into `count` finished pixels: the
// pixel of a run is converted once and repeated, a literal is converted where it lies. The
// pixels are those of decoding the runs whole, zeros past what they give, and converting that:
// a pixel the data ends inside has zeros for its missing bytes, and pixels past the data are
// the zero pixel.
template <int S, std::int32_t Mode, bool Mask>
void decode_runs_as(const std::uint8_t *src, std::uint64_t length, const std::uint32_t *palette, std::uint8_t *out,
    std::uint64_t count) {
    // The walk's output offsets are stored bytes; the sink keeps its own count of the pixels
    // written, which moves with them.
    struct pixel_sink {
        const std::uint32_t *palette;
        std::uint8_t *out;
        std::uint64_t count;
        std::uint64_t done = 0;
        void convert(const std::uint8_t *in, std::uint64_t n, std::uint8_t *to) const {
            convert_row_as<Mask>(Mode, in, static_cast<std::uint32_t>(n), palette, to);
        }
        std::uint32_t convert_one(const std::uint8_t *in) const {
            std::uint32_t pixel = 0;
            convert(in, 1, reinterpret_cast<std::uint8_t *>(&pixel));
            return pixel;
        }
        void literal(const std::uint8_t *from, std::uint64_t, std::uint64_t bytes, std::uint64_t, std::uint64_t) {
            const std::uint64_t whole = bytes / S;
            convert(from, whole, out + 4 * done);
            done += whole;
            if (bytes % S != 0) {
                // Only the end of the data cuts a pixel.
                std::uint8_t last[S] = {};
                std::memcpy(last, from + whole * S, bytes % S);
                store_word(out + 4 * done, convert_one(last));
                done++;
            }
        }
        void run(const std::uint8_t *pixel, std::uint64_t, std::uint64_t n, std::uint64_t) {
            fill_pixels(out + 4 * done, convert_one(pixel), n, count - done);
            done += n;
        }
    };
    pixel_sink sink{palette, out, count};
    common::walk_byte_runs<S, true>(src, length, count * S, sink);
    const std::uint8_t zero[S] = {};
    fill_pixels(out + 4 * sink.done, sink.convert_one(zero), count - sink.done, count - sink.done);
}

template <int S, std::int32_t Mode>
void decode_runs(const std::uint8_t *src, std::uint64_t length, const std::uint32_t *palette, std::uint8_t *out,
    std::uint64_t count, bool mask) {
    if (mask) {
        decode_runs_as<S, Mode, true>(src, length, palette, out, count);
    } else {
        decode_runs_as<S, Mode, false>(src, length, palette, out, count);
    }
}

// decode_runs_as for a mode that run_pixel_bytes gives a width.
void decode_runs_to_pixels(std::int32_t mode, const std::uint8_t *src, std::uint64_t length,
    const std::uint32_t *palette, std::uint8_t *out, std::uint64_t count, bool mask) {
    switch (mode) {
    case epoc::gray256:
        decode_runs<1, epoc::gray256>(src, length, palette, out, count, mask);
        break;
    case epoc::color256:
        decode_runs<1, epoc::color256>(src, length, palette, out, count, mask);
        break;
    case epoc::color64k:
        decode_runs<2, epoc::color64k>(src, length, palette, out, count, mask);
        break;
    case epoc::color4k:
        decode_runs<2, epoc::color4k>(src, length, palette, out, count, mask);
        break;
    case epoc::color16m:
        decode_runs<3, epoc::color16m>(src, length, palette, out, count, mask);
        break;
    default:
        decode_runs<4, epoc::color16ma>(src, length, palette, out, count, mask);
        break;
    }
}

} // namespace

bool fbs_server::decode_bitmap_data(common::ro_stream &source, common::wo_stream &dest, const loader::sbm_header &header,
    std::int32_t byte_width, std::uint32_t compression, bool mask) {
    const std::uint32_t width = header.size_pixels_x;
    const std::uint32_t height = header.size_pixels_y;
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
        if (out_size > mem::address_space_size) {
            LOG_ERROR(service_fbs, "A bitmap of {} bytes is too large to decode", out_size);
            return false;
        }
        // The runs decoded whole, when they are not decoded straight into pixels.
        std::uint8_t *decoded = nullptr;
        const auto allocate_decoded = [&decoded_bytes, &decoded, out_size] {
            decoded_bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(out_size)]);
            decoded = decoded_bytes.get();
            if (!decoded) {
                LOG_ERROR(service_fbs, "No memory for the {} bytes of a decoded bitmap", out_size);
            }
            return decoded != nullptr;
        };
        const std::uint64_t data_size =
            header.bitmap_size >= header.header_len ? header.bitmap_size - header.header_len : 0;
        std::uint64_t produced = 0;
        if (data_size <= buffer_decode_limit) {
            // Packed data the source does not hold whole reads as zeros past its end.
            const std::uint8_t *packed_at = nullptr;
            std::vector<std::uint8_t> packed;
            if (source_buffer && source_buffer->buffer_left() >= data_size) {
                packed_at = source_buffer->begin + source_buffer->position;
                source_buffer->position += data_size;
            } else {
                packed.assign(static_cast<std::size_t>(data_size), 0);
                source.read(packed.data(), data_size);
                packed_at = packed.data();
            }
            // Rows without padding in a mode whose pixels are the runs' pixels decode straight
            // into the destination, without the rows in between.
            const std::int32_t mode = epoc::get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0);
            const std::uint32_t pixel_bytes = run_pixel_bytes(mode);
            const std::uint64_t count = std::uint64_t{width} * height;
            auto *dest_buffer = dynamic_cast<common::wo_buf_stream *>(&dest);
            if (pixel_bytes != 0 && run_type_of_width(compression, pixel_bytes) &&
                stride == std::uint64_t{width} * pixel_bytes && dest_buffer && dest_buffer->buffer_left() >= count * 4) {
                // Only 256 colours look pixels up in the palette.
                std::array<std::uint32_t, 256> pixels_of_palette;
                if (mode == epoc::color256) {
                    pixels_of_palette = palette_pixels(palette, mask);
                }
                decode_runs_to_pixels(mode, packed_at, data_size, pixels_of_palette.data(),
                    dest_buffer->begin + dest_buffer->position, count, mask);
                dest_buffer->position += count * 4;
                return true;
            }
            if (!allocate_decoded()) {
                return false;
            }
            produced = out_size;
            buffer(packed_at, data_size, decoded, produced);
        } else {
            if (!allocate_decoded()) {
                return false;
            }
            common::wo_buf_stream out(decoded, out_size);
            stream(source, out);
            produced = std::min(out.tell(), out_size);
        }
        // What the data did not reach decodes as zeros.
        std::memset(decoded + produced, 0, static_cast<std::size_t>(out_size - produced));
        stored = decoded;
        stored_size = out_size;
    }

    std::int32_t mode = epoc::get_display_mode_from_bpp(header.bit_per_pixels, header.color != 0);
    std::uint64_t row_stride = stride;
    if (compression == 5 && mode == epoc::color16ma) {
        mode = epoc::color16m;
        row_stride = std::uint64_t{width} * 3;
    }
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
    // Built once a decode, and only for the mode that looks pixels up in it.
    std::array<std::uint32_t, 256> pixels_of_palette;
    if (mode == epoc::color256) {
        pixels_of_palette = palette_pixels(palette, mask);
    }
    auto *dest_buffer = dynamic_cast<common::wo_buf_stream *>(&dest);
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height; y++) {
        const std::uint64_t offset = row_stride * y;
        const std::uint8_t *row_in = nullptr;
        std::uint64_t got = 0;
        if (stored) {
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
        if (dest_buffer && dest_buffer->buffer_left() >= bytes) {
            convert_row(mode, row_in, whole, mask, pixels_of_palette.data(), dest_buffer->begin + dest_buffer->position);
            dest_buffer->position += bytes;
        } else if (bytes != 0) {
            pixels.resize(static_cast<std::size_t>(bytes));
            convert_row(mode, row_in, whole, mask, pixels_of_palette.data(), pixels.data());
            if (dest.write(pixels.data(), bytes) != bytes) {
                return false;
            }
        }
        if (whole < width) {
            return false;
        }
    }
    return true;
}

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
    const std::uint64_t needed =
        std::uint64_t{static_cast<std::uint32_t>(record->byte_width)} * record->header.size_pixels_y;
    if (record->compression_type() == 0) {
        if (needed > available) {
            LOG_ERROR(service_fbs, "The rows of a bitmap record reach past its chunk; not decoded");
            return false;
        }
    } else if (large_chunk && needed > large_chunk->max_size()) {
        // The guest can write the geometry too: rows no bitmap of the server could have are not
        // decoded (nor their buffer allocated and cleared).
        LOG_ERROR(service_fbs, "The rows of a compressed bitmap record exceed any bitmap's; not decoded");
        return false;
    }
    common::ro_buf_stream source(data, size);
    return decode_bitmap_data(source, dest, record->header, record->byte_width, record->compression_type(), mask);
}

bool fbs_server::decode_mbm_bitmap(loader::mbm_file &file, std::size_t index, common::wo_stream &dest, bool mask) {
    std::uint64_t size = 0;
    if (!file.read_single_bitmap_raw(index, nullptr, size)) {
        return false;
    }
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(size), 0);
    if (!file.read_single_bitmap_raw(index, stored.data(), size)) {
        return false;
    }
    common::ro_buf_stream source(stored.data(), stored.size());
    const loader::sbm_header &header = file.sbm_headers[index];
    return decode_bitmap_data(source, dest, header, -1, header.compression, mask);
}

namespace epoc {

void merge_mask_into_alpha(std::uint8_t *dest, const std::uint8_t *mask, std::int32_t width, std::int32_t height,
    std::int32_t mask_mode, std::int32_t alpha_source) {
    if (!dest || !mask || width <= 0 || height <= 0) {
        return;
    }
    const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    for (std::uint64_t i = 0; i < count; i++) {
        const std::uint8_t *m = mask + 4 * i;
        const auto luminance = static_cast<std::uint8_t>((2 * m[0] + 5 * m[1] + m[2]) >> 3);
        std::uint8_t alpha = 0;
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
