#pragma once

// Bit reader over one dictionary-compressed resource: literal byte runs
// alternating with references to dictionary entries. Bit p is bit p mod 8 of
// byte p / 8, least significant first.

#include <cstdint>

namespace ulmaro::common {

struct dictcomp {
    std::int32_t index_bits;
    std::int32_t start_bit;
    std::int32_t current_bit;
    std::int32_t end_bit;
    const std::uint8_t *data;

    dictcomp(const std::uint8_t *data, std::int32_t start_bit, std::int32_t end_bit, std::int32_t index_bits);

    bool peek_bit() const { return (data[current_bit >> 3] >> (current_bit & 7)) & 1; }
    // An n-bit number whose first bit read is its most significant.
    std::uint32_t read_bits(std::int32_t n);
    // The index after a 1 bit; -1, consuming nothing, at a 0 bit.
    std::int32_t read_dict_index();
    std::int32_t read_length(bool flag, bool peek_only);
    // The run copied to dest, or -1 with a log line when it exceeds room.
    std::int32_t read_bytes(std::uint8_t *dest, const std::int32_t &room, bool flag);
};

} // namespace ulmaro::common
