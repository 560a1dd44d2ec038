/* Exits with a status computed at run time, after writing to both streams. */
#include "report.h"

int main(void) {
    volatile int32_t x = 6;
    guest_write(2, "to stderr\n", 10);
    print_str("to stdout\n");
    return x * 7;
}
