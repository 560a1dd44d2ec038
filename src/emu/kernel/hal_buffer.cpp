/*
 * Chooses how a guest address is answered: a resolved descriptor in place, otherwise a copy of
 * four bytes. Without an address space neither is set up and get returns null.
 */
#include "kernel/hal_buffer.h"

#include "kernel/process.h"
#include "utils/des.h"

namespace ulmaro::kernel {

hal_buffer::hal_buffer(process *pr, std::uint32_t address)
    : address(address) {
    if (!pr || !pr->has_address_space()) {
        return;
    }
    if (epoc::des8 *des = epoc::resolve_des<char>(pr, address)) {
        in_place = reinterpret_cast<std::uint8_t *>(des);
        return;
    }
    memory = pr->get_memory();
    copied = memory->read(address, copy, 4);
}

}  // namespace ulmaro::kernel
