/* Prints a greeting and a few computed values: proves the kit runs end to end. */
#include "guest.h"

static uint32_t fib(uint32_t n) {
    uint32_t a = 0, b = 1;
    while (n--) {
        const uint32_t t = a + b;
        a = b;
        b = t;
    }
    return a;
}

int main(void) {
    print_str("hello from the guest\n");
    print_str("fib(40) = ");
    print_hex32(fib(40));
    print_nl();
    print_str("1000003 / 7 = ");
    volatile int32_t numerator = -1000003;
    print_dec(numerator / 7);
    print_nl();
    return 0;
}
