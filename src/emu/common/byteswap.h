#pragma once

// Byte order swaps for reading big-endian data.

#include <cstdint>

namespace ulmaro::common {

constexpr std::uint16_t byte_swap16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

constexpr std::uint32_t byte_swap32(std::uint32_t v) {
    return __builtin_bswap32(v);
}

constexpr std::uint64_t byte_swap64(std::uint64_t v) {
    return __builtin_bswap64(v);
}

constexpr std::uint16_t byte_swap(std::uint16_t v) {
    return byte_swap16(v);
}

constexpr std::uint32_t byte_swap(std::uint32_t v) {
    return byte_swap32(v);
}

constexpr std::uint64_t byte_swap(std::uint64_t v) {
    return byte_swap64(v);
}

} // namespace ulmaro::common
