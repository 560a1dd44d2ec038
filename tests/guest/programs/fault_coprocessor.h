/* Prints, skips a copy of FAULT_WORD whose condition fails, then runs
   FAULT_WORD, a coprocessor access that no coprocessor of the emulated CPU
   serves: the run must end there as an undefined instruction. */
#include "guest.h"

int main(void) {
    print_str("before\n");
    __asm__ volatile("cmp r0, r0\n\t"
                     ".inst (%c0 & 0x0fffffff) | 0x10000000\n\t" /* the NE copy */
                     ".inst %c0"
                     : : "i"(FAULT_WORD) : "cc", "memory");
    print_str("after\n");
    return 0;
}
