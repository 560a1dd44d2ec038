/* The mandel_double workload repeated for timing. */
#define MANDEL_ROUNDS 360
#include "mandel_double.c"
