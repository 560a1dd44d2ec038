/* The procedure-call reference for the call bridge: each probe_N has the
 * signature of one bridged handler. Its entry (abi_probe_entry.S) prints the
 * argument registers and the first stack words as the caller left them, then
 * enters callee_N, which prints the arguments as the compiler's own code
 * received them. A host test feeds the printed registers and stack to the
 * bridge and must get the same arguments. Results: the r0 a caller sees after
 * functions returning each result type. */
#include <stdbool.h>

#include "guest.h"

/* Must be filled before abi_dump runs: words 0 to 3 are printed as the argument registers, and
   word 4 is followed as the stack pointer at the call. */
uint32_t abi_saved[6];
/* Returning a plain word whatever the function's real type keeps the compiler from converting the
   result, so the raw r0 is seen. */
uint32_t call_r0(void *function);

static void word(uint32_t value) {
    print_str(" ");
    print_hex32(value);
}

/* Prints the value as one number, high digit first, while a little-endian register or stack dump
   shows its low word first. */
static void dword(uint64_t value) {
    char text[19] = {' ', '0', 'x'};
    for (int i = 0; i < 16; i++) {
        const uint32_t nibble = (uint32_t)(value >> (60 - 4 * i)) & 0xF;
        text[3 + i] = (char)(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    guest_write(1, text, sizeof(text));
}

/* Prints the bit pattern, so no rounding or formatting hides a difference: -0.0f shows as
   0x80000000, distinct from 0.0f. */
static void single(float value) {
    union {
        float f;
        uint32_t u;
    } bits = {value};
    word(bits.u);
}

static void begin(const char *what, int n) {
    print_str(what);
    print_str(" ");
    print_dec(n);
}

void abi_dump(int n) {
    begin("regs", n);
    for (int i = 0; i < 4; i++) {
        word(abi_saved[i]);
    }
    print_nl();
    begin("stack", n);
    const uint32_t *sp = (const uint32_t *)abi_saved[4];
    /* With floats passed in core registers, the widest probes have seventeen words, thirteen of
       them on the stack. Sixteen words therefore cover every probe here; those beyond a probe's
       arguments are whatever the caller had there. */
    for (int i = 0; i < 16; i++) {
        word(sp[i]);
    }
    print_nl();
}

/* Four words fill r0 to r3 exactly, so none of the stack words printed belongs to the arguments. */
void probe_1(int32_t a, uint32_t b, int32_t c, uint32_t d);
void callee_1(int32_t a, uint32_t b, int32_t c, uint32_t d) {
    begin("args", 1);
    word((uint32_t)a);
    word(b);
    word((uint32_t)c);
    word(d);
    print_nl();
}

/* The 64-bit value falls on the even pair r2:r3 with no gap, low word 0x55667788 in r2; d and e go
   on the stack. */
void probe_2(int32_t a, int32_t b, uint64_t c, int32_t d, int32_t e);
void callee_2(int32_t a, int32_t b, uint64_t c, int32_t d, int32_t e) {
    begin("args", 2);
    word((uint32_t)a);
    word((uint32_t)b);
    dword(c);
    word((uint32_t)d);
    word((uint32_t)e);
    print_nl();
}

/* A 64-bit argument must start at an even register, so r1 is skipped and b takes r2:r3. That
   pushes c and d onto the stack. */
void probe_3(int32_t a, uint64_t b, int32_t c, int32_t d);
void callee_3(int32_t a, uint64_t b, int32_t c, int32_t d) {
    begin("args", 3);
    word((uint32_t)a);
    dword(b);
    word((uint32_t)c);
    word((uint32_t)d);
    print_nl();
}

/* Only r3 is left for d, and a 64-bit argument does not start there, so r3 stays unused. d sits at
   sp+0 and e at sp+8. */
void probe_4(int32_t a, int32_t b, int32_t c, uint64_t d, int32_t e);
void callee_4(int32_t a, int32_t b, int32_t c, uint64_t d, int32_t e) {
    begin("args", 4);
    word((uint32_t)a);
    word((uint32_t)b);
    word((uint32_t)c);
    dword(d);
    word((uint32_t)e);
    print_nl();
}

/* The same alignment on the stack: e is at sp+0, sp+4 is padding, f starts at sp+8 and g follows
   at sp+16. */
void probe_5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, uint64_t f, int32_t g);
void callee_5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, uint64_t f, int32_t g) {
    begin("args", 5);
    word((uint32_t)a);
    word((uint32_t)b);
    word((uint32_t)c);
    word((uint32_t)d);
    word((uint32_t)e);
    dword(f);
    word((uint32_t)g);
    print_nl();
}

/* The widest handler form in use: seventeen parameters of every width. */
void probe_6(int32_t a, bool b, float c, uint8_t d, int32_t e, float f, bool g, uint16_t h, int32_t i, float j,
    uint8_t k, int32_t l, bool m, float n, int8_t o, uint32_t p, float q);
/* Each narrow parameter still takes a whole word, extended by its own signedness: h arrives as
   0x0000FFFE, o (-3) as 0xFFFFFFFD. */
void callee_6(int32_t a, bool b, float c, uint8_t d, int32_t e, float f, bool g, uint16_t h, int32_t i, float j,
    uint8_t k, int32_t l, bool m, float n, int8_t o, uint32_t p, float q) {
    begin("args", 6);
    word((uint32_t)a);
    word(b);
    single(c);
    word(d);
    word((uint32_t)e);
    single(f);
    word(g);
    word(h);
    word((uint32_t)i);
    single(j);
    word(k);
    word((uint32_t)l);
    word(m);
    single(n);
    word((uint32_t)(int32_t)o);
    word(p);
    single(q);
    print_nl();
}

