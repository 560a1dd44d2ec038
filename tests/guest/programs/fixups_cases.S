@ Instruction forms the kernel emulates when a core reports them as
@ unpredictable, each run for real: a case loads r3, r4, r5, sp and lr from
@ its "before" block, executes the instruction at its fixinsn label, and the
@ code where execution goes on records r3, r4, r5, sp, lr, the address it
@ reached and whether that is Thumb code into fix_after.
    .syntax unified
    .arm

    .data
    .global fix_after
fix_after: .space 28
saved_sp: .word 0
    .global fix_before_mov_pc_arm, fix_before_mov_pc_interwork, fix_before_mov_r5_arm
    .global fix_before_pop_lr_arm, fix_before_pop_pc_arm, fix_before_pop_pc_thumb, fix_before_mov_r5_thumb
fix_before_mov_pc_arm: .word land_mov_pc_arm, 0x44, 0x55, stack_plain, 0x1234
fix_before_mov_pc_interwork: .word land_mov_pc_interwork + 1, 0x44, 0x55, stack_plain, 0x1234
fix_before_mov_r5_arm: .word 0x12345678, 0x44, 0x55, stack_plain, 0x1234
fix_before_pop_lr_arm: .word 0x33, 0x44, 0x55, stack_pop_lr, 0x1234
fix_before_pop_pc_arm: .word 0x33, 0x44, 0x55, stack_pop_pc_arm, 0x1234
fix_before_pop_pc_thumb: .word 0x33, 0x44, 0x55, stack_pop_pc_thumb, 0x1234
fix_before_mov_r5_thumb: .word 0x87654321, 0x44, 0x55, stack_plain, 0x1234
    .align 3
stack_plain: .word 0, 0
stack_pop_lr: .word 0x11111111, 0x22222223
stack_pop_pc_arm: .word 0x66666666, land_pop_pc_arm + 1
stack_pop_pc_thumb: .word 0x77777777, land_pop_pc_thumb

    .text
@ Records what execution reached at \label (Thumb when \thumb is 1) and
@ returns to the case's caller.
.macro record label, thumb
    ldr     r0, =fix_after
    str     r3, [r0]
    str     r4, [r0, #4]
    str     r5, [r0, #8]
    str     sp, [r0, #12]
    str     lr, [r0, #16]
    ldr     r1, =\label
    str     r1, [r0, #20]
    mov     r1, #\thumb
    str     r1, [r0, #24]
    ldr     r0, =saved_sp
    ldr     sp, [r0]
    pop     {r4-r11, pc}
.endm

@ Saves the caller's state and loads the case's registers.
.macro enter before
    push    {r4-r11, lr}
    ldr     r0, =saved_sp
    str     sp, [r0]
    ldr     r0, =\before
    ldr     r3, [r0]
    ldr     r4, [r0, #4]
    ldr     r5, [r0, #8]
    ldr     lr, [r0, #16]
    ldr     sp, [r0, #12]
.endm

.macro arm_case name
    .global fixcase_\name
    .type fixcase_\name, %function
fixcase_\name:
    enter   fix_before_\name
    .global fixinsn_\name
fixinsn_\name:
.endm

@ A Thumb landing: "bx pc" at a word boundary goes on in ARM code 4 bytes on.
.macro thumb_landing label
    .thumb
    .align 2
\label:
    bx      pc
    nop
    .arm
    record  \label, 1
.endm

    arm_case mov_pc_arm
    mov     pc, r3
land_mov_pc_arm:
    record  land_mov_pc_arm, 0
    .ltorg

    arm_case mov_pc_interwork
    mov     pc, r3
    thumb_landing land_mov_pc_interwork
    .ltorg

    arm_case mov_r5_arm
    mov     r5, r3
land_mov_r5_arm:
    record  land_mov_r5_arm, 0
    .ltorg

    arm_case pop_lr_arm
    pop     {r4, lr}
land_pop_lr_arm:
    record  land_pop_lr_arm, 0
    .ltorg

    arm_case pop_pc_arm
    pop     {r4, pc}
    thumb_landing land_pop_pc_arm
    .ltorg

@ The Thumb cases enter their instruction from ARM code. Both instructions
@ are followed by the same halfword (a nop), so fix-ups cached by the
@ following halfword would mix them up.
    .global fixcase_pop_pc_thumb
    .type fixcase_pop_pc_thumb, %function
fixcase_pop_pc_thumb:
    enter   fix_before_pop_pc_thumb
    ldr     r0, =fixinsn_pop_pc_thumb + 1
    bx      r0
    .ltorg
    .thumb
    .align 2
    .global fixinsn_pop_pc_thumb
fixinsn_pop_pc_thumb:
    pop     {r4, pc}
    nop
    .arm
    .align 2
land_pop_pc_thumb:
    record  land_pop_pc_thumb, 0
    .ltorg

    .global fixcase_mov_r5_thumb
    .type fixcase_mov_r5_thumb, %function
fixcase_mov_r5_thumb:
    enter   fix_before_mov_r5_thumb
    ldr     r0, =fixinsn_mov_r5_thumb + 1
    bx      r0
    .ltorg
    .thumb
    .align 2
    .global fixinsn_mov_r5_thumb
fixinsn_mov_r5_thumb:
    mov     r5, r3
land_mov_r5_thumb:
    nop
    bx      pc
    nop
    .arm
    record  land_mov_r5_thumb, 1
    .ltorg
