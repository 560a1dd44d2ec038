// Code region ownership: reservation, clearing and release.

#include "common/armemitter/codeblock.h"

#include "common/virtual_memory.h"

#include <cstring>

namespace ulmaro::common {

template <typename emitter> bool codeblock<emitter>::alloc_code_space(std::size_t size) {
    if (region_ || size == 0)
        return false;
    void *memory = map_memory(size);
    if (!memory)
        return false;
    if (!commit(memory, size, prot_read_write)) {
        unmap_memory(memory, size);
        return false;
    }
    region_ = static_cast<std::uint8_t *>(memory);
    region_size_ = size;
    emitter::set_write_ptr(region_);
    return true;
}

template <typename emitter> void codeblock<emitter>::clear_code_space(std::size_t offset) {
    if (!region_ || offset > region_size_)
        return;
    std::memset(region_ + offset, 0xCC, region_size_ - offset);
    emitter::set_write_ptr(region_ + offset);
}

template <typename emitter> void codeblock<emitter>::free_code_space() {
    if (!region_)
        return;
    // The whole region is made accessible first so that its release cannot fault on a protected page.
    commit(region_, region_size_, prot_read_write);
    decommit(region_, region_size_);
    unmap_memory(region_, region_size_);
    region_ = nullptr;
    region_size_ = 0;
}

template class codeblock<armgen::armx_emitter>;

} // namespace ulmaro::common
