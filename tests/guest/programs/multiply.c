/* Multiplies: 32-bit, long, accumulating, halfword and most-significant-word forms. */
#include "report.h"

/* The functions are built as ARM code whatever the rest of the program uses, and noinline keeps
   each one a separate call. */
#define ARM __attribute__((target("arm"), noinline))

/* In the template %0 is the result and %1 to %3 are a, b and c; instructions with two operands
   ignore c. The early clobber keeps the result out of the operand registers. Flags are not looked
   at here. */
#define MUL3(name, insn)                                                               \
    ARM static uint32_t name(uint32_t a, uint32_t b, uint32_t c) {                     \
        uint32_t r;                                                                    \
        __asm__ volatile(insn : "=&r"(r) : "r"(a), "r"(b), "r"(c));                    \
        return r;                                                                      \
    }

/* The pair hi:lo starts as ~c:c, which accumulating forms add to and plain ones overwrite. Operand
   %2 holds the flags, so a and b are %3 and %4. N, Z, C, V and Q are cleared first so that older
   values do not reach the result. Tripling hi makes swapped halves show: lo 1 and hi 2 give 7, the
   reverse gives 1. */
#define MUL_LONG(name, insn)                                                           \
    ARM static uint32_t name(uint32_t a, uint32_t b, uint32_t c) {                     \
        uint32_t lo = c, hi = ~c, f;                                                   \
        __asm__ volatile("msr cpsr_f, #0\n\t" insn "\n\tmrs %2, cpsr" : "+&r"(lo), "+&r"(hi), "=&r"(f) : "r"(a), "r"(b) : "cc"); \
        return lo ^ (hi * 3u) ^ (f & FLAG_BITS);                                       \
    }

MUL3(op_mul, "mul %0, %1, %2")
MUL3(op_mla, "mla %0, %1, %2, %3")
MUL3(op_smulbb, "smulbb %0, %1, %2")
MUL3(op_smultb, "smultb %0, %1, %2")
MUL3(op_smlabt, "smlabt %0, %1, %2, %3")
MUL3(op_smlatt, "smlatt %0, %1, %2, %3")
MUL3(op_smulwb, "smulwb %0, %1, %2")
MUL3(op_smlawt, "smlawt %0, %1, %2, %3")
MUL3(op_smmul, "smmul %0, %1, %2")
MUL3(op_smmulr, "smmulr %0, %1, %2")
MUL3(op_smmla, "smmla %0, %1, %2, %3")
MUL3(op_smmls, "smmls %0, %1, %2, %3")
MUL3(op_smuad, "smuad %0, %1, %2")
MUL3(op_smusdx, "smusdx %0, %1, %2")
MUL3(op_smlad, "smlad %0, %1, %2, %3")
MUL3(op_smlsd, "smlsd %0, %1, %2, %3")
MUL_LONG(op_umull, "umull %0, %1, %3, %4")
MUL_LONG(op_smull, "smull %0, %1, %3, %4")
MUL_LONG(op_umlal, "umlal %0, %1, %3, %4")
MUL_LONG(op_smlal, "smlal %0, %1, %3, %4")
MUL_LONG(op_umaal, "umaal %0, %1, %3, %4")
MUL_LONG(op_smlalbt, "smlalbt %0, %1, %3, %4")
MUL_LONG(op_smlald, "smlald %0, %1, %3, %4")
MUL_LONG(op_smlsldx, "smlsldx %0, %1, %3, %4")
MUL_LONG(op_umulls, "umulls %0, %1, %3, %4")
MUL_LONG(op_smulls, "smulls %0, %1, %3, %4")

/* Q flag of saturating accumulations, read separately. */
ARM static uint32_t q_after_smlabb(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t r, f;
    /* Q is sticky, so it is cleared first. With a and b 0x7FFF8000, the low halves are -32768 and
       their product 0x40000000; adding c = 0x7FFF8000 wraps to 0xBFFF8000 and sets Q. */
    __asm__ volatile("msr cpsr_f, #0\n\tsmlabb %0, %2, %3, %4\n\tmrs %1, cpsr" : "=&r"(r), "=&r"(f) : "r"(a), "r"(b), "r"(c) : "cc");
    return r ^ (f & FLAG_BITS);
}

/* One signature for all forms lets a single table and loop drive them. */
typedef uint32_t (*mul_fn)(uint32_t, uint32_t, uint32_t);

int main(void) {
    static const struct {
        const char *name;
        mul_fn fn;
    } ops[] = {
        {"mul", op_mul}, {"mla", op_mla}, {"smulbb", op_smulbb}, {"smultb", op_smultb}, {"smlabt", op_smlabt},
        {"smlatt", op_smlatt}, {"smulwb", op_smulwb}, {"smlawt", op_smlawt}, {"smmul", op_smmul},
        {"smmulr", op_smmulr}, {"smmla", op_smmla}, {"smmls", op_smmls}, {"smuad", op_smuad},
        {"smusdx", op_smusdx}, {"smlad", op_smlad}, {"smlsd", op_smlsd}, {"umull", op_umull},
        {"smull", op_smull}, {"umlal", op_umlal}, {"smlal", op_smlal}, {"umaal", op_umaal},
        {"smlalbt", op_smlalbt}, {"smlald", op_smlald}, {"smlsldx", op_smlsldx}, {"umulls", op_umulls},
        {"smulls", op_smulls}, {"q_smlabb", q_after_smlabb},
    };
    /* 0x7FFF8000 and 0x80007FFF put the halfword extremes in opposite halves, which tells bottom
       from top operand selection. */
    static const uint32_t values[] = {0, 1, 0xFFFFFFFF, 0x7FFF8000, 0x80007FFF, 0x12345678, 0xFEDCBA98};
    for (unsigned o = 0; o < sizeof(ops) / sizeof(ops[0]); o++) {
        uint32_t digest = 0;
        for (unsigned i = 0; i < 7; i++) {
            for (unsigned j = 0; j < 7; j++) {
                /* The third operand follows from the other two indexes: i = 5 and j = 4 pick
                   values[2]. Each operation thus gets 49 calls. */
                digest = digest * 31u + ops[o].fn(values[i], values[j], values[(i + j) % 7]);
            }
        }
        show(ops[o].name, digest);
    }
    /* Long multiplies and 64-bit arithmetic from C. */
    volatile uint64_t x = 0x123456789ABCDEFull, y = 0xFEDCBA987ull;
    /* The volatile operands keep the multiply at run time. The full product needs more than 64
       bits, so the upper part is dropped. */
    const uint64_t p = x * y;
    show("c_mul64_lo", (uint32_t)p);
    show("c_mul64_hi", (uint32_t)(p >> 32));
    /* The quotient is wider than 32 bits; its low word is printed. */
    show("c_div64", (uint32_t)(x / 12345));
    return 0;
}
