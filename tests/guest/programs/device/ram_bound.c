/* What a guest commits is bounded by the RAM the HAL reports. Chunks of 8 MiB reserved 16 MiB
 * each are committed and every page written, until a commit answers KErrNoMemory (-4): all that
 * was committed fits the reported RAM, and more than half of it was granted. Past the bound a
 * chunk with a first commit is not made, a disconnected commit and a double-ended growth are
 * refused too; giving one chunk back lets the next commit through. */
#include "epoc.h"

#define ADJUST_TOP 0
#define ADJUST_DOUBLE_ENDED 1
#define ADJUST_COMMIT 2
#define STEP 0x800000
#define MAX_CHUNKS 256

static int32_t chunks[MAX_CHUNKS];

static void touch(uint32_t handle, uint32_t size) {
    volatile uint8_t *base = (volatile uint8_t *)epoc_chunk_base(handle);
    for (uint32_t at = 0; at < size; at += 0x1000) {
        base[at] = (uint8_t)at;
    }
}

int main(void) {
    const uint32_t ram = epoc_hal_memory_word(0);
    epoc_print_hex("reported RAM", ram);

    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const epoc_chunk_create reserve = {0, 0, 0, 0, 0x1000000, 0, {0}};
    uint32_t made = 0;
    int32_t refusal = 0;
    while (made < MAX_CHUNKS) {
        const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &reserve);
        if (chunk < 0) {
            refusal = chunk;
            break;
        }
        refusal = epoc_chunk_adjust((uint32_t)chunk, ADJUST_TOP, STEP, 0);
        if (refusal != 0) {
            epoc_handle_close((uint32_t)chunk);
            break;
        }
        touch((uint32_t)chunk, STEP);
        chunks[made++] = chunk;
    }
    const uint64_t committed = (uint64_t)made * STEP;
    epoc_print_int("refused with", refusal);
    epoc_print_int("committed within the RAM", committed <= ram);
    epoc_print_int("committed more than half of it", committed > ram / 2);

    /* Past the bound: a chunk made with 8 MiB committed at once, a disconnected commit and a
     * double-ended growth. */
    const epoc_chunk_create at_once = {0, 0, 0, STEP, 0x2000000, 0, {0}};
    epoc_print_int("chunk with a first commit", epoc_chunk_new(epoc_owner_process, &none, &at_once));
    const epoc_chunk_create disconnected = {2, 0, 0, 0, 0x2000000, 0, {0}};
    const int32_t sparse = epoc_chunk_new(epoc_owner_process, &none, &disconnected);
    epoc_print_int("disconnected chunk made", sparse > 0);
    epoc_print_int("  commit", epoc_chunk_adjust((uint32_t)sparse, ADJUST_COMMIT, 0x100000, STEP));
    const epoc_chunk_create two_ends = {1, 0, 0x1000000, 0x1000000, 0x2000000, 0, {0}};
    const int32_t ends = epoc_chunk_new(epoc_owner_process, &none, &two_ends);
    epoc_print_int("double-ended chunk made", ends > 0);
    epoc_print_int("  growth", epoc_chunk_adjust((uint32_t)ends, ADJUST_DOUBLE_ENDED, 0x800000, 0x1800000));
    epoc_print_int("  its size", epoc_chunk_size((uint32_t)ends));

    /* One chunk given back: the commit that was refused now goes through. */
    epoc_handle_close((uint32_t)chunks[--made]);
    epoc_print_int("commit after a close", epoc_chunk_adjust((uint32_t)sparse, ADJUST_COMMIT, 0x100000, STEP));
    epoc_print_int("  its size", epoc_chunk_size((uint32_t)sparse));
    return 0;
}
