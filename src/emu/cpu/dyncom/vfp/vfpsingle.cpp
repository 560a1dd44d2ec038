// Single-precision VFP arithmetic in integer form, bit-exact under the FPSCR's
// rounding, flush-to-zero and default-NaN controls.

#include <bit>

#include "common/log.h"
#include "cpu/dyncom/vfp/vfp_helper.h"

namespace ulmaro::arm {

namespace {

using unpacked = vfp_unpacked_single;

// Packs to 0x7FC00000: positive, exponent 255, with significand bit 29 landing on bit 22, the
// quiet bit.
constexpr unpacked default_nan{255, 0, 0x20000000};

// The working format keeps the sign in bit 15, the fraction in bits 29 to 7 and the leading one of
// a normal number in bit 30, so the value is significand / 2^30 * 2^(exponent - 127). Bit 31 stays
// clear as room for a carry. For 1.0 (0x3F800000) this gives exponent 127 and significand
// 0x40000000.
unpacked unpack(std::uint32_t s) {
    unpacked v;
    v.sign = static_cast<std::uint16_t>((s >> 16) & 0x8000);
    v.exponent = static_cast<std::int16_t>((s >> 23) & 0xFF);
    v.significand = (s << 9) >> 2;
    // Zeros and denormals have no implicit leading one, and infinities and NaNs must keep the bare
    // fraction because classify tells them apart by it.
    if (v.exponent != 0 && v.exponent != 255)
        v.significand |= 0x40000000;
    return v;
}

// Suits zeros, infinities and NaNs, whose bit 30 is clear. A leading one in bit 30 would be added
// into the exponent field and make it one too high; finite results go through round_pack instead.
std::uint32_t pack(const unpacked &v) {
    return (static_cast<std::uint32_t>(v.sign) << 16) + (static_cast<std::uint32_t>(v.exponent) << 23) +
           (v.significand >> 7);
}

// Expects a value as unpack leaves it. Once normalised, a denormal can have an exponent below 0
// and would be taken for an ordinary number.
std::uint32_t classify(const unpacked &v) {
    if (v.exponent == 255) {
        if (v.significand == 0)
            return vfp_infinity;
        return (v.significand & 0x20000000) ? vfp_qnan : vfp_snan;
    }
    if (v.exponent == 0)
        return v.significand == 0 ? vfp_zero : vfp_denormal;
    return vfp_number;
}

// Unpacks an operand, turning a denormal into +0 under flush-to-zero.
unpacked unpack_flush(std::uint32_t s, std::uint32_t fpscr, std::uint32_t &word) {
    unpacked v = unpack(s);
    if ((fpscr & fpscr_fz) && classify(v) == vfp_denormal) {
        v = {0, 0, 0};
        word |= fpscr_idc;
    }
    return v;
}

// Moves the leading one of a denormal to bit 30, counting from the effective exponent 1. The
// smallest denormal, 0x00000001, has significand 0x80: bits is 23 and the exponent becomes -22. A
// zero significand must not get here, as it has no leading one to place.
void normalise(unpacked &v) {
    const int bits = std::countl_zero(v.significand) - 1;
    v.exponent = static_cast<std::int16_t>(v.exponent - (bits - 1));
    v.significand <<= bits;
}

void normalise_if_denormal(unpacked &v) {
    if (v.exponent == 0 && v.significand != 0)
        normalise(v);
}

struct rounded {
    std::uint32_t value;
    std::uint32_t word;
};

// Turns a working value into a single-precision word and adds the rounding exceptions to those
// already in word. Any nonzero significand is accepted, even with bit 31 set or the leading one
// far down, because it is realigned here.
rounded round_pack(unpacked v, std::uint32_t fpscr, std::uint32_t word) {
    // Exponent 255 alone is ambiguous: it may also be a finite product too large for the format,
    // which has to go on to the overflow test. A nonzero word is what marks a NaN.
    if (v.exponent == 255 && (v.significand == 0 || word != 0))
        return {pack(v), word};
    // Exact cancellation leaves an operand's exponent behind, and zero times a denormal leaves a
    // negative one, so the exponent is reset. This also keeps a shift by 32 out of the realignment
    // below.
    if (v.significand == 0) {
        v.exponent = 0;
        return {pack(v), word};
    }
    std::int32_t exponent = v.exponent;
    std::uint32_t significand = v.significand;
    // The leading one goes to bit 31 and is added into the exponent field on packing, so the
    // exponent is held one low. For 1.0, 127 and 0x40000000 become 126 and 0x80000000, which pack
    // to 0x3F800000.
    const int shift = std::countl_zero(significand);
    exponent -= shift;
    significand <<= shift;

    bool underflow = false;
    // The result is below the smallest normal number, so it is shifted to the fixed denormal
    // scale. The low-byte test sees lost bits only because the jamming shift has to leave a trace
    // of them; an exact denormal raises no underflow.
    if (exponent < 0) {
        significand = shift_right_jamming(significand, -exponent);
        exponent = 0;
        underflow = (significand & 0xFF) != 0;
        if (fpscr & fpscr_fz)
            return {0, word | fpscr_ufc};
    }

    std::uint32_t increment = 0;
    switch (fpscr & fpscr_rmode_mask) {
    // The low byte is the part to be dropped and bit 8 the last bit kept. A tie, low byte 0x80,
    // carries when bit 8 is odd (0x80 + 0x80) and stops at 0xFF when it is even (0x80 + 0x7F),
    // which gives ties to even.
    case fpscr_round_nearest:
        increment = (significand & 0x100) ? 0x80 : 0x7F;
        break;
    case fpscr_round_plus_inf:
        increment = v.sign ? 0 : 0xFF;
        break;
    case fpscr_round_minus_inf:
        increment = v.sign ? 0xFF : 0;
        break;
    default:
        break;
    }
    // Rounding up would carry out of bit 31, so everything moves down one place first, keeping the
    // lost bit for the inexact test. With 0xFFFFFF80 and increment 0x80, the halves 0x7FFFFFC0 and
    // 0x40 add up to 0x80000000, one exponent higher.
    if (significand + increment < significand) {
        exponent++;
        significand = (significand >> 1) | (significand & 1);
        increment >>= 1;
    }
    if (significand & 0xFF)
        word |= fpscr_ixc;
    significand += increment;

    const std::uint32_t sign = static_cast<std::uint32_t>(v.sign) << 16;
    // With the leading one still to be added, 254 already means a stored exponent of 255. A zero
    // increment means the mode rounds this sign toward zero, so the largest finite number is
    // stored in place of infinity.
    if (exponent >= 254) {
        word |= fpscr_ofc | fpscr_ixc;
        return {sign | (increment ? 0x7F800000u : 0x7F7FFFFFu), word};
    }
    if ((significand >> 8) == 0)
        exponent = 0;
    // Underflow is tininess before rounding, as the architecture has it: a tiny inexact result
    // underflows also when it rounds to the smallest normal number.
    if (underflow)
        word |= fpscr_ufc;
    return {sign + (static_cast<std::uint32_t>(exponent) << 23) + (significand >> 8), word};
}

std::uint32_t round_store(vfp_register_file &regs, int sd, const unpacked &v, std::uint32_t fpscr,
                          std::uint32_t word) {
    const rounded r = round_pack(v, fpscr, word);
    regs[sd] = r.value;
    return r.word;
}

// At least one operand must be a NaN; if m is null it has to be n, or the null pointer would be
// read. A signalling NaN wins over a quiet one, and n wins a draw. Setting bit 29 makes the chosen
// NaN quiet.
std::uint32_t select_nan(unpacked &result, const unpacked &n, const unpacked *m, std::uint32_t fpscr) {
    const std::uint32_t tn = classify(n);
    const std::uint32_t tm = m ? classify(*m) : 0;
    if (fpscr & fpscr_dn) {
        result = default_nan;
    } else {
        result = (tn == vfp_snan || (tn == vfp_qnan && tm != vfp_snan)) ? n : *m;
        result.significand |= 0x20000000;
    }
    // The marker for quiet NaNs raises no invalid operation but keeps the word nonzero, which
    // round_pack needs to pass the NaN through unrounded.
    return (tn == vfp_snan || tm == vfp_snan) ? fpscr_ioc : vfp_nan_marker;
}

// Adds two normalised values without rounding; subtraction is done by the callers flipping a sign.
// The result may use bit 31, which round_pack absorbs.
std::uint32_t add(unpacked &result, unpacked n, unpacked m, std::uint32_t fpscr) {
    if ((n.significand | m.significand) & 0x80000000u)
        LOG_WARN(cpu_dyncom, "bad FP values");
    // With the larger exponent in n, only m needs aligning, and one test of n finds every infinity
    // or NaN.
    if (n.exponent < m.exponent)
        std::swap(n, m);
    if (n.exponent == 255) {
        const std::uint32_t tn = classify(n);
        const std::uint32_t tm = classify(m);
        if (tn & vfp_nan)
            return select_nan(result, n, &m, fpscr);
        if (tm & vfp_nan)
            return select_nan(result, n, &m, fpscr);
        // Infinities of opposite sign have no defined sum.
        if (tm == vfp_infinity && n.sign != m.sign) {
            result = default_nan;
            return fpscr_ioc;
        }
        result = n;
        return 0;
    }
    result = n;
    std::uint32_t m_sig = shift_right_jamming(m.significand, n.exponent - m.exponent);
    if (n.sign != m.sign) {
        m_sig = n.significand - m_sig;
        // The difference can be negative when m has the larger magnitude, mostly with equal
        // exponents. The result then takes m's sign and the magnitude is negated.
        if (static_cast<std::int32_t>(m_sig) < 0) {
            result.sign ^= 0x8000;
            m_sig = 0u - m_sig;
        } else if (m_sig == 0) {
            // An exact zero from operands of opposite sign is +0, except when rounding toward
            // minus infinity, where it is -0. Two zeros of the same sign take the addition path
            // and keep that sign.
            result.sign = (fpscr & fpscr_rmode_mask) == fpscr_round_minus_inf ? 0x8000 : 0;
        }
    } else {
        m_sig += n.significand;
    }
    result.significand = m_sig;
    return 0;
}

std::uint32_t multiply(unpacked &result, unpacked n, unpacked m, std::uint32_t fpscr) {
    if (n.exponent < m.exponent)
        std::swap(n, m);
    result.sign = n.sign ^ m.sign;
    if (n.exponent == 255) {
        if (n.significand != 0 || (m.exponent == 255 && m.significand != 0))
            return select_nan(result, n, &m, fpscr);
        // Infinity times zero is invalid. The significand is tested too, since a normalised
        // denormal can also have exponent 0.
        if (m.exponent == 0 && m.significand == 0) {
            result = default_nan;
            return fpscr_ioc;
        }
        result.exponent = 255;
        result.significand = 0;
        return 0;
    }
    if (m.exponent == 0 && m.significand == 0) {
        result.exponent = 0;
        result.significand = 0;
        return 0;
    }
    // Multiplying two significands with bit 30 set gives at least 2^60, whose upper half starts at
    // 2^28, two places low; hence 125 and not 127. For 1.0 * 1.0 the exponent is 129 and the
    // significand 0x10000000, which round_pack brings back to 1.0.
    result.exponent = static_cast<std::int16_t>(n.exponent + m.exponent - 125);
    const std::uint64_t product = static_cast<std::uint64_t>(n.significand) * m.significand;
    // Bits lost from the lower half are folded into bit 0, so that rounding can still tell an
    // exact or halfway product from one just above it.
    result.significand = static_cast<std::uint32_t>(product >> 32) | (static_cast<std::uint32_t>(product) != 0);
    return 0;
}

// Flushing has to come before normalising, because a normalised denormal is no longer recognised
// as one. The returned word holds at most the input-denormal flag.
std::uint32_t prepare_pair(std::uint32_t sn, std::uint32_t m, std::uint32_t fpscr, unpacked &n_out,
                           unpacked &m_out) {
    std::uint32_t word = 0;
    n_out = unpack_flush(sn, fpscr, word);
    m_out = unpack_flush(m, fpscr, word);
    normalise_if_denormal(n_out);
    normalise_if_denormal(m_out);
    return word;
}

std::uint32_t fadd(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(regs[sn], m, fpscr, vn, vm);
    word |= add(vd, vn, vm, fpscr);
    return round_store(regs, sd, vd, fpscr, word);
}

std::uint32_t fsub(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    const unpacked vm = unpack(m);
    // The flush inside fadd would give +0, but the subtracted zero has to be negated as well.
    // Passing -0 makes -0 minus a denormal come out as -0 + -0 = -0. As fadd then sees no denormal
    // in m, its flag is added here.
    if ((fpscr & fpscr_fz) && classify(vm) == vfp_denormal)
        return fadd(regs, sd, sn, 0x80000000u, fpscr) | fpscr_idc;
    // The default NaN pattern keeps its positive sign; other words have their sign flipped so that
    // the addition subtracts them.
    if (m != 0x7FC00000u)
        m ^= 0x80000000u;
    return fadd(regs, sd, sn, m, fpscr);
}

std::uint32_t fmul(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(regs[sn], m, fpscr, vn, vm);
    word |= multiply(vd, vn, vm, fpscr);
    return round_store(regs, sd, vd, fpscr, word);
}

std::uint32_t fnmul(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(regs[sn], m, fpscr, vn, vm);
    word |= multiply(vd, vn, vm, fpscr);
    // The product is rounded, then negated: in a directed rounding mode the
    // other order rounds the wrong way.
    word = round_store(regs, sd, vd, fpscr, word);
    regs[sd] ^= 0x80000000u;
    return word;
}

// Bit flags that can be combined; each one flips the sign of one term before the addition.
enum : int { negate_product = 1, negate_accumulator = 2 };

// Multiplies sn by m, then adds the old value of sd, rounding after each step. The register is
// read before round_store overwrites it.
std::uint32_t multiply_accumulate(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr,
                                  int negate) {
    unpacked vn, vm, vp;
    std::uint32_t word = prepare_pair(regs[sn], m, fpscr, vn, vm);
    word |= multiply(vp, vn, vm, fpscr);
    // The product is rounded to single precision before the addition, so this is not a fused
    // operation. A product that overflows enters the sum as infinity or the largest finite number,
    // and its exception flags are kept.
    const rounded product = round_pack(vp, fpscr, word);
    word |= product.word;
    unpacked p = unpack_flush(product.value, fpscr, word);
    normalise_if_denormal(p);
    if (negate & negate_product)
        p.sign ^= 0x8000;
    unpacked a = unpack_flush(regs[sd], fpscr, word);
    normalise_if_denormal(a);
    if (negate & negate_accumulator)
        a.sign ^= 0x8000;
    unpacked r;
    // The accumulator is passed first, so its NaN is the one propagated when both terms are quiet
    // NaNs and default-NaN mode is off.
    word |= add(r, a, p, fpscr);
    return round_store(regs, sd, r, fpscr, word);
}

// Stores sd + sn * m.
std::uint32_t fmac(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    return multiply_accumulate(regs, sd, sn, m, fpscr, 0);
}
// Stores sd - sn * m.
std::uint32_t fnmac(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    return multiply_accumulate(regs, sd, sn, m, fpscr, negate_product);
}
// Stores sn * m - sd.
std::uint32_t fmsc(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    return multiply_accumulate(regs, sd, sn, m, fpscr, negate_accumulator);
}
// Stores -sd - sn * m.
std::uint32_t fnmsc(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    return multiply_accumulate(regs, sd, sn, m, fpscr, negate_product | negate_accumulator);
}

// Settles NaNs, infinities and zeros first, so that the integer division below sees only finite,
// nonzero operands.
std::uint32_t fdiv(vfp_register_file &regs, int sd, int sn, std::uint32_t m, std::uint32_t fpscr) {
    std::uint32_t idc = 0;
    unpacked vn = unpack_flush(regs[sn], fpscr, idc);
    unpacked vm = unpack_flush(m, fpscr, idc);
    unpacked vd{0, static_cast<std::uint16_t>(vn.sign ^ vm.sign), 0};
    const std::uint32_t tn = classify(vn);
    const std::uint32_t tm = classify(vm);
    if (tn & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vn, &vm, fpscr);
        regs[sd] = pack(vd);
        return idc | w;
    }
    if (tm & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vm, &vn, fpscr);
        regs[sd] = pack(vd);
        return idc | w;
    }
    if ((tn == vfp_infinity && tm == vfp_infinity) || (tn == vfp_zero && tm == vfp_zero)) {
        regs[sd] = pack(default_nan);
        return fpscr_ioc;
    }
    // Only a finite nonzero number over zero raises division by zero; infinity over zero is an
    // exact infinity.
    if (tn == vfp_infinity || tm == vfp_zero) {
        vd.exponent = 255;
        regs[sd] = pack(vd);
        return idc | (tn == vfp_infinity ? 0 : fpscr_dzc);
    }
    if (tm == vfp_infinity || tn == vfp_zero) {
        regs[sd] = pack(vd);
        return idc;
    }
    normalise_if_denormal(vn);
    normalise_if_denormal(vm);
    std::int32_t exponent = vn.exponent - vm.exponent + 126;
    vm.significand <<= 1;
    // The dividend is halved when it is not below the divisor, so that the quotient's leading one
    // falls on bit 30. For 1.0 / 1.0 the significands are 0x20000000 and 0x80000000 and the
    // exponent 127, giving q = 0x40000000.
    if (vm.significand <= 2 * vn.significand) {
        vn.significand >>= 1;
        exponent++;
    }
    const std::uint64_t numerator = static_cast<std::uint64_t>(vn.significand) << 32;
    std::uint32_t q = static_cast<std::uint32_t>(numerator / vm.significand);
    // If any of the low six bits is set, the quotient is already known to be inexact and not a
    // tie. Only when they are all clear does the remainder decide, and it is recorded in bit 0.
    if ((q & 0x3F) == 0)
        q |= static_cast<std::uint64_t>(vm.significand) * q != numerator;
    vd.exponent = static_cast<std::int16_t>(exponent);
    vd.significand = q;
    // The flags start at 0 because a flushed operand is a zero and has already returned above.
    return round_store(regs, sd, vd, fpscr, 0);
}

