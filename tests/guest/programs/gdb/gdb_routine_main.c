/* The debugger's target under qemu-arm: the same register-only routine as a bare-machine
   program. */
#include "guest.h"

int gdb_routine(int seed);

int main(void) {
    print_hex32((uint32_t)gdb_routine(7));
    print_nl();
    return 0;
}
