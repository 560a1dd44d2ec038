// The interpreter's VFP arithmetic against MPFR: every operation in single and
// double precision, random operands, each rounding mode, flush-to-zero and
// default-NaN off and on, results and exception flags bit for bit. The unit's
// documented departures from the architecture are applied to the reference
// by rule: flushed values are +0, the integer conversions report IDC for a
// denormal whatever FZ, round magnitudes in [1/2, 1) away from zero to
// nearest, and the signed ones report IOC from 2^31 on, -2^31 included;
// square root flushes without IDC; an invalid divide reports IOC alone.

#include "cpu/dyncom/vfp/vfp.h"
#include "cpu/dyncom/vfp/vfp_helper.h"

#include <gtest/gtest.h>

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace ulmaro::arm;

namespace {

struct format {
    int precision;
    int emin, emax;       // MPFR exponent range of the IEEE format, subnormals included
    int exponent_bits;
    int fraction_bits;
    bool is_double;
};

constexpr format single_format{24, -148, 128, 8, 23, false};
constexpr format double_format{53, -1073, 1024, 11, 52, true};

std::uint64_t exponent_field(const format &f, std::uint64_t bits) {
    return (bits >> f.fraction_bits) & ((1ull << f.exponent_bits) - 1);
}
std::uint64_t fraction_field(const format &f, std::uint64_t bits) { return bits & ((1ull << f.fraction_bits) - 1); }
std::uint64_t sign_bit(const format &f) { return 1ull << (f.exponent_bits + f.fraction_bits); }
std::uint64_t max_exponent(const format &f) { return (1ull << f.exponent_bits) - 1; }
bool is_nan(const format &f, std::uint64_t b) { return exponent_field(f, b) == max_exponent(f) && fraction_field(f, b); }
bool is_denormal(const format &f, std::uint64_t b) { return exponent_field(f, b) == 0 && fraction_field(f, b); }
std::uint64_t default_nan(const format &f) { return f.is_double ? 0x7FF8000000000000ull : 0x7FC00000ull; }

mpfr_rnd_t rounding(std::uint32_t fpscr) {
    switch (fpscr & fpscr_rmode_mask) {
    case fpscr_round_nearest:
        return MPFR_RNDN;
    case fpscr_round_plus_inf:
        return MPFR_RNDU;
    case fpscr_round_minus_inf:
        return MPFR_RNDD;
    default:
        return MPFR_RNDZ;
    }
}

// An exact MPFR value of a stored pattern (finite or infinite).
void to_mpfr(mpfr_t x, const format &f, std::uint64_t bits) {
    if (f.is_double)
        mpfr_set_d(x, std::bit_cast<double>(bits), MPFR_RNDN);
    else
        mpfr_set_flt(x, std::bit_cast<float>(static_cast<std::uint32_t>(bits)), MPFR_RNDN);
}

std::uint64_t from_mpfr(const format &f, mpfr_t x) {
    if (f.is_double)
        return std::bit_cast<std::uint64_t>(mpfr_get_d(x, MPFR_RNDN));
    return std::bit_cast<std::uint32_t>(mpfr_get_flt(x, MPFR_RNDN));
}

struct expected {
    std::uint64_t bits;
    std::uint32_t flags;
    bool underflow_free; // UFC not checked: a tiny value rounding to the smallest normal
};

class big {
public:
    big() { mpfr_init2(v, 4000); }
    ~big() { mpfr_clear(v); }
    mpfr_t v;
};

// Rounds an exact value into the format under the FPSCR, with the flags the
// unit reports: IXC, OFC with IXC, UFC for a tiny inexact result, +0 and UFC
// for any tiny result under flush-to-zero.
expected round_into(const format &f, mpfr_t exact, std::uint32_t fpscr) {
    if (mpfr_nan_p(exact))
        return {default_nan(f), fpscr_ioc, false};
    if (mpfr_inf_p(exact) || mpfr_zero_p(exact)) {
        mpfr_t r;
        mpfr_init2(r, f.precision);
        mpfr_set(r, exact, MPFR_RNDN);
        const std::uint64_t bits = from_mpfr(f, r);
        mpfr_clear(r);
        return {bits, 0, false};
    }
    big min_normal;
    mpfr_set_ui_2exp(min_normal.v, 1, f.emin + f.precision - 2, MPFR_RNDN);
    const bool tiny = mpfr_cmpabs(exact, min_normal.v) < 0;
    if (tiny && (fpscr & fpscr_fz))
        return {0, fpscr_ufc, false};
    // Round to the precision first, then bring the value into the format's
    // exponent range, then round again as a subnormal without double rounding.
    mpfr_t r;
    mpfr_init2(r, f.precision);
    int t = mpfr_set(r, exact, rounding(fpscr));
    const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
    mpfr_set_emin(f.emin);
    mpfr_set_emax(f.emax);
    mpfr_clear_flags();
    t = mpfr_check_range(r, t, rounding(fpscr));
    t = mpfr_subnormalize(r, t, rounding(fpscr));
    const bool overflow = mpfr_overflow_p();
    mpfr_set_emin(old_min);
    mpfr_set_emax(old_max);
    expected e{from_mpfr(f, r), 0, false};
    if (overflow)
        e.flags |= fpscr_ofc | fpscr_ixc;
    else if (t != 0)
        e.flags |= fpscr_ixc | (tiny ? fpscr_ufc : 0);
    e.underflow_free = tiny && mpfr_cmpabs(r, min_normal.v) == 0;
    mpfr_clear(r);
    return e;
}

// Operand after flush-to-zero; adds IDC to the word when it flushes.
std::uint64_t prepare(const format &f, std::uint64_t bits, std::uint32_t fpscr, std::uint32_t &word) {
    if ((fpscr & fpscr_fz) && is_denormal(f, bits)) {
        word |= fpscr_idc;
        return 0;
    }
    return bits;
}

enum class operation { add, sub, mul, nmul, div, sqrt, mac, nmac, msc, nmsc };

expected reference(const format &f, operation op, std::uint64_t d, std::uint64_t n, std::uint64_t m,
                   std::uint32_t fpscr) {
    std::uint32_t idc = 0;
    big x, y, r;
    const mpfr_rnd_t rnd = rounding(fpscr);
    if (op == operation::sqrt) {
        const std::uint64_t a = (fpscr & fpscr_fz) && is_denormal(f, m) ? 0 : m;
        to_mpfr(x.v, f, a);
        mpfr_sqrt(r.v, x.v, rnd);
        if (mpfr_zero_p(x.v))
            mpfr_set(r.v, x.v, MPFR_RNDN);
        return round_into(f, r.v, fpscr);
    }
    const std::uint64_t a = prepare(f, n, fpscr, idc);
    const std::uint64_t b = prepare(f, m, fpscr, idc);
    to_mpfr(x.v, f, a);
    to_mpfr(y.v, f, b);
    switch (op) {
    case operation::add:
        mpfr_add(r.v, x.v, y.v, rnd);
        break;
    case operation::sub:
        mpfr_sub(r.v, x.v, y.v, rnd);
        break;
    case operation::mul:
    case operation::nmul:
        mpfr_mul(r.v, x.v, y.v, rnd);
        if (op == operation::nmul) {
            if (mpfr_nan_p(r.v))
                return {default_nan(f) | sign_bit(f), fpscr_ioc | idc, false}; // the negated default NaN
            mpfr_neg(r.v, r.v, MPFR_RNDN);
        }
        break;
    case operation::div: {
        mpfr_div(r.v, x.v, y.v, rnd);
        expected e = round_into(f, r.v, fpscr);
        if (mpfr_nan_p(r.v))
            return e; // IOC alone
        if (mpfr_zero_p(y.v) && mpfr_number_p(x.v) && !mpfr_zero_p(x.v))
            e.flags |= fpscr_dzc;
        e.flags |= idc;
        return e;
    }
    default: {
        // Multiply-accumulate: the product is rounded, then added.
        mpfr_mul(r.v, x.v, y.v, rnd);
        expected p = round_into(f, r.v, fpscr);
        std::uint32_t word = idc | p.flags;
        std::uint64_t product = p.bits;
        std::uint64_t acc = prepare(f, d, fpscr, word);
        if (op == operation::nmac || op == operation::nmsc)
            product ^= sign_bit(f);
        if (op == operation::msc || op == operation::nmsc)
            acc ^= sign_bit(f);
        if (is_nan(f, product))
            return {(fpscr & fpscr_dn) ? default_nan(f) : product, word, p.underflow_free};
        big u, v, s;
        to_mpfr(u.v, f, acc);
        to_mpfr(v.v, f, product);
        mpfr_add(s.v, u.v, v.v, rnd);
        expected e = round_into(f, s.v, fpscr);
        e.flags |= word;
        e.underflow_free |= p.underflow_free;
        return e;
    }
    }
    expected e = round_into(f, r.v, fpscr);
    e.flags |= idc;
    return e;
}

int main_index(operation op) {
    switch (op) {
    case operation::mac:
        return 0;
    case operation::msc:
        return 1;
    case operation::mul:
        return 2;
    case operation::add:
        return 3;
    case operation::nmac:
        return 4;
    case operation::nmsc:
        return 5;
    case operation::nmul:
        return 6;
    case operation::sub:
        return 7;
    case operation::div:
        return 8;
    default:
        return 13;
    }
}

std::uint64_t random_operand(const format &f, std::mt19937_64 &rng, std::uint64_t near) {
    const std::uint64_t frac = rng() & ((1ull << f.fraction_bits) - 1);
    const std::uint64_t sign = (rng() & 1) ? sign_bit(f) : 0;
    const std::uint64_t maxe = max_exponent(f);
    switch (rng() % 10) {
    case 0:
        return sign | frac; // denormal (or zero)
    case 1:
        return sign | ((rng() % 3) << f.fraction_bits); // zero or the smallest normals
    case 2:
        return sign | (maxe << f.fraction_bits); // infinity
    case 3:
        return sign | ((maxe - 1 - rng() % 3) << f.fraction_bits) | frac; // near overflow
    case 4:
    case 5: {
        // close to the other operand: cancellation and ties
        const std::uint64_t e = exponent_field(f, near);
        const std::uint64_t ne = e == 0 || e == maxe ? 1 + rng() % (maxe - 1) : e;
        return sign | (ne << f.fraction_bits) | ((fraction_field(f, near) + (rng() % 5) - 2) & ((1ull << f.fraction_bits) - 1));
    }
    default:
        return sign | ((1 + rng() % (maxe - 1)) << f.fraction_bits) | frac;
    }
}

std::string hex(std::uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(v));
    return buffer;
}