std::uint32_t fsqrt(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    unpacked vm = unpack(m);
    const std::uint32_t tm = classify(vm);
    unpacked vd;
    if (tm & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vm, nullptr, fpscr);
        regs[sd] = pack(vd);
        return w;
    }
    if (tm == vfp_infinity) {
        if (vm.sign == 0) {
            regs[sd] = m;
            return 0;
        }
        regs[sd] = pack(default_nan);
        return fpscr_ioc;
    }
    if (tm == vfp_denormal && (fpscr & fpscr_fz)) {
        regs[sd] = 0;
        return 0;
    }
    // The root of a zero is that zero, sign included, so this test precedes the one for negative
    // operands.
    if (tm == vfp_zero) {
        regs[sd] = m;
        return 0;
    }
    normalise_if_denormal(vm);
    if (vm.sign) {
        regs[sd] = pack(default_nan);
        return fpscr_ioc;
    }
    vd.sign = 0;
    // Halves the true exponent, rounding down; an odd power of two left over goes into the
    // significand. 4.0 has exponent 129 and gives 128; 2.0 has 128 and gives 127.
    vd.exponent = static_cast<std::int16_t>(((vm.exponent - 127) >> 1) + 127);
    std::uint32_t z = vfp_sqrt_estimate(vm.exponent, vm.significand) + 2;
    // The estimate is raised by 2 and corrected exactly only when its low bits lie close to a
    // rounding boundary. A value below 2 means that the addition wrapped, so the largest root is
    // used.
    if ((z & 0x7F) <= 5) {
        if (z < 2) {
            z = 0xFFFFFFFF;
        } else {
            std::uint32_t a = vm.significand;
            if ((vm.exponent & 1) == 0)
                a <<= 1;
            std::int64_t rem = static_cast<std::int64_t>((static_cast<std::uint64_t>(a) << 32) -
                                                         static_cast<std::uint64_t>(z) * z);
            // Steps z down to the largest root whose square does not exceed the operand, updating
            // the remainder by 2z + 1 instead of squaring again. For 4.0, z starts at 0x80000002
            // and two steps reach 0x80000000 with remainder 0; a nonzero remainder sets bit 0 as a
            // sign of inexactness.
            while (rem < 0) {
                z -= 1;
                rem += (static_cast<std::int64_t>(z) << 1) | 1;
            }
            z |= rem != 0;
        }
    }
    vd.significand = shift_right_jamming(z, 1);
    return round_store(regs, sd, vd, fpscr, 0);
}

