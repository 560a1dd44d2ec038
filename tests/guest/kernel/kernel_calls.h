#pragma once

/* The executive calls the kernel tests answer themselves (the real call
   tables come later): wait on and signal a semaphore by handle, record a
   value, end the thread. On the host the same names are functions of the
   test, so the same C code also runs as a host model. */

#include <stdint.h>

enum {
    kernel_call_wait = 1,
    kernel_call_signal = 2,
    kernel_call_record = 3,
    kernel_call_exit = 4,
};

/* What one member of a ring of threads gets through its create info. */
typedef struct ring_args {
    uint32_t own;     /* handle of the semaphore it waits on */
    uint32_t next;    /* handle of the next member's semaphore */
    uint32_t rounds;
    uint32_t id;
} ring_args;

#ifdef __arm__

#define KERNEL_CALL(number, value)                                                     \
    do {                                                                               \
        register uint32_t r0 __asm__("r0") = (value);                                  \
        __asm__ volatile("svc %[n]" : "+r"(r0) : [n] "i"(number) : "memory");          \
    } while (0)

static inline void kernel_wait(uint32_t handle) { KERNEL_CALL(kernel_call_wait, handle); }
static inline void kernel_signal(uint32_t handle) { KERNEL_CALL(kernel_call_signal, handle); }
static inline void kernel_record(uint32_t value) { KERNEL_CALL(kernel_call_record, value); }

#else

#ifdef __cplusplus
extern "C" {
#endif
void kernel_wait(uint32_t handle);
void kernel_signal(uint32_t handle);
void kernel_record(uint32_t value);
#ifdef __cplusplus
}
#endif

#endif

#ifdef __cplusplus
extern "C"
#endif
void ring_member(const ring_args *args);
