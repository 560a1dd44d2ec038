#pragma once

// The input of the executive-call fuzz target, shared with the seed maker: which OS version's
// device the calls go to, bytes placed at the start of a scratch chunk of the calling process,
// then the calls, each a number and four argument words described by a kind and a value.
//
//   byte 0        the OS version, an index into svc_versions (taken modulo their count)
//   byte 1        n, then n bytes copied to the start of the scratch chunk
//   25 bytes      per call: a 32-bit call word, then four times a kind byte and a 32-bit value
//
// Call word: with bit 31 set, bits 0-30 are the executive-call number itself; otherwise it
// indexes (modulo) the numbers of the version's call table in ascending order. Numbers are
// little-endian.

#include <array>
#include <cstdint>

#include "common/epocver.h"

namespace ulmaro::fuzz {

inline constexpr std::array<epocver, 5> svc_versions = {epoc94, epoc95, epoc93fp2, epoc80, epoc6};

inline constexpr std::uint32_t svc_raw_number = 0x80000000;
inline constexpr std::size_t svc_call_bytes = 25;
inline constexpr std::size_t svc_max_calls = 64;

// The scratch chunk: committed pages, then reserved ones that are not mapped.
inline constexpr std::uint32_t svc_scratch_committed = 0x4000;
inline constexpr std::uint32_t svc_scratch_reserved = 0x10000;

// How an argument's value becomes the register's word (kind modulo the count).
enum svc_arg_kind : std::uint8_t {
    svc_arg_raw = 0,          // the value itself
    svc_arg_scratch = 1,      // scratch + value modulo the committed size: any alignment
    svc_arg_scratch_word = 2, // the same, word aligned
    svc_arg_unmapped = 3,     // a reserved page past the committed ones (value modulo their size)
    svc_arg_handle = 4,       // a handle of the run: the current process and thread, then every
                              // positive result of the calls so far (value modulo their count)
    svc_arg_small = 5,        // value modulo 64, less 8: counts, sizes, slots and owners
    svc_arg_kind_count = 6,
};

}  // namespace ulmaro::fuzz