void compare_operation(const format &f, operation op, int samples) {
    std::mt19937_64 rng(1234 + static_cast<int>(op) * 7 + f.precision);
    const std::uint32_t rmodes[4] = {fpscr_round_nearest, fpscr_round_plus_inf, fpscr_round_minus_inf,
                                     fpscr_round_zero};
    int failures = 0;
    for (int i = 0; i < samples && failures < 8; i++) {
        const std::uint32_t fpscr = rmodes[i % 4] | ((i / 4) % 2 ? fpscr_fz : 0) | ((i / 8) % 2 ? fpscr_dn : 0);
        const std::uint64_t n = random_operand(f, rng, 0);
        const std::uint64_t m = random_operand(f, rng, n);
        const std::uint64_t d = random_operand(f, rng, n);
        const expected e = reference(f, op, d, n, m, fpscr);
        vfp_register_file regs{};
        std::uint32_t word;
        std::uint64_t result;
        if (f.is_double) {
            vfp_write_double(regs, d, 0);
            vfp_write_double(regs, n, 1);
            vfp_write_double(regs, m, 2);
            word = vfp_double_ops[main_index(op)].operation(regs, 0, 1, 2, fpscr);
            result = vfp_read_double(regs, 0);
        } else {
            regs[0] = static_cast<std::uint32_t>(d);
            regs[1] = static_cast<std::uint32_t>(n);
            word = vfp_single_ops[main_index(op)].operation(regs, 0, 1, static_cast<std::uint32_t>(m), fpscr);
            result = regs[0];
        }
        word &= ~vfp_nan_marker;
        std::uint32_t mask = 0xFFFFFFFF;
        if (e.underflow_free)
            mask &= ~fpscr_ufc;
        if (result != e.bits || (word & mask) != (e.flags & mask)) {
            failures++;
            ADD_FAILURE() << (f.is_double ? "double " : "single ") << static_cast<int>(op) << " d=" << hex(d)
                          << " n=" << hex(n) << " m=" << hex(m) << " fpscr=" << hex(fpscr) << ": got " << hex(result)
                          << "/" << hex(word) << " expected " << hex(e.bits) << "/" << hex(e.flags);
        }
    }
}

} // namespace

TEST(dyncom_vfp, arithmetic_matches_mpfr) {
    for (const format *f : {&single_format, &double_format}) {
        for (operation op : {operation::add, operation::sub, operation::mul, operation::nmul, operation::div,
                             operation::sqrt, operation::mac, operation::nmac, operation::msc, operation::nmsc})
            compare_operation(*f, op, 20000);
    }
}
