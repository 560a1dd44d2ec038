/* A guest PCM stream through the dispatcher's trampolines: one second of a 1 kHz tone as 8 kHz
 * mono 16-bit buffers, one written each time the stream asks for the next, then an AMR
 * narrowband clip (made by ffmpeg at build time) in 320-byte writes; the program waits until
 * the stream has played everything before it stops and destroys it. */
#include "pcm_stream.h"

#define FORMAT_AMR 0x524D4120u
#define RATE 8000
#define TONE_BUFFER 1600
#define CLIP_WRITE 320

extern const unsigned char audio_clip[];
extern const unsigned int audio_clip_size;

/* One period of a 1 kHz sine at 8 kHz, amplitude 12000. */
static const int16_t period[8] = {0, 8485, 12000, 8485, 0, -8485, -12000, -8485};
static int16_t tone[TONE_BUFFER];

/* Writes a buffer and waits until the stream asks for the next one. The request goes in before
 * the write: the stream may ask as soon as the buffer is queued. The number of failed steps. */
static int32_t play_buffer(uint32_t handle, const void *data, uint32_t size) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    int32_t failures = stream_notify(0x49, handle, &status) != 0;
    if (stream_write(0x41, handle, data, size) != 0) {
        failures++;
    }
    return failures + (epoc_wait_for_request(&status) != 0);
}

int main(void) {
    for (int i = 0; i < TONE_BUFFER; i++) {
        tone[i] = period[i % 8];
    }
    const uint32_t h = out_stream_create(0x40, 0);
    epoc_print_int("handle", (int32_t)h);
    epoc_print_int("format", stream_set_format(0x46, h, FORMAT_P16));
    epoc_print_int("properties", stream_set_properties(0x42, h, RATE, 1));
    epoc_print_int("max volume", stream_max_volume(0x48, h));
    epoc_print_int("volume", stream_set_volume(0x47, h, 10));
    epoc_print_int("start", stream_start(0x43, h));

    int32_t failures = 0;
    for (int buffer = 0; buffer < RATE / TONE_BUFFER; buffer++) {
        failures += play_buffer(h, tone, sizeof(tone));
    }
    epoc_print_int("tone failures", failures);

    /* AMR narrowband: a 6-byte header, then 20 ms frames of 160 samples, 32 bytes at 12.2 kbit/s. */
    epoc_print_int("amr format", stream_set_format(0x46, h, FORMAT_AMR));
    for (uint32_t at = 0; at < audio_clip_size; at += CLIP_WRITE) {
        const uint32_t left = audio_clip_size - at;
        failures += play_buffer(h, audio_clip + at, left < CLIP_WRITE ? left : CLIP_WRITE);
    }
    epoc_print_int("clip failures", failures);

    const uint64_t clip_us = (uint64_t)((audio_clip_size - 6) / 32) * 20000;
    const uint64_t total_us = 1000000 + clip_us;
    epoc_print_int("played all", played_all(h, total_us, 1000));
    /* What the mixer took last is still being mixed. */
    epoc_wait_ms(100);
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));
    return 0;
}
