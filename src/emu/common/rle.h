#pragma once

// Run-length codecs of the guest platform's bitmaps: byte-run schemes for 1 to
// 4 byte pixels and the twelve-bit word scheme.

#include "common/stream.h"

#include <algorithm>
#include <cstdint>

namespace ulmaro::common {

// Buffer decoders: size is the destination's room on entry and the bytes
// produced on return; a null destination only counts. Short runs are written in
// fixed-size blocks, so bytes of the room past the produced size may be written
// too (when the source ends before the room is filled).
void decompress_rle_8bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size);
void decompress_rle_16bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size);
void decompress_rle_24bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size);
void decompress_rle_32bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size);
void decompress_rle_12bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size);
// The same, also telling whether the source was used up within the room (no run or literal
// cut short by it): then size is also what counting the whole source gives.
void decompress_rle_8bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size, bool &whole);
void decompress_rle_16bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size, bool &whole);
void decompress_rle_24bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size, bool &whole);
void decompress_rle_32bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size, bool &whole);
void decompress_rle_12bpp(const std::uint8_t *source, std::uint64_t source_length, std::uint8_t *dest, std::uint64_t &size, bool &whole);

void decompress_rle_8bpp_stream(ro_stream &source, wo_stream &dest);
void decompress_rle_16bpp_stream(ro_stream &source, wo_stream &dest);
void decompress_rle_24bpp_stream(ro_stream &source, wo_stream &dest);
void decompress_rle_32bpp_stream(ro_stream &source, wo_stream &dest);
void decompress_rle_12bpp_stream(ro_stream &source, wo_stream &dest);

// False when the source ends inside the first pixel of a run. A null
// destination only counts the output size.
bool compress_rle_8bpp_stream(ro_stream &source, wo_stream *dest, std::uint64_t &output_size);
bool compress_rle_16bpp_stream(ro_stream &source, wo_stream *dest, std::uint64_t &output_size);
bool compress_rle_24bpp_stream(ro_stream &source, wo_stream *dest, std::uint64_t &output_size);
bool compress_rle_32bpp_stream(ro_stream &source, wo_stream *dest, std::uint64_t &output_size);

// Where a walk over byte runs stopped.
struct byte_run_walk {
    const std::uint8_t *source; // past the last control byte, pixel or literal byte taken
    std::uint64_t produced;     // output bytes
    bool cut;                   // the room cut a run or literal short
    bool ended;                 // the source ended inside the pixel of a run
};

// Walks byte-run data of S-byte pixels (a control byte n: -n literal pixels when negative, else
// one pixel n + 1 times) and hands each piece to a sink, where it lands in the output:
//   sink.literal(from, at, bytes, left, available): `bytes` stored bytes as they stand;
//   sink.run(pixel, at, count, left): `count` copies of the S-byte pixel at `pixel`.
// `at` and `left` are output bytes, `available` the source bytes past the control byte. A bounded
// walk stops once `room` bytes are produced; an unbounded one (counting) goes on to the source's
// end, each piece still cut to `room`. Inline: the decoders' loops are this loop with their sink
// inlined into it.
template <int S, bool Bounded, typename Sink>
[[gnu::always_inline]] inline byte_run_walk walk_byte_runs(const std::uint8_t *source, std::uint64_t length,
    std::uint64_t room, Sink &sink) {
    const std::uint8_t *const end = source + length;
    // While the walk goes on, what it produced is whole pixels (only the room or the source's end
    // cuts a piece, and both end it), so the pixels a run has room for are counted without a
    // division by the pixel size.
    const std::uint64_t room_pixels = room / S;
    std::uint64_t produced = 0;
    std::uint64_t pixels = 0;
    bool cut = false;
    bool ended = false;
    while (source < end && (!Bounded || produced < room)) {
        const auto n = static_cast<std::int8_t>(*source++);
        const std::uint64_t left = Bounded ? room - produced : room;
        if (n < 0) {
            const auto available = static_cast<std::uint64_t>(end - source);
            const std::uint64_t wanted = std::min(static_cast<std::uint64_t>(-n) * S, available);
            const std::uint64_t bytes = std::min(wanted, left);
            cut |= bytes < wanted;
            sink.literal(source, produced, bytes, left, available);
            source += bytes;
            produced += bytes;
            pixels += static_cast<std::uint64_t>(-n);
        } else {
            if (end - source < S) {
                ended = true;
                break;
            }
            const std::uint64_t wanted = static_cast<std::uint64_t>(n) + 1;
            const std::uint64_t count = std::min<std::uint64_t>(wanted, Bounded ? room_pixels - pixels : room_pixels);
            cut |= count < wanted;
            sink.run(source, produced, count, left);
            source += S;
            produced += count * S;
            pixels += count;
        }
    }
    return {source, produced, cut, ended};
}

} // namespace ulmaro::common
