/* cdp p0, #0, c0, c0, c0, #0: an operation of a coprocessor the CPU lacks. */
#define FAULT_WORD 0xee000000
#include "fault_coprocessor.h"
