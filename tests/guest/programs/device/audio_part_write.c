/* A guest PCM stream at 44.1 kHz stereo given one write of two seconds (705,600 bytes, more than
 * its ring holds) while four other streams, never started, hold the driver's whole budget for
 * samples waiting past a ring: the write is taken in parts as the ring drains, the request comes
 * once its last part is taken, and a one-second write follows. Every sample written must be
 * heard, in order; the samples follow a pattern that is never zero. */
#include "pcm_stream.h"

#define RATE 44100
#define CHANNELS 2
#define LONG_SAMPLES (2 * RATE * CHANNELS)
#define SHORT_SAMPLES (RATE * CHANNELS)
#define FILLERS 4
/* A filler's ring (131,072 samples) and the 16 MiB a stream may keep waiting past it. */
#define FILLER_BYTES (0x40000u + (16u << 20))

static void *chunk_of(uint32_t size) {
    const epoc_chunk_create local = {0, 0, 0, size, size, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    return (void *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
}

static uint32_t made_stream(void) {
    const uint32_t h = out_stream_create(0x40, 0);
    stream_set_format(0x46, h, FORMAT_P16);
    stream_set_properties(0x42, h, RATE, CHANNELS);
    return h;
}

int main(void) {
    const void *filling = chunk_of(FILLER_BYTES);
    uint32_t fillers[FILLERS];
    int32_t filled = 0;
    for (int i = 0; i < FILLERS; i++) {
        fillers[i] = made_stream();
        filled += stream_write(0x41, fillers[i], filling, FILLER_BYTES) == 0;
    }
    epoc_print_int("fillers taken", filled);

    int16_t *buffer = (int16_t *)chunk_of(LONG_SAMPLES * 2);
    const uint32_t h = made_stream();
    epoc_print_int("start", stream_start(0x43, h));
    epoc_print_int("long write", play_pattern(h, buffer, 0, LONG_SAMPLES));
    epoc_print_int("short write", play_pattern(h, buffer, LONG_SAMPLES, SHORT_SAMPLES));

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    epoc_print_int("played all", played_all(h, total_us, 1000));
    /* What the mixer took last is still being mixed. */
    epoc_wait_ms(100);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));
    for (int i = 0; i < FILLERS; i++) {
        stream_destroy(0x4b, fillers[i]);
    }
    return 0;
}