std::uint32_t fcpy(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t) {
    regs[sd] = m;
    return 0;
}
// Works on the raw word, as fcpy and fneg do, so NaNs and denormals pass without raising flags.
std::uint32_t fabs(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t) {
    regs[sd] = m & 0x7FFFFFFF;
    return 0;
}
std::uint32_t fneg(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t) {
    regs[sd] = m ^ 0x80000000u;
    return 0;
}

std::uint32_t fcmp(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t) {
    return vfp_single_compare(regs[sd], m, false);
}
std::uint32_t fcmpe(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t) {
    return vfp_single_compare(regs[sd], m, true);
}
std::uint32_t fcmpz(vfp_register_file &regs, int sd, int, std::uint32_t, std::uint32_t) {
    return vfp_single_compare(regs[sd], 0, false);
}
std::uint32_t fcmpez(vfp_register_file &regs, int sd, int, std::uint32_t, std::uint32_t) {
    return vfp_single_compare(regs[sd], 0, true);
}

// Writes the double register dd.
std::uint32_t fcvtd(vfp_register_file &regs, int dd, int, std::uint32_t m, std::uint32_t fpscr) {
    unpacked vm = unpack(m);
    const std::uint32_t tm = classify(vm);
    const std::uint64_t sign = static_cast<std::uint64_t>(vm.sign) << 48;
    if (tm & vfp_nan) {
        // Moves significand bit 29, the quiet bit, to bit 51, its place in a double.
        const std::uint64_t fraction = (static_cast<std::uint64_t>(vm.significand) << 32) >> 10;
        vfp_write_double(regs, sign | 0x7FF0000000000000ull | fraction, dd);
        return tm == vfp_snan ? fpscr_ioc : 0;
    }
    if (tm == vfp_infinity) {
        vfp_write_double(regs, sign | 0x7FF0000000000000ull, dd);
        return 0;
    }
    if (tm == vfp_denormal && (fpscr & fpscr_fz)) {
        vfp_write_double(regs, 0, dd);
        return fpscr_idc;
    }
    if (tm == vfp_zero) {
        vfp_write_double(regs, sign, dd);
        return 0;
    }
    normalise_if_denormal(vm);
    // 896 is the difference of the exponent biases, 1023 - 127. Even the smallest single denormal,
    // at exponent -22, becomes 874, a normal double.
    vfp_unpacked_double v{static_cast<std::int16_t>(vm.exponent + 896), vm.sign,
                          static_cast<std::uint64_t>(vm.significand) << 32};
    return vfp_double_round_store(regs, dd, v, fpscr, 0);
}

