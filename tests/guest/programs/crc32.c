/* CRC-32 (the zlib polynomial, table driven) over a megabyte of generated data. */
#include "report.h"

#ifndef CRC_PASSES
#define CRC_PASSES 1
#endif

#define SIZE (1024 * 1024)

static uint8_t data[SIZE];
static uint32_t table[256];

/* Each entry is the effect of shifting one byte value through eight bitwise steps, so crc32
   handles a byte per lookup. */
static void make_table(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
}

/* Inverting on entry and exit lets a returned value be passed back in to continue the same
   checksum, as the passes in main do. */
static uint32_t crc32(uint32_t crc, const uint8_t *p, uint32_t n) {
    crc = ~crc;
    while (n--) {
        crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

int main(void) {
    make_table();
    /* The seed must not be zero, since the xorshift steps would then yield zero forever. */
    uint32_t x = 1;
    for (uint32_t i = 0; i < SIZE; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (uint8_t)x;
    }
    show("check", crc32(0, (const uint8_t *)"123456789", 9));
    uint32_t crc = 0;
    for (int pass = 0; pass < CRC_PASSES; pass++) {
        crc = crc32(crc, data, SIZE);
    }
    show("crc", crc);
    return crc == 0 ? 1 : 0;
}
