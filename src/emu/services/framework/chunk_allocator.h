#pragma once

// A block allocator over the memory of one guest chunk, for host servers that
// hand memory to guest programs (bitmaps, fonts, shared screen data). It
// commits more of the chunk when a block does not fit, never past the chunk's
// maximum size, and converts between its host pointers and the guest
// addresses at which a process sees them.

#include <cstdint>

#include "common/allocator.h"

namespace ulmaro::kernel {
class chunk;
class process;
}  // namespace ulmaro::kernel

namespace ulmaro::epoc {

class chunk_allocator : public common::block_allocator {
public:
    // Over the chunk's committed memory; the chunk must outlive the allocator.
    explicit chunk_allocator(kernel::chunk *target);

    // Commits the chunk up to the new space size, clamped to its maximum.
    bool expand(std::uint64_t new_size) override;
    // The chunk's maximum size, less what aligning the space's start took.
    std::uint64_t space_limit() const override;

    std::uint32_t to_guest_address(const void *host, kernel::process *pr) const;
    std::uint8_t *to_host_pointer(std::uint32_t address, kernel::process *pr) const;

    kernel::chunk *target_chunk;

private:
    // Bytes between the chunk's host base and the space's start.
    std::uint64_t space_offset() const;
};

}  // namespace ulmaro::epoc
