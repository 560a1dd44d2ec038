// Run-length codecs: the first byte picks the pixel size. Decoders stay inside
// their room; encoding the rest of the input as pixels decodes back to it.

#include "common/rle.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ulmaro::common;

namespace {

using buffer_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &);
using whole_decoder = void (*)(const std::uint8_t *, std::uint64_t, std::uint8_t *, std::uint64_t &, bool &);
using stream_decoder = void (*)(ro_stream &, wo_stream &);
using stream_encoder = bool (*)(ro_stream &, wo_stream *, std::uint64_t &);

// Entries in these tables share one index: 0 to 3 stand for pixels of one to four bytes, 4 for
// 12bpp. Keep the order the same in all of them.
const buffer_decoder buffer_decoders[] = {decompress_rle_8bpp, decompress_rle_16bpp, decompress_rle_24bpp,
    decompress_rle_32bpp, decompress_rle_12bpp};
// The same names as above; the pointer type picks the overloads with the extra bool.
const whole_decoder whole_decoders[] = {decompress_rle_8bpp, decompress_rle_16bpp, decompress_rle_24bpp,
    decompress_rle_32bpp, decompress_rle_12bpp};
const stream_decoder stream_decoders[] = {decompress_rle_8bpp_stream, decompress_rle_16bpp_stream,
    decompress_rle_24bpp_stream, decompress_rle_32bpp_stream, decompress_rle_12bpp_stream};
// There is no 12bpp entry, so index 4 must not reach this table.
const stream_encoder encoders[] = {
    compress_rle_8bpp_stream, compress_rle_16bpp_stream, compress_rle_24bpp_stream, compress_rle_32bpp_stream};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int kind = data[0] % 5;
    // Never zero: the second byte gives 1 to 16321 bytes, for example 129 for a value of 2.
    const std::uint64_t room = 1 + data[1] * 64u;
    data += 2;
    size -= 2;

    // The bytes after the room hold a marker, so a write just past it shows.
    std::vector<std::uint8_t> out(room + 8, 0xEE);
    // Goes in as the capacity and comes back as the bytes produced.
    std::uint64_t produced = room;
    buffer_decoders[kind](data, size, out.data(), produced);
    if (produced > room || out[room] != 0xEE) {
        std::abort();
    }
    std::uint64_t counted = room;
    buffer_decoders[kind](data, size, nullptr, counted);
    // A decode that used up its source within the room produced what counting gives, and wrote
    // what the plain decoder wrote.
    std::vector<std::uint8_t> again(room + 8, 0xEE);
    std::uint64_t produced_again = room;
    bool whole = false;
    whole_decoders[kind](data, size, again.data(), produced_again, whole);
    if (produced_again != produced || again != out || (whole && produced != counted)) {
        std::abort();
    }

    // This overwrites out, so it has to follow the comparison with again.
    ro_buf_stream source(data, size);
    wo_buf_stream dest(out.data(), room);
    stream_decoders[kind](source, dest);

    if (kind < 4) {
        const int s = kind + 1;
        // Drops a trailing partial pixel: 11 bytes at three bytes a pixel leave 9.
        const std::size_t whole = size - size % static_cast<std::size_t>(s);
        ro_buf_stream pixels(data, whole);
        wo_growable_buf_stream packed;
        std::uint64_t packed_size = 0;
        if (!encoders[kind](pixels, &packed, packed_size)) {
            std::abort();
        }
        const std::string bytes = packed.content();
        if (bytes.size() != packed_size) {
            std::abort();
        }
        // The spare byte lets a decode that yields too much show in back_size, and keeps the
        // destination from being empty when there are no pixels.
        std::vector<std::uint8_t> back(whole + 1);
        std::uint64_t back_size = back.size();
        buffer_decoders[kind](reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), back.data(), back_size);
        if (back_size != whole || std::memcmp(back.data(), data, whole) != 0) {
            std::abort();
        }
    }
    return 0;
}
