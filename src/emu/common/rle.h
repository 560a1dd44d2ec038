#pragma once

// Run-length codecs of the guest platform's bitmaps: byte-run schemes for 1 to
// 4 byte pixels and the twelve-bit word scheme.

#include "common/stream.h"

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

} // namespace ulmaro::common
