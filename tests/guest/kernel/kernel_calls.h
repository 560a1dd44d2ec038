#pragma once

/* The executive calls the kernel tests answer themselves (the real call
   tables come later): wait on and signal a semaphore by handle, record a
   value, end the thread, send a message on a session and wait for a request
   to complete. On the host the same names are functions of the test, so the
   same C code also runs as a host model. */

#include <stdint.h>

enum {
    kernel_call_wait = 1,
    kernel_call_signal = 2,
    kernel_call_record = 3,
    kernel_call_exit = 4,
    kernel_call_send_sync = 5,
    kernel_call_send_async = 6,
    kernel_call_wait_request = 7,
};

/* A request status as the kernel completes it: on EKA2 a flags word follows the status. */
#define KERNEL_REQUEST_PENDING ((int32_t)0x80000001)
typedef struct kernel_request_status {
    volatile int32_t status;
    volatile uint32_t flags;
} kernel_request_status;

/* What a member of a producer/consumer exchange gets through its create
   info: it sends `rounds` requests on the session. */
typedef struct exchange_args {
    uint32_t session;   /* handle of the session on the exchange server */
    uint32_t role;      /* exchange_put or exchange_get */
    uint32_t rounds;
    uint32_t base;      /* what the producer's first value is */
} exchange_args;

/* The exchange server's functions: a put waits for a get, which receives its value. */
enum {
    exchange_put = 1,
    exchange_get = 2,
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
static inline void kernel_wait_request(void) { KERNEL_CALL(kernel_call_wait_request, 0); }

/* Sends function and argument on the session; the result of the send. */
#define KERNEL_SEND(number, session, function, arg, status)                                                 \
    ({                                                                                                      \
        register uint32_t r0 __asm__("r0") = (session);                                                     \
        register uint32_t r1 __asm__("r1") = (uint32_t)(function);                                          \
        register uint32_t r2 __asm__("r2") = (uint32_t)(arg);                                               \
        register uint32_t r3 __asm__("r3") = (uint32_t)(status);                                            \
        __asm__ volatile("svc %[n]" : "+r"(r0) : [n] "i"(number), "r"(r1), "r"(r2), "r"(r3) : "memory");    \
        (int32_t)r0;                                                                                        \
    })

static inline int32_t kernel_send_sync(uint32_t session, int32_t function, uintptr_t arg, kernel_request_status *status) {
    return KERNEL_SEND(kernel_call_send_sync, session, function, arg, status);
}
static inline int32_t kernel_send_async(uint32_t session, int32_t function, uintptr_t arg, kernel_request_status *status) {
    return KERNEL_SEND(kernel_call_send_async, session, function, arg, status);
}

#else

#ifdef __cplusplus
extern "C" {
#endif
void kernel_wait(uint32_t handle);
void kernel_signal(uint32_t handle);
void kernel_record(uint32_t value);
void kernel_wait_request(void);
int32_t kernel_send_sync(uint32_t session, int32_t function, uintptr_t arg, kernel_request_status *status);
int32_t kernel_send_async(uint32_t session, int32_t function, uintptr_t arg, kernel_request_status *status);
#ifdef __cplusplus
}
#endif

#endif

#ifdef __cplusplus
extern "C" {
#endif
void ring_member(const ring_args *args);
void exchange_member(const exchange_args *args);
#ifdef __cplusplus
}
#endif
