#pragma once

// The data files compiled into the library (the graphics driver's shaders), which system setup
// writes into the data folder. The table is generated at build time from the tree.

#include <cstddef>
#include <cstdint>

namespace ulmaro::libretro {

struct builtin_file {
    // Relative to the data folder, '/'-separated.
    const char *path;
    const unsigned char *bytes;
    std::size_t size;
};

extern const builtin_file builtin_files[];
extern const std::size_t builtin_file_count;

} // namespace ulmaro::libretro
