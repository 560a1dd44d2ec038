/* mrrc p3, #0, r0, r1, c0: a two-register read from a coprocessor the CPU lacks. */
#define FAULT_WORD 0xec510300
#include "fault_coprocessor.h"