std::uint32_t from_integer(vfp_register_file &regs, int sd, std::uint32_t m, std::uint32_t fpscr, bool is_signed) {
    unpacked v;
    v.sign = (is_signed && (m & 0x80000000u)) ? 0x8000 : 0;
    v.significand = v.sign ? 0u - m : m;
    // 157 is 127 + 30, which makes bit 0 worth one, so the integer serves directly as significand.
    // The magnitude 0x80000000 uses bit 31, which round_pack accepts.
    v.exponent = 157;
    return round_store(regs, sd, v, fpscr, 0);
}

std::uint32_t fuito(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return from_integer(regs, sd, m, fpscr, false);
}
std::uint32_t fsito(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return from_integer(regs, sd, m, fpscr, true);
}

// The rounding mode is a separate argument so that ftouiz and ftosiz can force truncation whatever
// the FPSCR selects; fpscr itself is read only for flush-to-zero.
std::uint32_t to_integer(vfp_register_file &regs, int sd, std::uint32_t m, std::uint32_t fpscr, bool is_signed,
                         std::uint32_t rmode) {
    const unpacked vm = unpack(m);
    const std::uint32_t tm = classify(vm);
    const bool negative = vm.sign != 0;
    std::uint32_t word = 0;
    if (tm & vfp_nan) {
        regs[sd] = 0;
        return fpscr_ioc;
    }
    if (tm == vfp_infinity) {
        regs[sd] = is_signed ? (negative ? 0x80000000u : 0x7FFFFFFFu) : (negative ? 0u : 0xFFFFFFFFu);
        return fpscr_ioc;
    }
    if (tm == vfp_denormal && (fpscr & fpscr_fz)) {
        regs[sd] = 0;
        return fpscr_idc;
    }
    if (tm == vfp_zero) {
        regs[sd] = 0;
        return 0;
    }
    if (tm == vfp_denormal)
        word |= fpscr_idc;
    const int e = vm.exponent;
    if (is_signed ? e >= 158 : e >= 159) {
        if (is_signed)
            regs[sd] = negative ? 0x80000000u : 0x7FFFFFFFu;
        else
            regs[sd] = negative ? 0u : 0xFFFFFFFFu;
        return word | fpscr_ioc;
    }
    // For magnitudes of 1 or more, x is a fixed-point number with 30 fraction bits. 2.5 has
    // exponent 128 and significand 0x50000000, so x is 0xA0000000, i is 2 and f equals half; round
    // to nearest leaves the even 2, while 3.5 goes up to 4.
    if (e >= 127) {
        const std::uint64_t x = static_cast<std::uint64_t>(vm.significand) << (e - 127);
        std::uint64_t i = x >> 30;
        const std::uint64_t f = x & ((1ull << 30) - 1);
        const std::uint64_t half = 1ull << 29;
        bool up = false;
        switch (rmode) {
        case fpscr_round_nearest:
            up = f > half || (f == half && (i & 1));
            break;
        case fpscr_round_plus_inf:
            up = !negative && f != 0;
            break;
        case fpscr_round_minus_inf:
            up = negative && f != 0;
            break;
        default:
            break;
        }
        if (is_signed) {
            if (up)
                i++;
            if (!negative && i >= 0x80000000ull) {
                regs[sd] = 0x7FFFFFFF;
                return word | fpscr_ioc;
            }
            regs[sd] = negative ? static_cast<std::uint32_t>(0 - i) : static_cast<std::uint32_t>(i);
            return word | (f != 0 ? fpscr_ixc : 0);
        }
        // Every value here is -1 or lower, which an unsigned result cannot hold in any rounding
        // mode.
        if (negative) {
            regs[sd] = 0;
            return word | fpscr_ioc;
        }
        if (i == 0xFFFFFFFFull && up) {
            regs[sd] = 0xFFFFFFFF;
            return word | fpscr_ioc | fpscr_ixc;
        }
        if (up)
            i++;
        regs[sd] = static_cast<std::uint32_t>(i);
        return word | (f != 0 ? fpscr_ixc : 0);
    }
    // The magnitude is now between 0 and 1, both excluded, so no integer is exact and the inexact
    // flag is the starting point.
    std::uint32_t value = 0;
    std::uint32_t flag = fpscr_ixc;
    const bool toward_neg_one = (rmode == fpscr_round_nearest && e == 126) || rmode == fpscr_round_minus_inf;
    const bool toward_one = (rmode == fpscr_round_nearest && e == 126) || rmode == fpscr_round_plus_inf;
    if (!negative && toward_one) {
        value = 1;
    } else if (negative && toward_neg_one) {
        // An unsigned result has no -1, so the register gets 0 and invalid operation replaces
        // inexact.
        if (is_signed)
            value = 0xFFFFFFFF;
        else
            flag = fpscr_ioc;
    }
    regs[sd] = value;
    return word | flag;
}

