#pragma once

// Bit reader over one dictionary-compressed resource: literal byte runs
// alternating with references to dictionary entries. Bit p is bit p mod 8 of
// byte p / 8, least significant first. Nothing is read at or past end_bit: a read
// that would need such bits fails, sets `failed` and leaves current_bit where it was.

#include <cstdint>

namespace ulmaro::common {

struct dictcomp {
    std::int32_t index_bits;
    std::int32_t start_bit;
    std::int32_t current_bit;
    std::int32_t end_bit;
    const std::uint8_t *data;
    // Set by the first read that ran into end_bit; the decode has failed.
    bool failed = false;

    dictcomp(const std::uint8_t *data, std::int32_t start_bit, std::int32_t end_bit, std::int32_t index_bits);

    // Whether the next n bits lie before end_bit.
    bool has_bits(std::int64_t n) const {
        return current_bit >= 0 && n >= 0 && std::int64_t{current_bit} + n <= std::int64_t{end_bit};
    }
    // The bit at current_bit; 0 past the end.
    bool peek_bit() const { return has_bits(1) && ((data[current_bit >> 3] >> (current_bit & 7)) & 1); }
    // An n-bit number (n up to 32) whose first bit read is its most significant; 0 when failed.
    std::uint32_t read_bits(std::int32_t n);
    // The index after a 1 bit; -1, consuming nothing, at a 0 bit, and -1 when failed.
    std::int32_t read_dict_index();
    // The run length; -1 when failed.
    std::int32_t read_length(bool flag, bool peek_only);
    // The run copied to dest, or -1 with a log line when it exceeds room or the stream.
    std::int32_t read_bytes(std::uint8_t *dest, const std::int32_t &room, bool flag);
};

} // namespace ulmaro::common
