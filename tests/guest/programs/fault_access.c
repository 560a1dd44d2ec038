/* Reads an unmapped address: the run must end at the load. */
#include "guest.h"

int main(void) {
    print_str("before\n");
    volatile uint32_t *p = (volatile uint32_t *)0x00000010;
    print_hex32(*p);
    return 0;
}
