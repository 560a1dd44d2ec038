/* Guest arguments at the edges of a mapping, through the guest call dispatcher: descriptors whose
 * header is the last word of a chunk's committed memory, a name that runs past its end, and
 * 64-bit time values at 4 mod 8, as the older ABIs align them. A call whose argument does not
 * resolve answers -6 and changes nothing; the time values are read and written whole. The
 * program ends with 6 when every call answered as it should. */
#include "epoc.h"

#define ERROR_ARGUMENT (-6)

static int all_as_expected = 1;

static void expect(const char *label, int32_t got, int32_t wanted) {
    epoc_print_int(label, got);
    if (got != wanted) {
        all_as_expected = 0;
    }
}

static int32_t dispatch(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3) {
    return (int32_t)epoc_hle_dispatch_call(number, a1, a2, a3);
}

int main(void) {
    /* 16 KiB committed of 64 KiB: the page after the committed ones is not mapped. */
    const epoc_chunk_create local = {0, 0, 0, 0x4000, 0x10000, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    volatile uint8_t *end = (volatile uint8_t *)epoc_chunk_base((uint32_t)chunk) + 0x4000;
    volatile uint32_t *last_word = (volatile uint32_t *)(end - 4);

    /* Tone sequences and digits in inline descriptors (kind 0) whose header is the last word. */
    const uint32_t tone = (uint32_t)dispatch(0xd0, 0, 0, 0);
    *last_word = 0x1000;
    expect("tone sequence of 0x1000 bytes at the end", dispatch(0xd7, tone, (uint32_t)last_word, 0), ERROR_ARGUMENT);
    *last_word = 0x100000;
    expect("tone digits of 0x100000 units at the end", dispatch(0xe2, tone, (uint32_t)last_word, 0), ERROR_ARGUMENT);
    *last_word = 0;
    expect("an empty tone sequence in the last word", dispatch(0xd7, tone, (uint32_t)last_word, 0), 0);

    /* A destination name of 100 units that starts 2 units before the end. */
    const uint32_t player = (uint32_t)dispatch(0x20, 0, 0, 0);
    volatile uint16_t *name = (volatile uint16_t *)(end - 4);
    name[0] = 'C';
    name[1] = ':';
    expect("a clip name running past the end", dispatch(0x3a, player, (uint32_t)name, 100), ERROR_ARGUMENT);

    /* Video times at 4 mod 8, and one whose second word would be the first byte past the end. */
    static uint64_t times[3];
    volatile uint32_t *words = (volatile uint32_t *)times;
    const uint32_t at = (uint32_t)&words[1];
    words[1] = 0x1234;
    words[2] = 0;
    const uint32_t video = (uint32_t)dispatch(0x80, 0, 0, 0);
    expect("video position set from 4 mod 8", dispatch(0x8f, video, at, 0), 0);
    words[1] = 0xFFFFFFFF;
    words[2] = 0xFFFFFFFF;
    expect("video position read to 4 mod 8", dispatch(0x90, video, at, 0), 0);
    epoc_print_hex("position written", words[1] | words[2]);
    words[1] = 0xFFFFFFFF;
    expect("video duration read to 4 mod 8", dispatch(0x91, video, at, 0), 0);
    epoc_print_hex("duration written", words[1]);
    *last_word = 0xAAAAAAAA;
    expect("video position read across the end", dispatch(0x90, video, (uint32_t)last_word, 0), ERROR_ARGUMENT);
    epoc_print_hex("last word left", *last_word);
    if (words[1] != 0 || *last_word != 0xAAAAAAAA) {
        all_as_expected = 0;
    }
    return all_as_expected ? 6 : 1;
}