std::uint32_t ftoui(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return to_integer(regs, sd, m, fpscr, false, fpscr & fpscr_rmode_mask);
}
std::uint32_t ftouiz(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return to_integer(regs, sd, m, fpscr, false, fpscr_round_zero);
}
std::uint32_t ftosi(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return to_integer(regs, sd, m, fpscr, true, fpscr & fpscr_rmode_mask);
}
std::uint32_t ftosiz(vfp_register_file &regs, int sd, int, std::uint32_t m, std::uint32_t fpscr) {
    return to_integer(regs, sd, m, fpscr, true, fpscr_round_zero);
}

bool is_nan_bits(std::uint32_t v) {
    return (v & 0x7F800000u) == 0x7F800000u && (v & 0x007FFFFFu) != 0;
}

} // namespace

// Gives code outside this unit the same rounding step. A NaN must come with a nonzero word, or its
// significand would be rounded like a finite number's.
std::uint32_t vfp_single_round_store(vfp_register_file &regs, int sd, const vfp_unpacked_single &v,
                                     std::uint32_t fpscr, std::uint32_t word) {
    return round_store(regs, sd, v, fpscr, word);
}

// Returns the condition flags: N for less, C for greater, Z and C for equal, C and V for
// unordered. Quiet NaNs raise invalid operation only if signal_on_qnan is set; signalling ones do
// so in either case.
std::uint32_t vfp_single_compare(std::uint32_t d, std::uint32_t m, bool signal_on_qnan) {
    std::uint32_t word = 0;
    if (is_nan_bits(m)) {
        word |= fpscr_c | fpscr_v;
        if (signal_on_qnan || !(m & 0x00400000u))
            word |= fpscr_ioc;
    }
    if (is_nan_bits(d)) {
        word |= fpscr_c | fpscr_v;
        if (signal_on_qnan || !(d & 0x00400000u))
            word |= fpscr_ioc;
    }
    if (word != 0)
        return word;
    // +0 and -0 differ in their bits but compare equal.
    if (d == m || ((d | m) & 0x7FFFFFFFu) == 0)
        return fpscr_z | fpscr_c;
    if ((d ^ m) & 0x80000000u)
        return (d & 0x80000000u) ? fpscr_n : fpscr_c;
    // With equal signs the words order like integers, but in reverse for negatives. For -1.0
    // (0xBF800000) against -2.0 (0xC0000000), less is true and the sign is set, so the result is
    // C, greater.
    const bool less = static_cast<std::int32_t>(d) < static_cast<std::int32_t>(m);
    return (less != ((d & 0x80000000u) != 0)) ? fpscr_n : fpscr_c;
}

