/*
 * Splits VFP operands into sign, biased exponent and left-aligned significand, and declares what
 * the single and double arithmetic share. An arithmetic operation reads the register file, works
 * on unpacked values and passes its result to a round-and-store function, which writes the
 * destination register. Status bits are ORed into an exception word on the way, and the operation
 * returns that word. The operation tables pair each function pointer with flags on its operands.
 */
#pragma once

// Unpacked floating-point values and the shared pieces of the VFP arithmetic.

#include <cstdint>

namespace ulmaro::arm {

using vfp_register_file = std::uint32_t[64];

inline constexpr std::uint32_t fpscr_ioc = 0x1;
inline constexpr std::uint32_t fpscr_dzc = 0x2;
inline constexpr std::uint32_t fpscr_ofc = 0x4;
inline constexpr std::uint32_t fpscr_ufc = 0x8;
inline constexpr std::uint32_t fpscr_ixc = 0x10;
inline constexpr std::uint32_t fpscr_idc = 0x80;
// Lies outside the FPSCR bits listed here. The double code returns it for a quiet NaN so that the
// word is nonzero, which makes the rounding step pass the NaN through.
inline constexpr std::uint32_t vfp_nan_marker = 0x100;
inline constexpr std::uint32_t fpscr_n = 0x80000000;
inline constexpr std::uint32_t fpscr_z = 0x40000000;
inline constexpr std::uint32_t fpscr_c = 0x20000000;
inline constexpr std::uint32_t fpscr_v = 0x10000000;

inline constexpr std::uint32_t fpscr_dn = 1u << 25;
inline constexpr std::uint32_t fpscr_fz = 1u << 24;
inline constexpr std::uint32_t fpscr_rmode_mask = 3u << 22;
inline constexpr std::uint32_t fpscr_round_nearest = 0;
inline constexpr std::uint32_t fpscr_round_plus_inf = 1u << 22;
inline constexpr std::uint32_t fpscr_round_minus_inf = 2u << 22;
inline constexpr std::uint32_t fpscr_round_zero = 3u << 22;

// Value classes; a bit set so that tests can combine them.
enum vfp_class : std::uint32_t {
    vfp_zero = 1,
    vfp_denormal = 2,
    vfp_number = 4,
    vfp_infinity = 8,
    vfp_qnan = 16,
    vfp_snan = 32,
    vfp_nan = vfp_qnan | vfp_snan,
};

struct vfp_unpacked_single {
    std::int16_t exponent;
    std::uint16_t sign;
    std::uint32_t significand;
};

// The sign is 0 or 0x8000. A normal number has its leading one at bit 62 and its fraction in bits
// 61 to 10, so bit 63 is free for a carry.
struct vfp_unpacked_double {
    std::int16_t exponent;
    std::uint16_t sign;
    std::uint64_t significand;
};

// Any one bits shifted out are kept as a sticky bit 0, so later rounding still sees an inexact
// value: 0b10100 shifted by 3 gives 0b11. Zero returns early because a left shift by 32 is
// undefined; shift must not be negative.
inline std::uint32_t shift_right_jamming(std::uint32_t value, int shift) {
    if (shift == 0)
        return value;
    if (shift < 32)
        return (value >> shift) | ((value << (32 - shift)) != 0);
    return value != 0;
}

inline std::uint64_t shift_right_jamming(std::uint64_t value, int shift) {
    if (shift == 0)
        return value;
    if (shift < 64)
        return (value >> shift) | ((value << (64 - shift)) != 0);
    return value != 0;
}

std::uint32_t vfp_sqrt_estimate(std::int32_t exponent, std::uint32_t significand);
std::uint64_t vfp_divide_estimate(std::uint64_t nh, std::uint64_t nl, std::uint64_t m);

// Single-precision operations: (register file, d, n, value of m, fpscr) -> exception word.
using vfp_single_op = std::uint32_t (*)(vfp_register_file &, int, int, std::uint32_t, std::uint32_t);
// Double-precision operations: (register file, d, n, m, fpscr) -> exception word.
using vfp_double_op = std::uint32_t (*)(vfp_register_file &, int, int, int, std::uint32_t);

enum vfp_op_flags : std::uint32_t {
    vfp_op_scalar = 1,
    vfp_op_other_precision_dest = 2,
    vfp_op_single_source = 4,
};

struct vfp_single_op_entry {
    vfp_single_op operation;
    std::uint32_t flags;
};

struct vfp_double_op_entry {
    vfp_double_op operation;
    std::uint32_t flags;
};

extern const vfp_single_op_entry vfp_single_ops[16];
extern const vfp_single_op_entry vfp_single_ext_ops[32];
extern const vfp_double_op_entry vfp_double_ops[16];
extern const vfp_double_op_entry vfp_double_ext_ops[32];

// Round an unpacked value into register d, adding the rounding's bits to word.
std::uint32_t vfp_single_round_store(vfp_register_file &regs, int sd, const vfp_unpacked_single &v,
                                     std::uint32_t fpscr, std::uint32_t word);
std::uint32_t vfp_double_round_store(vfp_register_file &regs, int dd, const vfp_unpacked_double &v,
                                     std::uint32_t fpscr, std::uint32_t word);

// The compares, shared with the single fast path.
std::uint32_t vfp_single_compare(std::uint32_t d, std::uint32_t m, bool signal_on_qnan);

// Double n overlays singles 2n (low word) and 2n+1 (high word), so n must stay within 0 to 31.
inline std::uint64_t vfp_read_double(const vfp_register_file &regs, int n) {
    return (static_cast<std::uint64_t>(regs[2 * n + 1]) << 32) | regs[2 * n];
}

inline void vfp_write_double(vfp_register_file &regs, std::uint64_t value, int n) {
    regs[2 * n] = static_cast<std::uint32_t>(value);
    regs[2 * n + 1] = static_cast<std::uint32_t>(value >> 32);
}

} // namespace ulmaro::arm
