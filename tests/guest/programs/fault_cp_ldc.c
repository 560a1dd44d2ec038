/* ldc p4, c0, [r0]: a load into a coprocessor the CPU lacks. */
#define FAULT_WORD 0xed900400
#include "fault_coprocessor.h"
