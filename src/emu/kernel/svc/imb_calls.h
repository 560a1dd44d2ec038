#pragma once

// The instruction memory barrier call: guest code that changed code tells
// the CPU core to forget what it translated for the range, the kernel tells
// the subsystems that watch changed code, and, when the configuration asks,
// the changed bytes go to a dump file.

#include <cstdint>

namespace ulmaro {
class kernel_system;
}
namespace ulmaro::hle {
class svc_registry;
}

namespace ulmaro::epoc {

// The largest range the callbacks and the dump are given.
inline constexpr std::uint32_t imb_range_watch_limit = 0x100000;
// Dumps written at most in one run, so that a guest that rewrites code in a
// loop cannot fill the disk.
inline constexpr std::uint32_t imb_dump_limit = 256;

void imb_range(kernel_system *kern, std::uint32_t address, std::uint32_t size);

void register_imb_calls(hle::svc_registry &registry);

}  // namespace ulmaro::epoc
