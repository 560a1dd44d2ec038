#pragma once

// One kernel process's address space as its memory model sees it.

#include <cstdint>

#include "mem/chunk_creation_info.h"

namespace ulmaro::mem {

class control_base;
class mem_model_chunk;
class mmu_base;

class mem_model_process {
public:
    explicit mem_model_process(control_base *control) : control(control) {}
    virtual ~mem_model_process() = default;
    mem_model_process(const mem_model_process &) = delete;
    mem_model_process &operator=(const mem_model_process &) = delete;

    // The id used with get_host_pointer, assign_page_table and the MMU.
    virtual int address_space_id() const = 0;
    // Makes a chunk owned by this address space and runs its create; 0 and the chunk on success,
    // else the error (the chunk is destroyed).
    virtual int create_chunk(mem_model_chunk *&chunk, const chunk_creation_info &info) = 0;
    virtual bool delete_chunk(mem_model_chunk *chunk) = 0;
    virtual std::uint8_t *get_host_pointer(std::uint32_t address) = 0;
    virtual bool attach_chunk(mem_model_chunk *chunk) = 0;
    virtual bool detach_chunk(mem_model_chunk *chunk) = 0;
    virtual void unmap_local_chunks_from_cpu(mmu_base *mmu) = 0;
    virtual void map_local_chunks_to_cpu(mmu_base *mmu) = 0;

    control_base *control;
};

}  // namespace ulmaro::mem
