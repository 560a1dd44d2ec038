@ "AQ.app" (UID3 0x004750E8), linked at 0x10000000: a Thumb function at 0x100040C8 that returns
@ r2, which the built-in patch for the image sets to 0 as the function is entered.
    .syntax unified
    .section .text.start, "ax"
    .space  0x40C8
    .thumb
    .global aq_value
    .type aq_value, %function
    .thumb_func
aq_value:
    movs    r0, r2
    bx      lr
    .size aq_value, . - aq_value

    .arm
    .global _start
    .type _start, %function
_start:
    mov     r0, #0
    bx      lr
    .size _start, . - _start

    .section .ulmaro.uids, "", %progbits
    .word   0, 0x004750E8
