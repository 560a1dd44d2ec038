/* Schoolbook multiplication of multi-word numbers: the carry chain of a bignum
   library (long multiplies with add-with-carry). */
#include "report.h"

#ifndef BIGNUM_ROUNDS
#define BIGNUM_ROUNDS 4
#endif

#define WORDS 48

static uint32_t a[WORDS], b[WORDS], product[2 * WORDS];

static void multiply(uint32_t *out, const uint32_t *x, const uint32_t *y, int n) {
    for (int i = 0; i < 2 * n; i++)
        out[i] = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t xi = x[i];
        uint32_t carry = 0;
        for (int j = 0; j < n; j++) {
            const uint64_t t = (uint64_t)xi * y[j] + out[i + j] + carry;
            out[i + j] = (uint32_t)t;
            carry = (uint32_t)(t >> 32);
        }
        out[i + n] = carry;
    }
}

/* a += b over n words, returning the carry out. */
static uint32_t add(uint32_t *x, const uint32_t *y, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        carry += (uint64_t)x[i] + y[i];
        x[i] = (uint32_t)carry;
        carry >>= 32;
    }
    return (uint32_t)carry;
}

int main(void) {
    uint32_t seed = 12345;
    for (int i = 0; i < WORDS; i++) {
        seed = seed * 1103515245u + 12345u;
        a[i] = seed ^ (seed << 7);
        seed = seed * 1103515245u + 12345u;
        b[i] = seed ^ (seed >> 3);
    }
    uint32_t carries = 0;
    for (int round = 0; round < BIGNUM_ROUNDS; round++) {
        multiply(product, a, b, WORDS);
        /* The low half becomes the next multiplicand, the high half is added to the other. */
        for (int i = 0; i < WORDS; i++)
            a[i] = product[i] | 1;
        carries += add(b, product + WORDS, WORDS);
    }
    uint32_t sum = 0;
    for (int i = 0; i < 2 * WORDS; i++)
        sum = sum * 31u + product[i];
    show("product", sum);
    show("carries", carries);
    return 0;
}
