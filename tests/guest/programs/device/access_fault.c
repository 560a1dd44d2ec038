/* Reads an unmapped address: the kernel ends the thread, and with it the process, as
 * terminated with KERN-EXEC 3. Nothing is printed, so no executive call is needed. */
#include "epoc.h"

int main(void) {
    /* Through a volatile, so that the compiler cannot see the constant. */
    volatile uintptr_t address = 0x00000010;
    return (int)*(volatile uint32_t *)address;
}
