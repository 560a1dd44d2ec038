/* One member of a ring of threads: it waits for the token on its own
   semaphore, records its turn and hands the token to the next member. */

#include "kernel_calls.h"

void ring_member(const ring_args *args) {
    for (uint32_t i = 0; i < args->rounds; i++) {
        kernel_wait(args->own);
        kernel_record(args->id << 16 | i);
        kernel_signal(args->next);
    }
}
