/* Integer arithmetic and the condition flags it sets. */
#include "report.h"

/* Forces ARM encoding whatever the program is built for: rscs has no Thumb form, and the
   conditional adds of op_cond carry no IT blocks. */
#define ARM __attribute__((target("arm"), noinline))

typedef uint32_t (*op_fn)(uint32_t, uint32_t, uint32_t *);

/* The operation and the mrs share one asm statement so no compiler-generated instruction can
   change the flags between them. The early-clobber outputs keep %0 off the input registers, which
   multi-step forms need because they write %0 before reading %2 and %3. */
#define FLAG_OP(name, insn)                                                        \
    ARM static uint32_t name(uint32_t a, uint32_t b, uint32_t *flags) {            \
        uint32_t r, f;                                                             \
        __asm__ volatile(insn "\n\tmrs %1, cpsr" : "=&r"(r), "=&r"(f) : "r"(a), "r"(b) : "cc"); \
        *flags = f & FLAG_BITS;                                                    \
        return r;                                                                  \
    }

/* In op_cond the adds have no s suffix, so every condition tests the same compare: 1 against 2
   collects lt, ls and mi, 2 + 16 + 64 = 0x52. */
FLAG_OP(op_adds, "adds %0, %2, %3")
FLAG_OP(op_subs, "subs %0, %2, %3")
FLAG_OP(op_rsbs, "rsbs %0, %2, %3")
FLAG_OP(op_ands, "ands %0, %2, %3")
FLAG_OP(op_eors, "eors %0, %2, %3")
FLAG_OP(op_orrs, "orrs %0, %2, %3")
FLAG_OP(op_bics, "bics %0, %2, %3")
FLAG_OP(op_mvns, "mvns %0, %3")
/* Carry in from a compare that sets C when a >= b. */
FLAG_OP(op_adcs, "cmp %2, %3\n\tadcs %0, %2, %3")
FLAG_OP(op_sbcs, "cmp %2, %3\n\tsbcs %0, %2, %3")
FLAG_OP(op_rscs, "cmp %3, %2\n\trscs %0, %2, %3")
FLAG_OP(op_cmn, "mov %0, #0\n\tcmn %2, %3")
FLAG_OP(op_tst, "mov %0, #0\n\ttst %2, %3")
FLAG_OP(op_teq, "mov %0, #0\n\tteq %2, %3")
FLAG_OP(op_cond, "mov %0, #0\n\tcmp %2, %3\n\taddgt %0, %0, #1\n\taddlt %0, %0, #2\n\taddeq %0, %0, #4\n\taddhi %0, %0, #8\n\taddls %0, %0, #16\n\taddge %0, %0, #32\n\taddmi %0, %0, #64\n\taddvs %0, %0, #128")

static const uint32_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0x12345678, 0xFFFF0000};
#define COUNT (sizeof(values) / sizeof(values[0]))

int main(void) {
    static const struct {
        const char *name;
        op_fn fn;
    } ops[] = {
        {"adds", op_adds}, {"subs", op_subs}, {"rsbs", op_rsbs}, {"ands", op_ands}, {"eors", op_eors},
        {"orrs", op_orrs}, {"bics", op_bics}, {"mvns", op_mvns}, {"adcs", op_adcs}, {"sbcs", op_sbcs},
        {"rscs", op_rscs}, {"cmn", op_cmn}, {"tst", op_tst}, {"teq", op_teq}, {"cond", op_cond},
    };
    uint32_t digest = 0;
    for (unsigned o = 0; o < sizeof(ops) / sizeof(ops[0]); o++) {
        for (unsigned i = 0; i < COUNT; i++) {
            for (unsigned j = 0; j < COUNT; j++) {
                uint32_t flags;
                const uint32_t r = ops[o].fn(values[i], values[j], &flags);
                /* Prints equal pairs and each value with its successor, 17 of 81 per operation;
                   the digest still covers all 81. */
                if (i == j || i + 1 == j) {
                    print_str(ops[o].name);
                    print_str(" ");
                    print_hex32(values[i]);
                    print_str(" ");
                    print_hex32(values[j]);
                    print_str(" -> ");
                    print_hex32(r);
                    print_str(" ");
                    print_hex32(flags);
                    print_nl();
                }
                /* Multiplying before mixing makes the digest depend on order; the shift brings the
                   condition flags, at the top of the word, into the low half. */
                digest = (digest * 31u) ^ r ^ (flags >> 16);
            }
        }
    }
    /* Plain C arithmetic in the program's own instruction set. */
    volatile int32_t a = -123456789, b = 9876;
    /* Volatile operands keep the division at run time. It truncates toward zero, giving -12500 and
       remainder -6789. */
    show_dec("div", a / b);
    show_dec("mod", a % b);
    show("udiv", (uint32_t)a / (uint32_t)b);
    /* Bits 16 to 47 depend on both halves of the product. */
    show("mul64", (uint32_t)(((int64_t)a * b) >> 16));
    show("digest", digest);
    return 0;
}
