@ A stand-in for the user library the kernel probes to tell the later epoc95
@ executive-call numbering: export 922 is a Thumb function that calls a stub
@ of one ARM SVC. What varies between the images built from this file:
@   FP2_LEAD     16-bit instructions between the entry and the call (2)
@   FP2_CALL     blx to an ARM stub, or bl to a Thumb label holding the same word (blx)
@   FP2_SVC      the stub's SVC number (0x13)
@   FP2_ARM      when set, export 922 is ARM code instead
    .syntax unified
#ifndef FP2_LEAD
#define FP2_LEAD 2
#endif
#ifndef FP2_SVC
#define FP2_SVC 0x13
#endif
    .text
    .global fp2_probe
    .type fp2_probe, %function
#ifdef FP2_ARM
    .arm
fp2_probe:
    push    {r4, lr}
    bl      fp2_arm_stub
    pop     {r4, pc}
#else
    .thumb
    .thumb_func
fp2_probe:
    push    {r4, lr}
    .rept FP2_LEAD
    nop
    .endr
#ifdef FP2_CALL_BL
    bl      fp2_thumb_stub
#else
    blx     fp2_arm_stub
#endif
    pop     {r4, pc}
    .balign 4
    .thumb_func
fp2_thumb_stub:
    .word   0xEF000000 | FP2_SVC
#endif
    .size fp2_probe, . - fp2_probe

    .arm
    .balign 4
    .type fp2_arm_stub, %function
fp2_arm_stub:
    svc     #FP2_SVC
    bx      lr
    .size fp2_arm_stub, . - fp2_arm_stub

@ The library's entry point: nothing to set up.
    .global _start
    .type _start, %function
_start:
    bx      lr
    .size _start, . - _start
