#include "loader/guest_memory.h"

#include "mem/address_space.h"

namespace ulmaro::loader {

// No memory model maps pages smaller than the smallest page, so checking every such step
// proves the range is one host block.
constexpr std::uint64_t smallest_page = mem::min_page_size;

std::uint8_t *guest_memory::get_host_range(std::uint32_t address, std::uint32_t size, std::int32_t asid) {
    std::uint8_t *first = get_host_pointer(address, asid);
    if (!first || size == 0) {
        return first;
    }
    const std::uint64_t last = std::uint64_t(address) + size - 1;
    if (last > 0xFFFFFFFFu) {
        return nullptr;
    }
    std::uint64_t page = (std::uint64_t(address) & ~(smallest_page - 1)) + smallest_page;
    for (; page <= last; page += smallest_page) {
        const std::uint8_t *here = get_host_pointer(static_cast<std::uint32_t>(page), asid);
        if (here != first + (page - address)) {
            return nullptr;
        }
    }
    const std::uint8_t *end = get_host_pointer(static_cast<std::uint32_t>(last), asid);
    return end == first + (last - address) ? first : nullptr;
}

} // namespace ulmaro::loader
