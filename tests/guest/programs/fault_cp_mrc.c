/* mrc p7, #0, r0, c0, c0, #0: a read from a coprocessor the CPU lacks. */
#define FAULT_WORD 0xee100710
#include "fault_coprocessor.h"
