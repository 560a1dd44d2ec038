/*
 * Runs a block allocator inside a chunk's host mapping. Growth, the size limit and both address
 * conversions work on offsets from the chunk's host base, since one offset holds on the host and
 * guest sides.
 */
#include "services/framework/chunk_allocator.h"

#include <algorithm>

#include "kernel/chunk.h"

namespace ulmaro::epoc {

chunk_allocator::chunk_allocator(kernel::chunk *target)
    : block_allocator(target->host_base(), target->committed())
    , target_chunk(target) {}

std::uint64_t chunk_allocator::space_offset() const {
    return static_cast<std::uint64_t>(base - target_chunk->host_base());
}

std::uint64_t chunk_allocator::space_limit() const {
    return target_chunk->max_size() - space_offset();
}

bool chunk_allocator::expand(std::uint64_t new_size) {
    // new_size counts from the space's start, adjust from the chunk's base: with an offset of 16,
    // 4096 bytes adjust the chunk to 4112.
    const std::uint64_t top = std::min(new_size + space_offset(), target_chunk->max_size());
    return target_chunk->adjust(static_cast<std::uint32_t>(top));
}

std::uint32_t chunk_allocator::to_guest_address(const void *host, kernel::process *pr) const {
    const auto offset = static_cast<const std::uint8_t *>(host) - target_chunk->host_base();
    return target_chunk->base(pr) + static_cast<std::uint32_t>(offset);
}

std::uint8_t *chunk_allocator::to_host_pointer(std::uint32_t address, kernel::process *pr) const {
    return target_chunk->host_base() + (address - target_chunk->base(pr));
}

}  // namespace ulmaro::epoc
