/* The HAL's free RAM is what the guest may still commit: it falls by what a chunk commits and
 * rises by what is given back; all of it can be committed and a page more cannot. */
#include "epoc.h"

#define ADJUST_TOP 0
#define ADJUST_COMMIT 2
#define PAGE 0x1000u
#define STEP 0x4000000u

static int32_t make_chunk(uint32_t attribute, uint32_t top, uint32_t max_size) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const epoc_chunk_create create = {attribute, 0, 0, top, (int32_t)max_size, 0, {0}};
    return epoc_chunk_new(epoc_owner_process, &none, &create);
}

int main(void) {
    const uint32_t ram = epoc_hal_memory_word(0);
    const uint32_t before = epoc_hal_memory_word(3);
    epoc_print_int("free RAM below the RAM, above half of it", before < ram && before > ram / 2);

    const int32_t big = make_chunk(0, 0, STEP);
    epoc_print_int("64 MiB committed", epoc_chunk_adjust((uint32_t)big, ADJUST_TOP, STEP, 0));
    const uint32_t after = epoc_hal_memory_word(3);
    epoc_print_int("free RAM fell by them", before - after == STEP);

    /* What is left, to the page: it all commits, and then the figure is 0. */
    const int32_t rest = make_chunk(2, 0, (after + 0xFFFFFu) & ~0xFFFFFu);
    epoc_print_int("the rest commits", epoc_chunk_adjust((uint32_t)rest, ADJUST_COMMIT, 0, (int32_t)after));
    epoc_print_hex("free RAM then", epoc_hal_memory_word(3));
    const int32_t one = make_chunk(2, 0, 0x100000);
    epoc_print_int("a page more", epoc_chunk_adjust((uint32_t)one, ADJUST_COMMIT, 0, PAGE));

    epoc_handle_close((uint32_t)rest);
    epoc_print_int("free RAM rose by the rest", epoc_hal_memory_word(3) == after);
    epoc_handle_close((uint32_t)big);
    epoc_print_int("and by the 64 MiB", epoc_hal_memory_word(3) == before);
    epoc_handle_close((uint32_t)one);
    return 0;
}
