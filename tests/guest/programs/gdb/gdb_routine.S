@ A routine that touches only registers and flags: the debugger steps it instruction by
@ instruction under both the emulator's stub and qemu-arm, which must agree.
    .syntax unified
    .arm
    .text
    .global gdb_routine
    .type gdb_routine, %function
gdb_routine:
    push {r4-r11}
    mov r1, #0x11
    mov r2, r0, lsl #3
    add r3, r1, r2
    eor r4, r3, #0xF0
    subs r5, r4, #0x100
    movmi r6, #1
    movpl r6, #2
    orr r7, r5, r6, ror #4
    mvn r8, r7
    adds r9, r8, r8
    adc r10, r9, #3
    bic r11, r10, #0xFF
    rsb r12, r11, #0
    cmp r12, r1
    movhi r0, r12
    movls r0, r1
    mul r1, r2, r3
    mla r2, r1, r3, r4
    umull r3, r4, r2, r1
    clz r5, r3
    teq r5, #0
    add r0, r0, r5
    pop {r4-r11}
    bx lr
    .size gdb_routine, . - gdb_routine
