#pragma once

// Packs Thumb halfwords into the little-endian words the CPU tests load as
// code, two per word, padding an odd count with a zero halfword.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulmaro::test {

inline std::vector<std::uint32_t> halves_to_words(std::vector<std::uint16_t> halves) {
    if (halves.size() % 2) {
        halves.push_back(0);
    }
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < halves.size(); i += 2) {
        words.push_back(halves[i] | static_cast<std::uint32_t>(halves[i + 1]) << 16);
    }
    return words;
}

}  // namespace ulmaro::test
