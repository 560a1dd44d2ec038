/* Reads a word from an address nothing maps. */

#include <stdint.h>

void thread_main(void) {
    /* The address goes through a volatile so the compiler cannot see the constant. */
    volatile uintptr_t address = 0x00000010;
    (void)*(volatile uint32_t *)address;
    for (;;) {
    }
}