/* Mixes both cases without padding: c lands on r2:r3, then d and e fill sp+0 and sp+4, which
   leaves f aligned at sp+8. */
void probe_7(float a, float b, uint64_t c, float d, bool e, uint64_t f);
void callee_7(float a, float b, uint64_t c, float d, bool e, uint64_t f) {
    begin("args", 7);
    single(a);
    single(b);
    dword(c);
    single(d);
    word(e);
    dword(f);
    print_nl();
}

/* The shapes of the guest call dispatcher's rows: six floats (glFrustumf), sixteen floats and
 * a pointer (vguComputeWarpQuadToQuad), four bytes (glColorMask), a bool among words
 * (glVertexAttribPointer) and the 64-bit position after two words (the audio player's seek). */
void probe_8(float a, float b, float c, float d, float e, float f);
void callee_8(float a, float b, float c, float d, float e, float f) {
    begin("args", 8);
    single(a);
    single(b);
    single(c);
    single(d);
    single(e);
    single(f);
    print_nl();
}

void probe_9(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j, float k,
    float l, float m, float n, float o, float p, float *q);
/* Sixteen floats take r0 to r3 and twelve stack words, so q is the thirteenth stack word, at
   sp+48. Only its address is printed; it is not dereferenced. */
void callee_9(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j, float k,
    float l, float m, float n, float o, float p, float *q) {
    begin("args", 9);
    const float all[16] = {a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p};
    for (int at = 0; at < 16; at++) {
        single(all[at]);
    }
    word((uint32_t)q);
    print_nl();
}

/* 0xFF and 0x80 have their top bit set, so a wrong sign extension would show as 0xFFFFFFFF or
   0xFFFFFF80. */
void probe_10(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void callee_10(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    begin("args", 10);
    word(a);
    word(b);
    word(c);
    word(d);
    print_nl();
}

void probe_11(uint32_t a, int32_t b, uint32_t c, bool d, int32_t e, uint32_t f);
void callee_11(uint32_t a, int32_t b, uint32_t c, bool d, int32_t e, uint32_t f) {
    begin("args", 11);
    word(a);
    word((uint32_t)b);
    word(c);
    word(d);
    word((uint32_t)e);
    word(f);
    print_nl();
}

void probe_12(uint32_t a, uint32_t b, uint64_t c);
void callee_12(uint32_t a, uint32_t b, uint64_t c) {
    begin("args", 12);
    word(a);
    word(b);
    dword(c);
    print_nl();
}

/* Volatile makes the functions below load and convert at run time. The low half 0xFFFE has its
   sign bit set, which separates signed from unsigned narrowing. The flag's low byte is zero, so a
   bool made by truncation would wrongly read as false instead of 1. */
static volatile uint32_t source_word = 0x1234FFFE;
static volatile uint32_t source_flag = 0x100;
static volatile float source_float = 1.5f;

__attribute__((noinline)) bool ret_bool(void) { return source_flag; }
/* The OR makes the result -1 whatever the source holds. */
__attribute__((noinline)) int32_t ret_int(void) { return (int32_t)(source_word | 0xFFFFFFFF); }
__attribute__((noinline)) uint32_t ret_unsigned(void) { return source_word; }
__attribute__((noinline)) uint16_t ret_u16(void) { return (uint16_t)source_word; }
/* Sign extension gives 0xFFFFFFFE in r0, where ret_u16 gives 0x0000FFFE from the same word. */
__attribute__((noinline)) int16_t ret_i16(void) { return (int16_t)source_word; }
__attribute__((noinline)) uint8_t ret_u8(void) { return (uint8_t)source_word; }
__attribute__((noinline)) float ret_float(void) { return source_float; }

static void result(const char *name, void *function) {
    print_str("ret ");
    print_str(name);
    word(call_r0(function));
    print_nl();
}

int main(void) {
    probe_1(-7, 0xDEADBEEF, 0x7FFFFFFF, 4);
    probe_2(-1, 2, 0x1122334455667788ull, 0x44, -0x55);
    probe_3(0x10, 0x8877665544332211ull, 0x30, 0x40);
    probe_4(1, 2, 3, 0xCAFEF00DDEADBEEFull, 5);
    probe_5(1, 2, 3, 4, 5, 0x0102030405060708ull, 7);
    probe_6(-100, true, 1.0f, 0xAB, 0x5000, -2.5f, false, 0xFFFE, -6, 3.25f, 0x7F, 0x12345678, true, 1e-3f, -3,
        0x80000000u, -0.0f);
    probe_7(0.5f, -1.0f, 0xFFFFFFFF00000001ull, 8.0f, true, 0x0000000100000002ull);
    probe_8(-1.0f, 1.0f, -0.75f, 0.75f, 1.0f, 1000.0f);
    /* Static storage suffices because only the array's address is passed on. */
    static float matrix[9];
    probe_9(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.25f, 2.0f, -1.0f, 3.5f, 4.0f, -0.5f, 8.0f, matrix);
    probe_10(1, 0, 0xFF, 0x80);
    probe_11(3, 4, 0x1406, true, -16, 0x00400010);
    probe_12(0x2C, 1, 0x0123456789ABCDEFull);

    result("bool", (void *)ret_bool);
    result("int", (void *)ret_int);
    result("unsigned", (void *)ret_unsigned);
    result("u16", (void *)ret_u16);
    result("i16", (void *)ret_i16);
    result("u8", (void *)ret_u8);
    result("float", (void *)ret_float);
    return 0;
}
