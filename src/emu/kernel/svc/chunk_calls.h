#pragma once

// Executive calls that create guest memory chunks and read and change a chunk
// named by a handle: its base, sizes and offsets, and the committed regions.

#include <cstdint>

#include "kernel/ptr.h"
#include "utils/des.h"

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// Guest memory: what chunk_new reads (21 bytes).
struct chunk_create {
    std::uint32_t attribute;      // bit 0 double-ended, 1 disconnected, 4 global, 5 executable
    std::uint32_t force_fixed;
    std::int32_t initial_bottom;
    std::uint32_t initial_top;
    std::int32_t max_size;
    std::uint8_t clear_byte;
    std::uint8_t padding[3];
};
static_assert(sizeof(chunk_create) == 24);
static_assert(offsetof(chunk_create, initial_bottom) == 8);
static_assert(offsetof(chunk_create, max_size) == 16);
static_assert(offsetof(chunk_create, clear_byte) == 20);

// What chunk_adjust does, by its r1.
enum chunk_adjust_type : std::uint32_t {
    chunk_adjust_top = 0,
    chunk_adjust_double_ended = 1,
    chunk_adjust_commit = 2,
    chunk_adjust_decommit = 3,
    chunk_adjust_allocate = 4,
};

std::uint32_t chunk_base(kernel_system *kern, std::uint32_t handle);
std::int32_t chunk_size(kernel_system *kern, std::uint32_t handle);
std::int32_t chunk_max_size(kernel_system *kern, std::uint32_t handle);
std::int32_t chunk_bottom(kernel_system *kern, std::uint32_t handle);
std::int32_t chunk_top(kernel_system *kern, std::uint32_t handle);
std::int32_t chunk_adjust(kernel_system *kern, std::uint32_t handle, std::uint32_t type, std::int32_t a1,
    std::int32_t a2);
std::int32_t chunk_new(kernel_system *kern, std::int32_t owner, ptr<desc8> name, ptr<chunk_create> info);

void register_chunk_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
