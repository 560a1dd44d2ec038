@ Five passes over the kinds of instruction a breakpoint must step over as the code would run
@ them: a branch, a PC-relative load, and a conditional instruction whose condition fails. The
@ sums in r4 and r6 and the loaded r1 go to the words at r0. breakpoint_fault loads from an
@ unmapped address at breakpoint_fault_site. Built for ARM and for Thumb alike.
    .syntax unified
#ifdef __thumb__
    .thumb
#else
    .arm
#endif
    .text
    .global breakpoint_sites
    .type breakpoint_sites, %function
#ifdef __thumb__
    .thumb_func
#endif
breakpoint_sites:
    push    {r4-r7, lr}
    mov     r7, r0
    movs    r4, #0
    movs    r5, #5
    movs    r6, #0
1:
    .global site_branch
site_branch:
    b       2f
    adds    r6, r6, #100
2:
    .global site_literal
site_literal:
    ldr     r1, =0x12345
    .global site_after_literal
site_after_literal:
    adds    r4, r4, r1
    cmp     r5, #100
    .global site_condition
site_condition:
#ifdef __thumb__
    beq     3f
#else
    addeq   r6, r6, #7
#endif
    adds    r6, r6, #1
3:
    subs    r5, r5, #1
    bne     1b
    str     r1, [r7]
    str     r4, [r7, #4]
    str     r6, [r7, #8]
    pop     {r4-r7, pc}
    .ltorg
    .size breakpoint_sites, . - breakpoint_sites

    .global breakpoint_fault
    .type breakpoint_fault, %function
#ifdef __thumb__
    .thumb_func
#endif
breakpoint_fault:
    movs    r1, #0
    .global breakpoint_fault_site
breakpoint_fault_site:
    ldr     r0, [r1]
    bx      lr
    .size breakpoint_fault, . - breakpoint_fault
