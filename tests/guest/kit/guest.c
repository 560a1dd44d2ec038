/*
 * Every print helper ends in a single guest_write to descriptor 1, which traps straight into the
 * kernel, so no text is held back and nothing needs flushing before guest_exit.
 */
#include "guest.h"

long guest_write(int fd, const void *data, size_t length) {
    register long r0 __asm__("r0") = fd;
    register long r1 __asm__("r1") = (long)data;
    register long r2 __asm__("r2") = (long)length;
    /* The ARM EABI takes the system call number in r7 and the arguments from r0 up; the result
       replaces r0. */
    register long r7 __asm__("r7") = 4;
    __asm__ volatile("svc #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
    return r0;
}

void guest_exit(int status) {
    register long r0 __asm__("r0") = status;
    register long r7 __asm__("r7") = 248;
    __asm__ volatile("svc #0" : : "r"(r0), "r"(r7) : "memory");
    for (;;) {
    }
}

static size_t length_of(const char *text) {
    size_t n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

void print_str(const char *text) {
    guest_write(1, text, length_of(text));
}

void print_hex32(uint32_t value) {
    char buffer[10] = {'0', 'x'};
    for (int i = 0; i < 8; i++) {
        const uint32_t nibble = (value >> (28 - 4 * i)) & 0xF;
        buffer[2 + i] = (char)(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    guest_write(1, buffer, sizeof(buffer));
}

void print_dec(int32_t value) {
    char buffer[12];
    int pos = (int)sizeof(buffer);
    /* Negating as unsigned keeps INT32_MIN defined: its magnitude becomes 2147483648, and with the
       sign fills eleven of the twelve bytes. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        buffer[--pos] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        buffer[--pos] = '-';
    }
    guest_write(1, buffer + pos, sizeof(buffer) - (size_t)pos);
}

void print_nl(void) {
    guest_write(1, "\n", 1);
}
