/* String formatting: a small printf with widths, padding, signs and bases,
 * and number parsing back from the text. */
#include "report.h"

#include <stdarg.h>

/* format appends to one static buffer through put, and main prints the text in one go. parse then
   walks the same text and adds up every decimal number it finds, so a formatting slip also shows
   in the total. pos is never reset, so successive calls join up. */
static char out[4096];
static int pos;

static void put(char c) {
    /* Further characters are dropped once 4095 are stored, which leaves the last byte at its
       initial zero. */
    if (pos < (int)sizeof(out) - 1) {
        out[pos++] = c;
    }
}

static void put_number(uint32_t v, unsigned base, int width, char pad, int negative, int upper) {
    /* Base 8 is the smallest base used and needs at most 11 digits; base 2 would need 32 and
       overrun this array. */
    char digits[16];
    int n = 0;
    /* The body runs once even for zero, which gives "0". */
    do {
        const unsigned d = v % base;
        digits[n++] = (char)(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        v /= base;
    } while (v);
    int len = n + negative;
    /* The sign goes before zero padding but after space padding: -123 in %05d gives "-0123", -42
       in %5d gives "  -42". */
    if (negative && pad == '0') {
        put('-');
    }
    while (len++ < width) {
        put(pad);
    }
    if (negative && pad != '0') {
        put('-');
    }
    while (n) {
        put(digits[--n]);
    }
}

static void format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            put(*fmt);
            continue;
        }
        fmt++;
        char pad = ' ';
        int width = 0;
        if (*fmt == '0') {
            pad = '0';
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        switch (*fmt) {
        case 'd': {
            const int32_t v = va_arg(ap, int32_t);
            /* Negating as unsigned also works for the lowest int32_t, whose magnitude does not fit
               the signed type. */
            put_number(v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, width, pad, v < 0, 0);
            break;
        }
        case 'u': put_number(va_arg(ap, uint32_t), 10, width, pad, 0, 0); break;
        case 'x': put_number(va_arg(ap, uint32_t), 16, width, pad, 0, 0); break;
        case 'X': put_number(va_arg(ap, uint32_t), 16, width, pad, 0, 1); break;
        case 'o': put_number(va_arg(ap, uint32_t), 8, width, pad, 0, 0); break;
        case 'c': put((char)va_arg(ap, int)); break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            int len = 0;
            while (s[len]) {
                len++;
            }
            while (len++ < width) {
                put(' ');
            }
            while (*s) {
                put(*s++);
            }
            break;
        }
        /* Prints the character and takes no argument, so "%%" gives "%". */
        default: put(*fmt); break;
        }
    }
    va_end(ap);
}

static int32_t parse(const char *s, const char **end) {
    int negative = 0;
    while (*s == ' ') {
        s++;
    }
    if (*s == '-') {
        negative = 1;
        s++;
    }
    int32_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s++ - '0');
    }
    *end = s;
    return negative ? -v : v;
}

int main(void) {
    format("[%d] [%5d] [%3d] [%05d] [%u]\n", 42, -42, 7, -123, 4000000000u);
    format("[%x] [%08X] [%o] [%c%c] [%10s] [%s]\n", 0xBEEFu, 0xCAFEu, 511u, 'o', 'k', "right", "plain");
    for (int i = -3; i <= 3; i++) {
        format("%d*%d=%d%c", i, i * 111, i * i * 111, i == 3 ? '\n' : ' ');
    }
    /* The terminator goes through put, so the printed length counts it. */
    put('\0');
    print_str(out);
    const char *p = out;
    int32_t total = 0;
    while (*p) {
        const char *end;
        const int32_t v = parse(p, &end);
        total += v;
        /* Without the step of one, text that parse cannot consume, such as a bracket, would loop
           forever. */
        p = end == p ? p + 1 : end;
    }
    show_dec("parsed_total", total);
    show_dec("length", pos);
    return 0;
}
