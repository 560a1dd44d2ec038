/* Faults on the third pass of a printing loop: nothing after the fault may
   be printed, also by a core that runs on past the faulting load before it
   stops. */
#include "guest.h"

int main(void) {
    static volatile uint32_t good = 1;
    uint32_t total = 0;
    for (int i = 0; i < 8; i++) {
        print_str("pass\n");
        volatile uintptr_t address = i == 2 ? 0x00000010 : (uintptr_t)&good;
        total += *(volatile uint32_t *)address;
    }
    print_hex32(total);
    return 0;
}
