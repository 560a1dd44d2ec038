/* Loads and stores with every addressing mode, writeback, and LDM/STM. */
#include "report.h"

/* Checks addressing in stages: a table of single loads, a run of stores, doubleword and multiple
   transfers, then ordinary struct accesses. Each assembly routine reports its data and also where
   its base register ended, so a wrong writeback shows even when the data is right. The stages
   share buffer, which is refilled before the stores; the doubleword test then uses it as the
   stores left it. */
#define ARM __attribute__((target("arm"), noinline))

static uint8_t buffer[256] __attribute__((aligned(8)));

static void fill(void) {
    for (int i = 0; i < 256; i++) {
        /* 7 is odd, so all 256 bytes differ and a load from a wrong offset gives a wrong value.
           Bytes 72 to 75 are FB 02 09 10, which ldr_imm reads as 0x100902FB. */
        buffer[i] = (uint8_t)(i * 7 + 3);
    }
}

/* Each returns the loaded value and the final base register. */
#define LOAD(name, insn)                                                           \
    ARM static uint32_t name(uint8_t *base, uint32_t index, uint8_t **after) {     \
        uint32_t r;                                                                \
        __asm__ volatile(insn : "=&r"(r), "+r"(base) : "r"(index) : "memory");   \
        *after = base;                                                             \
        return r;                                                                  \
    }

/* The early-clobber result never shares the base's register, a combination that writeback forms do
   not allow. The base is an in-out operand, so the compiler knows that writeback may change it. */
LOAD(ldr_imm, "ldr %0, [%1, #8]")
LOAD(ldr_imm_neg, "ldr %0, [%1, #-4]")
LOAD(ldr_pre, "ldr %0, [%1, #12]!")
LOAD(ldr_post, "ldr %0, [%1], #-16")
LOAD(ldr_reg, "ldr %0, [%1, %2]")
LOAD(ldr_reg_neg, "ldr %0, [%1, -%2]")
LOAD(ldr_scaled, "ldr %0, [%1, %2, lsl #2]")
LOAD(ldr_scaled_pre, "ldr %0, [%1, %2, lsl #1]!")
LOAD(ldr_scaled_post, "ldr %0, [%1], %2, asr #1")
LOAD(ldr_unaligned, "ldr %0, [%1, #1]")
LOAD(ldrb_pre, "ldrb %0, [%1, #-3]!")
LOAD(ldrsb_reg, "ldrsb %0, [%1, %2]")
LOAD(ldrh_post, "ldrh %0, [%1], #6")
LOAD(ldrsh_pre, "ldrsh %0, [%1, %2]!")
LOAD(ldrh_unaligned, "ldrh %0, [%1, #3]")
LOAD(ldrt_post, "ldrt %0, [%1], #4")

typedef uint32_t (*load_fn)(uint8_t *, uint32_t, uint8_t **);

/* The base moves 0, 8, 9, 11, 23 and finally 17, which is the return value. The halfword store at
   11 and the last two stores at 23 are unaligned, so the CPU must permit such accesses. */
ARM static uint32_t store_modes(uint8_t *base) {
    uint8_t *b = base;
    uint32_t v = 0xA1B2C3D4;
    __asm__ volatile(
        "str %1, [%0, #4]\n\t"
        "str %1, [%0, #8]!\n\t"
        "strb %1, [%0], #1\n\t"
        "strh %1, [%0, #2]!\n\t"
        "mov r2, #6\n\t"
        "str %1, [%0, r2, lsl #1]!\n\t"
        "strh %1, [%0], -r2\n\t"
        : "+r"(b) : "r"(v) : "r2", "memory");
    return (uint32_t)(b - base);
}

ARM static uint32_t doubleword(uint8_t *base, uint32_t *high) {
    uint32_t lo, hi;
    /* ldrd and strd in ARM state need an even register and the one after it, hence the fixed r4
       and r5. The pair at offset 8 is copied to offset 64 and read back from there, and the base
       ends at 56. */
    __asm__ volatile(
        "ldrd r4, r5, [%2, #8]\n\t"
        "strd r4, r5, [%2, #64]!\n\t"
        "ldrd r4, r5, [%2], #-8\n\t"
        "mov %0, r4\n\tmov %1, r5\n\t"
        : "=&r"(lo), "=&r"(hi), "+r"(base) : : "r4", "r5", "memory");
    *high = hi;
    return lo ^ (uint32_t)(uintptr_t)base;
}

/* The loads pick up what the overlapping stores left: base[0] to base[4] end as 1, 2, 1, 3, 4. The
   final ldmda reads 3, 4, 0 into r4 to r6 and leaves b two words up, so out is 8. Each register
   lands in its own hex digits of the sum, and the stack round trip adds 3 and 4 higher up, giving
   0x434043. */
