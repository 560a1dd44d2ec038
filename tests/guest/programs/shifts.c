/* Shifts and rotates by immediates and by registers, with the carry they set. */
#include "report.h"

/* ARM state is needed for the add whose second operand is shifted by a register, a form Thumb does
   not have. */
#define ARM __attribute__((target("arm"), noinline))

/* Carry is set beforehand, so a shift by zero shows it unchanged and rrx has a one to bring into
   bit 31. Reading the CPSR inside the same asm block leaves no room for other code to alter the
   flags. */
#define SHIFT_OP(name, insn)                                                       \
    ARM static uint32_t name(uint32_t a, uint32_t s, uint32_t *flags) {            \
        uint32_t r, f;                                                             \
        __asm__ volatile("msr cpsr_f, #0x20000000\n\t" insn "\n\tmrs %1, cpsr"    \
                         : "=&r"(r), "=&r"(f) : "r"(a), "r"(s) : "cc");            \
        *flags = f & FLAG_BITS;                                                    \
        return r;                                                                  \
    }

/* Register shifts use the low byte of the amount, so 256 behaves as 0. The immediate forms ignore
   s. A right shift by #32 puts bit 31 in the carry; rrx turns 1 into 0x80000000 with carry out. */
SHIFT_OP(lsl_reg, "movs %0, %2, lsl %3")
SHIFT_OP(lsr_reg, "movs %0, %2, lsr %3")
SHIFT_OP(asr_reg, "movs %0, %2, asr %3")
SHIFT_OP(ror_reg, "movs %0, %2, ror %3")
SHIFT_OP(lsl_imm, "movs %0, %2, lsl #7")
SHIFT_OP(lsr_imm, "movs %0, %2, lsr #32")
SHIFT_OP(asr_imm, "movs %0, %2, asr #32")
SHIFT_OP(ror_imm, "movs %0, %2, ror #13")
SHIFT_OP(rrx, "movs %0, %2, rrx")
SHIFT_OP(add_shifted, "adds %0, %2, %2, lsl %3")

typedef uint32_t (*shift_fn)(uint32_t, uint32_t, uint32_t *);

int main(void) {
    static const struct {
        const char *name;
        shift_fn fn;
    } ops[] = {
        {"lsl", lsl_reg}, {"lsr", lsr_reg}, {"asr", asr_reg}, {"ror", ror_reg}, {"lsl7", lsl_imm},
        {"lsr32", lsr_imm}, {"asr32", asr_imm}, {"ror13", ror_imm}, {"rrx", rrx}, {"addsh", add_shifted},
    };
    static const uint32_t values[] = {0x80000001, 0x12345678, 0xFFFFFFFF, 1};
    /* Amounts sit around the word size: for 0x80000001, lsl by 32 gives 0 with carry set from bit
       0, while 33 gives 0 with carry clear. */
    static const uint32_t amounts[] = {0, 1, 4, 31, 32, 33, 255, 256};
    for (unsigned o = 0; o < sizeof(ops) / sizeof(ops[0]); o++) {
        for (unsigned v = 0; v < 4; v++) {
            /* Immediate forms and rrx repeat one result for all eight amounts. */
            for (unsigned s = 0; s < 8; s++) {
                uint32_t flags;
                const uint32_t r = ops[o].fn(values[v], amounts[s], &flags);
                print_str(ops[o].name);
                print_str(" ");
                print_hex32(values[v]);
                print_str(" ");
                print_dec((int32_t)amounts[s]);
                print_str(" -> ");
                print_hex32(r);
                print_str(" ");
                print_hex32(flags);
                print_nl();
            }
        }
    }
    /* C-level shifts in the program's own instruction set. */
    volatile uint32_t x = 0xDEADBEEF;
    volatile int32_t y = -0x1234567;
    show("c_shl", x << 5);
    show("c_shr", x >> 9);
    /* The arithmetic shift rounds down: -19088743 becomes -2386093. */
    show("c_sar", (uint32_t)(y >> 3));
    /* Shifts of 11 and 21 add up to 32, which makes this a rotate. */
    show("c_rot", (x << 11) | (x >> 21));
    return 0;
}
