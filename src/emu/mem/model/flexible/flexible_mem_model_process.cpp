/*
 * Gives a process its view of chunks: attaching creates a mapping in its address space and hands
 * it to the chunk's memory object, which fills in the page entries. An attachment is recorded in
 * the memory object's mapping list, in `attachments` and in the chunk's `attached`, and the three
 * must stay in step. A chunk with its own mapping skips all this, and attach and detach just
 * return true for it.
 */
#include "mem/model/flexible/flexible_mem_model_process.h"

#include <algorithm>

#include "common/log.h"
#include "mem/model/flexible/address_space.h"
#include "mem/model/flexible/control_flexible.h"
#include "mem/model/flexible/flexible_mem_model_chunk.h"
#include "mem/model/flexible/mapping.h"
#include "mem/model/flexible/memory_object.h"

namespace ulmaro::mem::flexible {

namespace {

void leave(flexible_mem_model_chunk *chunk, flexible_mem_model_process *process) {
    auto found = std::find(chunk->attached.begin(), chunk->attached.end(), process);
    if (found != chunk->attached.end()) {
        chunk->attached.erase(found);
    }
}

}  // namespace

flexible_mem_model_process::flexible_mem_model_process(control_base *control)
    : mem_model_process(control),
      flexible_control(static_cast<control_flexible *>(control)),
      space(std::make_unique<address_space>(flexible_control)) {}

flexible_mem_model_process::~flexible_mem_model_process() {
    std::vector<attachment> leaving = std::move(attachments);
    attachments.clear();
    for (auto &item : leaving) {
        flexible_mem_model_chunk *chunk = item.chunk;
        // The memory object holds a raw pointer to the view, so it must drop it while both the
        // view and the chunk still exist.
        chunk->memory->detach_mapping(item.view.get());
        leave(chunk, this);
        // The last process to leave removes the chunk; otherwise the chunk lives on and merely
        // loses its owner if that was this process.
        if (chunk->attached.empty()) {
            flexible_control->remove_chunk(chunk);
        } else if (chunk->owner_process == this) {
            chunk->owner_process = nullptr;
        }
    }
    // The mapping destructors clear entries and free pages through `space`, so the views must die
    // before it.
    leaving.clear();
    space.reset();
}

int flexible_mem_model_process::address_space_id() const {
    return space->id();
}

// `chunk` is written only on success; both failure paths remove the new chunk and leave the
// caller's pointer as it was.
int flexible_mem_model_process::create_chunk(mem_model_chunk *&chunk, const chunk_creation_info &info) {
    flexible_mem_model_chunk *made = flexible_control->new_chunk(static_cast<std::uint32_t>(space->id()));
    made->owner_process = this;
    const int result = made->create(info);
    if (result != 0) {
        flexible_control->remove_chunk(made);
        return result;
    }
    if (!attach_chunk(made)) {
        LOG_ERROR(memory, "Failed to attach to newly created chunk!");
        flexible_control->remove_chunk(made);
        return -1;
    }
    chunk = made;
    return 0;
}

bool flexible_mem_model_process::delete_chunk(mem_model_chunk *chunk) {
    if (!chunk) {
        return false;
    }
    auto *target = static_cast<flexible_mem_model_chunk *>(chunk);
    if (target->has_own_mapping) {
        return flexible_control->remove_chunk(target);
    }
    // A chunk without its own mapping can be deleted only by a process attached to it; for others
    // the detach fails and the chunk stays.
    if (!detach_chunk(target)) {
        return false;
    }
    return flexible_control->remove_chunk(target);
}

std::uint8_t *flexible_mem_model_process::get_host_pointer(std::uint32_t address) {
    return space->dir ? space->dir->get_host_pointer(address) : nullptr;
}

mapping *flexible_mem_model_process::mapping_of(const flexible_mem_model_chunk *chunk) const {
    for (const auto &item : attachments) {
        if (item.chunk == chunk) {
            return item.view.get();
        }
    }
    return nullptr;
}

bool flexible_mem_model_process::attach_chunk(mem_model_chunk *chunk) {
    if (!chunk) {
        return false;
    }
    auto *target = static_cast<flexible_mem_model_chunk *>(chunk);
    if (target->has_own_mapping) {
        return true;
    }
    if (mapping_of(target) || !target->memory) {
        return false;
    }
    auto view = std::make_unique<mapping>(space.get());
    // The view spans the maximum size, not the committed part, so later commits already have their
    // addresses: 0x10000 bytes in 0x1000-byte pages take 16 pages.
    if (!view->instantiate(target->max_size_bytes / target->page_size(), target->flags, target->fixed_address)) {
        LOG_ERROR(memory, "Unable to make new mapping to the address space {}", space->id());
        return false;
    }
    target->memory->attach_mapping(view.get());
    attachments.push_back({target, std::move(view)});
    target->attached.push_back(this);
    return true;
}

bool flexible_mem_model_process::detach_chunk(mem_model_chunk *chunk) {
    if (!chunk) {
        return false;
    }
    auto *target = static_cast<flexible_mem_model_chunk *>(chunk);
    if (target->has_own_mapping) {
        return true;
    }
    auto found = std::find_if(attachments.begin(), attachments.end(),
                              [&](const attachment &item) { return item.chunk == target; });
    if (found == attachments.end()) {
        return false;
    }
    // Must precede the erase, which destroys the view: detaching still reads its base and page
    // count.
    target->memory->detach_mapping(found->view.get());
    attachments.erase(found);
    leave(target, this);
    return true;
}

void flexible_mem_model_process::unmap_local_chunks_from_cpu(mmu_base *mmu) {
    for (auto &item : attachments) {
        // At least one bit of 0x27 must be set: flags 0x21 pass, 0x18 do not. Mapping back uses
        // the same mask, so both act on the same chunks.
        if (item.chunk->flags & 0x27) {
            item.chunk->unmap_from_cpu(this, mmu);
        }
    }
}

void flexible_mem_model_process::map_local_chunks_to_cpu(mmu_base *mmu) {
    for (auto &item : attachments) {
        if (item.chunk->flags & 0x27) {
            item.chunk->map_to_cpu(this, mmu);
        }
    }
}

}  // namespace ulmaro::mem::flexible
