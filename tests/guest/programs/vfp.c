/* VFP arithmetic, compares and conversions in single and double precision. */
#include "report.h"

#define ARM __attribute__((target("arm"), noinline))

static uint32_t bits_f(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

static uint32_t bits_d_hi(double d) {
    union {
        double d;
        uint64_t u;
    } v = {d};
    return (uint32_t)(v.u >> 32) ^ (uint32_t)v.u;
}

static float from_bits(uint32_t u) {
    union {
        uint32_t u;
        float f;
    } v = {u};
    return v.f;
}

/* Compare flags as VCMP and VMRS APSR_nzcv set them, with the FPSCR's sticky bits. */
ARM static uint32_t compare_f(float a, float b, int signalling) {
    uint32_t flags, fpscr;
    if (signalling) {
        __asm__ volatile("vcmpe.f32 %2, %3\n\tvmrs APSR_nzcv, fpscr\n\tmrs %0, cpsr\n\tvmrs %1, fpscr"
                         : "=r"(flags), "=r"(fpscr) : "t"(a), "t"(b) : "cc");
    } else {
        __asm__ volatile("vcmp.f32 %2, %3\n\tvmrs APSR_nzcv, fpscr\n\tmrs %0, cpsr\n\tvmrs %1, fpscr"
                         : "=r"(flags), "=r"(fpscr) : "t"(a), "t"(b) : "cc");
    }
    return (flags & 0xF0000000u) | (fpscr & 0x9F);
}

ARM static float square_root(float f) {
    float r;
    __asm__ volatile("vsqrt.f32 %0, %1" : "=t"(r) : "t"(f));
    return r;
}

ARM static void clear_fpscr(uint32_t value) {
    __asm__ volatile("vmsr fpscr, %0" : : "r"(value));
}

ARM static uint32_t read_fpscr(void) {
    uint32_t v;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

ARM static uint32_t fused_ops(float a, float b, float c) {
    float r1 = c, r2 = c, r3 = c, r4 = c;
    __asm__ volatile("vmla.f32 %0, %4, %5\n\tvmls.f32 %1, %4, %5\n\tvnmla.f32 %2, %4, %5\n\tvnmls.f32 %3, %4, %5"
                     : "+t"(r1), "+t"(r2), "+t"(r3), "+t"(r4) : "t"(a), "t"(b));
    return bits_f(r1) ^ (bits_f(r2) * 3u) ^ (bits_f(r3) * 5u) ^ (bits_f(r4) * 7u);
}

ARM static uint32_t convert_round(float f, int mode) {
    /* vcvtr uses the FPSCR rounding mode; vcvt rounds towards zero. */
    uint32_t r;
    float t;
    clear_fpscr((uint32_t)mode << 22);
    __asm__ volatile("vcvtr.s32.f32 %1, %2\n\tvmov %0, %1" : "=r"(r), "=t"(t) : "t"(f));
    clear_fpscr(0);
    return r;
}

static const uint32_t specials[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F7FFFFF, 0x00800000, 0x00000001,
    0x7F800000, 0xFF800000, 0x7FC00000, 0x7F800001, 0x40490FDB, 0xC2F6E979, 0x4B000001,
};
#define NSPECIAL (sizeof(specials) / sizeof(specials[0]))

int main(void) {
    uint32_t add = 0, sub = 0, mul = 0, div = 0, cmp = 0, sq = 0, cv = 0, fused = 0;
    for (unsigned i = 0; i < NSPECIAL; i++) {
        const float a = from_bits(specials[i]);
        volatile float s = a;
        sq = sq * 31u + bits_f(square_root(s));
        for (unsigned j = 0; j < NSPECIAL; j++) {
            volatile float b = from_bits(specials[j]);
            clear_fpscr(0);
            add = add * 31u + bits_f(a + b);
            sub = sub * 31u + bits_f(a - b);
            mul = mul * 31u + bits_f(a * b);
            div = div * 31u + bits_f(a / b);
            cmp = cmp * 31u + compare_f(a, b, (i + j) & 1);
            fused = fused * 31u + fused_ops(a, b, from_bits(specials[(i + j) % NSPECIAL]));
        }
        cv = cv * 31u + (uint32_t)(int32_t)s;
        cv = cv * 31u + (uint32_t)s;
        cv = cv * 31u + bits_d_hi((double)s);
    }
    show("add", add);
    show("sub", sub);
    show("mul", mul);
    show("div", div);
    show("cmp", cmp);
    show("sqrt", sq);
    show("fused", fused);
    show("convert", cv);

    /* Sticky exception bits of one operation each. */
    static const struct {
        const char *name;
        uint32_t a, b;
    } sticky[] = {
        {"ioc", 0x00000000, 0x00000000}, {"dzc", 0x3F800000, 0x00000000},
        {"ofc", 0x7F7FFFFF, 0x00800000}, {"ixc", 0x3F800000, 0x40400000},
    };
    for (unsigned i = 0; i < 4; i++) {
        clear_fpscr(0);
        volatile float x = from_bits(sticky[i].a), y = from_bits(sticky[i].b);
        volatile float q = x / y;
        (void)q;
        show(sticky[i].name, read_fpscr() & 0x9F);
    }

    /* Rounding modes of float to integer conversion. */
    static const uint32_t to_round[] = {0x3FC00000, 0xBFC00000, 0x40200000, 0x4F000000, 0xCF000001, 0x7FC00000};
    for (unsigned i = 0; i < 6; i++) {
        for (int mode = 0; mode < 4; mode++) {
            print_hex32(convert_round(from_bits(to_round[i]), mode));
            print_str(mode == 3 ? "\n" : " ");
        }
    }

    /* Double precision from C. */
    volatile double d = 1.0;
    double acc = 0;
    for (int i = 1; i <= 200; i++) {
        acc += d / (double)(i * i);
        d = -d * 1.0000001;
    }
    show("series", bits_d_hi(acc));
    volatile double big = 1e300, tiny = 1e-300;
    show("d_mul_inf", bits_d_hi(big * big));
    show("d_mul_denorm", bits_d_hi(tiny * 1e-10));
    show("d_to_int", (uint32_t)(int32_t)(-123456.75));
    volatile double m = -2147483649.0;
    show("d_sat", (uint32_t)(int32_t)m);
    show("f_from_u", bits_f((float)(volatile uint32_t){0xFFFFFF81u}));
    return 0;
}
