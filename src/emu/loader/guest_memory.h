#pragma once

// What the ROM readers need of guest memory: the host address behind a guest
// address. The memory system implements it; tests use a small fake.

#include <cstdint>

namespace ulmaro::loader {

class guest_memory {
public:
    virtual ~guest_memory() = default;

    // Host address of the byte at a guest address in an address space (an id
    // below 1 selects the global mappings), or null when it is not mapped.
    virtual std::uint8_t *get_host_pointer(std::uint32_t address, std::int32_t asid) = 0;

    // Host address of a whole guest range, checked page by page to be mapped
    // onto one contiguous host block; null when any part is not.
    std::uint8_t *get_host_range(std::uint32_t address, std::uint32_t size, std::int32_t asid);
};

} // namespace ulmaro::loader
