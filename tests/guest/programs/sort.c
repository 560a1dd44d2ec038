/* Sorting 100,000 integers with a quicksort and a heapsort, checked for order
 * and agreement. */
#include "report.h"

#ifndef SORT_ROUNDS
/* Can be set from the compiler's command line. */
#define SORT_ROUNDS 1
#endif

#define COUNT 100000

static int32_t a[COUNT];
static int32_t b[COUNT];

/* The state carries on between rounds, so later rounds sort different data. */
static uint32_t state = 12345;
static int32_t next_random(void) {
    state = state * 1103515245u + 12345u;
    /* Folds the upper half into the low bits, which repeat quickly in this kind of generator. */
    return (int32_t)(state ^ (state >> 16));
}

/* Sorts v[lo] to v[hi], both included. */
static void quicksort(int32_t *v, int lo, int hi) {
    while (lo < hi) {
        /* A copy is needed because the swaps may move the pivot's slot. */
        const int32_t pivot = v[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            /* Strict comparisons stop on values equal to the pivot, which keeps the scans inside
               the range. */
            while (v[i] < pivot) {
                i++;
            }
            while (v[j] > pivot) {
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
        /* Recursing into the smaller part and looping on the larger keeps the stack depth
           logarithmic. */
        if (j - lo < hi - i) {
            quicksort(v, lo, j);
            lo = i;
        } else {
            quicksort(v, i, hi);
            hi = j;
        }
    }
}

/* Expects the subtrees below start to be heaps already; end is the last valid index. */
static void sift(int32_t *v, int start, int end) {
    int root = start;
    while (2 * root + 1 <= end) {
        int child = 2 * root + 1;
        if (child + 1 <= end && v[child] < v[child + 1]) {
            child++;
        }
        if (v[root] >= v[child]) {
            return;
        }
        const int32_t t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

static void heapsort(int32_t *v, int n) {
    /* Begins at the last parent: for 100,000 items that is 49,999, whose child is 99,999. */
    for (int start = (n - 2) / 2; start >= 0; start--) {
        sift(v, start, n - 1);
    }
    for (int end = n - 1; end > 0; end--) {
        const int32_t t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift(v, 0, end - 1);
    }
}

int main(void) {
    uint32_t sum = 0;
    int ordered = 1;
    for (int round = 0; round < SORT_ROUNDS; round++) {
        for (int i = 0; i < COUNT; i++) {
            /* The remainder keeps its sign, so values run from -999999 to 999999. */
            a[i] = b[i] = next_random() % 1000000;
        }
        quicksort(a, 0, COUNT - 1);
        if (round == 0) {
            heapsort(b, COUNT);
        }
        for (int i = 0; i < COUNT; i++) {
            /* Agreement is checked in the first round alone, as b is left unsorted afterwards. */
            if ((i && a[i - 1] > a[i]) || (round == 0 && a[i] != b[i])) {
                ordered = 0;
            }
            sum = sum * 31u + (uint32_t)a[i];
        }
    }
    show_dec("ordered", ordered);
    show_dec("min", a[0]);
    show_dec("median", a[COUNT / 2]);
    show_dec("max", a[COUNT - 1]);
    show("digest", sum);
    return ordered ? 0 : 1;
}
