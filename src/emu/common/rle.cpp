#include "common/rle.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ulmaro::common {

namespace {

// Fills count pixels of s bytes, doubling the filled span so long runs move in
// large copies.
inline void fill_pixels(std::uint8_t *dest, const std::uint8_t *pixel, std::uint64_t count, int s) {
    const std::uint64_t total = count * static_cast<std::uint64_t>(s);
    if (total == 0) {
        return;
    }
    if (s == 1) {
        std::memset(dest, pixel[0], total);
        return;
    }
    // Short runs, the common case in icons and screenshots: one fixed-size copy a pixel (the
    // callers pass a constant size) beats a chain of library calls.
    if (count <= 32) {
        for (std::uint64_t i = 0; i < count; i++) {
            std::memcpy(dest + i * static_cast<std::uint64_t>(s), pixel, static_cast<std::size_t>(s));
        }
        return;
    }
    std::memcpy(dest, pixel, static_cast<std::size_t>(s));
    std::uint64_t filled = static_cast<std::uint64_t>(s);
    while (filled < total) {
        const std::uint64_t n = std::min(filled, total - filled);
        std::memcpy(dest + filled, dest, n);
        filled += n;
    }
}

// Sixteen pixels in one fixed-size block: short runs are written as a whole block, whatever
// their length, so the run length costs no branch.
template <int S>
struct pixel_block {
    static constexpr std::uint64_t bytes = 16 * S;
    std::uint8_t data[bytes];
    explicit pixel_block(const std::uint8_t *pixel) {
        for (int i = 0; i < 16; i++) {
            std::memcpy(data + i * S, pixel, S);
        }
    }
};

// Writes the walked runs as bytes.
template <int S>
struct byte_sink {
    static constexpr std::uint64_t block = pixel_block<S>::bytes;
    std::uint8_t *dest;
    void literal(const std::uint8_t *from, std::uint64_t at, std::uint64_t bytes, std::uint64_t left,
        std::uint64_t available) {
        // A short literal moves as one block when both sides have a block of room; the bytes
        // past it are written again by what follows (or lie past the output).
        if (bytes <= block && available >= block && left >= block) {
            std::memcpy(dest + at, from, block);
        } else {
            std::memcpy(dest + at, from, bytes);
        }
    }
    void run(const std::uint8_t *pixel, std::uint64_t at, std::uint64_t count, std::uint64_t left) {
        // Not for three-byte pixels: building their block costs more than it saves.
        if (S != 3 && count <= 16 && left >= block) {
            const pixel_block<S> b(pixel);
            std::memcpy(dest + at, b.data, block);
        } else {
            fill_pixels(dest + at, pixel, count, S);
        }
    }
};

// Writes nothing: the walk only counts.
struct counting_sink {
    void literal(const std::uint8_t *, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {}
    void run(const std::uint8_t *, std::uint64_t, std::uint64_t, std::uint64_t) {}
};

// `whole`, when given, tells whether the source was used up within the room: no run or literal
// was cut short by it, so that the size is also what counting gives.
template <int S>
void decompress_bytes(const std::uint8_t *src, std::uint64_t length, std::uint8_t *dest, std::uint64_t &size,
    bool *whole = nullptr) {
    byte_run_walk walk;
    if (dest) {
        byte_sink<S> sink{dest};
        walk = walk_byte_runs<S, true>(src, length, size, sink);
    } else {
        counting_sink sink;
        walk = walk_byte_runs<S, false>(src, length, size, sink);
    }
    size = walk.produced;
    if (whole) {
        *whole = !walk.cut && (walk.source >= src + length || walk.ended);
    }
}

template <int S>
void decompress_bytes_stream(ro_stream &source, wo_stream &dest) {
    std::vector<std::uint8_t> temp;
    std::uint8_t pixel[S];
    std::uint8_t run[128 * S];
    while (source.valid() && dest.valid()) {
        std::int8_t n;
        if (source.read(&n, 1) != 1) {
            break;
        }
        if (n >= 0) {
            std::memset(pixel, 0, S);
            source.read(pixel, S);
            // One pixel more than the room holds, without wrapping when the room is unbounded.
            const std::uint64_t whole = dest.left() / S;
            const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), whole) + 1;
            fill_pixels(run, pixel, count, S);
            dest.write(run, count * S);
        } else {
            const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(-n) * S, dest.left());
            const std::uint64_t got = source.read(run, k);
            dest.write(run, got);
        }
    }
}

template <int S>
bool compress_bytes_stream(ro_stream &source, wo_stream *dest, std::uint64_t &output_size) {
    output_size = 0;
    std::uint8_t x[S];
    std::uint8_t y[S];
    std::uint8_t chunk[1 + 128 * S];
    while (source.valid() && (!dest || dest->valid())) {
        const std::uint64_t p = source.tell();
        if (source.read(x, S) != S) {
            return false;
        }
        const bool whole = source.read(y, S) == S;
        if (whole && std::memcmp(x, y, S) == 0) {
            source.seek(-S, seek_where::cur);
            for (;;) {
                const std::uint64_t got = source.read(y, S);
                if (got != S || std::memcmp(x, y, S) != 0) {
                    source.seek(-static_cast<std::int64_t>(got), seek_where::cur);
                    break;
                }
            }
            std::uint64_t pixels = (source.tell() - p) / S;
            while (pixels > 0) {
                const std::uint64_t n = std::min<std::uint64_t>(pixels, 128);
                if (dest) {
                    chunk[0] = static_cast<std::uint8_t>(n - 1);
                    std::memcpy(chunk + 1, x, S);
                    dest->write(chunk, 1 + S);
                }
                output_size += 1 + S;
                pixels -= n;
            }
            continue;
        }
        // Literal run: scan while each pixel differs from the one before it.
        source.seek(static_cast<std::int64_t>(p + S), seek_where::beg);
        std::uint8_t before[S];
        std::memcpy(before, x, S);
        for (;;) {
            // The end of the source ends the scan where it is.
            if (source.read(y, S) != S) {
                break;
            }
            if (std::memcmp(before, y, S) == 0) {
                source.seek(-S, seek_where::cur);
                break;
            }
            std::memcpy(before, y, S);
        }
        std::uint64_t pixels = (source.tell() - p) / S;
        if (dest) {
            source.seek(static_cast<std::int64_t>(p), seek_where::beg);
        }
        while (pixels > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(pixels, 128);
            if (dest) {
                chunk[0] = static_cast<std::uint8_t>(-static_cast<int>(n));
                source.read(chunk + 1, n * S);
                dest->write(chunk, 1 + n * S);
            }
            output_size += 1 + n * S;
            pixels -= n;
        }
    }
    return true;
}

} // namespace

