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
    // Gives back to the RAM account what the chunk still has charged to it.
    virtual ~mem_model_chunk();
    mem_model_chunk(const mem_model_chunk &) = delete;
    mem_model_chunk &operator=(const mem_model_chunk &) = delete;

    // Places and reserves the chunk; 0 on success, a negative code otherwise.
    virtual int create(const chunk_creation_info &info) = 0;
    // Moves the top (and the bottom unless it is 0xFFFFFFFF) to whole pages, committing and
    // decommitting between the old and new positions; false, nothing changed, for a top past the
    // reservation or pages the RAM account has no room for.
    virtual bool adjust(std::uint32_t bottom_address, std::uint32_t top_address);
    virtual std::uint32_t bottom_offset() const;
    virtual std::uint32_t top_offset() const;
    virtual std::uint64_t committed() const = 0;
    virtual std::uint64_t max_size() const = 0;
    // Guest address of the chunk's start as the process sees it.
    virtual std::uint32_t base(mem_model_process *process) = 0;
    // Non-zero when any page was covered, 0 when nothing could be committed (also when a charged
    // chunk's new pages do not fit the RAM account), -1 when a page was already committed and
    // `skip_committed` is false.
    std::int64_t commit(std::uint32_t offset, std::uint32_t size, bool skip_committed);
    void decommit(std::uint32_t offset, std::uint32_t size);
    // Disconnected chunks: commits a free run of pages and returns its offset, or a negative code.
    std::int32_t allocate(std::uint32_t size);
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
    // Counts what the chunk commits from now on (and what it holds now) against the device's
    // RAM; false, nothing charged, when what it holds does not fit.
    bool charge_to_ram();
    bool charged_to_ram() const { return charged; }

protected:
    // The model's own commit, decommit and allocate, which the public ones wrap with the RAM
    // account: the charge follows committed() after each.
    virtual std::int64_t commit_pages(std::uint32_t offset, std::uint32_t size, bool skip_committed) = 0;
    virtual void decommit_pages(std::uint32_t offset, std::uint32_t size) = 0;
    virtual std::int32_t allocate_pages(std::uint32_t size) = 0;

public:
    std::uint32_t perm = 0;
    control_base *control;
    std::uint32_t owner_id;
    std::uint32_t bottom = 0;   // page index
    std::uint32_t top = 0;      // page index

private:
    // The bytes of the pages in [offset, offset + size) not committed yet.
    std::uint64_t uncommitted_bytes(std::uint64_t offset, std::uint64_t size);
    // Takes room for `bytes` more from the RAM account (always true for a chunk not charged).
    bool reserve_ram(std::uint64_t bytes);
    // Gives back what was reserved and not committed, or what a decommit freed.
    void settle_ram();

    bool charged = false;
    // What the RAM account holds for this chunk: committed() between operations.
    std::uint64_t charged_bytes = 0;
};

}  // namespace ulmaro::mem
