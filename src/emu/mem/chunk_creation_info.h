#pragma once

// What a kernel chunk asks of its memory model, and the chunk flags.

#include <cstdint>

namespace ulmaro::mem {

inline constexpr std::uint32_t chunk_flag_global = 0x1;
inline constexpr std::uint32_t chunk_flag_local = 0x2;
inline constexpr std::uint32_t chunk_flag_code = 0x4;
inline constexpr std::uint32_t chunk_flag_rom = 0x8;
inline constexpr std::uint32_t chunk_flag_kernel = 0x10;
inline constexpr std::uint32_t chunk_flag_dll_data = 0x20;
inline constexpr std::uint32_t chunk_flag_disconnected = 0x40;
inline constexpr std::uint32_t chunk_flag_normal = 0x80;
inline constexpr std::uint32_t chunk_flag_double_ended = 0x100;
inline constexpr std::uint32_t chunk_flag_fixed = 0x200;   // set by the model: placed at the caller's address

struct chunk_creation_info {
    std::uint64_t size = 0;                 // maximum size in bytes
    std::uint32_t flags = 0;
    std::uint32_t perm = 0;                 // permission of the host pages and page entries
    std::uint32_t address = 0;              // required guest address; 0 lets the model choose
    std::uint8_t *host_memory = nullptr;    // host memory the chunk must use; null reserves its own
};

}  // namespace ulmaro::mem
