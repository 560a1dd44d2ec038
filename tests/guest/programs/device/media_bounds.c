/* What the media calls keep for a guest that floods them: a tone file larger
 * than a tone file may be is refused (-20), a ringing tone that plays its
 * patterns over and over is taken as silence; an MP3 output stream fed bytes
 * that never form a frame takes 64 writes of 16 KiB whole, holds a 65th to be
 * taken as the stream drains, and refuses the next while that one waits
 * (-18); an input stream that never records takes 256 buffers and refuses the
 * next. The tone files come from make_tone_files.py through --file. */
#include "epoc.h"

#define FORMAT_MP3 0x33504D20u

EPOC_DISPATCH_FUNCTION(uint32_t, out_stream_create, 0x40, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_write, 0x41, (uint32_t number, uint32_t handle, const void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_format, 0x46, (uint32_t number, uint32_t handle, uint32_t format));
EPOC_DISPATCH_FUNCTION(uint32_t, in_stream_create, 0x4a, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(uint32_t, tone_create, 0xd0, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, tone_prepare_file, 0xd8, (uint32_t number, uint32_t handle, const void *path));
EPOC_DISPATCH_FUNCTION(int32_t, tone_destroy, 0xe0, (uint32_t number, uint32_t handle));

typedef struct ptrc16 {
    uint32_t header;
    const uint16_t *data;
} ptrc16;

static uint8_t buffer[16384];

static int32_t prepare(uint32_t tone, const char *name) {
    uint16_t text[32];
    uint32_t n = 0;
    for (; name[n] && n < 32; n++) {
        text[n] = (uint16_t)name[n];
    }
    const ptrc16 path = {(1u << 28) | n, text};
    return tone_prepare_file(0xd8, tone, &path);
}

/* Writes until the stream refuses: how many it took, and the refusal. */
static void flood(const char *what, uint32_t stream) {
    int32_t taken = 0;
    int32_t answer = 0;
    while (taken < 1000 && (answer = stream_write(0x41, stream, buffer, sizeof(buffer))) == 0) {
        taken++;
    }
    epoc_print_int(what, taken);
    epoc_print_int("refused", answer);
}

int main(void) {
    const uint32_t tone = tone_create(0xd0);
    epoc_print_int("tone", tone != 0);
    epoc_print_int("huge file", prepare(tone, "C:\\huge.seq"));
    epoc_print_int("replayed tone", prepare(tone, "C:\\replayed.rng"));
    epoc_print_int("tone destroy", tone_destroy(0xe0, tone));

    for (uint32_t i = 0; i < sizeof(buffer); i++) {
        buffer[i] = 1;
    }
    const uint32_t out = out_stream_create(0x40, 0);
    epoc_print_int("mp3", stream_set_format(0x46, out, FORMAT_MP3));
    flood("mp3 writes", out);
    epoc_print_int("out destroy", stream_destroy(0x4b, out));

    const uint32_t in = in_stream_create(0x4a, 0);
    flood("input buffers", in);
    epoc_print_int("in destroy", stream_destroy(0x4b, in));
    return 0;
}
