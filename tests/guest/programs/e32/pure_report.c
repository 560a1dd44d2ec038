/* Reports what pure.dll computes, from a process of its own. */

#include "../../kernel/kernel_calls.h"

extern int pure_mix(int a, int b);

int _start(void) {
    kernel_record((uint32_t)pure_mix(11, 4));
    kernel_record((uint32_t)pure_mix(-3, 9));
    KERNEL_CALL(kernel_call_exit, 0);
    for (;;) {
    }
}
