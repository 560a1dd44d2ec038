/* Reads an unmapped address: the run must end at the load. */
#include "guest.h"

int main(void) {
    print_str("before\n");
    /* The address goes through a volatile so the compiler cannot see the constant. */
    volatile uintptr_t address = 0x00000010;
    print_hex32(*(volatile uint32_t *)address);
    return 0;
}
