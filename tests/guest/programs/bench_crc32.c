/* The CRC-32 workload repeated for timing. */
#define CRC_PASSES 300
#include "crc32.c"