// Expects a normalised significand with bit 30 set. Parity matters because an odd biased exponent
// is an even power of two, whose root needs no extra factor of 2. The four bits below the leading
// one pick the table correction.
std::uint32_t vfp_sqrt_estimate(std::int32_t exponent, std::uint32_t significand) {
    static constexpr std::uint16_t odd_adjust[16] = {0x0004, 0x0022, 0x005D, 0x00B1, 0x011D, 0x019F,
                                                     0x0236, 0x02E0, 0x039C, 0x0468, 0x0545, 0x0631,
                                                     0x072B, 0x0832, 0x0946, 0x0A67};
    static constexpr std::uint16_t even_adjust[16] = {0x0A2D, 0x08AF, 0x075A, 0x0629, 0x051A, 0x0429,
                                                      0x0356, 0x029E, 0x0200, 0x0179, 0x0109, 0x00AF,
                                                      0x0068, 0x0034, 0x0012, 0x0002};
    std::uint32_t a = significand << 1;
    const std::uint32_t index = (a >> 27) & 15;
    std::uint32_t z;
    if (exponent & 1) {
        z = 0x4000 + (a >> 17) - odd_adjust[index];
        z = ((a / z) << 14) + (z << 15);
        a >>= 1;
    } else {
        z = 0x8000 + (a >> 17) - even_adjust[index];
        z = a / z + z;
        // Shifting 0x20000 left by 15 would overflow 32 bits, so the estimate is capped.
        z = (z >= 0x20000) ? 0xFFFF8000u : (z << 15);
        if (z <= a)
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> 1);
    }
    // A last averaging step between z and operand / z, each contributing half, refines the root.
    const std::uint64_t v = (static_cast<std::uint64_t>(a) << 31) / z;
    return static_cast<std::uint32_t>(v) + (z >> 1);
}

