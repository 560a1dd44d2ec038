/* The Mandelbrot set in fixed point (4.28), with 64-bit products. */
#include "report.h"

#ifndef MANDEL_ROUNDS
/* Folds escape counts from a 48 by 32 grid into a digest using integer arithmetic alone.
   Coordinates and products carry 28 fraction bits, so ONE stands for 1.0. */
#define MANDEL_ROUNDS 1
#endif

#define WIDTH 48
#define HEIGHT 32
#define LIMIT 64
#define ONE (1 << 28)

static int32_t square(int32_t x) {
    /* The product has 56 fraction bits; shifting by 28 restores the format. */
    return (int32_t)(((int64_t)x * x) >> 28);
}

static int32_t times(int32_t x, int32_t y) {
    return (int32_t)(((int64_t)x * y) >> 28);
}

int main(void) {
    uint32_t sum = 0;
    for (int round = 0; round < MANDEL_ROUNDS; round++) {
        for (int py = 0; py < HEIGHT; py++) {
            /* The first row needs -16 * 2 * ONE = -2^33 before the division, hence 64 bits; the
               result is -1.0. Each round adds one lowest bit. */
            const int32_t ci = (int32_t)((int64_t)(py - HEIGHT / 2) * 2 * ONE / HEIGHT) + round;
            for (int px = 0; px < WIDTH; px++) {
                const int32_t cr = (int32_t)((int64_t)(px - WIDTH * 2 / 3) * 3 * ONE / WIDTH);
                int32_t zr = 0, zi = 0;
                int n = 0;
                while (n < LIMIT) {
                    const int32_t zr2 = square(zr), zi2 = square(zi);
                    if (zr2 + zi2 > 4 * ONE)
                        break;
                    zi = 2 * times(zr, zi) + ci;
                    zr = zr2 - zi2 + cr;
                    n++;
                }
                sum = sum * 31u + (uint32_t)n;
            }
        }
    }
    show("iterations", sum);
    return 0;
}
