/* The mandel_fixed workload repeated for timing. */
#define MANDEL_ROUNDS 2000
#include "mandel_fixed.c"
