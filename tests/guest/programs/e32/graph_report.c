/* An executable whose imports make a small graph: pure.dll, which imports
   mix.dll, and mix.dll itself, and calc.dll beside them. */

#include "../../kernel/kernel_calls.h"

extern int pure_mix(int a, int b);
extern int mix_rotate(unsigned v, int by);
extern int calc_add(int a, int b);

int _start(void) {
    kernel_record((uint32_t)pure_mix(11, 4));
    kernel_record((uint32_t)mix_rotate(3, 1));
    kernel_record((uint32_t)calc_add(2, 3));
    KERNEL_CALL(kernel_call_exit, 0);
    for (;;) {
    }
}
