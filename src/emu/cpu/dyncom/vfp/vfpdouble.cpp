// Double-precision VFP arithmetic in integer form, bit-exact under the FPSCR's
// rounding, flush-to-zero and default-NaN controls.

#include <bit>
#include <utility>

#include "common/log.h"
#include "cpu/dyncom/vfp/vfp_helper.h"

namespace ulmaro::arm {

namespace {

using unpacked = vfp_unpacked_double;
using u128 = unsigned __int128;
using s128 = __int128;

// Packs to 0x7FF8000000000000: bit 61 of the significand lands on the quiet bit, bit 51.
constexpr unpacked default_nan{2047, 0, 0x2000000000000000ull};

// The hidden one is added at bit 62 for normal numbers only, so 1.0 becomes exponent 1023 with
// significand 1<<62. Zeros, denormals, infinities and NaNs go without it, which lets classify tell
// them apart by a zero or nonzero significand.
unpacked unpack(std::uint64_t s) {
    unpacked v;
    v.sign = static_cast<std::uint16_t>((s >> 48) & 0x8000);
    v.exponent = static_cast<std::int16_t>((s >> 52) & 0x7FF);
    v.significand = (s << 12) >> 2;
    if (v.exponent != 0 && v.exponent != 2047)
        v.significand |= 1ull << 62;
    return v;
}

// Undoes unpack only while bit 62 is clear, as it is for zeros, infinities and NaNs. With bit 62
// set, the shift by 10 would put that one on bit 52 and raise the exponent by one, so finite
// nonzero results go through round_pack instead.
std::uint64_t pack(const unpacked &v) {
    return (static_cast<std::uint64_t>(v.sign) << 48) + (static_cast<std::uint64_t>(v.exponent) << 52) +
           (v.significand >> 10);
}

// A denormal is recognised by exponent 0, so its class has to be taken before
// normalise_if_denormal, after which it may come out as a number. The calls in add and select_nan
// come after that step but look only for NaNs and infinities.
std::uint32_t classify(const unpacked &v) {
    if (v.exponent == 2047) {
        if (v.significand == 0)
            return vfp_infinity;
        return (v.significand & 0x2000000000000000ull) ? vfp_qnan : vfp_snan;
    }
    if (v.exponent == 0)
        return v.significand == 0 ? vfp_zero : vfp_denormal;
    return vfp_number;
}

unpacked unpack_flush(std::uint64_t s, std::uint32_t fpscr, std::uint32_t &word) {
    unpacked v = unpack(s);
    if ((fpscr & fpscr_fz) && classify(v) == vfp_denormal) {
        v = {0, 0, 0};
        word |= fpscr_idc;
    }
    return v;
}

// Moves the leading one to bit 62 and lowers the exponent to match, so the arithmetic can treat a
// denormal like a normal number. Exponent 0 has the same scale as exponent 1, hence bits - 1: the
// smallest denormal has only bit 10 set, so bits is 52 and the exponent becomes -51.
void normalise_if_denormal(unpacked &v) {
    if (v.exponent == 0 && v.significand != 0) {
        const int bits = std::countl_zero(v.significand) - 1;
        v.exponent = static_cast<std::int16_t>(v.exponent - (bits - 1));
        v.significand <<= bits;
    }
}

struct rounded {
    std::uint64_t value;
    std::uint32_t word;
};

// Rounds once and packs. The leading one is moved to bit 63, which leaves the 53 kept bits in 63
// to 11 and 11 bits to round away. Bit 0 of the input may be a sticky bit from an earlier step, so
// callers must not drop it.
rounded round_pack(unpacked v, std::uint32_t fpscr, std::uint32_t word) {
    // Exponent 2047 alone does not prove a NaN, because multiply can produce it for a finite
    // value: 2^511 times 2^511 gives 1534 + 1534 - 1021 = 2047, yet normalises to a representable
    // 2^1022. A real NaN arrives with a nonzero word from select_nan or an invalid operation, so
    // callers must pass that word on.
    if (v.exponent == 2047 && (v.significand == 0 || word != 0))
        return {pack(v), word};
    if (v.significand == 0) {
        v.exponent = 0;
        return {pack(v), word};
    }
    std::int32_t exponent = v.exponent;
    std::uint64_t significand = v.significand;
    // From here the exponent is one below the biased one. 1.0 arrives as 1023 with bit 62 set and
    // becomes 1022 with bit 63 set; the final sum brings the missing one back.
    const int shift = std::countl_zero(significand);
    exponent -= shift;
    significand <<= shift;

    bool underflow = false;
    // Below the smallest normal number the exponent is held at 0 and the significand shifts right
    // instead. Jamming keeps the lost bits visible to the inexact test and to the rounding.
    if (exponent < 0) {
        significand = shift_right_jamming(significand, -exponent);
        exponent = 0;
        underflow = (significand & 0x7FF) != 0;
        if (fpscr & fpscr_fz)
            return {0, word | fpscr_ufc};
    }

    std::uint64_t increment = 0;
    switch (fpscr & fpscr_rmode_mask) {
    case fpscr_round_nearest:
        // Ties go to even: with exactly half, 0x400, in the low bits, an odd kept value gets 0x400
        // and carries into bit 11, while an even one gets 0x3FF, reaches 0x7FF and does not carry.
        increment = (significand & 0x800) ? 0x400 : 0x3FF;
        break;
    case fpscr_round_plus_inf:
        increment = v.sign ? 0 : 0x7FF;
        break;
    case fpscr_round_minus_inf:
        increment = v.sign ? 0x7FF : 0;
        break;
    default:
        break;
    }
    // The addition would wrap past bit 63, so the value is halved first and the exponent raised.
    // The old bit 0 is kept as sticky, and the increment is halved to stay in scale.
    if (significand + increment < significand) {
        exponent++;
        significand = (significand >> 1) | (significand & 1);
        increment >>= 1;
    }
    if (significand & 0x7FF)
        word |= fpscr_ixc;
    significand += increment;

    const std::uint64_t sign = static_cast<std::uint64_t>(v.sign) << 48;
    // 2046 here means a biased 2047, too large for a finite double. A nonzero increment means that
    // the mode rounds away from zero or to nearest, giving infinity; otherwise the result is the
    // largest finite value.
    if (exponent >= 2046) {
        word |= fpscr_ofc | fpscr_ixc;
        return {sign | (increment ? 0x7FF0000000000000ull : 0x7FEFFFFFFFFFFFFFull), word};
    }
    if ((significand >> 11) == 0)
        exponent = 0;
    // Underflow is tininess before rounding, as the architecture has it: a tiny inexact result
    // underflows also when it rounds to the smallest normal number.
    if (underflow)
        word |= fpscr_ufc;
    // The parts are added, not ORed, because the leading one, now at bit 52, has to carry into the
    // exponent. A denormal that rounds up to a full significand thereby becomes exponent 1, the
    // smallest normal number.
    return {sign + (static_cast<std::uint64_t>(exponent) << 52) + (significand >> 11), word};
}

std::uint32_t round_store(vfp_register_file &regs, int dd, const unpacked &v, std::uint32_t fpscr,
                          std::uint32_t word) {
    const rounded r = round_pack(v, fpscr, word);
    vfp_write_double(regs, r.value, dd);
    return r.word;
}

// n must be a NaN whenever m is null, as fsqrt passes it; only then is m never dereferenced.
// Without default-NaN mode a signalling NaN wins over a quiet one and n wins a tie, and the chosen
// NaN is made quiet. The result is never 0, which round_pack relies on.
std::uint32_t select_nan(unpacked &result, const unpacked &n, const unpacked *m, std::uint32_t fpscr) {
    const std::uint32_t tn = classify(n);
    const std::uint32_t tm = m ? classify(*m) : 0;
    if (fpscr & fpscr_dn) {
        result = default_nan;
    } else {
        result = (tn == vfp_snan || (tn == vfp_qnan && tm != vfp_snan)) ? n : *m;
        result.significand |= 0x2000000000000000ull;
    }
    return (tn == vfp_snan || tm == vfp_snan) ? fpscr_ioc : vfp_nan_marker;
}

// Expects operands already normalised and returns an unrounded sum. The operand with the larger
// exponent is put first, so testing n alone finds any NaN or infinity. Two NaNs have equal
// exponents and are not swapped, which keeps their priority in select_nan.
std::uint32_t add(unpacked &result, unpacked n, unpacked m, std::uint32_t fpscr) {
    if ((n.significand | m.significand) & 0x8000000000000000ull)
        LOG_INFO(cpu_dyncom, "VFP: bad FP values in {}", "vfp_double_add");
    if (n.exponent < m.exponent)
        std::swap(n, m);
    if (n.exponent == 2047) {
        const std::uint32_t tn = classify(n);
        const std::uint32_t tm = classify(m);
        if ((tn & vfp_nan) || (tm & vfp_nan))
            return select_nan(result, n, &m, fpscr);
        if (tm == vfp_infinity && n.sign != m.sign) {
            result = default_nan;
            return fpscr_ioc;
        }
        result = n;
        return 0;
    }
    result = n;
    std::uint64_t m_sig = shift_right_jamming(m.significand, n.exponent - m.exponent);
    if (n.sign != m.sign) {
        m_sig = n.significand - m_sig;
        // The larger exponent does not guarantee the larger magnitude. For 1.0 - 1.5 the
        // difference is 2^62 - 3*2^61 = -2^61, so the sign flips and 2^61 remains, which
        // round_pack normalises to 0.5.
        if (static_cast<std::int64_t>(m_sig) < 0) {
            result.sign ^= 0x8000;
            m_sig = 0ull - m_sig;
        } else if (m_sig == 0) {
            // An exact cancellation gives +0, except when rounding toward minus infinity, where it
            // gives -0.
            result.sign = (fpscr & fpscr_rmode_mask) == fpscr_round_minus_inf ? 0x8000 : 0;
        }
    } else {
        m_sig += n.significand;
    }
    result.significand = m_sig;
    return 0;
}

// Expects normalised operands and returns an unrounded product whose leading one may be at bit 60
// or 61; round_pack moves it into place. As in add, the swap lets the special cases test n first.
std::uint32_t multiply(unpacked &result, unpacked n, unpacked m, std::uint32_t fpscr) {
    if (n.exponent < m.exponent)
        std::swap(n, m);
    result.sign = n.sign ^ m.sign;
    if (n.exponent == 2047) {
        if (n.significand != 0 || (m.exponent == 2047 && m.significand != 0))
            return select_nan(result, n, &m, fpscr);
        if (m.exponent == 0 && m.significand == 0) {
            result = default_nan;
            return fpscr_ioc;
        }
        result.exponent = 2047;
        result.significand = 0;
        return 0;
    }
    if (m.exponent == 0 && m.significand == 0) {
        result.exponent = 0;
        result.significand = 0;
        return 0;
    }
    // One bias is removed and 2 added because the high half of the product sits two bits lower
    // than an operand. 1.0 times 1.0 gives exponent 1025 and significand 2^60, which normalises
    // back to 1.0. A nonzero low half survives as the sticky bit.
    result.exponent = static_cast<std::int16_t>(n.exponent + m.exponent - 1021);
    const u128 product = static_cast<u128>(n.significand) * m.significand;
    result.significand = static_cast<std::uint64_t>(product >> 64) | (static_cast<std::uint64_t>(product) != 0);
    return 0;
}

// Flushing comes first because it recognises a denormal by its exponent of 0, which normalising
// changes.
std::uint32_t prepare_pair(std::uint64_t dn, std::uint64_t dm, std::uint32_t fpscr, unpacked &n_out,
                           unpacked &m_out) {
    std::uint32_t word = 0;
    n_out = unpack_flush(dn, fpscr, word);
    m_out = unpack_flush(dm, fpscr, word);
    normalise_if_denormal(n_out);
    normalise_if_denormal(m_out);
    return word;
}

std::uint32_t fadd(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(vfp_read_double(regs, dn), vfp_read_double(regs, dm), fpscr, vn, vm);
    word |= add(vd, vn, vm, fpscr);
    return round_store(regs, dd, vd, fpscr, word);
}

std::uint32_t fsub(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(vfp_read_double(regs, dn), vfp_read_double(regs, dm), fpscr, vn, vm);
    vm.sign ^= 0x8000;
    word |= add(vd, vn, vm, fpscr);
    return round_store(regs, dd, vd, fpscr, word);
}

std::uint32_t fmul(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(vfp_read_double(regs, dn), vfp_read_double(regs, dm), fpscr, vn, vm);
    word |= multiply(vd, vn, vm, fpscr);
    return round_store(regs, dd, vd, fpscr, word);
}

std::uint32_t fnmul(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    unpacked vn, vm, vd;
    std::uint32_t word = prepare_pair(vfp_read_double(regs, dn), vfp_read_double(regs, dm), fpscr, vn, vm);
    word |= multiply(vd, vn, vm, fpscr);
    // The product is rounded, then negated: in a directed rounding mode the
    // other order rounds the wrong way.
    word = round_store(regs, dd, vd, fpscr, word);
    vfp_write_double(regs, vfp_read_double(regs, dd) ^ (1ull << 63), dd);
    return word;
}

enum : int { negate_product = 1, negate_accumulator = 2 };

// Computes ±dd ± dn*dm with two roundings: the product is rounded and packed, then unpacked again
// for the addition. Fusing the steps would change results: with dn = dm = 1 + 2^-52 and dd = -(1 +
// 2^-51), round-to-nearest gives 0 here, not 2^-104. Both signs are flipped before the addition,
// so the directed modes round the final value correctly.
std::uint32_t multiply_accumulate(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr,
                                  int negate) {
    unpacked vn, vm, vp;
    std::uint32_t word = prepare_pair(vfp_read_double(regs, dn), vfp_read_double(regs, dm), fpscr, vn, vm);
    word |= multiply(vp, vn, vm, fpscr);
    const rounded product = round_pack(vp, fpscr, word);
    word |= product.word;
    unpacked p = unpack_flush(product.value, fpscr, word);
    normalise_if_denormal(p);
    if (negate & negate_product)
        p.sign ^= 0x8000;
    unpacked a = unpack_flush(vfp_read_double(regs, dd), fpscr, word);
    normalise_if_denormal(a);
    if (negate & negate_accumulator)
        a.sign ^= 0x8000;
    unpacked r;
    word |= add(r, a, p, fpscr);
    return round_store(regs, dd, r, fpscr, word);
}

std::uint32_t fmac(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    return multiply_accumulate(regs, dd, dn, dm, fpscr, 0);
}
std::uint32_t fnmac(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    return multiply_accumulate(regs, dd, dn, dm, fpscr, negate_product);
}
std::uint32_t fmsc(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    return multiply_accumulate(regs, dd, dn, dm, fpscr, negate_accumulator);
}
std::uint32_t fnmsc(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    return multiply_accumulate(regs, dd, dn, dm, fpscr, negate_product | negate_accumulator);
}

// Settles NaNs, infinities and zeros first and writes them without rounding. Only finite nonzero
// operands reach the division, so the divisor there is never zero.
std::uint32_t fdiv(vfp_register_file &regs, int dd, int dn, int dm, std::uint32_t fpscr) {
    std::uint32_t idc = 0;
    unpacked vn = unpack_flush(vfp_read_double(regs, dn), fpscr, idc);
    unpacked vm = unpack_flush(vfp_read_double(regs, dm), fpscr, idc);
    unpacked vd{0, static_cast<std::uint16_t>(vn.sign ^ vm.sign), 0};
    const std::uint32_t tn = classify(vn);
    const std::uint32_t tm = classify(vm);
    if (tn & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vn, &vm, fpscr);
        vfp_write_double(regs, pack(vd), dd);
        return idc | w;
    }
    // n is not a NaN here, so the operands are passed in reverse to meet select_nan's need for a
    // NaN as its first one.
    if (tm & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vm, &vn, fpscr);
        vfp_write_double(regs, pack(vd), dd);
        return idc | w;
    }
    if ((tn == vfp_infinity && tm == vfp_infinity) || (tn == vfp_zero && tm == vfp_zero)) {
        vfp_write_double(regs, pack(default_nan), dd);
        return fpscr_ioc;
    }
    // An infinite dividend gives infinity without DZC, even over zero; only a finite nonzero
    // dividend over zero raises it.
    if (tn == vfp_infinity || tm == vfp_zero) {
        vd.exponent = 2047;
        vfp_write_double(regs, pack(vd), dd);
        return idc | (tn == vfp_infinity ? 0 : fpscr_dzc);
    }
    if (tm == vfp_infinity || tn == vfp_zero) {
        vfp_write_double(regs, pack(vd), dd);
        return idc;
    }
    normalise_if_denormal(vn);
    normalise_if_denormal(vm);
    std::int32_t exponent = vn.exponent - vm.exponent + 1022;
    vm.significand <<= 1;
    // Keeps the dividend below the divisor, as vfp_divide_estimate needs for a quotient that fits
    // 64 bits. For 1.0 / 1.0 the divisor is 2^63 and the dividend is halved to 2^61, so q is 2^62
    // with exponent 1023. The halving loses nothing, since the low bits are zero.
    if (vm.significand <= 2 * vn.significand) {
        vn.significand >>= 1;
        exponent++;
    }
    std::uint64_t q = vfp_divide_estimate(vn.significand, 0, vm.significand);
    // The estimate can be up to 2 too high. That matters only when the nine bits below the
    // rounding bit are 0 to 2; otherwise they stay nonzero after any correction and the rounding
    // is the same. In the close case the exact remainder corrects q and supplies the sticky bit.
    if ((q & 0x1FF) <= 2) {
        s128 rem = static_cast<s128>((static_cast<u128>(vn.significand) << 64) -
                                     static_cast<u128>(vm.significand) * q);
        while (rem < 0) {
            q -= 1;
            rem += vm.significand;
        }
        q |= static_cast<std::uint64_t>(rem) != 0;
    }
    vd.exponent = static_cast<std::int16_t>(exponent);
    vd.significand = q;
    // Zero can be passed for the word because a flushed operand counts as zero and has already
    // returned, so idc is 0 here. It also keeps round_pack from taking a quotient with exponent
    // 2047 for a NaN.
    return round_store(regs, dd, vd, fpscr, 0);
}

