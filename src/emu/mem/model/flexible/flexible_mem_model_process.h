#pragma once

// A process of the flexible model: its address space and the mappings of the chunks attached to it.

#include <memory>
#include <utility>
#include <vector>

#include "mem/mem_model_process.h"

namespace ulmaro::mem::flexible {

class address_space;
class control_flexible;
class flexible_mem_model_chunk;
class mapping;

class flexible_mem_model_process : public mem_model_process {
public:
    explicit flexible_mem_model_process(control_base *control);
    ~flexible_mem_model_process() override;

    int address_space_id() const override;
    int create_chunk(mem_model_chunk *&chunk, const chunk_creation_info &info) override;
    bool delete_chunk(mem_model_chunk *chunk) override;
    // Through this process's own directory only.
    std::uint8_t *get_host_pointer(std::uint32_t address) override;
    bool attach_chunk(mem_model_chunk *chunk) override;
    bool detach_chunk(mem_model_chunk *chunk) override;
    void unmap_local_chunks_from_cpu(mmu_base *mmu) override;
    void map_local_chunks_to_cpu(mmu_base *mmu) override;

    // The mapping through which this process sees the chunk, or null.
    mapping *mapping_of(const flexible_mem_model_chunk *chunk) const;

    struct attachment {
        flexible_mem_model_chunk *chunk;
        std::unique_ptr<mapping> view;
    };

    control_flexible *flexible_control;
    std::unique_ptr<address_space> space;
    std::vector<attachment> attachments;
};

}  // namespace ulmaro::mem::flexible
