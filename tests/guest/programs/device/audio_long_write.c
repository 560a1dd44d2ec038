/* A guest PCM stream at 44.1 kHz stereo given more at once than its ring holds: one write of four
 * seconds (705,600 bytes, five times the ring), then three one-second buffers, each written when
 * the stream asks for the next (with half a second left to play). Every sample written must be
 * heard, in order; the samples follow a pattern that is never zero, so that silence between them
 * can be told apart. */
#include "epoc.h"

#define FORMAT_P16 0x36315020u
#define RATE 44100
#define CHANNELS 2
#define LONG_SAMPLES (4 * RATE * CHANNELS)
#define SHORT_SAMPLES (RATE * CHANNELS)
#define SHORT_BUFFERS 3

EPOC_DISPATCH_FUNCTION(uint32_t, out_stream_create, 0x40, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_write, 0x41, (uint32_t number, uint32_t handle, const void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_properties, 0x42, (uint32_t number, uint32_t handle, uint32_t rate, uint32_t channels));
EPOC_DISPATCH_FUNCTION(int32_t, stream_start, 0x43, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_stop, 0x44, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_format, 0x46, (uint32_t number, uint32_t handle, uint32_t format));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_volume, 0x47, (uint32_t number, uint32_t handle, uint32_t volume));
EPOC_DISPATCH_FUNCTION(int32_t, stream_notify, 0x49, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_position, 0x50, (uint32_t number, uint32_t handle, uint64_t *out));

/* The i-th sample written: (i * 7919) mod 60001, less 30000, and 1 in place of 0. */
static int16_t sample(uint32_t i) {
    const int32_t v = (int32_t)((i % 60001u) * 7919u % 60001u) - 30000;
    return (int16_t)(v == 0 ? 1 : v);
}

/* Writes `count` samples from the `first`-th on and waits until the stream asks for more; the
 * write's answer. The request goes in before the write: the stream may ask as soon as it has it. */
static int32_t play(uint32_t handle, int16_t *buffer, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        buffer[i] = sample(first + i);
    }
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    stream_notify(0x49, handle, &status);
    const int32_t written = stream_write(0x41, handle, buffer, count * 2);
    epoc_wait_for_request(&status);
    return written;
}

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

    epoc_print_int("long write", play(h, buffer, 0, LONG_SAMPLES));
    int32_t failures = 0;
    for (uint32_t i = 0; i < SHORT_BUFFERS; i++) {
        failures += play(h, buffer, LONG_SAMPLES + i * SHORT_SAMPLES, SHORT_SAMPLES) != 0;
    }
    epoc_print_int("short write failures", failures);

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_BUFFERS * SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    uint64_t position = 0;
    for (int tries = 0; tries < 2000 && position < total_us; tries++) {
        stream_position(0x50, h, &position);
        epoc_wait_ms(10);
    }
    epoc_print_int("played all", position >= total_us);
    /* What the mixer took last is still being mixed. */
    epoc_wait_ms(100);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));
    return 0;
}
