/*
 * Two allocators keep their bookkeeping outside the memory they manage. The block allocator
 * records offsets from base in a list, scans it for a freed block that is large enough, and
 * otherwise appends at the highest end, calling expand when the space runs out. The bitmap
 * allocator deals only in unit numbers: a search clears the bits of the run it takes and
 * force_fill sets them again. The block allocator locks around allocate and free, while the bitmap
 * allocator takes no lock, so threads sharing one need their own.
 */
#include "common/allocator.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ulmaro::common {

// Refuses by default, so a space stays at its first size unless a derived class overrides this.
bool space_based_allocator::expand(std::uint64_t) {
    return false;
}

std::uint64_t space_based_allocator::space_limit() const {
    return ~std::uint64_t{0};
}

space_based_allocator::space_based_allocator(void *space, std::uint64_t size)
    : base(static_cast<std::uint8_t *>(space))
    , max_size(size) {}

block_allocator::block_allocator(void *space, std::uint64_t size)
    : space_based_allocator(space, size) {
    const auto addr = reinterpret_cast<std::uintptr_t>(space);
    // An address ending in binary 01 gives a padding of 3, an aligned one gives 0. The skipped
    // bytes also come off max_size, so the end of the space stays where it was.
    const std::uint64_t padding = (4 - (addr & 3)) & 3;
    if (size < padding) {
        throw std::runtime_error("Pointer is not align, expand to align failed!");
    }
    base += padding;
    max_size -= padding;
}

void *block_allocator::allocate(std::uint64_t size) {
    const std::lock_guard guard(lock_);
    const std::uint64_t n = std::max<std::uint64_t>(size, 1);
    // A block is the power of two above the size; none exists above 2^63.
    if (std::bit_width(n) >= 64) {
        return nullptr;
    }
    // The power is strictly above the size: 15 bytes take a block of 16, but 16 bytes take 32, and
    // a request for 0 takes 2.
    const std::uint64_t block = std::uint64_t{1} << (std::bit_width(n));

    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < blocks.size(); i++) {
        highest = std::max(highest, blocks[i].offset + blocks[i].size);
        if (blocks[i].active || blocks[i].size < block) {
            continue;
        }
        // The offset is copied first because a split moves the free entry forward: taking 16 from
        // a free 64 leaves 48 free at offset + 16.
        const std::uint64_t offset = blocks[i].offset;
        if (blocks[i].size == block) {
            blocks[i].active = true;
        } else {
            blocks[i].offset += block;
            blocks[i].size -= block;
            blocks.push_back({offset, block, true});
        }
        return base + offset;
    }

    if (highest + block > max_size) {
        const std::uint64_t wanted = std::max(max_size + block, max_size * 2);
        // Runs with lock_ held, so an override must not call allocate or free on this object.
        // Pointers already handed out are base plus an offset, so growth has to keep base in
        // place.
        if (!expand(wanted)) {
            return nullptr;
        }
        max_size = std::min(wanted, space_limit());
        // Checked again because space_limit may have cut the growth short.
        if (highest + block > max_size) {
            return nullptr;
        }
    }
    blocks.push_back({highest, block, true});
    return base + highest;
}

bool block_allocator::free(const void *ptr) {
    const std::lock_guard guard(lock_);
    const auto offset = static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(ptr) - base);
    for (auto &b : blocks) {
        // Only the exact start of an active block matches, so a second free of the same pointer
        // returns false.
        if (b.active && b.offset == offset) {
            b.active = false;
            return true;
        }
    }
    return false;
}

bitmap_allocator::bitmap_allocator(std::uint32_t units)
    : words((static_cast<std::uint64_t>(units) + 31) / 32, 0xFFFFFFFFu) {}

int bitmap_allocator::force_fill(std::uint32_t offset, int count, bool set) {
    const std::uint64_t total = static_cast<std::uint64_t>(words.size()) * 32;
    if (offset >= total || count <= 0) {
        return 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), total - offset);
    for (std::uint64_t u = offset; u < offset + n; u++) {
        // Unit 33 is bit 30 of word 1.
        const std::uint32_t bit = 1u << (31 - (u & 31));
        if (set) {
            words[u >> 5] |= bit;
        } else {
            words[u >> 5] &= ~bit;
        }
    }
    return static_cast<int>(n);
}

int bitmap_allocator::allocate_from(std::uint32_t start, int &count, bool best_fit) {
    const std::uint64_t total = static_cast<std::uint64_t>(words.size()) * 32;
    if (start >= total || count <= 0) {
        return -1;
    }
    const auto wanted = static_cast<std::uint64_t>(count);
    std::int64_t best = -1;
    std::uint64_t best_len = 0;
    std::uint64_t u = start;
    while (u < total) {
        if (!is_free(u)) {
            // Skip whole allocated words quickly.
            if ((u & 31) == 0 && words[u >> 5] == 0) {
                u += 32;
            } else {
                u++;
            }
            continue;
        }
        const std::uint64_t run_start = u;
        while (u < total && is_free(u)) {
            u++;
        }
        const std::uint64_t len = u - run_start;
        if (len < wanted) {
            continue;
        }
        if (!best_fit) {
            best = static_cast<std::int64_t>(run_start);
            break;
        }
        // The strict comparison keeps the earliest of equally short runs.
        if (best < 0 || len < best_len) {
            best = static_cast<std::int64_t>(run_start);
            best_len = len;
        }
    }
    if (best < 0) {
        return -1;
    }
    force_fill(static_cast<std::uint32_t>(best), count, false);
    return static_cast<int>(best);
}

int bitmap_allocator::allocated_count(std::uint32_t first, std::uint32_t last) const {
    if (first > last || (first >> 5) >= words.size() || (last >> 5) >= words.size()) {
        return -1;
    }
    int count = 0;
    for (std::uint32_t w = first >> 5; w <= (last >> 5); w++) {
        const std::uint32_t lo = w == (first >> 5) ? (first & 31) : 0;
        const std::uint32_t hi = w == (last >> 5) ? (last & 31) : 31;
        // Bits lo..hi counted from the most significant end.
        const std::uint32_t mask = (0xFFFFFFFFu >> lo) & (0xFFFFFFFFu << (31 - hi));
        count += std::popcount(~words[w] & mask);
    }
    return count;
}

bool bitmap_allocator::set_word(std::uint32_t index, std::uint32_t value) {
    if (index >= words.size()) {
        return false;
    }
    words[index] = value;
    return true;
}

std::uint32_t bitmap_allocator::get_word(std::uint32_t index) const {
    // An index past the end reads as a fully allocated word.
    return index < words.size() ? words[index] : 0;
}

void bitmap_allocator::resize(std::uint32_t units) {
    // Words that remain keep their bits, and added ones start free.
    words.resize((static_cast<std::uint64_t>(units) + 31) / 32, 0xFFFFFFFFu);
}

} // namespace ulmaro::common
