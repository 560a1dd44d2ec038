/* What a stop and a destroy end, under ulmaro-exe-run --audio-out (audio_stop_check.py): a guest
 * PCM stream at 44.1 kHz stereo is given one write of 20 MiB, more than it keeps (its rest waits
 * to be taken), with the buffer-copied request pending, and is stopped 300 ms in. The request
 * ends with the cancel code, the stream starts again and takes a new half-second write, which
 * plays alone: nothing of the stopped write is heard after the stop. A second stream given the
 * same write is destroyed 300 ms in, and its request ends the same way. The long write's samples
 * are odd and the new write's even, so the check tells them apart. */
#include "pcm_stream.h"

#define RATE 44100
#define CHANNELS 2
#define LONG_BYTES (20u << 20)
#define SHORT_SAMPLES (RATE * CHANNELS / 2)

static int16_t long_sample(uint32_t i) {
    return (int16_t)(pattern_sample(i) | 1);
}

static int16_t short_sample(uint32_t i) {
    const int16_t v = (int16_t)(pattern_sample(i) & ~1);
    return v == 0 ? 2 : v;
}

/* A started stream given the long write with its request pending; its handle. */
static uint32_t long_write(int16_t *buffer, epoc_request_status *status) {
    const uint32_t h = p16_stream(RATE, CHANNELS);
    epoc_print_int("start", stream_start(0x43, h));
    status->status = EPOC_REQUEST_PENDING;
    stream_notify(0x49, h, status);
    epoc_print_int("long write", stream_write(0x41, h, buffer, LONG_BYTES));
    epoc_wait_ms(300);
    return h;
}

int main(void) {
    int16_t *buffer = (int16_t *)local_chunk_of(LONG_BYTES);
    for (uint32_t i = 0; i < LONG_BYTES / 2; i++) {
        buffer[i] = long_sample(i);
    }

    epoc_request_status stopped = {EPOC_REQUEST_PENDING, 0};
    const uint32_t h = long_write(buffer, &stopped);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_wait_ms(1000);
    epoc_print_int("request after stop", stopped.status);
    epoc_print_int("start again", stream_start(0x43, h));
    int16_t *fresh = (int16_t *)local_chunk_of(SHORT_SAMPLES * 2);
    for (uint32_t i = 0; i < SHORT_SAMPLES; i++) {
        fresh[i] = short_sample(i);
    }
    epoc_print_int("new write", stream_write(0x41, h, fresh, SHORT_SAMPLES * 2));
    epoc_wait_ms(1000);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));

    epoc_request_status destroyed = {EPOC_REQUEST_PENDING, 0};
    const uint32_t other = long_write(buffer, &destroyed);
    epoc_print_int("destroy", stream_destroy(0x4b, other));
    epoc_wait_ms(200);
    epoc_print_int("request after destroy", destroyed.status);
    return 0;
}
