/* cdp2 p0, #0, c0, c0, c0, #0: the unconditional form, of the same coprocessor. */
#define FAULT_WORD 0xfe000000
#include "fault_coprocessor.h"