std::uint32_t fsqrt(vfp_register_file &regs, int dd, int, int dm, std::uint32_t fpscr) {
    const std::uint64_t m = vfp_read_double(regs, dm);
    unpacked vm = unpack(m);
    const std::uint32_t tm = classify(vm);
    unpacked vd;
    if (tm & vfp_nan) {
        const std::uint32_t w = select_nan(vd, vm, nullptr, fpscr);
        vfp_write_double(regs, pack(vd), dd);
        return w;
    }
    if (tm == vfp_infinity) {
        if (vm.sign == 0) {
            vfp_write_double(regs, m, dd);
            return 0;
        }
        vfp_write_double(regs, pack(default_nan), dd);
        return fpscr_ioc;
    }
    if (tm == vfp_denormal && (fpscr & fpscr_fz)) {
        vfp_write_double(regs, 0, dd);
        return 0;
    }
    // Has to come before the sign test, so that -0 returns itself and not the default NaN.
    if (tm == vfp_zero) {
        vfp_write_double(regs, m, dd);
        return 0;
    }
    normalise_if_denormal(vm);
    if (vm.sign) {
        vfp_write_double(regs, pack(default_nan), dd);
        return fpscr_ioc;
    }
    vd.sign = 0;
    // The shift rounds down, so an odd power of two leaves a factor of 2 for the significand. The
    // shift of a below accounts for it: 1.0 gives a = 2^60 and 2.0 gives a = 2^61, both with root
    // exponent 1023.
    vd.exponent = static_cast<std::int16_t>(((vm.exponent - 1023) >> 1) + 1023);
    const std::uint64_t z0 =
        static_cast<std::uint64_t>(vfp_sqrt_estimate(vm.exponent, static_cast<std::uint32_t>(vm.significand >> 32)))
        << 31;
    std::uint64_t a = vm.significand >> (1 + (vm.exponent & 1));
    // One Newton step: z0 is half the estimated root, and adding a*2^64/z0 gives the refined root.
    // For 1.0 an estimate of z0 = 2^62 adds another 2^62 and yields 2^63. The extra 2 biases z
    // upward, since the correction below only counts down.
    std::uint64_t z = z0 + 2 + vfp_divide_estimate(a, 0, z0);
    if ((z & 0x3FF) <= 5) {
        // A value this small means that the sum wrapped past 2^64, so the root is taken as all
        // ones.
        if (z < 2) {
            z = ~0ull;
        } else {
            a <<= 2;
            s128 rem = static_cast<s128>((static_cast<u128>(a) << 64) - static_cast<u128>(z) * z);
            while (rem < 0) {
                z -= 1;
                // Lowering z by one frees 2z + 1 of the remainder, counted with the new z, because
                // (z+1)^2 - z^2 = 2z + 1. This avoids a new multiplication on each pass.
                rem += (static_cast<s128>(z) << 1) | 1;
            }
            z |= rem != 0;
        }
    }
    vd.significand = shift_right_jamming(z, 1);
    return round_store(regs, dd, vd, fpscr, 0);
}

