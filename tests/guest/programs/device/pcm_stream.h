/* What the guest PCM output stream programs share (audio_out.c, audio_long_write.c,
 * audio_part_write.c, audio_other_writer.c, audio_write_bounds.c): the dispatcher's stream
 * functions, the pattern of samples the sound checks look for, a write that waits until the
 * stream asks for more, the wait until a stream has played a length of sound and its end, and
 * the streams that hold the driver's whole budget for samples waiting past a ring. */
#ifndef PCM_STREAM_H
#define PCM_STREAM_H

#include "epoc.h"

#define FORMAT_P16 0x36315020u

EPOC_DISPATCH_FUNCTION(uint32_t, out_stream_create, 0x40, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_write, 0x41, (uint32_t number, uint32_t handle, const void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_properties, 0x42, (uint32_t number, uint32_t handle, uint32_t rate, uint32_t channels));
EPOC_DISPATCH_FUNCTION(int32_t, stream_start, 0x43, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_stop, 0x44, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_format, 0x46, (uint32_t number, uint32_t handle, uint32_t format));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_volume, 0x47, (uint32_t number, uint32_t handle, uint32_t volume));
EPOC_DISPATCH_FUNCTION(int32_t, stream_max_volume, 0x48, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_notify, 0x49, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_position, 0x50, (uint32_t number, uint32_t handle, uint64_t *out));

/* The i-th sample of the pattern: (i * 7919) mod 60001, less 30000, and 1 in place of 0. */
static inline int16_t pattern_sample(uint32_t i) {
    const int32_t v = (int32_t)((i % 60001u) * 7919u % 60001u) - 30000;
    return (int16_t)(v == 0 ? 1 : v);
}

/* Writes `size` bytes and waits until the stream asks for more; the write's answer. The request
 * goes in before the write: the stream may ask as soon as it has the bytes. */
static inline int32_t write_and_wait(uint32_t handle, const void *data, uint32_t size) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    stream_notify(0x49, handle, &status);
    const int32_t written = stream_write(0x41, handle, data, size);
    epoc_wait_for_request(&status);
    return written;
}

/* Writes `count` samples of the pattern from the `first`-th on as write_and_wait does. */
static inline int32_t play_pattern(uint32_t handle, int16_t *buffer, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        buffer[i] = pattern_sample(first + i);
    }
    return write_and_wait(handle, buffer, count * 2);
}

/* Whether the stream has played `total_us` within about `tries` hundredths of a second. */
static inline int played_all(uint32_t handle, uint64_t total_us, int tries) {
    uint64_t position = 0;
    for (int i = 0; i < tries && position < total_us; i++) {
        stream_position(0x50, handle, &position);
        epoc_wait_ms(10);
    }
    return position >= total_us;
}

/* Waits as played_all does, then stops and destroys the stream, printing each answer. */
static inline void finish_playing(uint32_t handle, uint64_t total_us, int tries) {
    epoc_print_int("played all", played_all(handle, total_us, tries));
    /* What the mixer took last is still being mixed. */
    epoc_wait_ms(100);
    epoc_print_int("stop", stream_stop(0x44, handle));
    epoc_print_int("destroy", stream_destroy(0x4b, handle));
}

/* A local chunk of `size` bytes, all committed; its base. */
static inline void *local_chunk_of(uint32_t size) {
    const epoc_chunk_create local = {0, 0, 0, size, size, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    return (void *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
}

/* A " P16" output stream at the rate and channel count, not started; its handle. */
static inline uint32_t p16_stream(uint32_t rate, uint32_t channels) {
    const uint32_t h = out_stream_create(0x40, 0);
    stream_set_format(0x46, h, FORMAT_P16);
    stream_set_properties(0x42, h, rate, channels);
    return h;
}

#define FILLERS 4
/* A filler's ring (131,072 samples) and the 16 MiB a stream may keep waiting past it. */
#define FILLER_BYTES (0x40000u + (16u << 20))

/* Makes FILLERS streams, never started, and gives each a write of FILLER_BYTES: together they
 * hold the driver's whole budget for samples waiting past a ring, so that a write to another
 * stream is taken in parts as its ring drains. How many of the writes were taken. */
static inline int32_t hold_waiting_budget(uint32_t *fillers) {
    const void *filling = local_chunk_of(FILLER_BYTES);
    int32_t filled = 0;
    for (int i = 0; i < FILLERS; i++) {
        fillers[i] = p16_stream(44100, 2);
        filled += stream_write(0x41, fillers[i], filling, FILLER_BYTES) == 0;
    }
    return filled;
}

static inline void release_waiting_budget(const uint32_t *fillers) {
    for (int i = 0; i < FILLERS; i++) {
        stream_destroy(0x4b, fillers[i]);
    }
}

#endif
