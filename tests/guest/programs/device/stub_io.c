/* EKA1: the kernel maps stub memory over the I/O window where a program faults, under the
 * kernel lock; the program then reads back what it wrote there. */
#include "epoc.h"

int main(void) {
    volatile uint32_t *io = (volatile uint32_t *)0x58001000u;
    io[0] = 0x1234ABCD;
    epoc_print_hex("read back from the I/O window", io[0]);
    volatile uint32_t *other = (volatile uint32_t *)0x59002000u;
    epoc_print_hex("another window address reads", other[1]);
    return 0;
}
