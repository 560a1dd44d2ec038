/*
 * Gives a kernel chunk its memory and forwards later changes to it. The constructor turns the
 * kernel's type and access into memory-model flags, has the memory made either in the owner's
 * address space or as a chunk held here, checks guest RAM, then commits and fills the first range.
 * A failure leaves an object without memory, so a creator has to ask has_memory() afterwards. The
 * queries and changes ask it too, since memory made in the owner's space can vanish with that
 * space, and release_memory() returns the memory along the way it came.
 */
#include "kernel/chunk.h"

#include <cstring>

#include "common/log.h"
#include "common/random.h"
#include "common/virtual_memory.h"
#include "kernel/codeseg_unload_queue.h"
#include "kernel/kernel.h"
#include "kernel/process.h"
#include "mem/chunk_creation_info.h"
#include "mem/mem_model_chunk.h"
#include "mem/mem_model_process.h"
#include "mem/memory_system.h"
#include "mem/model_factory.h"

namespace ulmaro::kernel {

namespace {

// The flag names do not follow the access names throughout: kernel_mapping takes the ROM flag and
// io_mapping the kernel flag. A value outside the enumeration adds no bit.
std::uint32_t access_flag(chunk_access access) {
    switch (access) {
    case chunk_access::global:
        return mem::chunk_flag_global;
    case chunk_access::local:
        return mem::chunk_flag_local;
    case chunk_access::code:
        return mem::chunk_flag_code;
    case chunk_access::kernel_mapping:
        return mem::chunk_flag_rom;
    case chunk_access::dll_static_data:
        return mem::chunk_flag_dll_data;
    case chunk_access::io_mapping:
        return mem::chunk_flag_kernel;
    }
    return 0;
}

std::uint32_t type_flag(chunk_type type) {
    switch (type) {
    case chunk_type::disconnected:
        return mem::chunk_flag_disconnected;
    case chunk_type::normal:
        return mem::chunk_flag_normal;
    case chunk_type::double_ended:
        return mem::chunk_flag_double_ended;
    }
    return 0;
}

const char *type_word(chunk_type type) {
    switch (type) {
    case chunk_type::disconnected:
        return "disconnected";
    case chunk_type::double_ended:
        return "double ended";
    default:
        return "normal";
    }
}

const char *access_word(chunk_access access) {
    switch (access) {
    case chunk_access::local:
        return "local";
    case chunk_access::code:
        return "code ";
    // Kernel mappings, DLL static data and I/O mappings are logged as global too.
    default:
        return "global";
    }
}

std::string random_name(const char *prefix) {
    return prefix + std::to_string(common::random());
}

}  // namespace

chunk::chunk(kernel_system *kern, mem::memory_system *mem, process *owner, const std::string &name,
    std::uint32_t bottom, std::uint32_t top, std::uint64_t max_size, std::uint32_t protection, chunk_type type,
    chunk_access access, std::int32_t attrib, std::uint8_t clear_byte, std::uint32_t fixed_address,
    std::uint8_t *host_memory, chunk_ram ram)
    : kernel_obj(kern, name, owner, local_access)
    , mem(mem)
    , type(type)
    , caccess(access) {
    obj_type = kind;
    if (access == chunk_access::global) {
        this->access = global_access;
    }
    // The code case runs even after the anonymous one, so a code chunk ends up with a code name
    // whatever it was given, while a local chunk that just became anonymous keeps that name, being
    // no longer empty.
    if (attrib == chunk_anonymous) {
        rename(random_name("anonymous"));
    }
    if (access == chunk_access::local && object_name().empty()) {
        rename(random_name("local"));
    } else if (access == chunk_access::code) {
        rename(random_name("code"));
    }

    mem::chunk_creation_info info;
    info.size = max_size;
    info.flags = access_flag(access) | type_flag(type);
    info.perm = protection;
    info.address = fixed_address;
    info.host_memory = host_memory;

    mem::control_base *control = mem->control.get();
    const int model = control->model_type();
    // The multiple model never places a global chunk in one process's space.
    const bool through_owner = owner && owner->get_address_space() &&
        !(access == chunk_access::global && model == mem::memory_model_multiple);
    // Sets mmc only on success and drops a half-made owned chunk, so a failed try leaves nothing
    // behind and the same call can be made again.
    const auto make = [&]() -> int {
        if (through_owner) {
            mem::mem_model_chunk *made = nullptr;
            const int result = owner->get_address_space()->create_chunk(made, info);
            if (result == 0) {
                mmc = made;
            }
            return result;
        }
        owned_mmc = mem::make_memory_chunk(control, 0, model);
        if (!owned_mmc) {
            return -1;
        }
        const int result = owned_mmc->create(info);
        if (result == 0) {
            mmc = owned_mmc.get();
        } else {
            owned_mmc.reset();
        }
        return result;
    };
    int result = make();
    // Unloaded code may still hold the address space code needs.
    if (result != 0 && access == chunk_access::code && kern->get_codeseg_unload_queue()) {
        kern->get_codeseg_unload_queue()->flush();
        result = make();
    }
    if (result != 0) {
        LOG_ERROR(kernel, "Failed to allocate mem model chunk: {}, error: {}", object_name(), result);
        return;
    }
    if (ram == chunk_ram::guest) {
        // Nothing is committed yet: charging cannot fail here, the first commit can.
        mmc->charge_to_ram();
        // The range is widened to whole pages: with 0x1000-byte pages, 0x1800 to 0x2100 counts as
        // 0x1000 to 0x3000, or 0x2000 bytes. The sums are in 64 bits so that a top near 4 GiB does
        // not wrap.
        const std::uint64_t page = mmc->page_size();
        const std::uint64_t first = bottom / page * page;
        const std::uint64_t end = (std::uint64_t{top} + page - 1) / page * page;
        // A range that is empty or runs past the maximum size is not judged here; adjust() below
        // gets it as it is.
        if (end > first && end <= mmc->max_size() && !mem->control->ram.has_room(end - first)) {
            LOG_ERROR(kernel, "Chunk {} is not made: the device's RAM has no room for its 0x{:X} bytes", object_name(),
                end - first);
            release_memory();
            return;
        }
    }
    mmc->adjust(bottom, top);
    // Only what the model could commit is filled. Newly committed memory reads as zeros, so a
    // zero clear byte needs no fill; the host view of a chunk the guest may not write is
    // read-only too, and is left as it came.
    if (!host_memory && clear_byte != 0 && top > bottom && mmc->committed() >= top - bottom) {
        if (protection & common::prot_write) {
            std::memset(mmc->host_base() + bottom, clear_byte, top - bottom);
        } else {
            LOG_WARN(kernel, "Chunk {} is not writable: its clear byte 0x{:x} is not filled in", object_name(), clear_byte);
        }
    }
    const std::uint32_t shown_base = through_owner ? mmc->base(owner->get_address_space()) : mmc->base(nullptr);
    LOG_INFO(kernel, "Chunk created: {}, base (in parent): 0x{:x}, max size: 0x{:x} type: {}, access: {}{}", object_name(),
        shown_base, max_size, type_word(type), access_word(access), attrib == chunk_anonymous ? ", anonymous" : "");
}

chunk::~chunk() = default;

process *chunk::owning_process() const {
    return static_cast<process *>(owner);
}

bool chunk::owner_has_address_space() const {
    return owner && owning_process()->get_address_space();
}

// A chunk held here does not depend on its owner's space; otherwise mmc points into that space and
// must not be used once the space is gone, even though it is not null.
bool chunk::has_memory() const {
    return mmc && (owned_mmc || owner_has_address_space());
}

std::uint32_t chunk::base(process *pr) const {
    if (!has_memory()) {
        return 0;
    }
    return mmc->base(pr ? pr->get_address_space() : nullptr);
}

std::uint64_t chunk::max_size() const {
    return has_memory() ? mmc->max_size() : 0;
}

std::uint64_t chunk::committed() const {
    return has_memory() ? mmc->committed() : 0;
}

std::uint32_t chunk::bottom_offset() const {
    return has_memory() ? mmc->bottom_offset() : 0;
}

std::uint32_t chunk::top_offset() const {
    return has_memory() ? mmc->top_offset() : 0;
}

std::uint8_t *chunk::host_base() const {
    return has_memory() ? mmc->host_base() : nullptr;
}

int chunk::commit(std::uint32_t offset, std::uint32_t size) {
    if (type != chunk_type::disconnected) {
        return -2;
    }
    if (!has_memory()) {
        return -4;
    }
    // The model's result is 0 on failure and -1 when a page was already committed, which become -4
    // and -11. Passing false asks for that refusal, where commit_range() passes true to skip such
    // pages.
    const std::int64_t result = mmc->commit(offset, size, false);
    if (result == 0) {
        return -4;
    }
    return result == -1 ? -11 : 0;
}

bool chunk::commit_range(std::uint32_t offset, std::uint32_t size) {
    return type == chunk_type::disconnected && has_memory() && mmc->commit(offset, size, true) != 0;
}

bool chunk::decommit(std::uint32_t offset, std::uint32_t size) {
    if (type != chunk_type::disconnected || !has_memory()) {
        return false;
    }
    mmc->decommit(offset, size);
    return true;
}

bool chunk::adjust(std::uint32_t top) {
    if (type == chunk_type::disconnected || !has_memory()) {
        return false;
    }
    // 0xFFFFFFFF in the bottom's place leaves the bottom where it is.
    return mmc->adjust(0xFFFFFFFF, top);
}

bool chunk::adjust_double_ended(std::uint32_t bottom, std::uint32_t top) {
    if (type != chunk_type::double_ended || !has_memory()) {
        return false;
    }
    return mmc->adjust(bottom, top);
}

std::int32_t chunk::allocate(std::uint32_t size) {
    if (type != chunk_type::disconnected || !has_memory()) {
        return -1;
    }
    const std::int32_t offset = mmc->allocate(size);
    return offset < 0 ? -1 : offset;
}

// An owned chunk is freed here, one made in the owner's space is handed back to that space, and if
// the space is already gone only the pointer is cleared. Clearing it makes a second call do
// nothing.
void chunk::release_memory() {
    if (owned_mmc) {
        owned_mmc.reset();
    } else if (mmc && owner_has_address_space()) {
        owning_process()->get_address_space()->delete_chunk(mmc);
    }
    mmc = nullptr;
}

int chunk::destroy() {
    release_memory();
    return kernel_obj::destroy();
}

// Without a process, its address space or memory this does nothing.
void chunk::attach_to_process(process *pr) {
    if (pr && pr->get_address_space() && has_memory()) {
        pr->get_address_space()->attach_chunk(mmc);
    }
}

// The maximum size is followed by one base per process, with 0 for a process that has no address
// space, so the values keep their places in the process order.
void chunk::collect_snapshot_values(std::vector<std::uint64_t> &values) {
    values.push_back(max_size());
    if (!has_memory()) {
        return;
    }
    for (const auto &object : kern->objects_of(object_type::process)) {
        auto *pr = static_cast<process *>(object.get());
        values.push_back(pr->get_address_space() ? mmc->base(pr->get_address_space()) : 0);
    }
}

}  // namespace ulmaro::kernel
