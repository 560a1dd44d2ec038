/* Runs until it is killed, as an application does: each round does a little work, then sleeps
 * 2 ms on a semaphore nobody signals, so the kernel's timer wakes it; every 25 rounds it prints
 * a line, which tells a test that guest code really runs. */
#include "epoc.h"

static volatile uint32_t sink;

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("frontend_idle.sleep");
    const int32_t sleeper = epoc_semaphore_create(&name, 0, epoc_owner_process);
    if (sleeper <= 0) {
        epoc_print("frontend_idle: no semaphore");
        return 1;
    }
    epoc_print("frontend_idle running");
    for (uint32_t round = 1;; round++) {
        uint32_t hash = round;
        for (int i = 0; i < 100000; i++) {
            hash = hash * 1664525u + 1013904223u;
        }
        sink = hash;
        epoc_semaphore_wait((uint32_t)sleeper, 2000);
        if (round % 25 == 0) {
            epoc_print("frontend_idle tick");
        }
    }
}
