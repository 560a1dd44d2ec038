/* A guest PCM stream at 44.1 kHz stereo given more at once than its ring holds: one write of four
 * seconds (705,600 bytes, five times the ring), then three one-second buffers, each written when
 * the stream asks for the next (with half a second left to play). Every sample written must be
 * heard, in order; the samples follow a pattern that is never zero, so that silence between them
 * can be told apart. */
#include "pcm_stream.h"

#define RATE 44100
#define CHANNELS 2
#define LONG_SAMPLES (4 * RATE * CHANNELS)
#define SHORT_SAMPLES (RATE * CHANNELS)
#define SHORT_BUFFERS 3

int main(void) {
    /* A local chunk holds the long buffer: 705,600 bytes rounded up to pages. */
    const epoc_chunk_create local = {0, 0, 0, 0xB0000, 0x100000, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    int16_t *buffer = (int16_t *)epoc_chunk_base((uint32_t)chunk);

    const uint32_t h = out_stream_create(0x40, 0);
    epoc_print_int("handle", (int32_t)h);
    epoc_print_int("format", stream_set_format(0x46, h, FORMAT_P16));
    epoc_print_int("properties", stream_set_properties(0x42, h, RATE, CHANNELS));
    epoc_print_int("volume", stream_set_volume(0x47, h, 10));
    epoc_print_int("start", stream_start(0x43, h));

    epoc_print_int("long write", play_pattern(h, buffer, 0, LONG_SAMPLES));
    int32_t failures = 0;
    for (uint32_t i = 0; i < SHORT_BUFFERS; i++) {
        failures += play_pattern(h, buffer, LONG_SAMPLES + i * SHORT_SAMPLES, SHORT_SAMPLES) != 0;
    }
    epoc_print_int("short write failures", failures);

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_BUFFERS * SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    finish_playing(h, total_us, 2000);
    return 0;
}
