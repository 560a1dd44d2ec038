#pragma once

// The guest platform's byte-pair compression: blocks of pages of at most 4096
// bytes, each page replacing frequent byte pairs with unused byte values.

#include "common/stream.h"

#include <cstdint>
#include <vector>

namespace ulmaro::common {

struct bytepair_header {
    std::int32_t unknown0;
    std::int32_t unknown1;
    std::uint16_t page_count;
};

struct bytepair_index {
    bytepair_header header{};
    std::vector<std::uint16_t> page_sizes;
};

inline constexpr std::uint32_t bytepair_page_size = 4096;

// Decodes one page; the bytes written, or -1 when the page is shorter than its
// own head or its pair table is cyclic.
std::int32_t bytepair_decompress(void *dest, std::uint32_t capacity, const void *source, std::uint32_t source_size);

class bytepair_reader {
public:
    explicit bytepair_reader(ro_stream *stream)
        : stream_(stream) {}

    // False when the stream ends inside the header or the page size table.
    bool read_table();
    // The bytes produced, or -1 when the page's bytes are missing or malformed.
    std::int64_t read_page(void *dest, std::uint32_t page, std::uint32_t capacity);
    // The total produced, or -1 when the table or any page cannot be read.
    std::int64_t read_pages(void *dest, std::uint32_t capacity);
    std::vector<std::uint32_t> page_offsets(std::uint32_t block_offset);
    bytepair_index index() const { return {header_, page_sizes_}; }
    void skip(std::uint32_t n) { stream_->seek(n, seek_where::cur); }

private:
    ro_stream *stream_;
    bytepair_header header_{};
    std::vector<std::uint16_t> page_sizes_;
};

} // namespace ulmaro::common
