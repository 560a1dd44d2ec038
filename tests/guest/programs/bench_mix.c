/* A mix of compute work in one program, for timing: a bitwise CRC-32 over a
 * megabyte six times, a quicksort of 200,000 integers and a float loop. The
 * loops are the kind compiled application code spends its time in: short
 * conditional bodies, calls through registers and returns, loads and stores
 * on the stack and on data. */
#include "report.h"

#define CRC_SIZE (1024 * 1024)
#define CRC_PASSES 6
#define SORT_COUNT 200000
#define FLOAT_STEPS 2000000

static uint8_t data[CRC_SIZE];
static int32_t values[SORT_COUNT];

static uint32_t crc32_bitwise(uint32_t crc, const uint8_t *p, uint32_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
        }
    }
    return ~crc;
}

static uint32_t state = 2463534242u;
static uint32_t next_random(void) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/* The sort takes its order as a function, as a library's sort does: every
 * comparison is a call through a register and a return. */
typedef int (*order_fn)(int32_t, int32_t);

__attribute__((noipa)) static int ascending(int32_t a, int32_t b) {
    return a < b ? -1 : a > b;
}

__attribute__((noipa)) static void quicksort(int32_t *v, int lo, int hi, order_fn order) {
    while (lo < hi) {
        const int32_t pivot = v[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (order(v[i], pivot) < 0) {
                i++;
            }
            while (order(v[j], pivot) > 0) {
                j--;
            }
            if (i <= j) {
                const int32_t t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        }
        if (j - lo < hi - i) {
            quicksort(v, lo, j, order);
            lo = i;
        } else {
            quicksort(v, i, hi, order);
            hi = j;
        }
    }
}

/* An undamped oscillator stepped in single precision (symplectic Euler, so
 * the values stay in range and never become subnormal). */
static float oscillate(int steps) {
    float x = 1.0f, v = 0.0f, energy = 0.0f;
    const float dt = 0.001f, k = 4.0f;
    for (int i = 0; i < steps; i++) {
        v -= k * x * dt;
        x += v * dt;
        energy += x * x + v * v;
    }
    return energy;
}

int main(void) {
    for (uint32_t i = 0; i < CRC_SIZE; i++) {
        data[i] = (uint8_t)next_random();
    }
    show("check", crc32_bitwise(0, (const uint8_t *)"123456789", 9));
    uint32_t crc = 0;
    for (int pass = 0; pass < CRC_PASSES; pass++) {
        crc = crc32_bitwise(crc, data, CRC_SIZE);
    }
    show("crc", crc);

    for (int i = 0; i < SORT_COUNT; i++) {
        values[i] = (int32_t)(next_random() % 1000000u);
    }
    quicksort(values, 0, SORT_COUNT - 1, ascending);
    int ordered = 1;
    uint32_t digest = 0;
    for (int i = 0; i < SORT_COUNT; i++) {
        if (i && values[i - 1] > values[i]) {
            ordered = 0;
        }
        digest = digest * 31u + (uint32_t)values[i];
    }
    show_dec("ordered", ordered);
    show("digest", digest);

    union {
        float f;
        uint32_t bits;
    } energy = {oscillate(FLOAT_STEPS)};
    show("energy", energy.bits);
    return ordered ? 0 : 1;
}
