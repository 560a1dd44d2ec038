@ A stand-in for the EKA2 user library as a trampoline process uses it: the two start-up
@ exports (1360 with the thread's initial R4 and stack pointer, then 196 with 1360's result)
@ and a function for queued calls. Each records what it was given through raw executive
@ call 3, which the test answers by noting R0.
    .syntax unified
    .arm
    .text

    .macro note value
    ldr     r0, =\value
    svc     #3
    .endm

    .global _start
_start:
    bx      lr

    .global start_up
start_up:                       @ export 1360: gives 0x5A
    push    {r4, lr}
    mov     r4, r0
    note    0x1360
    mov     r0, r4
    svc     #3
    mov     r0, #0x5A
    pop     {r4, pc}

    .global init
init:                           @ export 196: notes the value it was given
    push    {r4, lr}
    mov     r4, r0
    note    0x196
    mov     r0, r4
    svc     #3
    pop     {r4, pc}

    .global queued
queued:                         @ export 1: notes its four arguments
    push    {r4, r5, r6, r7, lr}
    mov     r4, r0
    mov     r5, r1
    mov     r6, r2
    mov     r7, r3
    note    0xCA11
    mov     r0, r4
    svc     #3
    mov     r0, r5
    svc     #3
    mov     r0, r6
    svc     #3
    mov     r0, r7
    svc     #3
    pop     {r4, r5, r6, r7, pc}
    .ltorg
