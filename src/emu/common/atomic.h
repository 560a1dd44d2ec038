#pragma once

// Compare-and-swap on host memory (also guest memory seen through its host mapping), for the
// exclusive monitor. Note the order: desired before expected. True when the store was made.

#include <cstdint>

namespace ulmaro::common {

template <typename T> inline bool atomic_compare_and_swap(volatile T *address, T desired, T expected) {
    return __atomic_compare_exchange_n(address, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

inline bool atomic_compare_and_swap8(volatile std::uint8_t *address, std::uint8_t desired, std::uint8_t expected) {
    return atomic_compare_and_swap(address, desired, expected);
}
inline bool atomic_compare_and_swap16(volatile std::uint16_t *address, std::uint16_t desired, std::uint16_t expected) {
    return atomic_compare_and_swap(address, desired, expected);
}
inline bool atomic_compare_and_swap32(volatile std::uint32_t *address, std::uint32_t desired, std::uint32_t expected) {
    return atomic_compare_and_swap(address, desired, expected);
}
inline bool atomic_compare_and_swap64(volatile std::uint64_t *address, std::uint64_t desired, std::uint64_t expected) {
    return atomic_compare_and_swap(address, desired, expected);
}

} // namespace ulmaro::common
