#pragma once

// What the image readers cost beyond the picture they decode, checked before an image is handed
// to them.
//
// The PNG reader grows its inflate buffer for as long as the image data keeps inflating, whatever
// the header declares: a 1 x 1 picture can carry data that inflates to gigabytes. A PNG's image
// data is inflated once as a stream into a small scratch buffer and counted against the exact
// size the header declares (filter bytes and interlace passes included), read as the reader will
// read it.
//
// The JPEG reader decodes every block of the picture for each scan, however few bytes the scan
// holds (past its bytes it decodes zero bits): ten bytes of scan header cost a pass over the whole
// picture, so a small file of scans takes minutes. Encoders write one scan per component, or about
// ten for a progressive picture. It also takes a Huffman table's symbol counts as they stand, and
// writes as many symbols as they add up to into arrays of 256.
//
// The GIF reader writes each code's string by walking the chain of codes behind it, up to 4,096
// long, also once the frame is full: a megabyte of codes costs it seconds whatever the picture.

#include <cstdint>

namespace ulmaro::loader {

// False when data is a PNG whose image data inflates past what its header declares, or is not a
// stream zlib can inflate, or that holds a chunk claiming more bytes than follow it; true for
// anything else (other image types, and PNGs too damaged to have image data, are left to the
// reader to refuse).
bool png_data_within_declared(const std::uint8_t *data, std::uint32_t size);

// What libpng keeps of a PNG's text and its colour profile: every text chunk (tEXt as it stands,
// zTXt and compressed iTXt inflated) and the profile (iCCP, inflated), each compressed one
// inflated up to png_kept_chunk_bytes, libpng's limit on one chunk (it inflates that far before it
// drops a larger one). Counted up to `limit` and stopped there: a count past `limit` is
// `limit` + 1. The image readers behind the vector renderer keep all of it while they decode,
// and copy the text again as the picture's options.
std::uint64_t png_kept_text_bytes(const std::uint8_t *data, std::uint32_t size, std::uint64_t limit);

// libpng's limit on what one compressed chunk inflates to.
inline constexpr std::uint64_t png_kept_chunk_bytes = 8000000;

// The most bytes a PNG's image data may declare: those of the largest picture a decode takes
// (4096 x 4096) at four bytes a pixel, interlaced. Sixteen-bit channels cost the reader about
// as much a byte, so the worst picture allowed (2896 x 2896 at 16 bits a channel, interlaced)
// decodes in about a second.
inline constexpr std::uint64_t max_png_image_bytes = 4096ull * 4096 * 4 + 8192;

// False when data is a GIF whose first frame's codes decode to more pixels than the frame holds
// (and one code's string more); true for anything else.
bool gif_data_within_declared(const std::uint8_t *data, std::uint32_t size);

// The most scans a JPEG may have.
inline constexpr std::uint32_t max_jpeg_scans = 256;
// The most symbols a JPEG Huffman table holds (one per 8-bit value).
inline constexpr std::uint32_t max_jpeg_huffman_symbols = 256;

// False when data is a JPEG of more than max_jpeg_scans scans, or one with a Huffman table of
// more than max_jpeg_huffman_symbols symbols (the reader stores them past its arrays, also when
// it only reads the header); true for anything else.
bool jpeg_within_bounds(const std::uint8_t *data, std::uint32_t size);

// The most coefficient decodes a JPEG's scans may cost the reader: a block of a baseline scan
// costs 64, one of a progressive scan the coefficients of its band (one of a DC scan 4, what its
// single decode costs beside them), each about 11 ns on this machine with the longest codes.
// That is as much as a 4096 x 4096 baseline picture of three full components and a second scan
// of one of them, which decodes in about a second.
inline constexpr std::uint64_t max_jpeg_decode_cost = 1ull << 26;

// False when data is a JPEG whose scans, as the reader decodes them, cost more than
// max_jpeg_decode_cost; true for anything else.
bool jpeg_decode_within_budget(const std::uint8_t *data, std::uint32_t size);

} // namespace ulmaro::loader
