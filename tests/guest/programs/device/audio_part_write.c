/* A guest PCM stream at 44.1 kHz stereo given one write of two seconds (705,600 bytes, more than
 * its ring holds) while four other streams, never started, hold the driver's whole budget for
 * samples waiting past a ring: the write is taken in parts as the ring drains, the request comes
 * once its last part is taken, and a one-second write follows. Every sample written must be
 * heard, in order; the samples follow a pattern that is never zero. */
#include "epoc.h"

#define FORMAT_P16 0x36315020u
#define RATE 44100
#define CHANNELS 2
#define LONG_SAMPLES (2 * RATE * CHANNELS)
#define SHORT_SAMPLES (RATE * CHANNELS)
#define FILLERS 4
/* A filler's ring (131,072 samples) and the 16 MiB a stream may keep waiting past it. */
#define FILLER_BYTES (0x40000u + (16u << 20))

EPOC_DISPATCH_FUNCTION(uint32_t, out_stream_create, 0x40, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_write, 0x41, (uint32_t number, uint32_t handle, const void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_properties, 0x42, (uint32_t number, uint32_t handle, uint32_t rate, uint32_t channels));
EPOC_DISPATCH_FUNCTION(int32_t, stream_start, 0x43, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_stop, 0x44, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_format, 0x46, (uint32_t number, uint32_t handle, uint32_t format));
EPOC_DISPATCH_FUNCTION(int32_t, stream_notify, 0x49, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_position, 0x50, (uint32_t number, uint32_t handle, uint64_t *out));

/* The i-th sample written: (i * 7919) mod 60001, less 30000, and 1 in place of 0. */
static int16_t sample(uint32_t i) {
    const int32_t v = (int32_t)((i % 60001u) * 7919u % 60001u) - 30000;
    return (int16_t)(v == 0 ? 1 : v);
}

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
    epoc_print_int("long write", play(h, buffer, 0, LONG_SAMPLES));
    epoc_print_int("short write", play(h, buffer, LONG_SAMPLES, SHORT_SAMPLES));

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    uint64_t position = 0;
    for (int tries = 0; tries < 1000 && position < total_us; tries++) {
        stream_position(0x50, h, &position);
        epoc_wait_ms(10);
    }
    epoc_print_int("played all", position >= total_us);
    /* What the mixer took last is still being mixed. */
    epoc_wait_ms(100);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));
    for (int i = 0; i < FILLERS; i++) {
        stream_destroy(0x4b, fillers[i]);
    }
    return 0;
}
