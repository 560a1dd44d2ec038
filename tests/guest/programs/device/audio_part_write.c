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

int main(void) {
    uint32_t fillers[FILLERS];
    epoc_print_int("fillers taken", hold_waiting_budget(fillers));

    int16_t *buffer = (int16_t *)local_chunk_of(LONG_SAMPLES * 2);
    const uint32_t h = p16_stream(RATE, CHANNELS);
    epoc_print_int("start", stream_start(0x43, h));
    epoc_print_int("long write", play_pattern(h, buffer, 0, LONG_SAMPLES));
    epoc_print_int("short write", play_pattern(h, buffer, LONG_SAMPLES, SHORT_SAMPLES));

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    finish_playing(h, total_us, 1000);
    release_waiting_budget(fillers);
    return 0;
}
