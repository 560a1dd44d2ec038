/* The breakpoint loop's reference run under qemu-arm: each word it leaves, in hex, one a line. */
#include <stdint.h>

#include "guest.h"

void breakpoint_loop(uint32_t *out);

int main(void) {
    uint32_t words[8];
    breakpoint_loop(words);
    for (int i = 0; i < 8; i++) {
        print_hex32(words[i]);
        print_nl();
    }
    return 0;
}
