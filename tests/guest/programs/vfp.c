/* VFP arithmetic, compares and conversions in single and double precision,
   each under the four rounding modes, with flush-to-zero and default-NaN off
   and on. One line per operation and mode: a hash of the results, then one
   hash per cumulative exception flag over the same operations in order, so
   that a comparison can leave out one flag where a backend departs from the
   architecture on purpose and still check the rest.

   Operand pairs on which the interpreters' unit departs from the
   architecture in its results are kept out of a line and hashed on one of
   their own, labelled "<line>!<kind>": a NaN subtrahend (nan_sub), a
   signalling NaN converted between the precisions (snan) or any NaN with
   default-NaN on (nan_dn), one half converted to nearest (half), -2^31
   converted to a signed integer (int_min), a denormal compared with
   flush-to-zero on (fz_cmp). Flush-to-zero gives +0 for every flushed value
   on the interpreters, where the architecture keeps the sign, so the modes
   with it run on positive operands whose tiny results are positive. */
#include "report.h"

/* VFP instructions are not available in the original Thumb set, so these functions are built as
   ARM code. Keeping them out of line also makes each operation a real call between setting and
   reading the FPSCR. */
#define ARM __attribute__((target("arm"), noinline))

/* Writes the whole register, so a value with its low bits clear also resets the cumulative
   exception flags. */
ARM static void set_fpscr(uint32_t value) {
    __asm__ volatile("vmsr fpscr, %0" : : "r"(value));
}

/* Call it right after the operation under test, since any floating-point work in between could add
   flags. */
