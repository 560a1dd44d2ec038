#pragma once

// The guest code a direct-screen-access thread runs: it keeps its start argument and calls
// one user-library export with it, again and again.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ulmaro::epoc {

// Room the stub takes at most, literal pool included.
inline constexpr std::size_t user_call_stub_max_size = 32;

// Writes at `code` PUSH {r4, lr}; MOV r4, r0, then a loop of MOV r0, r4; the export's address
// into r12; BLX r12, branching back, and the literal pool. Without an export the loop is a
// branch to itself. The number of bytes written.
std::size_t write_user_call_stub(std::uint8_t *code, std::optional<std::uint32_t> export_address);

// The export the stub calls: its ordinal in euser.dll on the OS version.
std::uint32_t user_call_export_ordinal(bool eka1);

}  // namespace ulmaro::epoc
