@ Entry point of every guest test program: run main, then exit with its result
@ through the Linux exit_group call, so the program also runs under qemu-arm.
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global _start
    .type _start, %function
_start:
    mov     fp, #0
    bl      main
    mov     r7, #248
    svc     #0
1:  b       1b
    .size _start, . - _start
