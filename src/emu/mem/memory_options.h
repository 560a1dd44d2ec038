#pragma once

// The configuration the memory system reads ("log-read" and "log-write", and the device's RAM),
// filled by the emulated system so that this area needs no configuration library.

#include <cstdint>

namespace ulmaro::mem {

struct memory_options {
    bool log_read = false;    // log every plain guest read at trace level
    bool log_write = false;   // log every plain guest write at trace level
    // The RAM the device reports, which bounds what the guest's chunks commit together (0: no
    // bound).
    std::uint64_t ram_bytes = 0;
};

}  // namespace ulmaro::mem
