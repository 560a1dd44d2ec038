/* The breakpoint sites as a kernel test's thread: with 0 each word they leave is recorded; with 1
   the thread faults. */
#include <stdint.h>

#include "kernel_calls.h"

void breakpoint_sites(uint32_t *out);
void breakpoint_fault(void);

static uint32_t words[3];

void thread_main(void *arg) {
    if (arg) {
        breakpoint_fault();
    }
    breakpoint_sites(words);
    for (int i = 0; i < 3; i++) {
        kernel_record(words[i]);
    }
}
