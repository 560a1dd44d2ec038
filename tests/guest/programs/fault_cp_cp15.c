/* mrc p15, #0, r0, c1, c0, #0: a CP15 register user code may not read. */
#define FAULT_WORD 0xee110f10
#include "fault_coprocessor.h"
