/* The Mandelbrot set in double precision. */
#include "report.h"

#ifndef MANDEL_ROUNDS
/* Counts the steps each of 48 by 32 points takes to escape, up to 64, and folds the counts into a
   digest in scan order. The final real parts are summed as well, which exposes rounding
   differences that leave the counts alone. */
#define MANDEL_ROUNDS 1
#endif

#define WIDTH 48
#define HEIGHT 32
#define LIMIT 64

int main(void) {
    uint32_t sum = 0;
    double total = 0;
    for (int round = 0; round < MANDEL_ROUNDS; round++) {
        for (int py = 0; py < HEIGHT; py++) {
            /* The tiny shift gives each round slightly different input. */
            const double ci = (py - HEIGHT / 2) * 2.0 / HEIGHT + round * 1e-9;
            for (int px = 0; px < WIDTH; px++) {
                const double cr = (px - WIDTH * 2 / 3) * 3.0 / WIDTH;
                double zr = 0, zi = 0;
                int n = 0;
                while (n < LIMIT) {
                    const double zr2 = zr * zr, zi2 = zi * zi;
                    if (zr2 + zi2 > 4.0)
                        break;
                    /* zi must be updated first, as it needs the old zr. */
                    zi = 2.0 * zr * zi + ci;
                    zr = zr2 - zi2 + cr;
                    n++;
                }
                sum = sum * 31u + (uint32_t)n;
                total += zr;
            }
        }
    }
    union {
        double d;
        uint64_t u;
    } bits = {total};
    show("iterations", sum);
    show("last", (uint32_t)(bits.u >> 32) ^ (uint32_t)bits.u);
    return 0;
}
