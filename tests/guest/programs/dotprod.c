/* A VFP dot product of two vectors in double and single precision. */
#include "report.h"

#ifndef DOT_ROUNDS
#define DOT_ROUNDS 1
#endif

#define COUNT 65536

static double xd[COUNT], yd[COUNT];
static float xf[COUNT], yf[COUNT];

static uint32_t bits_d(double d) {
    union {
        double d;
        uint64_t u;
    } v = {d};
    /* Folding the halves together lets both count in one reported word: 1.0, stored as
       0x3FF0000000000000, gives 0x3FF00000. */
    return (uint32_t)(v.u >> 32) ^ (uint32_t)v.u;
}

static uint32_t bits_f(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

int main(void) {
    for (int i = 0; i < COUNT; i++) {
        /* Runs from -0.5 up to about 0.499, so the products have both signs and partly cancel in
           the sums. */
        xd[i] = (double)(i % 1000) * 0.001 - 0.5;
        yd[i] = 1.0 / (double)(1 + (i % 777));
        xf[i] = (float)xd[i];
        yf[i] = (float)yd[i];
    }
    double sd = 0.0;
    float sf = 0.0f;
    for (int round = 0; round < DOT_ROUNDS; round++) {
        for (int i = 0; i < COUNT; i++) {
            /* The exact bits are reported and rounding depends on order, so regrouping these
               additions can change both results. */
            sd += xd[i] * yd[i];
            sf += xf[i] * yf[i];
        }
    }
    show("double", bits_d(sd));
    show("single", bits_f(sf));
    return 0;
}
