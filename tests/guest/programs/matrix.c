/* A small matrix product in integers and in floating point. */
#include "report.h"

/* Fills two pairs of 24 by 24 matrices from their indices, multiplies the integer and float pairs
   in one loop nest, and prints chosen elements with a digest of each product. Float results are
   compared as raw bits, so even a last-bit difference shows. */
#define N 24

static int32_t ia[N][N], ib[N][N], ic[N][N];
static float fa[N][N], fb[N][N], fc[N][N];

static uint32_t bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

int main(void) {
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++) {
            /* The remainder is 0 to 18, so elements lie in -9 to 9. */
            ia[i][j] = (i * 7 + j * 3) % 19 - 9;
            ib[i][j] = (i * 5 - j * 11) % 23;
            fa[i][j] = (float)(i - j) * 0.125f + 1.0f / (float)(1 + i + j);
            fb[i][j] = (float)(i * j % 7) - 2.5f;
        }
    }
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++) {
            int32_t s = 0;
            float f = 0.0f;
            for (int k = 0; k < N; k++) {
                s += ia[i][k] * ib[k][j];
                /* Float addition rounds at each step, so changing the order of k could change the
                   digest. */
                f += fa[i][k] * fb[k][j];
            }
            ic[i][j] = s;
            fc[i][j] = f;
        }
    }
    uint32_t idigest = 0, fdigest = 0;
    for (int i = 0; i < N; i++) {
        for (int j = 0; j < N; j++) {
            idigest = idigest * 31u + (uint32_t)ic[i][j];
            fdigest = fdigest * 31u + bits(fc[i][j]);
        }
    }
    show_dec("c[0][0]", ic[0][0]);
    show_dec("c[23][17]", ic[23][17]);
    show("int_digest", idigest);
    show("fc[5][7]", bits(fc[5][7]));
    show("float_digest", fdigest);
    return 0;
}