// This and the next two work on the raw bits: NaNs pass through with their payload, denormals are
// not flushed and no status bit is raised.
std::uint32_t fcpy(vfp_register_file &regs, int dd, int, int dm, std::uint32_t) {
    vfp_write_double(regs, vfp_read_double(regs, dm), dd);
    return 0;
}
std::uint32_t fabs(vfp_register_file &regs, int dd, int, int dm, std::uint32_t) {
    vfp_write_double(regs, vfp_read_double(regs, dm) & 0x7FFFFFFFFFFFFFFFull, dd);
    return 0;
}
std::uint32_t fneg(vfp_register_file &regs, int dd, int, int dm, std::uint32_t) {
    vfp_write_double(regs, vfp_read_double(regs, dm) ^ 0x8000000000000000ull, dd);
    return 0;
}

bool is_nan_bits(std::uint64_t v) {
    return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0x000FFFFFFFFFFFFFull) != 0;
}

// Returns the NZCV flags in the exception word: C and V for unordered, Z and C for equal, N for
// less, C for greater. A signalling NaN raises IOC in either mode, a quiet one only with
// signal_on_qnan.
std::uint32_t compare(std::uint64_t d, std::uint64_t m, bool signal_on_qnan) {
    std::uint32_t word = 0;
    if (is_nan_bits(m)) {
        word |= fpscr_c | fpscr_v;
        if (signal_on_qnan || !(m & 0x0008000000000000ull))
            word |= fpscr_ioc;
    }
    if (is_nan_bits(d)) {
        word |= fpscr_c | fpscr_v;
        if (signal_on_qnan || !(d & 0x0008000000000000ull))
            word |= fpscr_ioc;
    }
    if (word != 0)
        return word;
    const std::uint64_t sign = 0x8000000000000000ull;
    // Clearing the sign from both values makes +0 and -0 equal despite their different bits.
    if (d == m || ((d | m) & ~sign) == 0)
        return fpscr_z | fpscr_c;
    if ((d ^ m) & sign)
        return (d & sign) ? fpscr_n : fpscr_c;
    // With equal signs the bit patterns order like integers, but negative values run backwards.
    // For d = -1.0 and m = -2.0 the integer comparison says less, the negative sign inverts that,
    // and the result is C for greater.
    const bool less = static_cast<std::int64_t>(d) < static_cast<std::int64_t>(m);
    return (less != ((d & sign) != 0)) ? fpscr_n : fpscr_c;
}

