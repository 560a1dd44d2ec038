#pragma once

// Bit counting and exact scaling used by the scheduler, the memory models and the timers.

#include <bit>
#include <cstdint>

namespace ulmaro::common {

// Zero bits above the highest set bit; value must not be 0.
inline int count_leading_zeros(std::uint32_t value) {
    return std::countl_zero(value);
}

// Zero bits below the lowest set bit; 64 for 0.
inline int count_trailing_zeros(std::uint64_t value) {
    return std::countr_zero(value);
}

// Bits needed to hold the value, 1..32; value must not be 0.
inline int bit_width(std::uint32_t value) {
    return 32 - count_leading_zeros(value);
}

inline int count_ones(std::uint32_t value) {
    return std::popcount(value);
}

// (a * b) / c with the product held exactly; c must not be 0. The low 64 bits of the quotient.
inline std::uint64_t muldiv_u128(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

} // namespace ulmaro::common
