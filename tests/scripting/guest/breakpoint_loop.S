@ Five passes over one instruction, breakpoint_site, which adds r0 to r4. Before it r0 is 1; a
@ script breakpoint at the site whose function sets r0 to 20 makes the sum 100, as the reference
@ build (PATCHED) does with an instruction of its own. The final r0-r6 go to the words at r0,
@ then the instruction word found at the site. Built for ARM and for Thumb alike.
    .syntax unified
#ifdef __thumb__
    .thumb
#else
    .arm
#endif
    .text
    .global breakpoint_loop
    .type breakpoint_loop, %function
#ifdef __thumb__
    .thumb_func
#endif
breakpoint_loop:
    push    {r4-r7, lr}
    mov     r7, r0
    movs    r4, #0
    movs    r5, #5
    movs    r6, #0
1:  movs    r0, #1
#ifdef PATCHED
    movs    r0, #20
#endif
    .global breakpoint_site
breakpoint_site:
    adds    r4, r4, r0
    adds    r6, r6, #3
    subs    r5, r5, #1
    bne     1b
    movs    r1, #0x11
    movs    r2, #0x22
    movs    r3, #0x33
    stmia   r7!, {r0-r6}
    ldr     r0, =breakpoint_site
    ldr     r0, [r0]
    str     r0, [r7]
    pop     {r4-r7, pc}
    .ltorg
    .size breakpoint_loop, . - breakpoint_loop
