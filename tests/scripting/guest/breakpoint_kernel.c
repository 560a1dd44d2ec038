/* The breakpoint loop as a kernel test's thread: each word it leaves is recorded. */
#include <stdint.h>

#include "kernel_calls.h"

void breakpoint_loop(uint32_t *out);

static uint32_t words[8];

void thread_main(void *arg) {
    (void)arg;
    breakpoint_loop(words);
    for (int i = 0; i < 8; i++) {
        kernel_record(words[i]);
    }
}
