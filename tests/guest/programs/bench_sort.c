/* The sort workload repeated for timing. */
#define SORT_ROUNDS 40
#include "sort.c"
