#pragma once

// Ordered decode table of the interpreter: an ARM word (or the ARM rewrite of
// a Thumb instruction) is classified by the first entry whose bit patterns match.

#include <cstdint>

namespace ulmaro::arm {

// Bits high..low of the word, shifted down, must equal value.
struct decode_condition {
    std::uint8_t low;
    std::uint8_t high;
    std::uint32_t value;
};

struct decode_entry {
    const char *name;
    std::uint8_t version;
    std::uint8_t count;
    decode_condition conditions[7];
};

inline constexpr int decode_table_size = 197;

// The version of the VFPv3 entries the search leaves out.
inline constexpr std::uint8_t skipped_decode_version = 10;

extern const decode_entry decode_table[decode_table_size];
extern const decode_entry decode_exclusions[decode_table_size];

// 0 with the index set on success, 1 when no entry takes the word.
int find_instruction_kind(std::uint32_t word, int &index);

} // namespace ulmaro::arm
