/* Code that rewrites itself: a function runs often enough to be translated,
 * its first instruction is replaced, and after the instruction memory
 * barrier call the new instruction runs. Each result goes to the dispatcher
 * hook; the debug print shows the call on the way. */
#include "epoc.h"

/* mov r0, #1; bx lr -- and the instruction that replaces the first one, mov r0, #2. */
#define MOV_R0_2 0xE3A00002u

__attribute__((noipa, target("arm"), aligned(8))) int current_value(void) {
    return 1;
}

int main(void) {
    int (*volatile call)(void) = current_value;
    uint32_t sum = 0;
    for (int i = 0; i < 100; i++) {
        sum += (uint32_t)call();
    }
    epoc_hle_dispatch(sum);

    volatile uint32_t *first = (volatile uint32_t *)(uintptr_t)current_value;
    *first = MOV_R0_2;
    const epoc_ptrc8 note = epoc_ptrc8_of("code changed");
    epoc_debug_print(&note);
    epoc_imb_range((const void *)(uintptr_t)current_value, 8);

    sum = 0;
    for (int i = 0; i < 100; i++) {
        sum += (uint32_t)call();
    }
    epoc_hle_dispatch(sum);
    return 0;
}
