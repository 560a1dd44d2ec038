/* The guest call dispatcher through both of its entries: trampolines of the miscellaneous range
 * (a row answering 203, a number without a row leaving r0 as it was), and the number-in-r0 form
 * calling the TLS open call with descriptor addresses that hold none, which answers -6. */
#include "epoc.h"

EPOC_DISPATCH_FUNCTION(int32_t, sysutil_constant, 0x1000, (uint32_t unused));
EPOC_DISPATCH_FUNCTION(uint32_t, no_such_call, 0x1001, (uint32_t value));

int main(void) {
    epoc_print_int("0x1000", sysutil_constant(0x55));
    epoc_print_hex("0x1001", no_such_call(0x12345678));
    epoc_print_int("0xc0", (int32_t)epoc_hle_dispatch_call(0xc0, 1, 2, 3));
    return 0;
}
