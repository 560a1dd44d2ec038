#pragma once

// A process of the multiple memory model: its own page directory and private sections.

#include <memory>
#include <vector>

#include "mem/address_region.h"
#include "mem/mem_model_process.h"

namespace ulmaro::mem {

class multiple_mem_model_chunk;

class multiple_mem_model_process : public mem_model_process {
public:
    explicit multiple_mem_model_process(control_base *control);
    // Destroys its chunks and gives the address-space id back.
    ~multiple_mem_model_process() override;

    int address_space_id() const override { return static_cast<int>(id); }
    // -1 when all 1024 chunk positions are taken; empty positions are reused.
    int create_chunk(mem_model_chunk *&chunk, const chunk_creation_info &info) override;
    bool delete_chunk(mem_model_chunk *chunk) override;
    std::uint8_t *get_host_pointer(std::uint32_t address) override;
    // True for chunks that are not local, or local chunks this process owns; nothing changes.
    bool attach_chunk(mem_model_chunk *chunk) override;
    bool detach_chunk(mem_model_chunk *chunk) override;
    void unmap_local_chunks_from_cpu(mmu_base *mmu) override;
    void map_local_chunks_to_cpu(mmu_base *mmu) override;

    static constexpr std::size_t max_chunks = 1024;

    std::uint32_t id;
    address_region local_section;
    address_region dll_data_section;
    std::vector<std::unique_ptr<multiple_mem_model_chunk>> chunks;
};

}  // namespace ulmaro::mem
