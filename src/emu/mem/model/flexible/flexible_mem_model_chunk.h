#pragma once

// A chunk of the flexible model: one memory object, seen through its own mapping in the global
// address space (code, ROM and kernel chunks) or through one mapping per attached process.

#include <memory>
#include <vector>

#include "common/allocator.h"
#include "mem/mem_model_chunk.h"

namespace ulmaro::mem::flexible {

class control_flexible;
class flexible_mem_model_process;
class mapping;
class memory_object;

class flexible_mem_model_chunk : public mem_model_chunk {
public:
    flexible_mem_model_chunk(control_base *control, std::uint32_t owner_id);
    ~flexible_mem_model_chunk() override;

    // 0, or -3 when the host memory could not be reserved or the own mapping not placed.
    int create(const chunk_creation_info &info) override;
    // Offset of a newly committed run, or -2.
    std::int32_t allocate_pages(std::uint32_t size) override;
    std::uint64_t committed() const override { return committed_bytes; }
    std::uint64_t max_size() const override { return max_size_bytes; }
    // 0xDEADBEEF when the chunk has no address in the process (or none at all).
    std::uint32_t base(mem_model_process *process) override;
    // The number of pages of the range (> 0), 0 when the host refused, -1 for committed pages
    // when `skip_committed` is false.
    std::int64_t commit_pages(std::uint32_t offset, std::uint32_t size, bool skip_committed) override;
    void decommit_pages(std::uint32_t offset, std::uint32_t size) override;
    std::uint8_t *host_base() override;
    bool is_host_memory_external() const override;
    bool is_page_committed(std::uint32_t page_index) override;
    void unmap_from_cpu(mem_model_process *process, mmu_base *mmu) override;
    void map_to_cpu(mem_model_process *process, mmu_base *mmu) override;

    static constexpr std::uint32_t no_base = 0xDEADBEEF;

    std::uint32_t max_size_bytes = 0;
    std::uint32_t committed_bytes = 0;
    std::uint32_t flags = 0;
    flexible_mem_model_process *owner_process = nullptr;
    std::vector<flexible_mem_model_process *> attached;
    std::unique_ptr<memory_object> memory;
    std::unique_ptr<common::bitmap_allocator> page_bitmap;
    std::uint32_t fixed_address = 0;
    std::unique_ptr<mapping> own_mapping;
    bool has_own_mapping = false;

private:
    control_flexible *flexible() const;
    void range_pages(std::uint32_t offset, std::uint32_t size, std::uint32_t &first, std::uint32_t &count) const;
};

}  // namespace ulmaro::mem::flexible
