/* What the cycle programs share: a cycle is a round of making, using and destroying objects,
 * run a few times to let the host's pools and caches settle, then marked ("KIND: from"), run
 * CYCLE_ROUNDS times and marked again ("KIND: to"); the test measures the host's resident memory
 * at the two marks. After the marks the program prints the first error a round met (0 for
 * none). */
#ifndef CYCLES_H
#define CYCLES_H

#include "draw_setup.h"

#ifndef CYCLE_WARM_UP
#define CYCLE_WARM_UP 50
#endif
#define CYCLE_ROUNDS 1000
/* The rounds of every cycle before any is marked. */
#define CYCLE_SETTLING 100

/* A round: answers the first error it met, 0 for none. */
typedef uint32_t (*cycle_round)(void);
/* Waits until the host has run everything the program asked of it so far (a read of pixels
 * does), so that a mark measures what the host keeps rather than what it still has to do; null
 * for a program whose rounds wait for the host themselves. */
typedef void (*cycle_drain)(void);

static char cycle_label[80];

static inline const char *cycle_line(const char *kind, const char *what) {
    uint32_t n = 0;
    for (const char *c = kind; *c && n < sizeof cycle_label - 8; c++) {
        cycle_label[n++] = *c;
    }
    for (const char *c = what; *c && n < sizeof cycle_label - 1; c++) {
        cycle_label[n++] = *c;
    }
    cycle_label[n] = 0;
    return cycle_label;
}

static inline void cycle_rounds(cycle_round round, int32_t count, uint32_t *error) {
    for (int32_t i = 0; i < count; i++) {
        const uint32_t e = round();
        *error = *error ? *error : e;
    }
}

/* Twice a drain and rounds after it, then a drain: a host renderer may hold on to what a batch
 * of drawing took until it has begun the batch after the next (llvmpipe keeps two scenes, each
 * with a reference to every texture its draws sampled), so that a mark after this sees what the
 * last few rounds left rather than a share of the thousand before. */
static inline void cycle_settle(cycle_round round, cycle_drain drain, uint32_t *error) {
    if (!drain) {
        return;
    }
    drain();
    for (int32_t i = 0; i < 2; i++) {
        cycle_rounds(round, CYCLE_WARM_UP, error);
        drain();
    }
}

static inline void run_cycle(const char *kind, cycle_round round, cycle_drain drain) {
    uint32_t error = 0;
    cycle_rounds(round, CYCLE_WARM_UP, &error);
    cycle_settle(round, drain, &error);
    epoc_print(cycle_line(kind, ": from"));
    cycle_rounds(round, CYCLE_ROUNDS, &error);
    /* The second mark follows the same rounds and drains since its last rounds as the first. */
    cycle_settle(round, drain, &error);
    epoc_print(cycle_line(kind, ": to"));
    epoc_print_hex(cycle_line(kind, " error"), error);
}

typedef struct cycle {
    const char *kind;
    cycle_round round;
} cycle;

/* Every cycle's round a few times first, so that what the host keeps for the whole process
 * (its stores of command lists, its renderer's and allocator's caches) has settled before the
 * first mark, then `settle` (which submits what the program's contexts hold); then each cycle. */
static inline void run_cycles(const cycle *cycles, uint32_t count, cycle_drain drain, cycle_drain settle) {
    uint32_t error = 0;
    for (uint32_t i = 0; i < count; i++) {
        cycle_rounds(cycles[i].round, CYCLE_SETTLING, &error);
    }
    settle();
    epoc_print_hex("warmed up", error);
    for (uint32_t i = 0; i < count; i++) {
        run_cycle(cycles[i].kind, cycles[i].round, drain);
    }
}

#endif
