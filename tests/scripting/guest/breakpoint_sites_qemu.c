/* The breakpoint sites' reference run under qemu-arm: each word they leave, in hex, one a line. */
#include <stdint.h>

#include "guest.h"

void breakpoint_sites(uint32_t *out);

int main(void) {
    uint32_t words[3];
    breakpoint_sites(words);
    for (int i = 0; i < 3; i++) {
        print_hex32(words[i]);
        print_nl();
    }
    return 0;
}
