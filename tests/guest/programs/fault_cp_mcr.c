/* mcr p7, #0, r0, c0, c0, #0: a write to a coprocessor the CPU lacks. */
#define FAULT_WORD 0xee000710
#include "fault_coprocessor.h"