void decompress_rle_8bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size) {
    decompress_bytes<1>(s, l, d, size);
}
void decompress_rle_16bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size) {
    decompress_bytes<2>(s, l, d, size);
}
void decompress_rle_24bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size) {
    decompress_bytes<3>(s, l, d, size);
}
void decompress_rle_32bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size) {
    decompress_bytes<4>(s, l, d, size);
}

namespace {

void decompress_words_12bpp(const std::uint8_t *src, std::uint64_t length, std::uint8_t *dest, std::uint64_t &size,
    bool *whole) {
    // The last byte of an odd source is a word whose missing high byte is 0; an
    // odd room is cut to whole units so that nothing is written past it.
    const std::uint64_t words = (length + 1) / 2;
    const std::uint64_t room_units = size / 2;
    std::uint64_t units = 0;
    std::uint64_t w = 0;
    bool cut = false;
    for (; w < words && (!dest || units < room_units); w++) {
        const std::uint16_t word =
            static_cast<std::uint16_t>(src[2 * w] | (2 * w + 1 < length ? src[2 * w + 1] << 8 : 0));
        const std::uint64_t count =
            dest ? std::min<std::uint64_t>((word >> 12) + 1, room_units - units) : (word >> 12) + 1;
        cut |= count < std::uint64_t{(word >> 12) + 1u};
        const std::uint16_t v = word & 0x0FFF;
        if (dest) {
            for (std::uint64_t i = 0; i < count; i++) {
                dest[2 * (units + i)] = static_cast<std::uint8_t>(v);
                dest[2 * (units + i) + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        units += count;
    }
    size = units * 2;
    if (whole) {
        *whole = !cut && w == words;
    }
}

} // namespace

void decompress_rle_12bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size) {
    decompress_words_12bpp(s, l, d, size, nullptr);
}

void decompress_rle_8bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size, bool &whole) {
    decompress_bytes<1>(s, l, d, size, &whole);
}
void decompress_rle_16bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size, bool &whole) {
    decompress_bytes<2>(s, l, d, size, &whole);
}
void decompress_rle_24bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size, bool &whole) {
    decompress_bytes<3>(s, l, d, size, &whole);
}
void decompress_rle_32bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size, bool &whole) {
    decompress_bytes<4>(s, l, d, size, &whole);
}
void decompress_rle_12bpp(const std::uint8_t *s, std::uint64_t l, std::uint8_t *d, std::uint64_t &size, bool &whole) {
    decompress_words_12bpp(s, l, d, size, &whole);
}

void decompress_rle_8bpp_stream(ro_stream &s, wo_stream &d) {
    decompress_bytes_stream<1>(s, d);
}
void decompress_rle_16bpp_stream(ro_stream &s, wo_stream &d) {
    decompress_bytes_stream<2>(s, d);
}
void decompress_rle_24bpp_stream(ro_stream &s, wo_stream &d) {
    decompress_bytes_stream<3>(s, d);
}
void decompress_rle_32bpp_stream(ro_stream &s, wo_stream &d) {
    decompress_bytes_stream<4>(s, d);
}

void decompress_rle_12bpp_stream(ro_stream &source, wo_stream &dest) {
    std::uint8_t run[32];
    while (source.valid() && dest.valid()) {
        std::uint8_t w[2];
        if (source.read(w, 2) != 2) {
            break;
        }
        const std::uint16_t word = static_cast<std::uint16_t>(w[0] | (w[1] << 8));
        const std::uint64_t count = std::min<std::uint64_t>(word >> 12, dest.left() / 2) + 1;
        for (std::uint64_t i = 0; i < count; i++) {
            run[2 * i] = w[0];
            run[2 * i + 1] = static_cast<std::uint8_t>(w[1] & 0x0F);
        }
        dest.write(run, count * 2);
    }
}

bool compress_rle_8bpp_stream(ro_stream &s, wo_stream *d, std::uint64_t &n) {
    return compress_bytes_stream<1>(s, d, n);
}
bool compress_rle_16bpp_stream(ro_stream &s, wo_stream *d, std::uint64_t &n) {
    return compress_bytes_stream<2>(s, d, n);
}
bool compress_rle_24bpp_stream(ro_stream &s, wo_stream *d, std::uint64_t &n) {
    return compress_bytes_stream<3>(s, d, n);
}
bool compress_rle_32bpp_stream(ro_stream &s, wo_stream *d, std::uint64_t &n) {
    return compress_bytes_stream<4>(s, d, n);
}

} // namespace ulmaro::common
