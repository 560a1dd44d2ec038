#pragma once

// The guest code the dispatcher writes: trampolines, and the jumps written over the first
// instructions of a redirected export of ROM code that runs in place.

#include <array>
#include <cstdint>
#include <vector>

namespace ulmaro::dispatch {

// ARM: SVC #0xC10001; BX LR; then the dispatch number, which the supervisor call reads at the
// address after the instruction that follows it.
std::array<std::uint8_t, 12> make_trampoline(std::uint32_t number);

// The jump from the export at `export_address` (bit 0 set for Thumb code) to the ARM code at
// `target`. ARM code: LDR PC, [PC, #-4] and the target (8 bytes). Thumb code switches to ARM
// through BX PC, padded so that the ARM load and its word land 4-byte aligned (12 bytes, or 14
// when bit 1 of the export is set); no register and no stack word is touched, so every
// argument reaches the target as the caller passed it.
std::vector<std::uint8_t> make_export_jump(std::uint32_t export_address, std::uint32_t target);

}  // namespace ulmaro::dispatch
