/* Function calls: recursion, mutual recursion, function pointers, many
 * arguments, structures by value and calls across ARM and Thumb code. */
#include "report.h"

/* The inner call's result is an argument of the outer one, so it cannot be a tail call and the
   stack really grows. */
__attribute__((noinline)) static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) {
        return n + 1;
    }
    if (n == 0) {
        return ackermann(m - 1, 1);
    }
    return ackermann(m - 1, ackermann(m, n - 1));
}

__attribute__((noinline)) static uint32_t fib(uint32_t n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static int is_odd(uint32_t n);
/* The two functions alternate down to zero: 10001 ends in is_odd(0), which answers 0. */
__attribute__((noinline)) static int is_even(uint32_t n) {
    return n == 0 ? 1 : is_odd(n - 1);
}
__attribute__((noinline)) static int is_odd(uint32_t n) {
    return n == 0 ? 0 : is_even(n - 1);
}

/* The 64-bit b skips r1 for r2:r3, and f needs padding on the stack. The call in main yields
   0x300000028, so both result halves carry information. */
__attribute__((noinline)) static int64_t many_args(int32_t a, int64_t b, int32_t c, int32_t d, int32_t e, int64_t f,
    int32_t g, int32_t h) {
    return a + b * 3 - c + d * e - f + g * h;
}

struct point {
    int32_t x, y, z;
};

/* A twelve-byte result is returned through a hidden pointer in r0, which leaves r1 to r3 for a and
   the stack for b. Main's vectors give (3, -21, 13). */
__attribute__((noinline)) static struct point cross(struct point a, struct point b) {
    struct point r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return r;
}

/* Called through pointers from code of the other instruction set. */
__attribute__((noinline, target("arm"))) static uint32_t in_arm(uint32_t x) {
    return x * 2654435761u;
}
__attribute__((noinline, target("thumb"))) static uint32_t in_thumb(uint32_t x) {
    return (x ^ (x >> 15)) + 0x9E3779B9u;
}

typedef uint32_t (*unary)(uint32_t);

/* Even steps call g, so 1001 steps make 501 calls to g and 500 to f. Bit 0 of each pointer selects
   the instruction set. */
__attribute__((noinline)) static uint32_t apply(unary f, unary g, uint32_t x, int times) {
    for (int i = 0; i < times; i++) {
        x = (i & 1) ? f(x) : g(x);
    }
    return x;
}

/* The XOR reads the volatile frame after the recursive call returns, so all 5001 frames stay live,
   at least 160 KB of stack, and a damaged one changes the result. */
__attribute__((noinline)) static uint32_t deep(uint32_t depth, uint32_t acc) {
    volatile uint32_t frame[8];
    for (int i = 0; i < 8; i++) {
        frame[i] = acc + (uint32_t)i;
    }
    if (depth == 0) {
        return acc;
    }
    return deep(depth - 1, acc * 3u + frame[depth & 7]) ^ frame[(depth + 3) & 7];
}

int main(void) {
    show_dec("ackermann(2,3)", (int32_t)ackermann(2, 3));
    show_dec("ackermann(3,5)", (int32_t)ackermann(3, 5));
    show_dec("fib(24)", (int32_t)fib(24));
    show_dec("even(10001)", is_even(10001));
    const int64_t m = many_args(1, 0x100000000ll, 3, -4, 5, -6, 7, 8);
    show("many_args_lo", (uint32_t)m);
    show("many_args_hi", (uint32_t)(m >> 32));
    const struct point p = cross((struct point){1, 2, 3}, (struct point){-4, 5, 9});
    show_dec("cross_x", p.x);
    show_dec("cross_y", p.y);
    show_dec("cross_z", p.z);
    show("interwork", apply(in_arm, in_thumb, 12345, 1001));
    show("deep", deep(5000, 1));
    return 0;
}
