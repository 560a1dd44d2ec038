#pragma once

/* The guest test kit: Linux write and exit, plus small printing helpers. */

#include <stddef.h>
#include <stdint.h>

long guest_write(int fd, const void *data, size_t length);
void guest_exit(int status) __attribute__((noreturn));

void print_str(const char *text);
void print_hex32(uint32_t value);
void print_dec(int32_t value);
void print_nl(void);
