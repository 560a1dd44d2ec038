/* The dot product workload repeated for timing. */
#define DOT_ROUNDS 600
#include "dotprod.c"