// dd is an operand in the four compares, not a destination; no register is written and the outcome
// travels in the returned word.
std::uint32_t fcmp(vfp_register_file &regs, int dd, int, int dm, std::uint32_t) {
    return compare(vfp_read_double(regs, dd), vfp_read_double(regs, dm), false);
}
std::uint32_t fcmpe(vfp_register_file &regs, int dd, int, int dm, std::uint32_t) {
    return compare(vfp_read_double(regs, dd), vfp_read_double(regs, dm), true);
}
std::uint32_t fcmpz(vfp_register_file &regs, int dd, int, int, std::uint32_t) {
    return compare(vfp_read_double(regs, dd), 0, false);
}
std::uint32_t fcmpez(vfp_register_file &regs, int dd, int, int, std::uint32_t) {
    return compare(vfp_read_double(regs, dd), 0, true);
}

// Writes the single register sd.
std::uint32_t fcvts(vfp_register_file &regs, int sd, int, int dm, std::uint32_t fpscr) {
    unpacked vm = unpack(vfp_read_double(regs, dm));
    const std::uint32_t tm = classify(vm);
    const std::uint32_t sign = static_cast<std::uint32_t>(vm.sign) << 16;
    // Takes the top 32 bits and folds the rest into bit 0 as sticky. It captures vm by reference,
    // so for a finite value it must run after the normalisation.
    auto narrowed = [&] {
        return static_cast<std::uint32_t>(vm.significand >> 32) | (static_cast<std::uint32_t>(vm.significand) != 0);
    };
    if (tm & vfp_nan) {
        regs[sd] = sign | 0x7F800000u | (narrowed() >> 7);
        return tm == vfp_snan ? fpscr_ioc : 0;
    }
    if (tm == vfp_infinity) {
        regs[sd] = sign | 0x7F800000u;
        return 0;
    }
    if (tm == vfp_denormal && (fpscr & fpscr_fz)) {
        regs[sd] = 0;
        return fpscr_idc;
    }
    if (tm == vfp_zero) {
        regs[sd] = sign;
        return 0;
    }
    normalise_if_denormal(vm);
    // 896 is the difference between the biases 1023 and 127, so 1.0 goes from exponent 1023 to
    // 127.
    vfp_unpacked_single v{static_cast<std::int16_t>(vm.exponent - 896), vm.sign, narrowed()};
    return vfp_single_round_store(regs, sd, v, fpscr, 0);
}

