@ Where a kernel test's guest thread starts: r1 holds the thread's create
@ info, whose user data word points at the thread's arguments. Returning
@ ends the thread.
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global thread_entry
    .type thread_entry, %function
thread_entry:
    ldr     r0, [r1, #12]
    ldr     r2, =thread_main
    blx     r2
    svc     #4
1:  b       1b
    .ltorg
    .size thread_entry, . - thread_entry
