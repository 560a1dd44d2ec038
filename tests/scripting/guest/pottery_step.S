@ The one function of "pottery.exe" that the built-in patch stops at (link address 0x00187410,
@ the start of the code): it answers the byte at r0 + 0xB4, which the patch clears as the
@ function is entered. The word after it is chosen at build time so that the image's code
@ checksum is the one the patch is bound to, or is not.
    .syntax unified
    .arm
    .section .text.start, "ax"
    .global pottery_step
    .type pottery_step, %function
pottery_step:
    ldrb    r0, [r0, #0xB4]
    bx      lr
    .size pottery_step, . - pottery_step
    .global pottery_checksum_word
pottery_checksum_word:
    .word   0

    .section .ulmaro.uids, "", %progbits
    .word   0, 0x20042DDE
