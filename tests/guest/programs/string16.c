/* Halfword string routines, as on the platform's 16-bit descriptors: length,
   comparison, copy, search and case folding of ASCII letters. */
#include "report.h"

#ifndef STRING_ROUNDS
#define STRING_ROUNDS 2
#endif

#define STRINGS 64
#define LENGTH 96

/* One extra element holds the terminating zero. */
static uint16_t text[STRINGS][LENGTH + 1];
static uint16_t copy[LENGTH + 1];

static int length16(const uint16_t *s) {
    int n = 0;
    while (s[n])
        n++;
    return n;
}

/* Returns the difference of the first unequal units, so 'A' against 'C' gives -2. The digest
   depends on that size, not just the sign. */
static int compare16(const uint16_t *a, const uint16_t *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (int)*a - (int)*b;
}

static void copy16(uint16_t *to, const uint16_t *from) {
    /* The zero is copied before the loop ends, so the target needs room for it. */
    while ((*to++ = *from++) != 0) {
    }
}

/* Looking for 0 gives -1, because the loop ends at the terminator. */
static int find16(const uint16_t *s, uint16_t c) {
    for (int i = 0; s[i]; i++)
        if (s[i] == c)
            return i;
    return -1;
}

static void fold16(uint16_t *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z')
            *s = (uint16_t)(*s + ('a' - 'A'));
}

int main(void) {
    uint32_t seed = 7;
    for (int i = 0; i < STRINGS; i++) {
        /* Lengths run from 48 to 95, so the terminator fits. */
        const int n = LENGTH / 2 + i % (LENGTH / 2);
        for (int j = 0; j < n; j++) {
            seed = seed * 1664525u + 1013904223u;
            /* Mostly letters, some shared prefixes, a few characters beyond Latin-1. */
            const uint32_t r = seed >> 24;
            /* String 10 starts with "AB", since 10 % 8 is 2. Later units are 'A' to 'z', or 0x4C8
               to 0x4FF when r is 200 or more. */
            text[i][j] = (uint16_t)(j < i % 8 ? 'A' + (uint32_t)j : r < 200 ? 'A' + r % 58 : 0x400 + r);
        }
        text[i][n] = 0;
    }
    uint32_t sum = 0;
    for (int round = 0; round < STRING_ROUNDS; round++) {
        for (int i = 0; i < STRINGS; i++) {
            copy16(copy, text[i]);
            fold16(copy);
            sum = sum * 31u + (uint32_t)length16(copy);
            /* The letter is lower case, so this relies on the folding above. */
            sum = sum * 31u + (uint32_t)find16(copy, (uint16_t)('a' + (i + round) % 26));
            for (int j = 0; j < STRINGS; j++)
                sum = sum * 31u + (uint32_t)compare16(text[i], text[j]);
        }
    }
    show("strings", sum);
    return 0;
}