ARM static uint32_t multiple(uint32_t *base, uint32_t *out) {
    uint32_t *b = base;
    uint32_t sum;
    __asm__ volatile(
        "mov r4, #1\n\tmov r5, #2\n\tmov r6, #3\n\tmov r8, #4\n\t"
        "stmia %1!, {r4-r6, r8}\n\t"
        "stmdb %1!, {r4, r5}\n\t"
        "stmib %1, {r6, r8}\n\t"
        "stmda %1, {r4}\n\t"
        "ldmia %1!, {r4, r5}\n\t"
        "ldmib %1!, {r6}\n\t"
        "ldmdb %1, {r8}\n\t"
        "ldmda %1!, {r4, r5, r6}\n\t"
        "add %0, r4, r5, lsl #4\n\t"
        "add %0, %0, r6, lsl #8\n\t"
        "add %0, %0, r8, lsl #12\n\t"
        "push {r4-r6, r8}\n\t"
        "pop {r5, r6}\n\t"
        "pop {r4, r8}\n\t"
        "add %0, %0, r5, lsl #16\n\t"
        "add %0, %0, r8, lsl #20\n\t"
        : "=&r"(sum), "+r"(b) : : "r4", "r5", "r6", "r8", "memory");
    *out = (uint32_t)((uint8_t *)b - (uint8_t *)base);
    return sum;
}

int main(void) {
    static const struct {
        const char *name;
        load_fn fn;
    } loads[] = {
        {"ldr_imm", ldr_imm}, {"ldr_imm_neg", ldr_imm_neg}, {"ldr_pre", ldr_pre}, {"ldr_post", ldr_post},
        {"ldr_reg", ldr_reg}, {"ldr_reg_neg", ldr_reg_neg}, {"ldr_scaled", ldr_scaled},
        {"ldr_scaled_pre", ldr_scaled_pre}, {"ldr_scaled_post", ldr_scaled_post},
        {"ldr_unaligned", ldr_unaligned}, {"ldrb_pre", ldrb_pre}, {"ldrsb_reg", ldrsb_reg},
        {"ldrh_post", ldrh_post}, {"ldrsh_pre", ldrsh_pre}, {"ldrh_unaligned", ldrh_unaligned},
        {"ldrt_post", ldrt_post},
    };
    fill();
    for (unsigned i = 0; i < sizeof(loads) / sizeof(loads[0]); i++) {
        uint8_t *after;
        /* Base 64 and index 20 make the modes easy to tell apart: ldr_scaled reads at 64+80 and
           leaves 64, ldr_scaled_pre ends at 64+40 = 104, ldr_scaled_post at 64+10 = 74. */
        const uint32_t v = loads[i].fn(buffer + 64, 20, &after);
        print_str(loads[i].name);
        print_str(" ");
        print_hex32(v);
        print_str(" ");
        print_dec((int32_t)(after - buffer));
        print_nl();
    }
    fill();
    show("store_moved", store_modes(buffer + 32));
    uint32_t digest = 0;
    for (int i = 0; i < 64; i++) {
        /* Covers buffer bytes 32 to 95, while the stores touch only 36 to 58, so nearby stray
           writes change the digest too. */
        digest = digest * 33u + buffer[32 + i];
    }
    show("store_digest", digest);

    uint32_t high;
    const uint32_t low = doubleword(buffer, &high);
    show("ldrd_lo", low ^ (uint32_t)(uintptr_t)buffer);
    show("ldrd_hi", high);

    static uint32_t words[16] __attribute__((aligned(8)));
    uint32_t moved;
    /* Starting four words in leaves room below the base, where a descending store that goes too
       far shows up in the dump. */
    show("ldm_stm", multiple(words + 4, &moved));
    show_dec("ldm_moved", (int32_t)moved);
    for (int i = 0; i < 12; i++) {
        print_hex32(words[i]);
        print_str(i == 11 ? "\n" : " ");
    }

    /* Struct copies and byte/halfword traffic in the program's own instruction set. */
    struct rec {
        uint8_t a;
        uint16_t b;
        int8_t c;
        uint32_t d;
    } recs[8];
    for (int i = 0; i < 8; i++) {
        /* Narrowing wraps here: i = 7 gives 280, stored as 24. */
        recs[i].a = (uint8_t)(i * 40);
        recs[i].b = (uint16_t)(i * 9000);
        /* For i = 5, -150 wraps to 106, so the signed loads see both signs. */
        recs[i].c = (int8_t)(i * -30);
        recs[i].d = 0x01010101u * (uint32_t)i;
    }
    int32_t total = 0;
    for (int i = 0; i < 8; i++) {
        total += recs[i].a + recs[i].b + recs[i].c + (int32_t)(recs[i].d >> 3);
    }
    show_dec("struct_total", total);
    return 0;
}
