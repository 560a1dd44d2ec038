/* Prints, then runs an undefined instruction: the run must end there. */
#include "guest.h"

int main(void) {
    print_str("before\n");
#ifdef __thumb__
    __asm__ volatile(".inst.n 0xde00");
#else
    __asm__ volatile(".inst 0xe7f000f0");
#endif
    print_str("after\n");
    return 0;
}
