#pragma once

// What every memory model shares: the guest's 32-bit address space, and the smallest page any
// model maps, the step by which host code proves a guest range to be one host block.

#include <cstdint>

namespace ulmaro::mem {

// One past the guest's last address: a range that reaches beyond it never resolves.
inline constexpr std::uint64_t address_space_size = std::uint64_t{1} << 32;

inline constexpr std::uint32_t min_page_bits = 12;
inline constexpr std::uint32_t min_page_size = 1u << min_page_bits;

}  // namespace ulmaro::mem
