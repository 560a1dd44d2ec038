@ Entries of the procedure-call probes: save the argument registers, SP and
@ LR, print them with the stack words, then enter the C callee with every
@ register and the stack as the caller left them.
    .syntax unified
    .arm
    .text

    .macro probe n
    .global probe_\n
    .type probe_\n, %function
probe_\n:
    ldr     r12, =abi_saved
    str     r0, [r12]
    str     r1, [r12, #4]
    str     r2, [r12, #8]
    str     r3, [r12, #12]
    str     sp, [r12, #16]
    str     lr, [r12, #20]
    mov     r0, #\n
    bl      abi_dump
    ldr     r12, =abi_saved
    ldr     r0, [r12]
    ldr     r1, [r12, #4]
    ldr     r2, [r12, #8]
    ldr     r3, [r12, #12]
    ldr     lr, [r12, #20]
    b       callee_\n
    .ltorg
    .size probe_\n, . - probe_\n
    .endm

    probe 1
    probe 2
    probe 3
    probe 4
    probe 5
    probe 6
    probe 7
    probe 8
    probe 9
    probe 10
    probe 11
    probe 12

@ Calls the function and hands back whatever it left in r0.
    .global call_r0
    .type call_r0, %function
call_r0:
    push    {r4, lr}
    blx     r0
    pop     {r4, pc}
    .size call_r0, . - call_r0
