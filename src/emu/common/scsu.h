#pragma once

// The Standard Compression Scheme for Unicode (SCSU) over UTF-16 text held as
// little-endian 16-bit units. The state keeps the dynamic windows from one
// call to the next.

#include <cstddef>
#include <cstdint>

namespace ulmaro::common {

struct scsu_state {
    struct queued_unit {
        std::uint16_t unit;
        std::int32_t klass;
    };

    bool unicode_mode = false;
    std::uint32_t active_offset = 0x0080;
    std::uint32_t static_offsets[8] = {};
    std::uint32_t dynamic_offsets[8] = {};
    std::int32_t current_window = 0;

    const std::uint8_t *source = nullptr;
    std::size_t source_position = 0;
    std::size_t source_left = 0;
    std::uint8_t *dest = nullptr;
    std::size_t dest_written = 0;
    std::size_t dest_room = 0;

    queued_unit queue[4] = {};
    std::int32_t queue_count = 0;

    static constexpr std::uint32_t fixed_offsets[7] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};

    scsu_state() { reset(); }
    void reset();
    static std::uint32_t window_offset(std::uint8_t x);
};

struct scsu_expander {
    // Decodes into dest (counting only, with a null dest); source_length
    // returns the bytes consumed. The result is the bytes produced.
    static std::size_t expand(scsu_state &state, const std::uint8_t *source, std::size_t &source_length,
        std::uint8_t *dest, std::size_t room);
};

struct scsu_compressor {
    // Encodes source_length bytes of text; the result is the bytes produced.
    static std::size_t compress(scsu_state &state, const std::uint8_t *source, std::size_t source_length,
        std::uint8_t *dest, std::size_t room);

    static std::int32_t classify(std::uint16_t unit);
    // Encodes the queued units; false when the room ran out.
    static bool flush(scsu_state &state);
    static bool encode_unit(scsu_state &state, std::uint16_t unit, std::int32_t klass);
    static bool select(scsu_state &state, std::int32_t klass);
};

} // namespace ulmaro::common
