/* Memory functions for guest programs built without a C library: the
 * compiler emits calls to these even in freestanding code. */
#include <stddef.h>

void *memset(void *dest, int value, size_t length) {
    unsigned char *d = dest;
    while (length--) {
        *d++ = (unsigned char)value;
    }
    return dest;
}

void *memcpy(void *dest, const void *src, size_t length) {
    unsigned char *d = dest;
    const unsigned char *s = src;
    while (length--) {
        *d++ = *s++;
    }
    return dest;
}

void *memmove(void *dest, const void *src, size_t length) {
    unsigned char *d = dest;
    const unsigned char *s = src;
    if (d < s) {
        while (length--) {
            *d++ = *s++;
        }
    } else {
        while (length--) {
            d[length] = s[length];
        }
    }
    return dest;
}

int memcmp(const void *a, const void *b, size_t length) {
    const unsigned char *x = a;
    const unsigned char *y = b;
    for (size_t i = 0; i < length; i++) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}
