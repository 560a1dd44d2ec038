@ The least EKA1 user library a synthetic device needs: the three exports the kernel's thread
@ start-up code calls, so that kit programs start through the real boot. 166 makes a thread's
@ heap (kit programs keep none: it answers 0), 1127 installs one (nothing to install), and 397
@ ends the calling thread with the reason in r0, as a thread function's return does. The
@ object executor's thread-kill function has another number before and after epoc7: the kit's
@ list gives both, EPOC_SVC_TABLE (6 or 80) picks one. EKA1 executive calls resume at LR.
#include "epoc_svc.h"

#if EPOC_SVC_TABLE == 6
#define EXECUTOR_FUNCTION(name, first, second) .equ executor_##name, first;
#else
#define EXECUTOR_FUNCTION(name, first, second) .equ executor_##name, second;
#endif
    EPOC_EXECUTOR_LIST(EXECUTOR_FUNCTION)

    .syntax unified
    .arm
    .text

    .global _start
_start:                         @ the entry point every process calls once with 1: nothing to set up
    bx      lr

    .global user_heap_create
user_heap_create:               @ (0, minimum, maximum, granularity) -> the heap
    mov     r0, #0
    bx      lr

    .global user_heap_switch
user_heap_switch:               @ (heap) -> the heap it replaces
    mov     r0, #0
    bx      lr

    .global user_exit
user_exit:                      @ (reason): the executor's thread kill of the current thread
    sub     sp, sp, #20         @ its four argument words, then the request status
    ldr     r1, =0xFFFF8001
    str     r1, [sp]
    str     r0, [sp, #4]
    mov     r1, #0
    str     r1, [sp, #8]
    str     r1, [sp, #12]
    mov     r0, #executor_thread_kill
    mov     r1, sp
    add     r2, sp, #16
    mov     lr, pc
    svc     #0xC00076
    udf     #0                  @ a kill that returns: fault rather than spin
    .ltorg
