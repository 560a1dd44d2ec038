/* Makes a system call the runner does not serve (getpid). */
#include "guest.h"

int main(void) {
    register long r7 __asm__("r7") = 20;
    register long r0 __asm__("r0");
    __asm__ volatile("svc #0" : "=r"(r0) : "r"(r7) : "memory");
    return (int)r0;
}
