#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mem/guest_memory.h"

namespace ulmaro::kernel {

class process;

// The HAL's answers are at most this long: the machine record of key 0 is 80 bytes.
constexpr std::size_t hal_answer_room = 96;

// Where a HAL call answers in the caller's memory: a descriptor for the calls that answer a
// record, a word for the others (which one is the call's business). A descriptor is handed
// over in place, its whole record checked; anything else as a host copy of its word, written
// back after the call, so that no call reaches past what was checked. Null when the address
// is not mapped. The executive calls and the HAL driver channel both answer through it.
class hal_buffer {
public:
    hal_buffer(process *pr, std::uint32_t address);

    std::uint8_t *get() { return in_place ? in_place : copied ? copy : nullptr; }
    // False when the copy could not go back.
    bool write_back() { return !copied || memory->write(address, copy, 4); }

private:
    std::uint32_t address;
    std::uint8_t *in_place = nullptr;
    std::optional<mem::guest_memory> memory;
    bool copied = false;
    alignas(4) std::uint8_t copy[hal_answer_room] = {};
};

}  // namespace ulmaro::kernel