ARM static uint32_t get_fpscr(void) {
    uint32_t v;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

/* Single precision: d is the accumulator, n and m the operands, all as bits. */
typedef uint32_t (*single_op)(uint32_t d, uint32_t n, uint32_t m);

/* Values travel as bits in core registers and reach s0, s1 and s2 by vmov, which moves signalling
   NaNs unchanged and raises no flags. The result is taken from s0, also when it is an integer. */
#define SINGLE(name, insn)                                                                      \
    ARM static uint32_t name(uint32_t d, uint32_t n, uint32_t m) {                              \
        uint32_t r;                                                                             \
        __asm__ volatile("vmov s0, %1\n\tvmov s1, %2\n\tvmov s2, %3\n\t" insn "\n\tvmov %0, s0" \
                         : "=r"(r) : "r"(d), "r"(n), "r"(m) : "s0", "s1", "s2");                \
        return r;                                                                               \
    }
/* A VFP compare leaves its answer in the FPSCR, so it is moved to the APSR and read from there.
   After masking, less is 0x80000000, equal 0x60000000, greater 0x20000000 and unordered
   0x30000000. */
#define SINGLE_COMPARE(name, insn)                                                               \
    ARM static uint32_t name(uint32_t d, uint32_t n, uint32_t m) {                               \
        uint32_t r;                                                                              \
        (void)d;                                                                                 \
        __asm__ volatile("vmov s1, %1\n\tvmov s2, %2\n\t" insn "\n\tvmrs APSR_nzcv, fpscr\n\t"  \
                         "mrs %0, cpsr" : "=r"(r) : "r"(n), "r"(m) : "s1", "s2", "cc");          \
        return r & 0xF0000000u;                                                                  \
    }

/* In the accumulating forms s0 is both input and output: vmla gives d + n * m, vmls d - n * m,
   vnmla -d - n * m and vnmls -d + n * m. The vcvtr conversions follow the rounding mode in the
   FPSCR, while vcvt to an integer truncates. One-operand forms read s2, so callers must pass their
   operand as m. The vcmpe form raises invalid operation for quiet NaNs too, vcmp just for
   signalling ones. */
SINGLE(s_add, "vadd.f32 s0, s1, s2")
SINGLE(s_sub, "vsub.f32 s0, s1, s2")
SINGLE(s_mul, "vmul.f32 s0, s1, s2")
SINGLE(s_nmul, "vnmul.f32 s0, s1, s2")
SINGLE(s_div, "vdiv.f32 s0, s1, s2")
SINGLE(s_mla, "vmla.f32 s0, s1, s2")
SINGLE(s_mls, "vmls.f32 s0, s1, s2")
SINGLE(s_nmla, "vnmla.f32 s0, s1, s2")
SINGLE(s_nmls, "vnmls.f32 s0, s1, s2")
SINGLE(s_sqrt, "vsqrt.f32 s0, s2")
SINGLE(s_to_s32r, "vcvtr.s32.f32 s0, s2")
SINGLE(s_to_s32, "vcvt.s32.f32 s0, s2")
SINGLE(s_to_u32r, "vcvtr.u32.f32 s0, s2")
SINGLE(s_to_u32, "vcvt.u32.f32 s0, s2")
SINGLE(s_from_s32, "vcvt.f32.s32 s0, s2")
SINGLE(s_from_u32, "vcvt.f32.u32 s0, s2")
SINGLE_COMPARE(s_cmp, "vcmp.f32 s1, s2")
SINGLE_COMPARE(s_cmpe, "vcmpe.f32 s1, s2")
SINGLE_COMPARE(s_cmpz, "vcmp.f32 s2, #0")

ARM static uint32_t s_cvt(uint32_t d, uint32_t n, uint32_t m) {
    /* The double result has 64 bits but single_op returns 32, so the two words are mixed into one. */
    uint32_t lo, hi;
    (void)d;
    (void)n;
    /* d0 overlaps s0 and s1, which is why both are listed as clobbered. */
    __asm__ volatile("vmov s2, %2\n\tvcvt.f64.f32 d0, s2\n\tvmov %0, %1, d0"
                     : "=r"(lo), "=r"(hi) : "r"(m) : "s0", "s1", "s2");
    return lo * 31u ^ hi;
}

/* Double precision, the same, with 64-bit operands. */
typedef uint64_t (*double_op)(uint64_t d, uint64_t n, uint64_t m);

/* %Q and %R name the low and high word of a 64-bit operand, and each vmov joins such a pair into
   one d register. The accumulator d goes in d0, where the result is also left. */
#define DOUBLE(name, insn)                                                                                \
    ARM static uint64_t name(uint64_t d, uint64_t n, uint64_t m) {                                        \
        uint64_t r;                                                                                       \
        __asm__ volatile("vmov d0, %Q1, %R1\n\tvmov d1, %Q2, %R2\n\tvmov d2, %Q3, %R3\n\t" insn           \
                         "\n\tvmov %Q0, %R0, d0" : "=&r"(r) : "r"(d), "r"(n), "r"(m) : "d0", "d1", "d2"); \
        return r;                                                                                         \
    }
/* Results in a single register. */
#define DOUBLE_TO_SINGLE(name, insn)                                                                    \
    ARM static uint64_t name(uint64_t d, uint64_t n, uint64_t m) {                                      \
        uint32_t r;                                                                                     \
        (void)d;                                                                                        \
        (void)n;                                                                                        \
        __asm__ volatile("vmov d2, %Q1, %R1\n\t" insn "\n\tvmov %0, s0" : "=r"(r) : "r"(m) : "s0", "d2"); \
        return r;                                                                                       \
    }
/* The integer operand is the low word of m. */
#define DOUBLE_FROM_INTEGER(name, insn)                                                                  \
    ARM static uint64_t name(uint64_t d, uint64_t n, uint64_t m) {                                       \
        uint64_t r;                                                                                      \
        (void)d;                                                                                         \
        (void)n;                                                                                         \
        __asm__ volatile("vmov s4, %Q1\n\t" insn "\n\tvmov %Q0, %R0, d0" : "=&r"(r) : "r"(m) : "d0", "s4"); \
        return r;                                                                                        \
    }
/* The flags are returned widened to 64 bits, so the high word is zero and adds nothing to the
   hash. */
#define DOUBLE_COMPARE(name, insn)                                                                     \
    ARM static uint64_t name(uint64_t d, uint64_t n, uint64_t m) {                                     \
        uint32_t r;                                                                                    \
        (void)d;                                                                                       \
        __asm__ volatile("vmov d1, %Q1, %R1\n\tvmov d2, %Q2, %R2\n\t" insn "\n\tvmrs APSR_nzcv, fpscr\n\t" \
                         "mrs %0, cpsr" : "=r"(r) : "r"(n), "r"(m) : "d1", "d2", "cc");                \
        return r & 0xF0000000u;                                                                        \
    }

/* These mirror the single-precision list, with the lone operand in d2. The conversions to a single
   register leave their result in s0; those from integers read s4, the low half of d2. */
DOUBLE(d_add, "vadd.f64 d0, d1, d2")
DOUBLE(d_sub, "vsub.f64 d0, d1, d2")
DOUBLE(d_mul, "vmul.f64 d0, d1, d2")
DOUBLE(d_nmul, "vnmul.f64 d0, d1, d2")
DOUBLE(d_div, "vdiv.f64 d0, d1, d2")
DOUBLE(d_mla, "vmla.f64 d0, d1, d2")
DOUBLE(d_mls, "vmls.f64 d0, d1, d2")
DOUBLE(d_nmla, "vnmla.f64 d0, d1, d2")
DOUBLE(d_nmls, "vnmls.f64 d0, d1, d2")
DOUBLE(d_sqrt, "vsqrt.f64 d0, d2")
DOUBLE_TO_SINGLE(d_cvt, "vcvt.f32.f64 s0, d2")
DOUBLE_TO_SINGLE(d_to_s32r, "vcvtr.s32.f64 s0, d2")
DOUBLE_TO_SINGLE(d_to_s32, "vcvt.s32.f64 s0, d2")
DOUBLE_TO_SINGLE(d_to_u32r, "vcvtr.u32.f64 s0, d2")
DOUBLE_TO_SINGLE(d_to_u32, "vcvt.u32.f64 s0, d2")
DOUBLE_FROM_INTEGER(d_from_s32, "vcvt.f64.s32 d0, s4")
DOUBLE_FROM_INTEGER(d_from_u32, "vcvt.f64.u32 d0, s4")
DOUBLE_COMPARE(d_cmp, "vcmp.f64 d1, d2")
DOUBLE_COMPARE(d_cmpe, "vcmpe.f64 d1, d2")
DOUBLE_COMPARE(d_cmpz, "vcmp.f64 d2, #0")

/* How an operation takes its operands. */
enum shape { binary, ternary, unary, from_integer };
/* Which departures its operands may show (see the top of the file). */
enum kinds { none = 0, subtrahend = 1, precision_change = 2, to_signed = 4, to_nearest_integer = 8, compare = 16 };

/* Ties the two precisions of one operation together, so that one table drives both. */
struct operation {
    const char *name;
    single_op single;
    /* The double-precision counterpart of single; evaluate picks between them by format. */
    double_op twin;
    /* Decides in run_operation which table supplies the operands and whether all pairs are run. */
    enum shape shape;
    /* A sum of enum kinds bits, so one operation can show several departures, as to_s32r does. */
    int kinds;
};

/* The kinds column must agree with the tests in departure. For example, to_s32 truncates and so
   lacks to_nearest_integer, and to_u32r lacks to_signed because its result is unsigned. */
static const struct operation operations[] = {
    {"add", s_add, d_add, binary, none},
    {"sub", s_sub, d_sub, binary, subtrahend},
    {"mul", s_mul, d_mul, binary, none},
    {"nmul", s_nmul, d_nmul, binary, none},
    {"div", s_div, d_div, binary, none},
    {"mla", s_mla, d_mla, ternary, none},
    {"mls", s_mls, d_mls, ternary, none},
    {"nmla", s_nmla, d_nmla, ternary, none},
    {"nmls", s_nmls, d_nmls, ternary, none},
    {"sqrt", s_sqrt, d_sqrt, unary, none},
    {"cmp", s_cmp, d_cmp, binary, compare},
    {"cmpe", s_cmpe, d_cmpe, binary, compare},
    {"cmpz", s_cmpz, d_cmpz, unary, compare},
    {"cvt", s_cvt, d_cvt, unary, precision_change},
    {"to_s32r", s_to_s32r, d_to_s32r, unary, to_signed | to_nearest_integer},
    {"to_s32", s_to_s32, d_to_s32, unary, to_signed},
    {"to_u32r", s_to_u32r, d_to_u32r, unary, to_nearest_integer},
    {"to_u32", s_to_u32, d_to_u32, unary, none},
    {"from_s32", s_from_s32, d_from_s32, from_integer, none},
    {"from_u32", s_from_u32, d_from_u32, from_integer, none},
};
#define OPERATIONS (sizeof(operations) / sizeof(operations[0]))

/* Bit patterns rather than float constants, so that NaN payloads and signalling NaNs are exact.
   The entries 0xCF000000 and 0x3F000000 are the ones minus_2_31 and one_half look for, and
   0xBF000000 matches one_half once its sign is removed. */
static const uint32_t single_values[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3FC00000, 0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x80800000,
    0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00123, 0x7F800001, 0xFFA00005, 0x40490FDB,
    0xC2F6E979, 0x4B800001, 0x3F800001, 0x3EAAAAAB, 0x3F000000, 0xBF000000, 0x4F000000, 0xCF000000, 0x4F800000,
};
/* Positive, with no values near the smallest normal: 2^-100 and the denormals give tiny products. */
static const uint32_t single_positive[] = {
    0x00000000, 0x3F800000, 0x3FC00000, 0x7F7FFFFF, 0x0D800000, 0x00000001, 0x007FFFFF, 0x7F800000, 0x7FC00000,
    0x7FC00123, 0x7F800001, 0x40490FDB, 0x3F800001, 0x3EAAAAAB, 0x3F000000, 0x4F000000, 0x4F800000,
};
/* Plays the part of single_values for doubles. The two tables differ in length, 28 entries against
   27, so an index does not stand for the same value in both. */
static const uint64_t double_values[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull, 0xBFF0000000000000ull,
    0x3FF8000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0xFFEFFFFFFFFFFFFFull, 0x0010000000000000ull,
    0x8010000000000000ull, 0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x7FF0000000000000ull,
    0xFFF0000000000000ull, 0x7FF8000000000000ull, 0xFFF8000000000123ull, 0x7FF0000000000001ull,
    0xFFF4000000000005ull, 0x400921FB54442D18ull, 0xC05EDD2F1A9FBE77ull, 0x4340000000000001ull,
    0x3FF0000000000001ull, 0x3FD5555555555555ull, 0x3FE0000000000000ull, 0xBFE0000000000000ull,
    0x41E0000000000000ull, 0xC1E0000000000000ull, 0x41F0000000000000ull, 0x41DFFFFFFFE00000ull,
};
/* Used when flush-to-zero is on. 0x1A70000000000000 is 2^-600, whose square lies below even the
   smallest denormal, so it gives a tiny product. */
static const uint64_t double_positive[] = {
    0x0000000000000000ull, 0x3FF0000000000000ull, 0x3FF8000000000000ull, 0x7FEFFFFFFFFFFFFFull,
    0x1A70000000000000ull, 0x0000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x7FF0000000000000ull,
    0x7FF8000000000000ull, 0x7FF8000000000123ull, 0x7FF0000000000001ull, 0x400921FB54442D18ull,
    0x3FF0000000000001ull, 0x3FD5555555555555ull, 0x3FE0000000000000ull, 0x41E0000000000000ull,
};
/* The same word is read as signed by from_s32 and unsigned by from_u32: 0xFFFFFFFF is -1 or
   4294967295. 0x01000001 is 2^24 + 1, which needs one bit more than a single holds and so must be
   rounded. */
static const uint32_t integers[] = {
    0x00000000, 0x00000001, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x01000001, 0x00FFFFFF, 0x00BC614E, 0xFFFFFF81,
    0x80000001, 0x7FFFFFC0, 0x20000001,
};
/* Works on arrays alone; a pointer argument would give a wrong count. */
#define COUNT(a) (sizeof(a) / sizeof(a[0]))

/* The field widths let the same bit tests serve both precisions, with a single held in the low 32
   bits of a uint64_t. */
struct format {
    const char *name;
    int exponent_bits, fraction_bits;
};
/* The two format objects also act as tags: several functions compare f with their addresses, so a
   copy would not be recognised. */
static const struct format single_format = {"f32", 8, 23};
static const struct format double_format = {"f64", 11, 52};

/* A NaN has all exponent bits set and a nonzero fraction. 0x7F800001 passes; 0x7F800000, an
   infinity, fails on the zero fraction. */
static int is_nan(const struct format *f, uint64_t v) {
    const uint64_t exponent = (v >> f->fraction_bits) & ((1ull << f->exponent_bits) - 1);
    return exponent == (1ull << f->exponent_bits) - 1 && (v & ((1ull << f->fraction_bits) - 1)) != 0;
}
/* The top fraction bit marks a quiet NaN: 0x7F800001 has it clear and is signalling, 0x7FC00000
   has it set. The is_nan test is needed because the bit is clear in infinities and many ordinary
   numbers. */
static int is_signalling(const struct format *f, uint64_t v) {
    return is_nan(f, v) && !((v >> (f->fraction_bits - 1)) & 1);
}
/* The fraction test keeps zero out. The sign plays no part, so 0x807FFFFF counts as denormal. */
static int is_denormal(const struct format *f, uint64_t v) {
    return ((v >> f->fraction_bits) & ((1ull << f->exponent_bits) - 1)) == 0 && (v & ((1ull << f->fraction_bits) - 1));
}
/* Clears the sign and anything above it: 0xBF000000 becomes 0x3F000000, so -0.5 and 0.5 are
   treated alike. */
static uint64_t magnitude(const struct format *f, uint64_t v) {
    return v & ((1ull << (f->exponent_bits + f->fraction_bits)) - 1);
}
static uint64_t one_half(const struct format *f) {
    return f == &double_format ? 0x3FE0000000000000ull : 0x3F000000u;
}
static uint64_t minus_2_31(const struct format *f) {
    return f == &double_format ? 0xC1E0000000000000ull : 0xCF000000u;
}

/* The order is fixed by the numbers departure returns; a new kind needs its name at the matching
   index. */
static const char *const departure_kinds[] = {"nan_sub", "snan", "nan_dn", "half", "int_min", "fz_cmp"};
#define KINDS (sizeof(departure_kinds) / sizeof(departure_kinds[0]))

/* The departure (an index of departure_kinds) the operands of one operation show under the mode, or -1. */
static int departure(const struct operation *op, const struct format *f, uint32_t mode, uint64_t n, uint64_t m) {
    /* Takes the mode apart as the FPSCR lays it out: default-NaN in bit 25, flush-to-zero in bit
       24, rounding in bits 22 and 23, where 0 means to nearest. */
    const int default_nan = (mode >> 25) & 1, flush = (mode >> 24) & 1, nearest = ((mode >> 22) & 3) == 0;
    /* The second operand m is what vsub subtracts, so a NaN in n does not count here. */
    if ((op->kinds & subtrahend) && !default_nan && is_nan(f, m))
        return 0;
    /* The first match wins, so this test must come before the next one: a signalling NaN with
       default-NaN on is filed under snan, and nan_dn receives the quiet ones. */
    if ((op->kinds & precision_change) && is_signalling(f, m))
        return 1;
    if ((op->kinds & precision_change) && default_nan && is_nan(f, m))
        return 2;
    /* Matters under round to nearest alone; in the other three modes a half stays in the main
       line. */
    if ((op->kinds & to_nearest_integer) && nearest && magnitude(f, m) == one_half(f))
        return 3;
    if ((op->kinds & to_signed) && m == minus_2_31(f))
        return 4;
    /* One denormal operand is enough. For the compare with zero, n and m are the same value, so
       testing both does no harm. */
    if ((op->kinds & compare) && flush && (is_denormal(f, n) || is_denormal(f, m)))
        return 5;
    return -1;
}

/* Hashes of one line: the results and each cumulative flag. */
struct hashes {
    /* Each flag has its own running hash, so a difference in one leaves the other five comparable. */
    uint32_t results, flags[6];
    /* Tells a line with no operations from one whose hashes happen to be zero. */
    int used;
};
/* Bit positions of the cumulative flags in the FPSCR, in the same order as flag_names. The input
   denormal flag is bit 7, apart from the others. */
static const uint32_t flag_bits[6] = {0, 1, 2, 3, 4, 7};
static const char *const flag_names[6] = {" ioc=", " dzc=", " ofc=", " ufc=", " ixc=", " idc="};

/* Order matters, so operations must always be added in the same sequence. For a compare result of
   0x60000000 the product wraps to 0xA0000000, and the shifted nibble adds 6. */
static void add(struct hashes *h, uint64_t result, uint32_t fpscr) {
    /* The top nibble brought down too: a compare's result is its NZCV there,
       which the products alone would keep out of every other bit. */
    h->results = h->results * 31u + (uint32_t)result * 7u + (uint32_t)(result >> 32) + ((uint32_t)result >> 28);
    /* A flag that is never raised keeps its hash at 0. Raised, clear, raised gives 1, 3, 10, while
       clear, raised, raised gives 0, 1, 4. */
    for (int i = 0; i < 6; i++)
        h->flags[i] = h->flags[i] * 3u + ((fpscr >> flag_bits[i]) & 1);
    h->used = 1;
}

static void print_line(const char *op, const struct format *f, const char *mode, const char *kind,
                       const struct hashes *h) {
    /* Most operations show few departures or none, so empty groups print nothing. */
    if (!h->used)
        return;
    print_str(op);
    print_str(".");
    print_str(f->name);
    print_str(".");
    print_str(mode);
    /* A null kind marks the main line, which has no "!" part in its label. */
    if (kind) {
        print_str("!");
        print_str(kind);
    }
    print_str(" r=");
    print_hex32(h->results);
    for (int i = 0; i < 6; i++) {
        print_str(flag_names[i]);
        print_hex32(h->flags[i]);
    }
    print_nl();
}

static uint64_t evaluate(const struct operation *op, const struct format *f, uint32_t mode, uint64_t d, uint64_t n,
                         uint64_t m, uint32_t *fpscr) {
    /* Setting the mode before each operation also clears the flags left by the last one, so the
       value read back holds just what this operation raised, besides the mode bits. The mode stays
       in force after the return. */
    set_fpscr(mode);
    /* Single operands are cut to their low 32 bits, where the tables put them, and the result is
       widened with a zero high word. */
    const uint64_t r = f == &double_format ? op->twin(d, n, m) : op->single((uint32_t)d, (uint32_t)n, (uint32_t)m);
    *fpscr = get_fpscr();
    return r;
}

static void run_operation(const struct operation *op, const struct format *f, uint32_t mode, const char *mode_name) {
    /* Read from the mode itself, so the choice of operand table cannot disagree with what the
       FPSCR is given. */
    const int flush = (mode >> 24) & 1;
    const int single = f == &single_format;
    /* Integers use one table in every mode; the other shapes switch to the positive tables under
       flush-to-zero. */
    unsigned count;
    if (op->shape == from_integer)
        count = COUNT(integers);
    else if (single)
        count = flush ? COUNT(single_positive) : COUNT(single_values);
    else
        count = flush ? COUNT(double_positive) : COUNT(double_values);
    /* One group for operands without a departure and one for each kind, all starting at zero with
       used clear. */
    struct hashes kept = {0}, apart[KINDS] = {{0}};
    for (unsigned i = 0; i < count; i++) {
        /* Two-operand and accumulating forms run every ordered pair, 27 * 27 = 729 for singles
           without flush-to-zero. Other shapes run the inner loop once. */
        for (unsigned j = 0; j < (op->shape == binary || op->shape == ternary ? count : 1); j++) {
            uint64_t n, m, d;
            if (op->shape == from_integer) {
                /* Zero is neither NaN nor denormal, so the unused operands cannot suggest a
                   departure. */
                n = d = 0;
                m = integers[i];
            } else {
                /* The accumulator cycles with the pair instead of adding a third loop: with 27
                   values, i = 20 and j = 10 give k = 3. */
                const unsigned k = (i + j) % count;
                n = single ? (flush ? single_positive[i] : single_values[i])
                           : (flush ? double_positive[i] : double_values[i]);
                m = single ? (flush ? single_positive[j] : single_values[j])
                           : (flush ? double_positive[j] : double_values[j]);
                d = single ? (flush ? single_positive[k] : single_values[k])
                           : (flush ? double_positive[k] : double_values[k]);
                /* One-operand instructions read m, and j is always 0 here, so without this copy
                   they would get the first table entry every time. */
                if (op->shape == unary)
                    m = n;
            }
            uint32_t fpscr;
            const uint64_t r = evaluate(op, f, mode, d, n, m, &fpscr);
            /* Classified from the operands and mode alone, never from the result, so the grouping
               is the same on every backend. */
            const int kind = departure(op, f, mode, n, m);
            /* Operations with a departure still run and are hashed, only in a group of their own. */
            add(kind < 0 ? &kept : &apart[kind], r, fpscr);
        }
    }
    /* The main line comes first, then the departures in the order of departure_kinds. */
    print_line(op->name, f, mode_name, 0, &kept);
    for (unsigned k = 0; k < KINDS; k++)
        print_line(op->name, f, mode_name, departure_kinds[k], &apart[k]);
}

/* Returns the high and low words xored together, so a change in either half shows: 1.0 gives
   0x3FF00000. */
static uint32_t bits_d_hi(double d) {
    union {
        double d;
        uint64_t u;
    } v = {d};
    return (uint32_t)(v.u >> 32) ^ (uint32_t)v.u;
}

int main(void) {
    /* The index is the FPSCR rounding field: nearest, up, down, toward zero. */
    static const char *const roundings[4] = {"rn", "rp", "rm", "rz"};
    /* Bit 0 of the index turns on flush-to-zero and bit 1 default-NaN, matching how the mode is
       built below. */
    static const char *const controls[4] = {"", "+fz", "+dn", "+fz+dn"};
    /* The longest name, such as "rn+fz+dn", takes nine bytes with its terminator. */
    char mode_name[12];
    for (int control = 0; control < 4; control++) {
        for (int rounding = 0; rounding < 4; rounding++) {
            /* Rounding 2 with control 3 gives 0x03800000, named "rm+fz+dn". */
            const uint32_t mode = (uint32_t)rounding << 22 | (uint32_t)(control & 1) << 24 | (uint32_t)(control >> 1) << 25;
            int at = 0;
            for (const char *p = roundings[rounding]; *p; p++)
                mode_name[at++] = *p;
            for (const char *p = controls[control]; *p; p++)
                mode_name[at++] = *p;
            mode_name[at] = 0;
            for (unsigned i = 0; i < OPERATIONS; i++) {
                run_operation(&operations[i], &single_format, mode, mode_name);
                run_operation(&operations[i], &double_format, mode, mode_name);
            }
        }
    }
    /* The last mode run had flush-to-zero, default-NaN and rounding toward zero on. Without this
       reset the C arithmetic below would run under it, and d_mul_denorm would be flushed. */
    set_fpscr(0);

    /* Double precision as the compiler writes it. */
    volatile double d = 1.0;
    double acc = 0;
    for (int i = 1; i <= 200; i++) {
        /* Being volatile, d is read and written on each pass, so the loop cannot be worked out in
           advance. Its sign alternates while its size creeps up. */
        acc += d / (double)(i * i);
        d = -d * 1.0000001;
    }
    show("series", bits_d_hi(acc));
    /* Volatile again forces run-time multiplies. big * big overflows to infinity, printed as
       0x7FF00000; the tiny product, about 1e-310, is a denormal. */
    volatile double big = 1e300, tiny = 1e-300;
    show("d_mul_inf", bits_d_hi(big * big));
    show("d_mul_denorm", bits_d_hi(tiny * 1e-10));
    /* Conversion drops the fraction, giving -123456, printed as 0xFFFE1DC0. */
    show("d_to_int", (uint32_t)(int32_t)(-123456.75));
    volatile double m = -2147483649.0;
    show("d_sat", (uint32_t)(int32_t)m);
    return 0;
}
