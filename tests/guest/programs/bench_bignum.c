/* The bignum multiply workload repeated for timing. */
#define BIGNUM_ROUNDS 40000
#include "bignum.c"
