#pragma once

// Multi-bitmap files: a header, one bitmap header and pixel block per bitmap,
// and a trailer listing where each bitmap starts; and the same bitmaps as a
// ROM image lays them out. The reader tells where a bitmap's pixel data lies,
// copies the stored bytes, or decodes the run-length coded ones. Every write
// stays within the destination size the caller gives.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::common {
class ro_stream;
}

namespace ulmaro::loader {

struct sbm_header {
    std::uint32_t bitmap_size; // header and pixel data together
    std::uint32_t header_len;
    std::uint32_t size_pixels_x;
    std::uint32_t size_pixels_y;
    std::uint32_t size_twips_x;
    std::uint32_t size_twips_y;
    std::uint32_t bit_per_pixels;
    std::uint32_t color;
    std::uint32_t palette_size;
    std::uint32_t compression; // 0 none, 1 to 4 run-length coded 8-bit, 12-bit, 16-bit, 24-bit

    // The ten words in order; true when all 40 bytes were read.
    bool internalize(common::ro_stream &stream);
};
static_assert(sizeof(sbm_header) == 40);

class mbm_file {
public:
    static constexpr std::uint32_t uid_file = 0x10000037;
    static constexpr std::uint32_t uid_multi_bitmap = 0x10000042;
    static constexpr std::uint32_t uid_rom = 0x10000041;
    static constexpr std::uint32_t max_bitmaps = 0xFFFF;
    // Compressed data from this size on is decoded straight from the stream.
    static constexpr std::uint64_t stream_decode_threshold = 0x500000;

    bool is_rom = false;
    std::uint32_t uid1 = 0;
    std::uint32_t uid2 = 0;
    std::uint32_t uid3 = 0;
    std::uint32_t checksum = 0;
    std::uint32_t trailer_offset = 0;
    std::uint32_t bitmap_count = 0;
    std::vector<std::uint32_t> bitmap_offsets;
    std::vector<sbm_header> sbm_headers;
    common::ro_stream *stream;
    // When not empty before the headers are read, only these bitmaps are read.
    std::vector<std::uint64_t> wanted;

    // The stream is not owned and must outlive the reader.
    explicit mbm_file(common::ro_stream *s)
        : stream(s) {}

    bool do_read_headers();
    bool is_index_valid(std::size_t index) const;
    // 0 for an index that is not valid.
    std::uint64_t get_bitmap_data_offset(std::size_t index) const;

    // The stored bytes. With no destination, or too small a size, size gets
    // the stored length (true only with no destination, and only when the file
    // holds that many bytes); otherwise size gets the bytes read and the result
    // tells whether all came.
    bool read_single_bitmap_raw(std::size_t index, std::uint8_t *dest, std::uint64_t &size);
    // The decoded bytes: size is the destination's room on entry and the bytes
    // produced on return; with no destination it only counts them.
    bool read_single_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size);
    // The same into a destination, also telling whether the data was used up within the room:
    // then size is also what counting gives, and no counting pass is needed to size the room.
    // Data large enough to be decoded from the stream is never reported whole.
    bool read_single_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size, bool &whole);
    // Whether read_single_bitmap can decode the bitmap: a valid index and a compression it reads.
    bool is_decodable(std::size_t index) const;

private:
    bool read_entry(std::uint64_t index);
    // read_single_bitmap, `whole` set as its second form tells when there is a destination.
    bool read_bitmap(std::size_t index, std::uint8_t *dest, std::uint64_t &size, bool &whole);
    std::uint64_t stored_length(std::size_t index) const;
};

} // namespace ulmaro::loader
