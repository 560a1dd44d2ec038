/* Twenty-four guest PCM streams at 44.1 kHz stereo, each given one write of the same 64 MiB
 * buffer, four times what a stream may keep (its ring and 16 MiB waiting past it): each write is
 * taken, the host reading the buffer as the stream plays and keeping no more than its ring of
 * it; a second write to a stream while the first is still being taken is refused with -18
 * (not ready). The streams play a while, then they are stopped and destroyed. The run's peak
 * memory is bounded by its check. */
#include "pcm_stream.h"

#define STREAMS 24
#define WRITE_BYTES (64u << 20)

int main(void) {
    const epoc_chunk_create local = {0, 0, 0, WRITE_BYTES, WRITE_BYTES, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    uint8_t *bytes = (uint8_t *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
    for (uint32_t i = 0; i < WRITE_BYTES; i++) {
        bytes[i] = (uint8_t)(i * 13 + 1);
    }
    uint32_t streams[STREAMS];
    int32_t made = 0;
    int32_t taken = 0;
    for (int i = 0; i < STREAMS; i++) {
        streams[i] = out_stream_create(0x40, 0);
        made += streams[i] != 0;
        stream_set_format(0x46, streams[i], FORMAT_P16);
        stream_set_properties(0x42, streams[i], 44100, 2);
        stream_start(0x43, streams[i]);
        taken += stream_write(0x41, streams[i], bytes, WRITE_BYTES) == 0;
    }
    epoc_print_int("streams", made);
    epoc_print_int("writes taken", taken);
    epoc_print_int("second write", stream_write(0x41, streams[0], bytes, 4096));
    epoc_wait_ms(500);
    int32_t ended = 0;
    for (int i = 0; i < STREAMS; i++) {
        ended += stream_stop(0x44, streams[i]) == 0 && stream_destroy(0x4b, streams[i]) == 0;
    }
    epoc_print_int("stopped and destroyed", ended);
    return 0;
}
