#pragma once

// One kernel chunk as its memory model sees it: a reservation whose pages commit and decommit.

#include <cstdint>

#include "mem/chunk_creation_info.h"
#include "common/allocator.h"

namespace ulmaro::mem {

class control_base;
class mem_model_process;
class mmu_base;

class mem_model_chunk {
public:
    mem_model_chunk(control_base *control, std::uint32_t owner_id);
    virtual ~mem_model_chunk() = default;
    mem_model_chunk(const mem_model_chunk &) = delete;
    mem_model_chunk &operator=(const mem_model_chunk &) = delete;

    // Places and reserves the chunk; 0 on success, a negative code otherwise.
    virtual int create(const chunk_creation_info &info) = 0;
    // Disconnected chunks: commits a free run of pages and returns its offset, or a negative code.
    virtual std::int32_t allocate(std::uint32_t size) = 0;
    // Moves the top (and the bottom unless it is 0xFFFFFFFF) to whole pages, committing and
    // decommitting between the old and new positions; always true.
    virtual bool adjust(std::uint32_t bottom_address, std::uint32_t top_address);
    virtual std::uint32_t bottom_offset() const;
    virtual std::uint32_t top_offset() const;
    virtual std::uint64_t committed() const = 0;
    virtual std::uint64_t max_size() const = 0;
    // Guest address of the chunk's start as the process sees it.
    virtual std::uint32_t base(mem_model_process *process) = 0;
    // Non-zero when any page was covered, 0 when nothing could be committed, -1 when a page was
    // already committed and `skip_committed` is false.
    virtual std::int64_t commit(std::uint32_t offset, std::uint32_t size, bool skip_committed) = 0;
    virtual void decommit(std::uint32_t offset, std::uint32_t size) = 0;
    virtual std::uint8_t *host_base() = 0;
    virtual bool is_host_memory_external() const = 0;
    virtual bool is_page_committed(std::uint32_t page_index) = 0;
    virtual void unmap_from_cpu(mem_model_process *process, mmu_base *mmu) = 0;
    virtual void map_to_cpu(mem_model_process *process, mmu_base *mmu) = 0;

    // Offers (or removes) the committed pages to the MMU's core, run by run; with a bitmap, a unit
    // in use is a committed page.
    void map_committed_to_cpu(const common::bitmap_allocator *bitmap, mem_model_process *process, mmu_base *mmu, bool map);
    std::uint32_t page_size() const;
    std::uint32_t page_bits() const;
    // Restores both positions from offsets (snapshots).
    void set_bottom_top(std::uint32_t bottom_offset, std::uint32_t top_offset);

    std::uint32_t perm = 0;
    control_base *control;
    std::uint32_t owner_id;
    std::uint32_t bottom = 0;   // page index
    std::uint32_t top = 0;      // page index
};

}  // namespace ulmaro::mem
