/* Media and saturating instructions: parallel add/subtract with the GE flags,
 * saturation, packing, extension, byte reversal, select and sums of differences. */
#include "report.h"

/* Wraps each instruction in a function that returns its result mixed with the flags it set. main
   runs every function over all pairs of eight edge values and prints one sample and a digest per
   instruction. The sample gives a value to work out by hand when a digest differs. */
#define ARM __attribute__((target("arm"), noinline))

/* The flags are cleared first because Q is sticky and would carry over from an earlier saturation.
   Clearing, instruction and flag read share one asm statement, so the compiler cannot place
   flag-changing code between them. The result is early-clobber because sel writes it and then
   reads both inputs again. */
#define MEDIA(name, insn)                                                               \
    ARM static uint32_t name(uint32_t a, uint32_t b) {                                  \
        uint32_t r, f;                                                                  \
        __asm__ volatile("msr cpsr_fs, #0\n\t" insn "\n\tmrs %1, cpsr"                  \
                         : "=&r"(r), "=&r"(f) : "r"(a), "r"(b) : "cc");                 \
        return r ^ ((f & FLAG_BITS) >> 12) ^ (f & 0xF8000000u);                         \
    }

/* In the templates %2 is a, %3 is b and %1 is kept for the flags. Forms with one source ignore b.
   Shifts come before saturation: ssat8 turns 0x12345678 into 0x91A2B3C0, which is negative and
   saturates to -128. */
MEDIA(sadd16, "sadd16 %0, %2, %3")
MEDIA(uadd16, "uadd16 %0, %2, %3")
MEDIA(ssub16, "ssub16 %0, %2, %3")
MEDIA(usub8, "usub8 %0, %2, %3")
MEDIA(sadd8, "sadd8 %0, %2, %3")
MEDIA(uasx, "uasx %0, %2, %3")
MEDIA(ssax, "ssax %0, %2, %3")
MEDIA(qadd16, "qadd16 %0, %2, %3")
MEDIA(uqsub8, "uqsub8 %0, %2, %3")
MEDIA(shadd8, "shadd8 %0, %2, %3")
MEDIA(uhsub16, "uhsub16 %0, %2, %3")
MEDIA(qasx, "qasx %0, %2, %3")
MEDIA(uhsax, "uhsax %0, %2, %3")
MEDIA(qadd, "qadd %0, %2, %3")
MEDIA(qsub, "qsub %0, %2, %3")
MEDIA(qdadd, "qdadd %0, %2, %3")
MEDIA(qdsub, "qdsub %0, %2, %3")
MEDIA(ssat8, "ssat %0, #8, %2, lsl #3")
MEDIA(ssat32, "ssat %0, #32, %2, asr #4")
MEDIA(usat5, "usat %0, #5, %2")
MEDIA(usat31, "usat %0, #31, %2, asr #1")
MEDIA(ssat16_4, "ssat16 %0, #4, %2")
MEDIA(usat16_9, "usat16 %0, #9, %2")
MEDIA(pkhbt, "pkhbt %0, %2, %3, lsl #8")
MEDIA(pkhtb, "pkhtb %0, %2, %3, asr #12")
MEDIA(sxtab, "sxtab %0, %2, %3, ror #8")
MEDIA(uxtah, "uxtah %0, %2, %3, ror #16")
MEDIA(sxtb16, "sxtb16 %0, %2, ror #24")
MEDIA(uxtab16, "uxtab16 %0, %2, %3")
MEDIA(sxth, "sxth %0, %2")
MEDIA(uxtb, "uxtb %0, %2, ror #8")
MEDIA(rev, "rev %0, %2")
MEDIA(rev16, "rev16 %0, %2")
MEDIA(revsh, "revsh %0, %2")
MEDIA(clz, "clz %0, %2")
MEDIA(usad8, "usad8 %0, %2, %3")
MEDIA(usada8, "usada8 %0, %2, %3, %2")
/* SEL after a parallel subtract has set GE. */
MEDIA(sel, "usub8 %0, %2, %3\n\tsel %0, %2, %3")

typedef uint32_t (*media_fn)(uint32_t, uint32_t);

int main(void) {
    static const struct {
        const char *name;
        media_fn fn;
    } ops[] = {
        {"sadd16", sadd16}, {"uadd16", uadd16}, {"ssub16", ssub16}, {"usub8", usub8}, {"sadd8", sadd8},
        {"uasx", uasx}, {"ssax", ssax}, {"qadd16", qadd16}, {"uqsub8", uqsub8}, {"shadd8", shadd8},
        {"uhsub16", uhsub16}, {"qasx", qasx}, {"uhsax", uhsax}, {"qadd", qadd}, {"qsub", qsub},
        {"qdadd", qdadd}, {"qdsub", qdsub}, {"ssat8", ssat8}, {"ssat32", ssat32}, {"usat5", usat5},
        {"usat31", usat31}, {"ssat16_4", ssat16_4}, {"usat16_9", usat16_9}, {"pkhbt", pkhbt},
        {"pkhtb", pkhtb}, {"sxtab", sxtab}, {"uxtah", uxtah}, {"sxtb16", sxtb16}, {"uxtab16", uxtab16},
        {"sxth", sxth}, {"uxtb", uxtb}, {"rev", rev}, {"rev16", rev16}, {"revsh", revsh}, {"clz", clz},
        {"usad8", usad8}, {"usada8", usada8}, {"sel", sel},
    };
    /* Mixes zero, all ones and the signed limits of bytes and halfwords, where carries and
       saturation change. */
    static const uint32_t values[] = {0, 0x7FFF8000, 0x80017FFE, 0xFF01807F, 0x12345678, 0xFFFFFFFF, 0x00010001, 0x7F7F8080};
    for (unsigned o = 0; o < sizeof(ops) / sizeof(ops[0]); o++) {
        uint32_t digest = 0;
        /* Both bounds must equal the number of entries in values. */
        for (unsigned i = 0; i < 8; i++) {
            for (unsigned j = 0; j < 8; j++) {
                digest = digest * 131u + ops[o].fn(values[i], values[j]);
            }
        }
        print_str(ops[o].name);
        print_str(" ");
        /* For sadd16 the halves give 0xFF01 + 0x1234 = 0x1135 and 0x807F + 0x5678 = 0xD6F7, before
           the flags are mixed in. */
        print_hex32(ops[o].fn(values[3], values[4]));
        print_str(" ");
        print_hex32(digest);
        print_nl();
    }
    return 0;
}
