#pragma once

// The input of the guest-pointer fuzz target, shared with the seed maker: which OS version's
// device the calls come from, bytes placed at the start of a scratch chunk of the calling
// process, then the calls. Each call is a dispatcher row or a request to one of the device's
// host servers, with eight arguments described by a kind and a value.
//
//   byte 0        the OS version, an index into svc_versions (taken modulo their count)
//   byte 1        n, then n bytes copied to the start of the scratch chunk
//   44 bytes      per call: a 32-bit call word, then eight times a kind byte and a 32-bit value
//
// Call word: with bit 31 clear, a dispatcher row: bits 0-30 index (modulo) the table's numbers
// in ascending order, or with bit 30 set are the number itself; arguments 0-3 go to r0-r3 and
// 4-7 to the stack. With bit 31 set, a server request: bits 16-23 index (modulo) the device's host
// servers by name, bits 0-15 are the function (signed); arguments 0-3 are the message's, and the
// value of argument 4 (whatever its kind) is the argument type word. Numbers are little-endian.

#include <array>
#include <cstdint>

namespace ulmaro::fuzz {

inline constexpr std::uint32_t guest_call_server = 0x80000000;
inline constexpr std::uint32_t guest_call_raw_row = 0x40000000;
inline constexpr std::size_t guest_call_arguments = 8;
inline constexpr std::size_t guest_call_bytes = 4 + 5 * guest_call_arguments;
inline constexpr std::size_t guest_max_calls = 48;

// The scratch chunk: committed pages, then reserved ones that are not mapped.
inline constexpr std::uint32_t guest_scratch_committed = 0x8000;
inline constexpr std::uint32_t guest_scratch_reserved = 0x20000;
// Where the stack words of a row are placed, and the request status of a server request.
inline constexpr std::uint32_t guest_stack_offset = 0x7E00;
inline constexpr std::uint32_t guest_status_offset = 0x7F00;

// The sizes and counts a "huge" argument takes (value modulo their count).
inline constexpr std::array<std::uint32_t, 12> guest_huge_values = {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x40000000,
    0x3FFFFFFF, 0x20000000, 0x10000000, 0x01000000, 0x00FFFFFF, 0x00100000, 0xFFFFFF00, 0x7FFFFFF0};

// How an argument's value becomes its word (kind modulo the count).
enum guest_arg_kind : std::uint8_t {
    guest_arg_raw = 0,           // the value itself
    guest_arg_scratch = 1,       // scratch + value modulo the committed size: any alignment
    guest_arg_scratch_word = 2,  // the same, word aligned
    guest_arg_edge = 3,          // the end of the committed memory less value modulo 65: its last
                                 // bytes, or its first byte past when the value is 0 modulo 65
    guest_arg_unmapped = 4,      // a reserved page past the committed ones
    guest_arg_descriptor = 5,    // a descriptor the value describes (below), built in the scratch
    guest_arg_huge = 6,          // one of guest_huge_values
    guest_arg_small = 7,         // value modulo 64, less 8: counts, sizes, indices
    guest_arg_result = 8,        // a positive result of an earlier call (a handle), modulo their count
    guest_arg_kind_count = 9,
};

// A descriptor argument's value: bits 0-2 the kind (5 to 7 are not kinds), bits 3-5 the length
// and bits 6-8 the maximum length (indices into guest_descriptor_lengths), bits 9-10 where the
// record lies (0 in the scratch's middle, 1 its header as the last word of the committed memory,
// 2 its fixed words ending there, 3 at the end less bits 16-21), bits 11-12 where its data lies
// (0 after the record, 1 ending at the committed memory's end, 2 one byte past that, 3 in the
// reserved pages), bits 13-15 which of eight record slots in the middle it takes.
inline constexpr std::array<std::uint32_t, 8> guest_descriptor_lengths = {0, 1, 2, 7, 0x40, 0x1000, 0x100000,
    0xFFFFFF};

}  // namespace ulmaro::fuzz