// Exponent 1085 is 1023 + 62, which gives bit 0 of the significand the weight 1, so the integer
// needs no shift; round_pack normalises it. With 32 bits at most, the value always fits 53 bits
// and is exact. Unsigned negation handles 0x80000000 without overflow.
std::uint32_t from_integer(vfp_register_file &regs, int dd, std::uint32_t m, std::uint32_t fpscr, bool is_signed) {
    unpacked v;
    v.sign = (is_signed && (m & 0x80000000u)) ? 0x8000 : 0;
    v.significand = v.sign ? 0u - m : m;
    v.exponent = 1085;
    return round_store(regs, dd, v, fpscr, 0);
}

std::uint32_t fuito(vfp_register_file &regs, int dd, int, int sm, std::uint32_t fpscr) {
    return from_integer(regs, dd, regs[sm], fpscr, false);
}
std::uint32_t fsito(vfp_register_file &regs, int dd, int, int sm, std::uint32_t fpscr) {
    return from_integer(regs, dd, regs[sm], fpscr, true);
}

// Converts dm to an integer in the single register sd. The mode comes as a parameter so that the z
// variants can force truncation whatever the FPSCR says.
std::uint32_t to_integer(vfp_register_file &regs, int sd, int dm, std::uint32_t fpscr, bool is_signed,
                         std::uint32_t rmode) {
    const unpacked vm = unpack(vfp_read_double(regs, dm));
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
    // 1054 stands for magnitudes from 2^31 and 1055 for those from 2^32. Saturating these first
    // keeps the shift below at 31 or less.
    const int e = vm.exponent;
    if (is_signed ? e >= 1054 : e >= 1055) {
        if (is_signed)
            regs[sd] = negative ? 0x80000000u : 0x7FFFFFFFu;
        else
            regs[sd] = negative ? 0u : 0xFFFFFFFFu;
        return word | fpscr_ioc;
    }
    if (e >= 1023) {
        // Splits the magnitude into integer i and a 62-bit fraction f. For 2.5 the exponent is
        // 1024, so i is 2 and f is exactly half; since i is even, round-to-nearest leaves 2.
        // Rounding acts on the magnitude, so the directed modes need the sign.
        const u128 x = static_cast<u128>(vm.significand) << (e - 1023);
        std::uint64_t i = static_cast<std::uint64_t>(x >> 62);
        const std::uint64_t f = static_cast<std::uint64_t>(x) & ((1ull << 62) - 1);
        const std::uint64_t half = 1ull << 61;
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
            // Rounding can push a value out of range after the exponent test: 2147483647.5 rounds
            // to 0x80000000 in nearest mode and saturates. A negative value may use that
            // magnitude, as -2^31 fits.
            if (!negative && i >= 0x80000000ull) {
                regs[sd] = 0x7FFFFFFF;
                return word | fpscr_ioc;
            }
            regs[sd] = negative ? static_cast<std::uint32_t>(0 - i) : static_cast<std::uint32_t>(i);
            return word | (f != 0 ? fpscr_ixc : 0);
        }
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
    // Zero has already returned, so the magnitude lies strictly between 0 and 1 and no integer
    // result is exact.
    std::uint32_t value = 0;
    std::uint32_t flag = fpscr_ixc;
    const bool toward_neg_one = (rmode == fpscr_round_nearest && e == 1022) || rmode == fpscr_round_minus_inf;
    const bool toward_one = (rmode == fpscr_round_nearest && e == 1022) || rmode == fpscr_round_plus_inf;
    if (!negative && toward_one) {
        value = 1;
    } else if (negative && toward_neg_one) {
        // -1 has no unsigned form, so the result stays 0 and IOC replaces IXC.
        if (is_signed)
            value = 0xFFFFFFFF;
        else
            flag = fpscr_ioc;
    }
    regs[sd] = value;
    return word | flag;
}

