/*
 * Packs sixteen permissions into each 64-bit word and allocates blocks of 256 entries only when a
 * nonzero value is first written, so an absent block reads as all zeros.
 */
#include "mem/model/flexible/page_permissions.h"

namespace ulmaro::mem::flexible {

// Rounds up: 257 entries need 2 blocks.
page_permissions::page_permissions(std::uint32_t length)
    : blocks_((std::uint64_t{length} + entries_per_block - 1) / entries_per_block), length_(length) {}

void page_permissions::set_range(std::uint32_t first, std::uint32_t count, std::uint32_t permission, bool clear) {
    if (std::uint64_t{first} + count > length_) {
        return;
    }
    const std::uint64_t value = clear ? 0 : (permission & 0xF);
    for (std::uint32_t i = first; i < first + count; ++i) {
        auto &owner = blocks_[i / entries_per_block];
        if (!owner) {
            // Writing zeros to an absent block would change nothing, so none is allocated.
            if (value == 0) {
                continue;
            }
            owner = std::make_unique<block>();
        }
        // Entry 300 lies in block 1 as entry 44, hence word 2, and 300 % 16 = 12 puts it at bit
        // 48.
        std::uint64_t &word = (*owner)[(i % entries_per_block) / 16];
        const unsigned shift = (i % 16) * 4;
        word = (word & ~(std::uint64_t{0xF} << shift)) | (value << shift);
    }
}

std::uint32_t page_permissions::get(std::uint32_t index) const {
    if (index >= length_) {
        return 0;
    }
    const auto &owner = blocks_[index / entries_per_block];
    if (!owner) {
        return 0;
    }
    return static_cast<std::uint32_t>(((*owner)[(index % entries_per_block) / 16] >> ((index % 16) * 4)) & 0xF);
}

}  // namespace ulmaro::mem::flexible
