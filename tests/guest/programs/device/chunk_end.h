/* Code in the last bytes of a 16 KiB executable chunk whose next page is not mapped: the chunk,
 * and the placing of a function's words so that its last one is the chunk's last. */
#ifndef CHUNK_END_H
#define CHUNK_END_H

#include "epoc.h"

/* The end of a new chunk of 16 KiB committed of 64 KiB, executable; 0 when none is made. */
static inline volatile uint8_t *chunk_end_make(void) {
    const epoc_chunk_create local = {0x20, 0, 0, 0x4000, 0x10000, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    if (chunk < 0) {
        epoc_print_int("chunk", chunk);
        return 0;
    }
    return (volatile uint8_t *)epoc_chunk_base((uint32_t)chunk) + 0x4000;
}

/* Writes the words (Thumb halfwords two to a word) to end at `end`, makes the core forget what
 * it decoded there, and answers the address of the first. */
static inline uintptr_t chunk_end_place(volatile uint8_t *end, const uint32_t *words, uint32_t count) {
    volatile uint32_t *at = (volatile uint32_t *)(end - 4 * count);
    for (uint32_t i = 0; i < count; i++) {
        at[i] = words[i];
    }
    epoc_imb_range((const void *)at, 4 * count);
    return (uintptr_t)at;
}

#endif
