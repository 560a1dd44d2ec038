/* A local chunk: committed memory at its base holds what is written, the chunk grows and
 * shrinks, refuses to grow past what it reserved, and a named global chunk is found again
 * by its name and shows the same memory through a second handle. */
#include "epoc.h"

int main(void) {
    const epoc_chunk_create local = {0, 0, 0, 0x1000, 0x10000, 0xC5, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    epoc_print_int("chunk made", chunk > 0);
    epoc_print_hex("size", (uint32_t)epoc_chunk_size((uint32_t)chunk));
    volatile uint8_t *base = (volatile uint8_t *)epoc_chunk_base((uint32_t)chunk);
    epoc_print_hex("first byte holds the clear byte", base[0]);
    base[0] = 0x12;
    base[0xFFF] = 0x34;
    epoc_print_hex("written bytes", (uint32_t)base[0] | (uint32_t)base[0xFFF] << 8);

    epoc_print_int("grow to 0x3000", epoc_chunk_adjust((uint32_t)chunk, 0, 0x3000, 0));
    epoc_print_hex("size", (uint32_t)epoc_chunk_size((uint32_t)chunk));
    base[0x2FFF] = 0x56;
    epoc_print_hex("last byte of the grown chunk", base[0x2FFF]);
    epoc_print_hex("first bytes kept", (uint32_t)base[0] | (uint32_t)base[0xFFF] << 8);
    /* The memory model reserves the maximum in whole sections of 1 MiB: past them no page can
     * be committed. */
    epoc_print_int("grow past the reserved megabyte", epoc_chunk_adjust((uint32_t)chunk, 0, 0x200000, 0));
    epoc_print_hex("size", (uint32_t)epoc_chunk_size((uint32_t)chunk));
    epoc_print_int("shrink to 0x1000", epoc_chunk_adjust((uint32_t)chunk, 0, 0x1000, 0));
    epoc_print_hex("size", (uint32_t)epoc_chunk_size((uint32_t)chunk));
    epoc_print_hex("first byte kept", base[0]);
    epoc_print_int("close", epoc_handle_close((uint32_t)chunk));

    const epoc_chunk_create global = {0x10, 0, 0, 0x1000, 0x4000, 0, {0}};
    const epoc_ptrc8 name = epoc_ptrc8_of("kit.shared");
    const int32_t shared = epoc_chunk_new(epoc_owner_process, &name, &global);
    volatile uint32_t *word = (volatile uint32_t *)epoc_chunk_base((uint32_t)shared);
    *word = 0xCAFE1234;
    const epoc_ptrc8 full_name = epoc_ptrc8_of("kit.shared");
    const int32_t again = epoc_handle_open_object(epoc_object_chunk, &full_name, epoc_owner_process);
    epoc_print_int("opened by name", again > 0 && again != shared);
    epoc_print_hex("word through the second handle",
        *(volatile uint32_t *)epoc_chunk_base((uint32_t)again));
    epoc_print_int("close first handle", epoc_handle_close((uint32_t)shared));
    epoc_print_hex("word after the first handle closed",
        *(volatile uint32_t *)epoc_chunk_base((uint32_t)again));
    epoc_print_int("close second handle", epoc_handle_close((uint32_t)again));
    return 0;
}
