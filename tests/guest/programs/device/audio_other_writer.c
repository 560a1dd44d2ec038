/* A guest PCM stream at 44.1 kHz stereo made by this process and written by a second one, its
 * child, while four never-started streams hold the driver's whole budget for samples waiting
 * past a ring: the child's two-second write is taken in parts as the ring drains, then a
 * one-second write follows. The child's buffer lies at the same address as one of this
 * process's, which holds other samples (the pattern negated): every sample heard must be the
 * child's, in order. */
#include "pcm_stream.h"

#define RATE 44100
#define CHANNELS 2
#define LONG_SAMPLES (2 * RATE * CHANNELS)
#define SHORT_SAMPLES (RATE * CHANNELS)

/* What the owner hands the writer: the stream's handle and where its own buffer lies. */
typedef struct {
    uint32_t handle;
    uint32_t buffer;
} given_stream;

static int writer(const given_stream *given) {
    /* The chunks made in the owner's order, so that the buffer lands where the owner's does. */
    local_chunk_of(FILLER_BYTES);
    int16_t *buffer = (int16_t *)local_chunk_of(LONG_SAMPLES * 2);
    epoc_print_int("  writer's buffer at the owner's address", (uint32_t)buffer == given->buffer);
    epoc_print_int("  long write", play_pattern(given->handle, buffer, 0, LONG_SAMPLES));
    epoc_print_int("  short write", play_pattern(given->handle, buffer, LONG_SAMPLES, SHORT_SAMPLES));
    return 0;
}

int main(void) {
    given_stream given;
    if (epoc_process_get_data_parameter(2, &given, sizeof(given)) == sizeof(given)) {
        return writer(&given);
    }
    uint32_t fillers[FILLERS];
    epoc_print_int("fillers taken", hold_waiting_budget(fillers));

    int16_t *buffer = (int16_t *)local_chunk_of(LONG_SAMPLES * 2);
    for (uint32_t i = 0; i < LONG_SAMPLES; i++) {
        buffer[i] = (int16_t)-pattern_sample(i);
    }
    const uint32_t h = p16_stream(RATE, CHANNELS);
    epoc_print_int("start", stream_start(0x43, h));

    const int32_t process = epoc_process_create_own();
    if (process < 0) {
        return 1;
    }
    given.handle = h;
    given.buffer = (uint32_t)buffer;
    epoc_process_set_data_parameter((uint32_t)process, 2, &given, sizeof(given));
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_process_logon((uint32_t)process, &ended, 0);
    epoc_process_resume((uint32_t)process);
    epoc_print_int("writer's exit", epoc_wait_for_request(&ended));

    const uint64_t total_us = (uint64_t)(LONG_SAMPLES + SHORT_SAMPLES) / CHANNELS * 1000000 / RATE;
    finish_playing(h, total_us, 1000);
    release_waiting_budget(fillers);
    return 0;
}