std::uint32_t ftoui(vfp_register_file &regs, int sd, int, int dm, std::uint32_t fpscr) {
    return to_integer(regs, sd, dm, fpscr, false, fpscr & fpscr_rmode_mask);
}
std::uint32_t ftouiz(vfp_register_file &regs, int sd, int, int dm, std::uint32_t fpscr) {
    return to_integer(regs, sd, dm, fpscr, false, fpscr_round_zero);
}
std::uint32_t ftosi(vfp_register_file &regs, int sd, int, int dm, std::uint32_t fpscr) {
    return to_integer(regs, sd, dm, fpscr, true, fpscr & fpscr_rmode_mask);
}
std::uint32_t ftosiz(vfp_register_file &regs, int sd, int, int dm, std::uint32_t fpscr) {
    return to_integer(regs, sd, dm, fpscr, true, fpscr_round_zero);
}

} // namespace

std::uint32_t vfp_double_round_store(vfp_register_file &regs, int dd, const vfp_unpacked_double &v,
                                     std::uint32_t fpscr, std::uint32_t word) {
    return round_store(regs, dd, v, fpscr, word);
}

// Divides the 128-bit nh:nl by m in two 32-bit digits, using only the top half of m, so the result
// may be slightly high and callers correct it. fdiv passes a divisor with bit 63 set, which limits
// the error to 2. If nh >= m the quotient would not fit, and all ones is returned.
std::uint64_t vfp_divide_estimate(std::uint64_t nh, std::uint64_t nl, std::uint64_t m) {
    if (nh >= m)
        return ~0ull;
    const std::uint64_t mh = m >> 32;
    std::uint64_t z = (mh << 32) <= nh ? 0xFFFFFFFF00000000ull : (nh / mh) << 32;
    const u128 n = (static_cast<u128>(nh) << 64) | nl;
    s128 rem = static_cast<s128>(n - static_cast<u128>(m) * z);
    const s128 step = static_cast<s128>((static_cast<u128>(mh) << 64) | (m << 32));
    // The first digit ignored the low half of m and can be too large. Each pass takes one from it
    // and adds m<<32 back until the remainder is no longer negative.
    while (rem < 0) {
        z -= 0x100000000ull;
        rem += step;
    }
    const u128 urem = static_cast<u128>(rem);
    const std::uint64_t r = (static_cast<std::uint64_t>(urem >> 64) << 32) | (static_cast<std::uint64_t>(urem) >> 32);
    // The second digit comes from the remainder in the same way and is capped at 32 bits, so the
    // OR cannot disturb the first digit.
    z |= (mh << 32) <= r ? 0xFFFFFFFFull : r / mh;
    return z;
}

// An entry's position is its operation index, so entries must keep their places; a null pointer
// marks an index without an operation.
const vfp_double_op_entry vfp_double_ops[16] = {
    {fmac, 0}, {fmsc, 0},    {fmul, 0}, {fadd, 0}, {fnmac, 0}, {fnmsc, 0},   {fnmul, 0},   {fsub, 0},
    {fdiv, 0}, {nullptr, 0}, {fcpy, 0}, {fabs, 0}, {fneg, 0},  {fsqrt, 0},   {nullptr, 0}, {nullptr, 0},
};

// The flags are sums of vfp_op_flags: 1 is scalar, 3 adds a destination of the other precision, as
// for fcvts and the conversions to integer, and 5 is scalar with a single-register source, as for
// fuito and fsito.
const vfp_double_op_entry vfp_double_ext_ops[32] = {
    {fcpy, 0},    {fabs, 0},    {fneg, 0},    {fsqrt, 0},   {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {fcmp, 1},    {fcmpe, 1},   {fcmpz, 1},   {fcmpez, 1},  {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {fcvts, 3},   {fuito, 5},   {fsito, 5},   {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {ftoui, 3},   {ftouiz, 3},  {ftosi, 3},   {ftosiz, 3},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
};

} // namespace ulmaro::arm
