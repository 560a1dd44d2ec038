@ A stand-in for the EKA1 user library: the three exports the thread start-up
@ code calls (166 builds a heap, 1127 installs it, 397 ends the thread), three
@ entry points for the static call list and a thread function. Each records
@ what it was given through raw executive calls, which resume at LR on EKA1.
    .syntax unified
    .arm
    .text

record:                         @ records r0
    push    {lr}
    mov     lr, pc
    svc     #3
    pop     {pc}

    .global _start
_start:
    bx      lr

    .macro entry_point name, mark
    .global \name
\name:
    push    {r4, lr}
    mov     r4, r0
    mov     r0, #\mark
    bl      record
    mov     r0, r4
    bl      record
    pop     {r4, pc}
    .endm

    entry_point ep_a, 0xA0
    entry_point ep_b, 0xB0
    entry_point ep_c, 0xC0

    .global thread_func
thread_func:
    push    {r4, lr}
    mov     r4, r0
    mov     r0, #0xF0
    bl      record
    mov     r0, r4
    bl      record
    mov     r0, #0x77
    pop     {r4, pc}

    .global x166
x166:                           @ (0, minimum, maximum, 0x1000): gives 0x166
    push    {r4, r5, r6, r7, lr}
    mov     r7, r0
    mov     r4, r1
    mov     r5, r2
    mov     r6, r3
    ldr     r0, =0x166
    bl      record
    mov     r0, r7
    bl      record
    mov     r0, r4
    bl      record
    mov     r0, r5
    bl      record
    mov     r0, r6
    bl      record
    ldr     r0, =0x166
    pop     {r4, r5, r6, r7, pc}

    .global x1127
x1127:
    push    {r4, lr}
    mov     r4, r0
    ldr     r0, =0x1127
    bl      record
    mov     r0, r4
    bl      record
    pop     {r4, pc}

    .global x397
x397:
    mov     r4, r0
    ldr     r0, =0x397
    bl      record
    mov     r0, r4
    bl      record
    mov     lr, pc
    svc     #4
1:  b       1b
    .ltorg
