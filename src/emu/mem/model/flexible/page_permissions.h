#pragma once

// Sparse array of 4-bit page permissions of a memory object (0: not committed).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ulmaro::mem::flexible {

class page_permissions {
public:
    explicit page_permissions(std::uint32_t length);

    // Writes the low 4 bits of `permission` (0 with `clear`) into entries [first, first + count);
    // nothing happens when the range passes the end.
    void set_range(std::uint32_t first, std::uint32_t count, std::uint32_t permission, bool clear);
    std::uint32_t get(std::uint32_t index) const;
    std::uint32_t length() const { return length_; }

    static constexpr std::uint32_t entries_per_block = 256;

private:
    // 16 words of 16 entries each; entry k of a word sits in bits 4k to 4k + 3.
    using block = std::array<std::uint64_t, 16>;

    std::vector<std::unique_ptr<block>> blocks_;
    std::uint32_t length_;
};

}  // namespace ulmaro::mem::flexible
