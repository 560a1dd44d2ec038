#pragma once

// The address layouts of the multiple memory model (EKA1 and EKA2).

#include <cstdint>

namespace ulmaro::mem {

struct area_bounds {
    std::uint32_t begin;
    std::uint32_t end;   // one past the last byte
};

struct multiple_layout {
    area_bounds global;
    area_bounds code;
    area_bounds rom;
    area_bounds kernel;
    area_bounds local_section;
    area_bounds dll_data_section;
};

inline constexpr multiple_layout eka2_multiple_layout{
    {0x40000000, 0xA0000000}, {0x70000000, 0x80000000}, {0x80000000, 0x90000000},
    {0xC9200000, 0xFFFF0000}, {0x00400000, 0x40000000}, {0x38000000, 0x40000000},
};

inline constexpr multiple_layout eka1_multiple_layout{
    {0x10000000, 0x30000000}, {0xE0000000, 0xF0000000}, {0x50000000, 0x58000000},
    {0x58000000, 0x60000000}, {0x00400000, 0x10000000}, {0x80000000, 0x88000000},
};

inline const multiple_layout &layout_of(bool eka1) {
    return eka1 ? eka1_multiple_layout : eka2_multiple_layout;
}

// Addresses looked up in the global directory whatever the address space.
inline bool is_global_address(bool eka1, std::uint32_t address) {
    if (eka1) {
        return (address >= 0x10000000 && address <= 0x60000000) || address >= 0x88000000;
    }
    return (address >= 0x40000000 && address < 0x78000000) || address >= 0x80000000;
}

// The emulated page-table windows of the guest kernel.
inline constexpr std::uint32_t page_directory_window = 0x41000000;
inline constexpr std::uint32_t page_table_info_window = 0x41080000;
inline constexpr std::uint32_t page_tables_window = 0x42000000;
inline constexpr std::uint32_t page_tables_window_end = 0x42400000;

}  // namespace ulmaro::mem
