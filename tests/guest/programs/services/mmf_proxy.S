@ A stand-in for the MMF audio server's proxy library: the server looks only at how many
@ exports it has, so each export just returns.
    .syntax unified
    .arm
    .text

    .global _start
_start:
    bx      lr

    .global first
first:
    mov     r0, #0
    bx      lr

    .global second
second:
    mov     r0, #0
    bx      lr

    .global third
third:
    mov     r0, #0
    bx      lr
