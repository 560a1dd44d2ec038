/* Machine facts through the HAL on the synthetic device, whose window server has one screen
 * of 176x208 pixels in display mode 12: the memory record, the page size, tick period and
 * FPU, the variant record with the machine's unique id and the CPU clock, the first screen's
 * size and display mode; a second screen, a category the HAL lacks and a memory buffer too
 * small for its record are answered as such. */
#include "epoc.h"

#define HAL_KERNEL 0
#define HAL_VARIANT 1
#define HAL_DISPLAY 4

static uint32_t word_at(const epoc_buf8 *buf, uint32_t offset) {
    const uint8_t *bytes = (const uint8_t *)buf->data + offset;
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

int main(void) {
    epoc_buf8 memory;
    epoc_buf8_init(&memory);
    epoc_print_int("memory info", epoc_hal_function(HAL_KERNEL, 0, &memory, 0));
    epoc_print_int("memory record length", (int32_t)epoc_des_length(memory.header));
    epoc_print_hex("RAM size", word_at(&memory, 0));
    /* The ROM is mapped at its base, readable: its header holds its size at 0x90. */
    const uint32_t rom_size = *(const volatile uint32_t *)(0x80000000u + 0x90);
    epoc_print_int("ROM size is the header's, past the header", word_at(&memory, 4) == rom_size && rom_size > 0x1F0);
    epoc_print_int("ROM size again at 16", word_at(&memory, 16) == rom_size);
    epoc_print_int("free RAM below the RAM", word_at(&memory, 12) < word_at(&memory, 0));

    int32_t value = 0;
    epoc_print_int("page size call", epoc_hal_function(HAL_KERNEL, 7, &value, 0));
    epoc_print_int("page size", value);
    epoc_hal_function(HAL_KERNEL, 8, &value, 0);
    epoc_print_int("tick period", value);
    epoc_hal_function(HAL_KERNEL, 12, &value, 0);
    epoc_print_int("FPU type", value);

    epoc_buf8 variant;
    epoc_buf8_init(&variant);
    epoc_print_int("variant info", epoc_hal_function(HAL_VARIANT, 0, &variant, 0));
    epoc_print_hex("machine unique id", word_at(&variant, 4));
    epoc_print_int("CPU clock above 100 MHz", word_at(&variant, 16) > 100);

    epoc_buf8 screen;
    epoc_buf8_init(&screen);
    epoc_print_int("screen info", epoc_hal_function(HAL_DISPLAY, 0, &screen, 0));
    epoc_print_int("screen width", (int32_t)word_at(&screen, 16));
    epoc_print_int("screen height", (int32_t)word_at(&screen, 20));
    epoc_print_int("display mode call", epoc_hal_function(HAL_DISPLAY, 17, &value, 0));
    epoc_print_int("display mode", value);
    epoc_hal_function(HAL_DISPLAY, 22, &value, 0);
    epoc_print_int("colours", value);
    epoc_print_int("display mode of screen 1", epoc_hal_function(0x00010000 | HAL_DISPLAY, 17, &value, 0));

    epoc_print_int("category 2", epoc_hal_function(2, 0, &value, 0));
    epoc_print_int("kernel function 99", epoc_hal_function(HAL_KERNEL, 99, &value, 0));

    epoc_buf8 small;
    epoc_buf8_init(&small);
    small.max_length = 16;
    small.header |= 3;
    epoc_print_int("memory info into 16 bytes", epoc_hal_function(HAL_KERNEL, 0, &small, 0));
    epoc_print_int("length kept", (int32_t)epoc_des_length(small.header));
    return 0;
}
