/* The string16 workload repeated for timing. */
#define STRING_ROUNDS 3600
#include "string16.c"
