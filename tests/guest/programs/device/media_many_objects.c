/* A guest that makes sound streams in a loop and never destroys them, as a game leaking one per
 * effect would: the system makes a bounded number and refuses the rest, a tone player past the
 * bound too; once they are destroyed, as many can be made again, and all of them playing at once
 * hold a bounded amount of host memory. Video players made in a loop are bounded the same way. */
#include "epoc.h"

#define TRIES 20000
#define FORMAT_P16 0x36315020u
/* A second of 44.1 kHz stereo: more than a stream's ring, so each also queues samples. */
#define SECOND (44100 * 2)

EPOC_DISPATCH_FUNCTION(uint32_t, out_stream_create, 0x40, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_write, 0x41, (uint32_t number, uint32_t handle, const void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_properties, 0x42, (uint32_t number, uint32_t handle, uint32_t rate, uint32_t channels));
EPOC_DISPATCH_FUNCTION(int32_t, stream_start, 0x43, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_format, 0x46, (uint32_t number, uint32_t handle, uint32_t format));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(uint32_t, tone_create, 0xd0, (uint32_t number));
EPOC_DISPATCH_FUNCTION(uint32_t, video_create, 0x80, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, video_destroy, 0x88, (uint32_t number, uint32_t handle));

static uint32_t handles[TRIES];
static int16_t samples[SECOND];

/* Makes streams until one is refused or TRIES are made; how many were made. */
static int32_t make_all(void) {
    int32_t made = 0;
    while (made < TRIES) {
        const uint32_t h = out_stream_create(0x40, 0);
        if (h == 0) {
            break;
        }
        handles[made++] = h;
    }
    return made;
}

int main(void) {
    const int32_t first = make_all();
    epoc_print_int("streams made", first);
    epoc_print_int("tone player past them", (int32_t)tone_create(0xd0));
    int32_t destroyed = 0;
    for (int32_t i = 0; i < first; i++) {
        destroyed += stream_destroy(0x4b, handles[i]) == 0;
    }
    epoc_print_int("destroyed", destroyed);
    const int32_t again = make_all();
    epoc_print_int("streams made again", again);
    /* Every live stream playing with a second of samples given: what they hold is bounded too. */
    for (int32_t i = 0; i < SECOND; i++) {
        samples[i] = (int16_t)(i * 31);
    }
    int32_t playing = 0;
    for (int32_t i = 0; i < again; i++) {
        const uint32_t h = handles[i];
        playing += stream_set_format(0x46, h, FORMAT_P16) == 0 && stream_set_properties(0x42, h, 44100, 2) == 0 &&
            stream_start(0x43, h) == 0 && stream_write(0x41, h, samples, sizeof samples) == 0;
    }
    epoc_print_int("streams playing a second each", playing);

    int32_t players = 0;
    while (players < TRIES) {
        const uint32_t h = video_create(0x80);
        if (h == 0) {
            break;
        }
        handles[players++] = h;
    }
    epoc_print_int("video players made", players);
    int32_t gone = 0;
    for (int32_t i = 0; i < players; i++) {
        gone += video_destroy(0x88, handles[i]) == 1;
    }
    epoc_print_int("video players destroyed", gone);
    epoc_print_int("a video player made after", video_create(0x80) != 0);
    return 0;
}
