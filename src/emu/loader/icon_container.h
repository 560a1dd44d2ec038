#pragma once

// Icon container files: a header, a table of entries, and per entry a 32-byte
// icon header with an SVG (plain or gzip-compressed), binary SVG or NVG
// payload. The reader hands out an entry's bytes; read_icon_as_svg turns them
// into SVG text for the renderer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::common {
class ro_stream;
class wo_stream;
} // namespace ulmaro::common

namespace ulmaro::loader {

struct nvg_convert_hint;

class icon_container {
public:
    struct header_words {
        std::uint32_t signature;
        std::int32_t version;
        std::int32_t table_offset;
        std::int32_t entry_count;
        std::uint32_t extra; // version 3 only
    };
    static_assert(sizeof(header_words) == 20);

    struct entry {
        std::int32_t offset;
        std::int32_t length;
    };
    static_assert(sizeof(entry) == 8);

    static constexpr std::size_t icon_header_size = 32;
    static constexpr std::int32_t payload_svg = 1;
    static constexpr std::int32_t payload_nvg = 2;
    // The most a gzip payload may inflate to.
    static constexpr std::uint32_t max_inflated_size = 0x4000000;

    // The stream is not owned and must outlive the reader.
    explicit icon_container(common::ro_stream *stream)
        : stream_(stream) {}

    bool do_read_headers();

    // With a null buffer, size receives the entry's length; otherwise up to
    // size bytes are read and size receives the count read. False only for an
    // index past the table.
    bool read_entry(std::size_t index, std::uint8_t *buffer, std::int32_t &size);

    // Converts one whole entry (icon header included) into SVG text; true when
    // the text was produced and written completely.
    static bool read_icon_as_svg(const std::uint8_t *data, std::size_t size, common::wo_stream &out,
        const nvg_convert_hint *hint);

    const header_words &header() const { return header_; }
    const std::vector<entry> &entries() const { return entries_; }

private:
    header_words header_{};
    std::vector<entry> entries_;
    common::ro_stream *stream_;
};

} // namespace ulmaro::loader
