/*
 * Gives a process its own address-space id and private address sections, and owns the chunks
 * created through it. Each chunk keeps a raw pointer back to its process and uses the process's
 * sections, so chunks must be destroyed before the process is.
 */
#include "mem/model/multiple/multiple_mem_model_process.h"

#include "mem/mmu_base.h"
#include "mem/model/multiple/control_multiple.h"
#include "mem/model/multiple/multiple_mem_model_chunk.h"

namespace ulmaro::mem {

namespace {

// The region's unit is 1 MB when the control uses 20-bit pages, otherwise 4 KB.
address_region section_of(const area_bounds &bounds, const control_base *control) {
    return address_region(bounds.begin, bounds.end, control->page_bits == 20 ? 0x100000 : 0x1000);
}

}  // namespace

multiple_mem_model_process::multiple_mem_model_process(control_base *control)
    : mem_model_process(control),
      id(static_cast<std::uint32_t>(control->acquire_address_space())),
      local_section(section_of(layout_of(control->eka1_layout).local_section, control)),
      dll_data_section(section_of(layout_of(control->eka1_layout).dll_data_section, control)) {}

multiple_mem_model_process::~multiple_mem_model_process() {
    // Chunks go first: their destructors free pages in this process's sections and release tables,
    // which should happen before the id can be handed to a new process.
    chunks.clear();
    static_cast<control_multiple *>(control)->release_address_space(static_cast<int>(id));
}

int multiple_mem_model_process::create_chunk(mem_model_chunk *&chunk, const chunk_creation_info &info) {
    std::size_t position = chunks.size();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) {
            position = i;
            break;
        }
    }
    if (position == chunks.size()) {
        if (chunks.size() >= max_chunks) {
            return -1;
        }
        chunks.emplace_back();
    }
    auto made = std::make_unique<multiple_mem_model_chunk>(control, id);
    // Must be set before create, which needs the owner to find the area for local and DLL data
    // chunks.
    made->owner = this;
    made->slot_number = position + 1;
    const int result = made->create(info);
    if (result != 0) {
        // The caller's pointer is left untouched, and the position stays empty for a later call to
        // reuse.
        return result;
    }
    chunk = made.get();
    chunks[position] = std::move(made);
    return 0;
}

bool multiple_mem_model_process::delete_chunk(mem_model_chunk *chunk) {
    bool found = false;
    for (auto &slot : chunks) {
        if (slot && slot.get() == chunk) {
            // The position is emptied rather than erased, so the other chunks keep theirs and
            // their slot numbers stay right. A null or foreign pointer matches nothing and gives
            // false.
            slot.reset();
            found = true;
        }
    }
    return found;
}

std::uint8_t *multiple_mem_model_process::get_host_pointer(std::uint32_t address) {
    return control->get_host_pointer(static_cast<int>(id), address);
}

bool multiple_mem_model_process::attach_chunk(mem_model_chunk *chunk) {
    auto *multiple = static_cast<multiple_mem_model_chunk *>(chunk);
    return multiple && (!multiple->is_local || multiple->owner == this);
}

bool multiple_mem_model_process::detach_chunk(mem_model_chunk *) {
    return false;
}

void multiple_mem_model_process::unmap_local_chunks_from_cpu(mmu_base *mmu) {
    if (!mmu->core || !mmu->core->reserved_query()) {
        return;
    }
    for (auto &chunk : chunks) {
        // is_local also covers DLL data chunks, so both private sections are handled here.
        if (chunk && chunk->is_local) {
            chunk->unmap_from_cpu(this, mmu);
        }
    }
}

void multiple_mem_model_process::map_local_chunks_to_cpu(mmu_base *mmu) {
    for (auto &chunk : chunks) {
        if (chunk && chunk->is_local) {
            chunk->map_to_cpu(this, mmu);
        }
    }
}

}  // namespace ulmaro::mem
