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
#include <tuple>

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
};

class big {
public:
    big() { mpfr_init2(v, 4000); }
    ~big() { mpfr_clear(v); }
    mpfr_t v;
};

// Rounds an exact value into the format under the FPSCR, with the flags the
// architecture reports: IXC, OFC with IXC, UFC for a result that is tiny
// before rounding and inexact, +0 and UFC for any tiny result under
// flush-to-zero.
expected round_into(const format &f, mpfr_t exact, std::uint32_t fpscr) {
    if (mpfr_nan_p(exact))
        return {default_nan(f), fpscr_ioc};
    if (mpfr_inf_p(exact) || mpfr_zero_p(exact)) {
        mpfr_t r;
        mpfr_init2(r, f.precision);
        mpfr_set(r, exact, MPFR_RNDN);
        const std::uint64_t bits = from_mpfr(f, r);
        mpfr_clear(r);
        return {bits, 0};
    }
    big min_normal;
    mpfr_set_ui_2exp(min_normal.v, 1, f.emin + f.precision - 2, MPFR_RNDN);
    const bool tiny = mpfr_cmpabs(exact, min_normal.v) < 0;
    if (tiny && (fpscr & fpscr_fz))
        return {0, fpscr_ufc};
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
    expected e{from_mpfr(f, r), 0};
    if (overflow)
        e.flags |= fpscr_ofc | fpscr_ixc;
    else if (t != 0)
        e.flags |= fpscr_ixc | (tiny ? fpscr_ufc : 0);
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
        mpfr_mul(r.v, x.v, y.v, rnd);
        break;
    case operation::nmul: {
        // The architecture rounds the product and then negates it (a NaN too).
        mpfr_mul(r.v, x.v, y.v, rnd);
        expected e = round_into(f, r.v, fpscr);
        e.bits ^= sign_bit(f);
        e.flags |= idc;
        return e;
    }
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
            return {(fpscr & fpscr_dn) ? default_nan(f) : product, word};
        big u, v, s;
        to_mpfr(u.v, f, acc);
        to_mpfr(v.v, f, product);
        mpfr_add(s.v, u.v, v.v, rnd);
        expected e = round_into(f, s.v, fpscr);
        e.flags |= word;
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
        if (result != e.bits || word != e.flags) {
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

// (1 + 2^-23)^2 rounded up is 1 + 2^-22 + 2^-23; negated, -(1 + 3 * 2^-23). Negating first
// and rounding up would give -(1 + 2^-22).
TEST(dyncom_vfp, vnmul_rounds_the_product_then_negates_it) {
    vfp_register_file regs{};
    regs[1] = regs[2] = 0x3F800001;
    EXPECT_EQ(vfp_single_ops[6].operation(regs, 0, 1, 0x3F800001, fpscr_round_plus_inf), fpscr_ixc);
    EXPECT_EQ(regs[0], 0xBF800003u);
    vfp_write_double(regs, 0x3FF0000000000001ull, 1);
    vfp_write_double(regs, 0x3FF0000000000001ull, 2);
    EXPECT_EQ(vfp_double_ops[6].operation(regs, 0, 1, 2, fpscr_round_plus_inf), fpscr_ixc);
    EXPECT_EQ(vfp_read_double(regs, 0), 0xBFF0000000000003ull);
}

// The largest denormal times 1 + ulp is tiny and inexact before rounding and rounds to the
// smallest normal number: it underflows, as the architecture detects tininess before rounding.
TEST(dyncom_vfp, underflow_is_tininess_before_rounding) {
    vfp_register_file regs{};
    regs[1] = 0x807FFFFF;
    EXPECT_EQ(vfp_single_ops[2].operation(regs, 0, 1, 0x3F800001, fpscr_round_nearest), fpscr_ufc | fpscr_ixc);
    EXPECT_EQ(regs[0], 0x80800000u);
    vfp_write_double(regs, 0x800FFFFFFFFFFFFFull, 1);
    vfp_write_double(regs, 0x3FF0000000000001ull, 2);
    EXPECT_EQ(vfp_double_ops[2].operation(regs, 0, 1, 2, fpscr_round_nearest), fpscr_ufc | fpscr_ixc);
    EXPECT_EQ(vfp_read_double(regs, 0), 0x8010000000000000ull);
}

namespace {

// Float to integer under the unit's rules: IDC for any denormal, magnitudes in
// [1/2, 1) away from zero to nearest, IOC for every signed magnitude from 2^31.
expected to_integer_reference(const format &f, std::uint64_t bits, bool is_signed, bool toward_zero,
                              std::uint32_t fpscr) {
    const bool negative = bits & sign_bit(f);
    if (is_nan(f, bits))
        return {0, fpscr_ioc};
    if (exponent_field(f, bits) == max_exponent(f)) {
        const std::uint64_t saturated = is_signed ? (negative ? 0x80000000u : 0x7FFFFFFFu) : (negative ? 0u : 0xFFFFFFFFu);
        return {saturated, fpscr_ioc};
    }
    const std::uint32_t idc = is_denormal(f, bits) ? fpscr_idc : 0;
    if (idc && (fpscr & fpscr_fz))
        return {0, fpscr_idc};
    if ((bits & ~sign_bit(f)) == 0)
        return {0, 0};
    big x, r, half, one, limit;
    to_mpfr(x.v, f, bits);
    mpfr_set_d(half.v, 0.5, MPFR_RNDN);
    mpfr_set_d(one.v, 1.0, MPFR_RNDN);
    const mpfr_rnd_t mode = toward_zero ? MPFR_RNDZ : rounding(fpscr);
    if (mode == MPFR_RNDN && mpfr_cmpabs(x.v, half.v) >= 0 && mpfr_cmpabs(x.v, one.v) < 0)
        mpfr_set_si(r.v, negative ? -1 : 1, MPFR_RNDN);
    else
        mpfr_rint(r.v, x.v, mode);
    const bool inexact = mpfr_cmp(r.v, x.v) != 0;
    if (is_signed) {
        mpfr_set_ui_2exp(limit.v, 1, 31, MPFR_RNDN);
        if (mpfr_cmpabs(x.v, limit.v) >= 0)
            return {negative ? 0x80000000u : 0x7FFFFFFFu, fpscr_ioc | idc};
        if (mpfr_cmp(r.v, limit.v) >= 0)
            return {0x7FFFFFFFu, fpscr_ioc | idc};
        return {static_cast<std::uint32_t>(mpfr_get_si(r.v, MPFR_RNDN)), (inexact ? fpscr_ixc : 0) | idc};
    }
    mpfr_set_ui_2exp(limit.v, 1, 32, MPFR_RNDN);
    if (mpfr_cmpabs(x.v, limit.v) >= 0)
        return {negative ? 0u : 0xFFFFFFFFu, fpscr_ioc | idc};
    if (mpfr_sgn(r.v) < 0)
        return {0, fpscr_ioc | idc};
    if (mpfr_cmp(r.v, limit.v) >= 0) // 0xFFFFFFFF and a fraction rounding it up
        return {0xFFFFFFFFu, fpscr_ioc | fpscr_ixc | idc};
    return {static_cast<std::uint32_t>(mpfr_get_ui(r.v, MPFR_RNDN)), (inexact ? fpscr_ixc : 0) | idc};
}

std::uint64_t conversion_operand(const format &f, std::mt19937_64 &rng) {
    const int bias = (1 << (f.exponent_bits - 1)) - 1;
    const std::uint64_t sign = (rng() & 1) ? sign_bit(f) : 0;
    const std::uint64_t frac = rng() & ((1ull << f.fraction_bits) - 1);
    switch (rng() % 6) {
    case 0: // around one half, one and small integers, with ties
        return sign | (static_cast<std::uint64_t>(bias - 1 + rng() % 4) << f.fraction_bits) |
               (rng() % 2 ? 0 : frac);
    case 1: // around 2^31 and 2^32
        return sign | (static_cast<std::uint64_t>(bias + 30 + rng() % 3) << f.fraction_bits) | frac;
    case 2: // halves of integers
        return sign | (static_cast<std::uint64_t>(bias + rng() % 20) << f.fraction_bits) |
               (frac & ~((1ull << (f.fraction_bits - 1 - rng() % 10)) - 1));
    case 3:
        return sign | frac; // denormals
    default:
        return sign | (static_cast<std::uint64_t>(rng() % max_exponent(f) + 1) << f.fraction_bits) | frac;
    }
}

} // namespace

TEST(dyncom_vfp, conversions_match_mpfr) {
    const std::uint32_t rmodes[4] = {fpscr_round_nearest, fpscr_round_plus_inf, fpscr_round_minus_inf,
                                     fpscr_round_zero};
    int failures = 0;
    for (const format *f : {&single_format, &double_format}) {
        std::mt19937_64 rng(99 + f->precision);
        const vfp_single_op_entry *single_ext = vfp_single_ext_ops;
        const vfp_double_op_entry *double_ext = vfp_double_ext_ops;
        for (int i = 0; i < 40000 && failures < 10; i++) {
            const std::uint32_t fpscr = rmodes[i % 4] | ((i / 4) % 2 ? fpscr_fz : 0) | ((i / 8) % 2 ? fpscr_dn : 0);
            vfp_register_file regs{};
            // Float to integer: 24 ftoui, 25 ftouiz, 26 ftosi, 27 ftosiz.
            const int index = 24 + i % 4;
            const std::uint64_t x = conversion_operand(*f, rng);
            std::uint32_t word;
            if (f->is_double) {
                vfp_write_double(regs, x, 2);
                word = double_ext[index].operation(regs, 0, 0, 2, fpscr);
            } else {
                word = single_ext[index].operation(regs, 0, 0, static_cast<std::uint32_t>(x), fpscr);
            }
            const expected e = to_integer_reference(*f, x, index >= 26, index % 2 == 1, fpscr);
            if (regs[0] != e.bits || word != e.flags) {
                failures++;
                ADD_FAILURE() << "to integer " << index << " x=" << hex(x) << " fpscr=" << hex(fpscr) << ": got "
                              << hex(regs[0]) << "/" << hex(word) << " expected " << hex(e.bits) << "/"
                              << hex(e.flags);
            }
            // Integer to float: 16 fuito, 17 fsito.
            const std::uint32_t n = static_cast<std::uint32_t>(rng() >> (rng() % 32));
            const bool is_signed = i % 2;
            big exact;
            if (is_signed)
                mpfr_set_si(exact.v, static_cast<std::int32_t>(n), MPFR_RNDN);
            else
                mpfr_set_ui(exact.v, n, MPFR_RNDN);
            const expected from = round_into(*f, exact.v, fpscr);
            std::uint64_t result;
            regs[5] = n;
            if (f->is_double) {
                word = double_ext[16 + is_signed].operation(regs, 1, 0, 5, fpscr);
                result = vfp_read_double(regs, 1);
            } else {
                word = single_ext[16 + is_signed].operation(regs, 1, 0, n, fpscr);
                result = regs[1];
            }
            if (result != from.bits || word != from.flags) {
                failures++;
                ADD_FAILURE() << "from integer " << is_signed << " n=" << hex(n) << ": got " << hex(result) << "/"
                              << hex(word) << " expected " << hex(from.bits) << "/" << hex(from.flags);
            }
            // Between the precisions; NaNs keep their own rule.
            const std::uint64_t y = random_operand(*f, rng, x);
            if (is_nan(*f, y))
                continue;
            std::uint32_t flush = 0;
            const std::uint64_t prepared = prepare(*f, y, fpscr, flush);
            big value;
            to_mpfr(value.v, *f, prepared);
            const format &other = f->is_double ? single_format : double_format;
            expected c = round_into(other, value.v, fpscr);
            c.flags |= flush;
            if (f->is_double) {
                vfp_write_double(regs, y, 4);
                word = double_ext[15].operation(regs, 6, 0, 4, fpscr);
                result = regs[6];
            } else {
                word = single_ext[15].operation(regs, 4, 0, static_cast<std::uint32_t>(y), fpscr);
                result = vfp_read_double(regs, 4);
            }
            if (result != c.bits || word != c.flags) {
                failures++;
                ADD_FAILURE() << "precision change y=" << hex(y) << " fpscr=" << hex(fpscr) << ": got " << hex(result)
                              << "/" << hex(word) << " expected " << hex(c.bits) << "/" << hex(c.flags);
            }
        }
    }
}

// The host fast paths give the general path's results; by rule they never
// report IXC, and with a trap enable set the single one stands aside.
TEST(dyncom_vfp, fast_paths_agree_with_the_general_path_except_ixc) {
    std::mt19937_64 rng(5);
    int failures = 0;
    for (int i = 0; i < 50000 && failures < 8; i++) {
        const int op = static_cast<int>(rng() % 9);
        const std::uint32_t bits23 = (op & 8) << 20, bit6 = (op & 4) << 4, bit21 = (op & 2) << 20, bit20 = (op & 1) << 20;
        const bool dp = i % 2;
        // vop sd/dd = 2 (d1), n = 4 (d2), m = 6 (d3), scalar registers.
        const std::uint32_t inst = 0xEE000A00u | bits23 | bit6 | bit21 | bit20 | (dp ? 0x100u : 0) |
                                   (dp ? (1u << 12 | 2u << 16 | 3u) : (1u << 12 | 2u << 16 | 3u));
        vfp_register_file fast{}, general{};
        for (int w = 0; w < 8; w++) {
            std::uint32_t v = static_cast<std::uint32_t>(rng());
            if (rng() % 4 == 0)
                v &= 0x807FFFFF; // some denormals and zeros
            fast[w] = general[w] = v;
        }
        for (int w = 0; w < 8; w += 2) {
            if (rng() % 6 == 0) { // double zeros of either sign
                fast[w] = general[w] = 0;
                fast[w + 1] = general[w + 1] &= 0x80000000u;
            }
        }
        std::uint32_t fast_word, general_word;
        if (dp) {
            fast_word = vfp_double_dispatch(fast, inst, 0, false);
            general_word = vfp_double_dispatch(general, inst, 0, true);
        } else {
            fast_word = vfp_single_dispatch(fast, inst, 0, false);
            general_word = vfp_single_dispatch(general, inst, 0, true);
        }
        const bool same_registers = std::memcmp(fast, general, sizeof fast) == 0;
        if (!same_registers || (fast_word != general_word && fast_word != (general_word & ~fpscr_ixc))) {
            failures++;
            ADD_FAILURE() << std::hex << "inst " << inst << " words " << fast_word << " " << general_word;
        }
    }
    // 1 + 2^-60 in double precision likewise.
    vfp_register_file d{};
    vfp_write_double(d, 0x3FF0000000000000ull, 2);
    vfp_write_double(d, 0x3C30000000000000ull, 3);
    for (const auto &[precise, word] : {std::pair{false, 0u}, std::pair{true, fpscr_ixc}}) {
        EXPECT_EQ(vfp_double_dispatch(d, 0xEE321B03u, 0, precise), word); // vadd.f64 d1, d2, d3
        EXPECT_EQ(vfp_read_double(d, 1), 0x3FF0000000000000ull);
    }
    // 1 + 2^-24: the dyncom entry's fast path gives 1.0 with no IXC; the
    // precise caller, and any enabled trap, get IXC from the general path.
    vfp_register_file regs{};
    const std::uint32_t vadd_s0_s1_s2 = 0xEE300A81;
    for (const auto &[fpscr, precise, word] :
         {std::tuple{0u, false, 0u}, std::tuple{0u, true, fpscr_ixc}, std::tuple{1u << 12, false, fpscr_ixc}}) {
        regs[1] = 0x3F800000;
        regs[2] = 0x33800000;
        EXPECT_EQ(vfp_single_dispatch(regs, vadd_s0_s1_s2, fpscr, precise), word);
        EXPECT_EQ(regs[0], 0x3F800000u);
    }
}

TEST(dyncom_vfp, short_vectors_wrap_within_their_banks) {
    vfp_register_file regs{};
    auto set = [&](int s, float v) { regs[s] = std::bit_cast<std::uint32_t>(v); };
    auto get = [&](int s) { return std::bit_cast<float>(regs[s]); };
    for (int i = 0; i < 8; i++) {
        set(16 + i, 10.0f * (i + 1));
        set(24 + i, static_cast<float>(i + 1));
    }
    set(2, 0.5f);
    const std::uint32_t len3 = 3u << 16;
    // vadd.f32 s8, s16, s24 with LEN 3: s8..s11 = s16..s19 + s24..s27.
    vfp_single_dispatch(regs, 0xEE384A0C, len3, true);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(get(8 + i), 10.0f * (i + 1) + (i + 1));
    // With m = s2 (first bank) the operand stays scalar.
    vfp_single_dispatch(regs, 0xEE384A01, len3, true);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(get(8 + i), 10.0f * (i + 1) + 0.5f);
    // A destination in the first bank runs once: vadd.f32 s0, s16, s24.
    set(1, -1.0f);
    vfp_single_dispatch(regs, 0xEE380A0C, len3, true);
    EXPECT_EQ(get(0), 11.0f);
    EXPECT_EQ(get(1), -1.0f);
    // LEN 1, STRIDE 3 on s14: the elements are s14 and s8 (s18 + s26).
    set(8, 0);
    vfp_single_dispatch(regs, 0xEE387A0C, (1u << 16) | (3u << 20), true); // vadd.f32 s14, s16, s24
    EXPECT_EQ(get(14), 11.0f);
    EXPECT_EQ(get(8), 33.0f);
    // A double vector on d20 continues with d5; its operands d24 and d28 go on
    // with d9 and d13 (the register number keeps bits 3-2 only).
    vfp_register_file d{};
    auto setd = [&](int n, double v) { vfp_write_double(d, std::bit_cast<std::uint64_t>(v), n); };
    auto getd = [&](int n) { return std::bit_cast<double>(vfp_read_double(d, n)); };
    setd(24, 1.0);
    setd(9, 2.0);
    setd(28, 10.0);
    setd(13, 20.0);
    vfp_double_dispatch(d, 0xEE300B00u | 1u << 22 | 8u << 16 | 4u << 12 | 1u << 7 | 1u << 5 | 12u, 1u << 16);
    EXPECT_EQ(getd(20), 11.0);
    EXPECT_EQ(getd(5), 22.0);
}

TEST(dyncom_vfp, merge_replaces_compare_flags_and_accumulates_the_rest) {
    const std::uint32_t fpscr = fpscr_n | fpscr_ixc;
    EXPECT_EQ(vfp_merge_exceptions(fpscr_z | fpscr_c | fpscr_ioc, 0, fpscr), fpscr_z | fpscr_c | fpscr_ioc | fpscr_ixc);
    EXPECT_EQ(vfp_merge_exceptions(fpscr_ofc, 0, fpscr), fpscr | fpscr_ofc);
}
