@ The loops of the breakpoint benchmark, one pass per iteration, as a kernel test's thread: r0 0
@ counts only, 1 also makes an executive call per pass (signal with no semaphore), 2 passes
@ bench_site, where the benchmark puts a script breakpoint.
    .syntax unified
    .arm
    .text
    .global thread_main
    .type thread_main, %function
thread_main:
    push    {r4, r5, lr}
    ldr     r5, =bench_passes
    ldr     r5, [r5]
    movs    r4, #0
    cmp     r0, #1
    beq     2f
    cmp     r0, #2
    beq     3f
1:  adds    r4, r4, #1
    subs    r5, r5, #1
    bne     1b
    pop     {r4, r5, pc}
2:  mov     r0, #0
    svc     #2
    adds    r4, r4, #1
    subs    r5, r5, #1
    bne     2b
    pop     {r4, r5, pc}
3:
    .global bench_site
bench_site:
    adds    r4, r4, #1
    subs    r5, r5, #1
    bne     3b
    pop     {r4, r5, pc}
    .ltorg
    .size thread_main, . - thread_main

    .data
    .global bench_passes
bench_passes:
    .word   20000