// Handlers are placed by index, with null entries holding the gaps, so a lookup has to test for
// null before it calls.
const vfp_single_op_entry vfp_single_ops[16] = {
    {fmac, 0}, {fmsc, 0}, {fmul, 0},  {fadd, 0},  {fnmac, 0},   {fnmsc, 0},   {fnmul, 0},   {fsub, 0},
    {fdiv, 0}, {nullptr, 0}, {fcpy, 0}, {fabs, 0}, {fneg, 0}, {fsqrt, 0}, {nullptr, 0}, {nullptr, 0},
};

// Has the same layout as vfp_single_ops; every handler listed here except fcvtd writes or compares
// a single register, while fcvtd treats its destination as a double.
const vfp_single_op_entry vfp_single_ext_ops[32] = {
    {fcpy, 0},       {fabs, 0},       {fneg, 0},       {fsqrt, 0},       {nullptr, 0},   {nullptr, 0},
    {nullptr, 0},    {nullptr, 0},    {fcmp, 1},       {fcmpe, 1},       {fcmpz, 1},     {fcmpez, 1},
    {nullptr, 0},    {nullptr, 0},    {nullptr, 0},    {fcvtd, 3},       {fuito, 1},     {fsito, 1},
    {nullptr, 0},    {nullptr, 0},    {nullptr, 0},    {nullptr, 0},     {nullptr, 0},   {nullptr, 0},
    {ftoui, 1},      {ftouiz, 1},     {ftosi, 1},      {ftosiz, 1},      {nullptr, 0},   {nullptr, 0},
    {nullptr, 0},    {nullptr, 0},
};

} // namespace ulmaro::arm
