#pragma once

// A chunk of the multiple memory model: a stretch of guest addresses in one of the layout's
// areas, backed by a host reservation whose pages become accessible as they are committed.

#include <memory>
#include <vector>

#include "mem/address_region.h"
#include "mem/mem_model_chunk.h"

namespace ulmaro::mem {

class control_multiple;
class multiple_mem_model_process;
struct page_table;

class multiple_mem_model_chunk : public mem_model_chunk {
public:
    multiple_mem_model_chunk(control_base *control, std::uint32_t owner_id);
    ~multiple_mem_model_chunk() override;

    // 0, -2 (no area serves the flags) or -3 (no room, or no host reservation).
    int create(const chunk_creation_info &info) override;
    std::int32_t allocate_pages(std::uint32_t size) override;
    std::uint64_t committed() const override { return committed_bytes; }
    std::uint64_t max_size() const override { return reserved_size; }
    std::uint32_t base(mem_model_process *) override { return base_address; }
    // Bytes from the offset to where it stopped (skipped pages included); -1 for a page already
    // committed when `skip_committed` is false. Ranges are taken in whole pages.
    std::int64_t commit_pages(std::uint32_t offset, std::uint32_t size, bool skip_committed) override;
    void decommit_pages(std::uint32_t offset, std::uint32_t size) override;
    std::uint8_t *host_base() override { return host_start; }
    bool is_host_memory_external() const override { return host_external; }
    bool is_page_committed(std::uint32_t page_index) override;
    void unmap_from_cpu(mem_model_process *process, mmu_base *mmu) override;
    void map_to_cpu(mem_model_process *process, mmu_base *mmu) override;

    std::uint32_t base_address = 0;
    std::uint8_t *host_start = nullptr;
    multiple_mem_model_process *owner = nullptr;
    std::uint64_t slot_number = 0;
    std::uint64_t committed_bytes = 0;
    std::uint64_t reserved_size = 0;
    std::vector<std::uint32_t> page_table_ids;   // per section touched; 0xFFFFFFFF until made
    std::uint32_t flags = 0;
    std::unique_ptr<common::bitmap_allocator> page_bitmap;
    bool is_local = false;
    bool is_code = false;
    bool host_external = false;
    // The chunk's pages are marked in its area's allocator (placed there, or at a fixed address
    // inside the area), and go back to it with the chunk.
    bool holds_area_pages = false;

private:
    control_multiple *multiple() const;
    address_region *area_for(std::uint32_t chunk_flags) const;
    page_table *table_for_step(std::uint32_t k, std::uint32_t address);
};

}  // namespace ulmaro::mem
