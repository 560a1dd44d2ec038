#pragma once

// The simple case folding of Unicode 5.0 that guest names compare under.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ulmaro::common {

struct case_fold_pair {
    std::uint32_t code;
    std::uint32_t folded;
};

inline constexpr std::size_t case_fold_pair_count = 934;

// Sorted by ascending code; every pair whose status is C or S, none with F or T.
extern const std::array<case_fold_pair, case_fold_pair_count> case_fold_table;

} // namespace ulmaro::common
