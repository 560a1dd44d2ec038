/*
 * Executes VFP data-processing instructions on the register file and moves raw values between it
 * and the core registers. A dispatch function first tries host floating point, which accepts only
 * operands and results it can handle without special cases, and otherwise calls the operation from
 * a table, once for each vector element. The fast paths write the destination last, so a refusal
 * leaves the registers as they were for the table routine. Both ways produce a word of flags and
 * exceptions, which the caller then merges into FPSCR as a separate step.
 */
#include "cpu/dyncom/vfp/vfp.h"

#include <bit>
#include <cstring>

#include "common/log.h"
#include "cpu/dyncom/armstate.h"

namespace ulmaro::arm {

namespace {

// Bits 23, 21, 20 and 6 select the operation. With all four set the instruction is an extension,
// whose n field is an operation number and not a register. Bit 22 is left out because it belongs
// to the destination register.
constexpr std::uint32_t op_mask = 0x00B00040;
constexpr std::uint32_t op_extension = 0x00B00040;

// Packs the four scattered operation bits into a table index, in the order 23, 6, 21, 20. Bits 21
// and 20 alone give 3, an addition; bit 6 as well gives 7, a subtraction; bit 23 alone gives 8, a
// division.
int main_index(std::uint32_t inst) {
    return static_cast<int>(((inst >> 23) & 1) * 8 + ((inst >> 6) & 1) * 4 + ((inst >> 21) & 1) * 2 +
                            ((inst >> 20) & 1));
}

// A single register number has its extra bit at the bottom: field 3 with the bit set is s7.
int single_d(std::uint32_t inst) { return static_cast<int>(((inst >> 12) & 0xF) << 1 | ((inst >> 22) & 1)); }
int single_n(std::uint32_t inst) { return static_cast<int>(((inst >> 16) & 0xF) << 1 | ((inst >> 7) & 1)); }
int single_m(std::uint32_t inst) { return static_cast<int>((inst & 0xF) << 1 | ((inst >> 5) & 1)); }
// A double register number has the extra bit at the top instead: field 3 with the bit set is d19.
int double_d(std::uint32_t inst) { return static_cast<int>(((inst >> 22) & 1) << 4 | ((inst >> 12) & 0xF)); }
int double_n(std::uint32_t inst) { return static_cast<int>(((inst >> 7) & 1) << 4 | ((inst >> 16) & 0xF)); }
int double_m(std::uint32_t inst) { return static_cast<int>(((inst >> 5) & 1) << 4 | (inst & 0xF)); }

// Exponent 0 covers zeros and denormals, and 255 covers infinities and NaNs; neither counts as
// normal.
bool single_normal(std::uint32_t v) {
    const std::uint32_t e = (v >> 23) & 0xFF;
    return e != 0 && e != 255;
}
bool single_zero(std::uint32_t v) { return (v & 0x7FFFFFFF) == 0; }
bool single_normal_or_zero(std::uint32_t v) { return single_normal(v) || single_zero(v); }

float as_float(std::uint32_t v) { return std::bit_cast<float>(v); }
std::uint32_t as_bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Host arithmetic for the common cases under a default FPSCR; false sends the
// instruction to the general path. Never reports IXC.
bool single_fast_path(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr, std::uint32_t &word) {
    const int sd = single_d(inst);
    const int sn = single_n(inst);
    const std::uint32_t m = regs[single_m(inst)];
    const bool extension = (inst & op_mask) == op_extension;
    const bool clean = (fpscr & 0x03C09F00) == 0;
    // Registers s0 to s7 form the scalar bank, so a destination there means one operation whatever
    // the length field says. Destination s9 with a nonzero length makes a vector.
    const bool vector = (sd & 0x18) != 0 && ((fpscr >> 16) & 7) != 0;
    word = 0;
    if (extension) {
        const int index = sn;
        // The operations listed here run once even when the length field is set; the others would
        // have to be repeated across the bank, which this path does not do.
        if (vector && !(index >= 8 && index <= 11) && index != 16 && index != 17 && index != 25 && index != 27)
            return false;
        switch (index) {
        // Copy, absolute value and negation only touch bits, so they come before the FPSCR check
        // and accept NaNs and denormals too.
        case 0:
            regs[sd] = m;
            return true;
        case 1:
            regs[sd] = m & 0x7FFFFFFF;
            return true;
        case 2:
            regs[sd] = m ^ 0x80000000u;
            return true;
        case 8:
        case 9:
            // A comparison leaves the registers alone and hands its result back in word, for the
            // merge into FPSCR.
            word = vfp_single_compare(regs[sd], m, index == 9);
            return true;
        case 10:
        case 11:
            word = vfp_single_compare(regs[sd], 0, index == 11);
            return true;
        default:
            break;
        }
        if (!clean)
            return false;
        switch (index) {
        case 16:
            regs[sd] = as_bits(static_cast<float>(m));
            return true;
        case 17:
            regs[sd] = as_bits(static_cast<float>(static_cast<std::int32_t>(m)));
            return true;
        case 25:
            // The range is tested first because converting an out-of-range float to an integer is
            // undefined in C++. 3.75 becomes 3, while 4294967296.0 and negative values, including
            // minus zero, take the general path.
            if (m == 0 || (!(m & 0x80000000u) && single_normal(m) && as_float(m) < 4294967296.0f)) {
                regs[sd] = static_cast<std::uint32_t>(as_float(m));
                return true;
            }
            return false;
        case 27:
            // Zero of either sign is accepted here. The lower bound is strict, so exactly
            // -2147483648 takes the general path although it would fit; -3.75 becomes -3, stored
            // as 0xFFFFFFFD.
            if (single_zero(m) ||
                (single_normal(m) && as_float(m) > -2147483648.0f && as_float(m) < 2147483648.0f)) {
                regs[sd] = static_cast<std::uint32_t>(static_cast<std::int32_t>(as_float(m)));
                return true;
            }
            return false;
        default:
            return false;
        }
    }
    if (vector || !clean)
        return false;
    const int op = main_index(inst);
    if (op > 8)
        return false;
    const std::uint32_t n = regs[sn];
    // NaNs, infinities and denormals need handling that plain host arithmetic does not give, so
    // they are left to the table routine.
    if (!single_normal_or_zero(n) || !single_normal_or_zero(m))
        return false;
    const float fn = as_float(n);
    const float fm = as_float(m);
    float result;
    const bool accumulate = op == 0 || op == 1 || op == 4 || op == 5;
    if (accumulate) {
        const std::uint32_t d = regs[sd];
        if (!single_normal_or_zero(d))
            return false;
        const float p = fn * fm;
        const std::uint32_t pb = as_bits(p);
        // The product is checked by itself, since the later sum could hide its underflow or
        // overflow. A zero product passes only if a factor was zero: 2^-100 times 2^-100 gives 0
        // in single precision and is refused.
        if (!(single_normal(pb) || (single_zero(pb) && (single_zero(n) || single_zero(m)))))
            return false;
        const float fd = as_float(d);
        // With d = 10, n = 2 and m = 3 the cases 0, 4, 1 and 5 give 16, 4, -4 and -16.
        switch (op) {
        case 0:
            result = fd + p;
            break;
        case 4:
            result = fd - p;
            break;
        case 1:
            result = p - fd;
            break;
        default:
            // Not the same as -(p + fd): with p = 1 and fd = -1 this form gives +0, the other -0.
            result = -p - fd;
            break;
        }
    } else {
        switch (op) {
        case 3:
            result = fn + fm;
            break;
        case 7:
            result = fn - fm;
            break;
        case 2:
            result = fn * fm;
            break;
        case 6:
            result = -(fn * fm);
            break;
        case 8:
            // Division by zero has to report an exception, which this path cannot do.
            if (single_zero(m))
                return false;
            result = fn / fm;
            break;
        default:
            return false;
        }
    }
    const std::uint32_t bits = as_bits(result);
    bool write = single_normal(bits);
    // A zero result is kept only when it is exact. In a product or quotient it must come from a
    // zero operand, otherwise it is an underflow; in a sum of accepted operands it means exact
    // cancellation. Denormal and overflowed results fail both tests and go to the general path.
    if (!write && single_zero(bits)) {
        if (op == 2 || op == 6)
            write = single_zero(n) || single_zero(m);
        else if (op == 8)
            write = single_zero(n);
        else
            write = true;
    }
    if (!write)
        return false;
    regs[sd] = bits;
    return true;
}

bool double_normal(std::uint64_t v) {
    const std::uint64_t e = (v >> 52) & 0x7FF;
    return e != 0 && e != 2047;
}
bool double_zero(std::uint64_t v) { return (v & 0x7FFFFFFFFFFFFFFFull) == 0; }
bool double_normal_or_zero(std::uint64_t v) { return double_normal(v) || double_zero(v); }

// The same for double precision, main operations only, with the single path's rules; it has no
// vectors of its own (a vector runs the general path) and never reports IXC.
bool double_fast_path(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr) {
    if ((inst & op_mask) == op_extension || (fpscr & 0x03C00000) != 0)
        return false;
    const int dd = double_d(inst);
    // Doubles are banked in fours, and the test ignores bit 4: d0 to d3 and d16 to d19 count as
    // scalar, while d5 with a nonzero length is refused.
    if ((dd & 0xC) != 0 && ((fpscr >> 16) & 7) != 0)
        return false;
    const int op = main_index(inst);
    if (op > 8)
        return false;
    const std::uint64_t n = vfp_read_double(regs, double_n(inst));
    const std::uint64_t m = vfp_read_double(regs, double_m(inst));
    if (!double_normal_or_zero(n) || !double_normal_or_zero(m))
        return false;
    const double fn = std::bit_cast<double>(n);
    const double fm = std::bit_cast<double>(m);
    double result;
    const bool accumulate = op == 0 || op == 1 || op == 4 || op == 5;
    if (accumulate) {
        const std::uint64_t d = vfp_read_double(regs, dd);
        if (!double_normal_or_zero(d))
            return false;
        const double p = fn * fm;
        const std::uint64_t pb = std::bit_cast<std::uint64_t>(p);
        // As in single precision, an underflow must not vanish in the sum: 1e-200 times 1e-200 is
        // zero although neither factor is.
        if (!(double_normal(pb) || (double_zero(pb) && (double_zero(n) || double_zero(m)))))
            return false;
        const double fd = std::bit_cast<double>(d);
        switch (op) {
        case 0:
            result = fd + p;
            break;
        case 4:
            result = fd - p;
            break;
        case 1:
            result = p - fd;
            break;
        default:
            result = -p - fd;
            break;
        }
    } else {
        switch (op) {
        case 3:
            result = fn + fm;
            break;
        case 7:
            result = fn - fm;
            break;
        case 2:
            result = fn * fm;
            break;
        case 6:
            result = -(fn * fm);
            break;
        case 8:
            if (double_zero(m))
                return false;
            result = fn / fm;
            break;
        default:
            return false;
        }
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(result);
    bool write = double_normal(bits);
    if (!write && double_zero(bits)) {
        if (op == 2 || op == 6)
            write = double_zero(n) || double_zero(m);
        else if (op == 8)
            write = double_zero(n);
        else
            write = true;
    }
    if (!write)
        return false;
    vfp_write_double(regs, bits, dd);
    return true;
}

} // namespace

// Sets the VFP system words only; the data registers in ext_reg keep their contents.
void vfp_reset(armstate &state) {
    state.vfp_sys[vfp_fpsid] = 0x410120B4;
    state.vfp_sys[vfp_fpscr] = 0;
    state.vfp_sys[vfp_fpexc] = 0;
    state.vfp_sys[vfp_fpinst] = 0xEE000A00;
    state.vfp_sys[vfp_fpinst2] = 0;
    state.vfp_sys[vfp_mvfr0] = 0x11111111;
    state.vfp_sys[vfp_mvfr1] = 0;
}

void vfp_move_single(armstate &state, bool to_core, int, int n, std::uint32_t &value) {
    if (to_core)
        value = state.ext_reg[n];
    else
        state.ext_reg[n] = value;
}

// Double n shares storage with singles 2n and 2n + 1, low word first, so d3 is words 6 and 7.
// value1 is the low half in both directions.
void vfp_move_double(armstate &state, bool to_core, int, int, int n, std::uint32_t &value1, std::uint32_t &value2) {
    if (to_core) {
        value2 = state.ext_reg[2 * n + 1];
        value1 = state.ext_reg[2 * n];
    } else {
        state.ext_reg[2 * n + 1] = value2;
        state.ext_reg[2 * n] = value1;
    }
}

// The two singles are consecutive but need not form a double: n = 5 moves s5 and s6.
void vfp_move_single_pair(armstate &state, bool to_core, int, int, int n, std::uint32_t &value1,
                          std::uint32_t &value2) {
    if (to_core) {
        value1 = state.ext_reg[n];
        value2 = state.ext_reg[n + 1];
    } else {
        state.ext_reg[n] = value1;
        state.ext_reg[n + 1] = value2;
    }
}

// The immediate must already be expanded to its bit pattern. For a double it is the high word, and
// the low word is cleared: 0x3FF00000 gives 1.0.
void vfp_move_immediate(armstate &state, bool single, int d, std::uint32_t imm) {
    if (single) {
        state.ext_reg[d] = imm;
    } else {
        state.ext_reg[2 * d + 1] = imm;
        state.ext_reg[2 * d] = 0;
    }
}

// Copies one register bit for bit, without looking at the vector length or changing FPSCR.
void vfp_move_register(armstate &state, bool single, int d, int m) {
    if (single) {
        state.ext_reg[d] = state.ext_reg[m];
    } else {
        state.ext_reg[2 * d + 1] = state.ext_reg[2 * m + 1];
        state.ext_reg[2 * d] = state.ext_reg[2 * m];
    }
}

std::uint32_t vfp_single_dispatch(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr, bool precise) {
    // The fast path does not report the inexact flag. That loss is accepted when precise is false,
    // and makes no difference when IXC is already set, because the merge only adds exception bits.
    if (!precise || (fpscr & fpscr_ixc)) {
        std::uint32_t word;
        if (single_fast_path(regs, inst, fpscr, word))
            return word;
    }
    const bool extension = (inst & op_mask) == op_extension;
    const int ext_index = single_n(inst);
    const vfp_single_op_entry &entry = extension ? vfp_single_ext_ops[ext_index] : vfp_single_ops[main_index(inst)];
    // An operation that converts to the other precision names its destination with the double
    // numbering, so the bits have to be decoded differently.
    int d = (entry.flags & vfp_op_other_precision_dest) ? double_d(inst) : single_d(inst);
    int n = single_n(inst);
    int m = single_m(inst);
    if (!entry.operation) {
        LOG_CRITICAL(cpu_dyncom, "could not find single op {}, inst=0x{:x}", ext_index, inst);
        return 0xFFFFFFFF;
    }
    const int stride = ((fpscr >> 20) & 3) == 3 ? 2 : 1;
    // The length field holds the number of elements minus one, and the loop below includes its
    // upper bound: a field of 3 runs four operations. Scalar operations and destinations s0 to s7
    // run one.
    const int length = ((entry.flags & vfp_op_scalar) || (d & 0x18) == 0) ? 0 : static_cast<int>((fpscr >> 16) & 7);
    std::uint32_t word = 0;
    for (int i = 0; i <= length; i++) {
        // Results are ORed together so that an exception from one element survives the later ones.
        // The NaN marker is removed, as it must not reach FPSCR.
        word |= entry.operation(regs, d, n, regs[m], fpscr) & ~vfp_nan_marker;
        // Registers wrap round within their bank of eight. Starting at s14 with stride 1, four
        // elements use s14, s15, s8 and s9.
        d = (d & 0x18) | ((d + stride) & 7);
        n = (n & 0x18) | ((n + stride) & 7);
        // A source m in s0 to s7 stays fixed, which applies one scalar to the whole vector.
        if (m & 0x18)
            m = (m & 0x18) | ((m + stride) & 7);
    }
    return word;
}

std::uint32_t vfp_double_dispatch(vfp_register_file &regs, std::uint32_t inst, std::uint32_t fpscr, bool precise) {
    // Zero is a complete answer here: comparisons are extensions, which the double fast path
    // refuses, so there are no condition flags to return.
    if ((!precise || (fpscr & fpscr_ixc)) && double_fast_path(regs, inst, fpscr))
        return 0;
    const bool extension = (inst & op_mask) == op_extension;
    const vfp_double_op_entry &entry =
        extension ? vfp_double_ext_ops[single_n(inst)] : vfp_double_ops[main_index(inst)];
    if (!entry.operation)
        return 0xFFFFFFFF;
    // Conversions mix the two numberings: the destination may be a single, and independently so
    // may the source m.
    int d = (entry.flags & vfp_op_other_precision_dest) ? single_d(inst) : double_d(inst);
    int n = double_n(inst);
    int m = (entry.flags & vfp_op_single_source) ? single_m(inst) : double_m(inst);
    const int stride = ((fpscr >> 20) & 3) == 3 ? 2 : 1;
    const int length = ((entry.flags & vfp_op_scalar) || (d & 0xC) == 0) ? 0 : static_cast<int>((fpscr >> 16) & 7);
    std::uint32_t word = 0;
    for (int i = 0; i <= length; i++) {
        word |= entry.operation(regs, d, n, m, fpscr) & ~vfp_nan_marker;
        // Here a bank has four registers. Starting at d7 with stride 1, the next element uses d4.
        d = (d & 0xC) | ((d + stride) & 3);
        n = (n & 0xC) | ((n + stride) & 3);
        if (m & 0xC)
            m = (m & 0xC) | ((m + stride) & 3);
    }
    return word;
}

std::uint32_t vfp_merge_exceptions(std::uint32_t word, std::uint32_t inst, std::uint32_t fpscr) {
    if (word == 0xFFFFFEFF)
        LOG_CRITICAL(cpu_dyncom, "unhandled bounce {:x}", inst);
    // A word with condition flags replaces the old four, which would otherwise mix with them under
    // the OR: 0x80000010 merged with 0x60000000 gives 0x60000010. Without new flags the old ones
    // stay, and exception bits accumulate in both cases.
    if (word & 0xF0000000u)
        fpscr &= 0x0FFFFFFF;
    return fpscr | word;
}

std::uint32_t vfp_dyncom_single(armstate &state, std::uint32_t inst, std::uint32_t fpscr) {
    // Passing false lets the fast path run even when IXC is clear, so an inexact result may go
    // unrecorded.
    return vfp_single_dispatch(state.ext_reg, inst, fpscr, false);
}

std::uint32_t vfp_dyncom_double(armstate &state, std::uint32_t inst, std::uint32_t fpscr) {
    return vfp_double_dispatch(state.ext_reg, inst, fpscr);
}

// The dispatch functions take FPSCR by value and leave the stored one alone, so an operation's
// flags become visible to the guest only through this call. The fpscr passed in replaces the
// stored word, and must therefore be current.
void vfp_dyncom_merge(armstate &state, std::uint32_t word, std::uint32_t inst, std::uint32_t fpscr) {
    state.vfp_sys[vfp_fpscr] = vfp_merge_exceptions(word, inst, fpscr);
}

} // namespace ulmaro::arm
