/* Runs the instruction forms of fixups_cases.S and prints, per case, the
   instruction, the registers before and what execution reached after, so the
   kernel's emulation of the same forms can be compared line by line. */
#include "guest.h"

/* Calls each assembly case through a table, then prints a "case" line with the starting registers
   and an "after" line with the resulting ones. The register blocks are shared with the assembly by
   symbol name and layout, so field order here must match the offsets used there. All fields are
   32-bit words, which leaves no padding. */
typedef struct {
    uint32_t r3, r4, r5, sp, lr;
} before_block;

typedef struct {
    uint32_t r3, r4, r5, sp, lr, pc, thumb;
} after_block;

/* One block serves all cases, so a case's results must be printed before the next case runs. */
extern after_block fix_after;

/* Only declares symbols: CASE(pop_lr_arm) names fix_before_pop_lr_arm, fixcase_pop_lr_arm and
   fixinsn_pop_lr_arm, which the assembly must define. A new case needs a CASE line and a row in
   main's table. */
#define CASE(name)                                                                \
    extern before_block fix_before_##name;                                        \
    extern void fixcase_##name(void);                                             \
    extern const uint8_t fixinsn_##name[];
CASE(mov_pc_arm)
CASE(mov_pc_interwork)
CASE(mov_r5_arm)
CASE(pop_lr_arm)
CASE(pop_pc_arm)
CASE(pop_pc_thumb)
CASE(mov_r5_thumb)

typedef struct {
    const char *name;
    void (*run)(void);
    const uint8_t *insn;
    /* Set by hand in the table, 1 for the two cases whose instruction is Thumb. */
    int thumb;
    const before_block *before;
} fix_case;

static void print_field(const char *name, uint32_t value) {
    print_str(" ");
    print_str(name);
    print_str("=");
    print_hex32(value);
}

int main(void) {
    const fix_case cases[] = {
        {"mov_pc_arm", fixcase_mov_pc_arm, fixinsn_mov_pc_arm, 0, &fix_before_mov_pc_arm},
        {"mov_pc_interwork", fixcase_mov_pc_interwork, fixinsn_mov_pc_interwork, 0, &fix_before_mov_pc_interwork},
        {"mov_r5_arm", fixcase_mov_r5_arm, fixinsn_mov_r5_arm, 0, &fix_before_mov_r5_arm},
        {"pop_lr_arm", fixcase_pop_lr_arm, fixinsn_pop_lr_arm, 0, &fix_before_pop_lr_arm},
        {"pop_pc_arm", fixcase_pop_pc_arm, fixinsn_pop_pc_arm, 0, &fix_before_pop_pc_arm},
        {"pop_pc_thumb", fixcase_pop_pc_thumb, fixinsn_pop_pc_thumb, 1, &fix_before_pop_pc_thumb},
        {"mov_r5_thumb", fixcase_mov_r5_thumb, fixinsn_mov_r5_thumb, 1, &fix_before_mov_r5_thumb},
    };
    for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const fix_case *c = &cases[i];
        /* Runs before any printing, because fix_after belongs to this case only once the call has
           returned. */
        c->run();
        print_str("case ");
        print_str(c->name);
        /* This is the instruction's address, not its encoding, so it changes with the link layout. */
        print_field("insn", (uint32_t)c->insn);
        print_field("thumb", (uint32_t)c->thumb);
        print_field("r3", c->before->r3);
        print_field("r4", c->before->r4);
        print_field("r5", c->before->r5);
        print_field("sp", c->before->sp);
        print_field("lr", c->before->lr);
        print_nl();
        print_str("after");
        print_field("r3", fix_after.r3);
        print_field("r4", fix_after.r4);
        print_field("r5", fix_after.r5);
        print_field("sp", fix_after.sp);
        print_field("lr", fix_after.lr);
        print_field("pc", fix_after.pc);
        print_field("thumb", fix_after.thumb);
        print_nl();
    }
    return 0;
}
