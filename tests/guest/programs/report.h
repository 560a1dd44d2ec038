#pragma once

/* Printing helpers shared by the suite's programs: "name value" lines. */

#include "guest.h"

static inline void show(const char *name, uint32_t value) {
    print_str(name);
    print_str(" ");
    print_hex32(value);
    print_nl();
}

static inline void show_dec(const char *name, int32_t value) {
    print_str(name);
    print_str(" ");
    print_dec(value);
    print_nl();
}

/* NZCVQ and GE flags of the CPSR after an instruction, read in ARM state. */
#define READ_FLAGS(out) __asm__ volatile("mrs %0, cpsr" : "=r"(out))
#define FLAG_BITS 0xF80F0000u
