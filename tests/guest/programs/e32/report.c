/* An executable that reports through raw executive calls what calc.dll
   computes: each result is recorded, then the thread ends. */

#include "../../kernel/kernel_calls.h"

extern int calc_add(int a, int b);
extern int calc_scale(int v);
extern int calc_sum_table(void);
extern int *const __imp_calc_counter;

int seed = 7;
static int results[4];

int _start(void) {
    results[0] = calc_add(seed, 3);
    results[1] = calc_scale(results[0]);
    results[2] = calc_add(results[1], -seed);
    results[3] = *__imp_calc_counter;
    for (int i = 0; i < 4; i++) {
        kernel_record((uint32_t)results[i]);
    }
    kernel_record((uint32_t)calc_sum_table());
    KERNEL_CALL(kernel_call_exit, 0);
    for (;;) {
    }
}
