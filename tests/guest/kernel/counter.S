@ Counts for ever in r4, storing each count at the address in r0. From the
@ thread's entry, the first count is in r4 after 5 instructions and every
@ further count after 3 more, so a test that steps the thread knows where it
@ stands. Built for ARM and for Thumb alike.
    .syntax unified
    .text
    .global count_up
    .type count_up, %function
count_up:
    movs    r4, #0
1:  adds    r4, r4, #1
    str     r4, [r0]
    b       1b
    .size count_up, . - count_up
