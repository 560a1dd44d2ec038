/* Copy and fill heavy loops: byte, word and overlapping moves over a buffer,
 * checked against a simple digest. */
#include <string.h>

#include "report.h"

/* Copy offsets and lengths in main are chosen against this size. */
#define SIZE 65536

/* The 8-byte alignment is what allows the uint32_t casts in main; b + 8 * round stays word aligned
   as well. */
static uint8_t a[SIZE] __attribute__((aligned(8)));
static uint8_t b[SIZE] __attribute__((aligned(8)));

/* Each byte is xored in before the multiply, so the value depends on byte order as well as
   content. */
static uint32_t digest(const uint8_t *p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; i++) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

/* Moves four words a pass, then the zero to three left over. Both pointers must be word aligned. */
static void copy_words(uint32_t *dst, const uint32_t *src, uint32_t words) {
    while (words >= 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
        dst += 4;
        src += 4;
        words -= 4;
    }
    while (words--) {
        *dst++ = *src++;
    }
}

int main(void) {
    for (uint32_t i = 0; i < SIZE; i++) {
        a[i] = (uint8_t)((i * 2654435761u) >> 24);
    }
    for (int round = 0; round < 8; round++) {
        memcpy(b + round, a, SIZE - 64);
        memset(b + 1000 * round, 0x5A + round, 777);
        /* The ranges overlap with the destination above the source, so a plain forward copy would
           overwrite bytes before reading them. */
        memmove(b + 100, b + 37 + round, 20000);
        memmove(b + 5000 + round, b + 4000, 30000);
        /* 16,368 words are 65,472 bytes; with the largest offset, 56, the read ends at 65,528,
           inside b. */
        copy_words((uint32_t *)a, (const uint32_t *)(b + 8 * round), SIZE / 4 - 16);
    }
    show("a", digest(a, SIZE));
    show("b", digest(b, SIZE));
    show_dec("cmp", memcmp(a, b, SIZE));
    return 0;
}
