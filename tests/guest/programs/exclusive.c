/* Exclusive load and store: atomic updates, a second store without a new
 * reservation, a store to another address, and a spin lock built on them. */
#include "report.h"

/* Each routine is ARM assembly acting on static words, and main runs them one after another in a
   single thread. The loop leaves counter at 0+1+...+999 = 499500, and the two store tests then
   work on that value. */
#define ARM __attribute__((target("arm"), noinline))

static volatile uint32_t counter;
static volatile uint32_t lock_word;
static volatile uint32_t other;

ARM static uint32_t atomic_add(volatile uint32_t *p, uint32_t v) {
    uint32_t old, fail, next;
    /* The early-clobber outputs keep p and v in registers of their own, since a failed strex
       branches back and reads both again. */
    __asm__ volatile(
        "1: ldrex %0, [%3]\n\t"
        "add %2, %0, %4\n\t"
        "strex %1, %2, [%3]\n\t"
        "cmp %1, #0\n\t"
        "bne 1b"
        : "=&r"(old), "=&r"(fail), "=&r"(next) : "r"(p), "r"(v) : "cc", "memory");
    return old;
}

ARM static uint32_t store_twice(volatile uint32_t *p) {
    uint32_t v, first, second;
    __asm__ volatile(
        "ldrex %0, [%3]\n\t"
        "strex %1, %0, [%3]\n\t"
        "strex %2, %0, [%3]\n\t"
        : "=&r"(v), "=&r"(first), "=&r"(second) : "r"(p) : "memory");
    /* The first strex uses up the reservation and gives 0, the second gives 1, so the result is
       0x10. */
    return first | (second << 4);
}

ARM static uint32_t store_to_other_address(volatile uint32_t *p, volatile uint32_t *q) {
    uint32_t v, fail;
    __asm__ volatile(
        "ldrex %0, [%2]\n\t"
        "strex %1, %0, [%3]\n\t"
        : "=&r"(v), "=&r"(fail) : "r"(p), "r"(q) : "memory");
    /* The architecture leaves this outcome to the implementation, so main prints both the flag and
       other. */
    return fail;
}

/* Spins while the word is nonzero, so the caller must not already hold the lock. */
ARM static void spin_lock(volatile uint32_t *l) {
    uint32_t v, fail;
    __asm__ volatile(
        "1: ldrex %0, [%2]\n\t"
        "cmp %0, #0\n\t"
        "bne 1b\n\t"
        "mov %0, #1\n\t"
        "strex %1, %0, [%2]\n\t"
        "cmp %1, #0\n\t"
        "bne 1b"
        : "=&r"(v), "=&r"(fail) : "r"(l) : "cc", "memory");
}

int main(void) {
    for (uint32_t i = 0; i < 1000; i++) {
        atomic_add(&counter, i);
    }
    show("counter", counter);
    show("strex_ok_then_fail", store_twice(&counter));
    show("strex_other_address", store_to_other_address(&counter, &other));
    show("other", other);
    spin_lock(&lock_word);
    show("locked", lock_word);
    lock_word = 0;
    return 0;
}
