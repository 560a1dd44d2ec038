/* Only zero-initialised data: the data segment has no bytes in the file, and
   the loader must give it zeroed memory all the same. */
#include "report.h"

static uint32_t table[1024];

int main(void) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < 1024; i++)
        sum += table[i];
    show("zeroes", sum);
    for (unsigned i = 0; i < 1024; i++)
        table[i] = i * 2654435761u;
    for (unsigned i = 0; i < 1024; i++)
        sum = sum * 31u + table[(i * 7) & 1023];
    show("filled", sum);
    return 0;
}
