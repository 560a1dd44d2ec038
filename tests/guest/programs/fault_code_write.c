/* Writes into its own code, which the guest may only read and execute. */
#include "guest.h"

int main(void) {
    volatile uint32_t *code = (volatile uint32_t *)(uintptr_t)&main;
    *code = 0;
    print_str("after\n");
    return 0;
}
