/* Guest media files that would have FFmpeg open other files, under ulmaro-exe-run with the files
 * placed by media_one_file_check.py: an HLS playlist naming a segment outside the drives by its
 * absolute name, a concatenation list naming a clip by a relative name (which FFmpeg resolves
 * against the host's working folder when it is given no name), and a file named as an image
 * sequence. Each is handed to the video player and the audio player, the first two as existing
 * clips to record on into (AMR and MP4), and their bytes written to compressed PCM streams (MP3
 * and AMR). The program prints each answer; the check sees that no file outside the drives was
 * opened. */
#include "pcm_stream.h"

#define FORMAT_MP3 0x33504D20u
#define FORMAT_AMR 0x524D4120u

EPOC_DISPATCH_FUNCTION(uint32_t, player_create, 0x20, (uint32_t number, uint32_t unused));
EPOC_DISPATCH_FUNCTION(int32_t, player_open_file, 0x22,
    (uint32_t number, uint32_t handle, const uint16_t *path, uint32_t length, uint64_t *duration));
EPOC_DISPATCH_FUNCTION(int32_t, player_record, 0x39,
    (uint32_t number, uint32_t handle, const uint16_t *path, uint32_t length));
EPOC_DISPATCH_FUNCTION(int32_t, player_destroy, 0x31, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(uint32_t, video_create, 0x80, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, video_open_file, 0x83, (uint32_t number, uint32_t handle, const void *path));
EPOC_DISPATCH_FUNCTION(int32_t, video_destroy, 0x88, (uint32_t number, uint32_t handle));

/* A 16-bit descriptor pointing at its text (type 1). */
struct ptrc16 {
    uint32_t header;
    const uint16_t *data;
};

/* The UTF-16 form of an ASCII name, and its length. */
static uint32_t wide(const char *name, uint16_t *out) {
    uint32_t n = 0;
    for (; name[n]; n++) {
        out[n] = (uint16_t)(unsigned char)name[n];
    }
    return n;
}

static const char *const handed[] = {"C:\\playlist.m3u8", "C:\\list.ffconcat", "C:\\frame%03d.png"};
static const char *const continued[] = {"C:\\playlist.amr", "C:\\list.amr", "C:\\playlist.mp4", "C:\\list.mp4"};

static void open_in_players(const char *name) {
    uint16_t path[64];
    const uint32_t length = wide(name, path);
    epoc_print(name);

    const uint32_t video = video_create(0x80);
    const struct ptrc16 desc = {0x10000000u | length, path};
    epoc_print_int("video player", video_open_file(0x83, video, &desc));
    video_destroy(0x88, video);

    const uint32_t audio = player_create(0x20, 0);
    uint64_t duration = 0;
    epoc_print_int("audio player", player_open_file(0x22, audio, path, length, &duration));
    player_destroy(0x31, audio);
}

static void record_into(const char *name) {
    uint16_t path[64];
    const uint32_t length = wide(name, path);
    epoc_print(name);
    const uint32_t audio = player_create(0x20, 0);
    epoc_print_int("record", player_record(0x39, audio, path, length));
    player_destroy(0x31, audio);
}

/* The bytes of a playlist written to a started stream of the format, as a guest writes clip data:
 * the write's answer and the buffer-copied request's. */
static void write_to_stream(uint32_t format, const char *label) {
    static const char playlist[] = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\nsegment.ts\n#EXT-X-ENDLIST\n";
    const uint32_t h = out_stream_create(0x40, 0);
    stream_set_format(0x46, h, format);
    stream_set_properties(0x42, h, 8000, 1);
    stream_start(0x43, h);
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    stream_notify(0x49, h, &status);
    epoc_print_int(label, stream_write(0x41, h, playlist, sizeof(playlist) - 1));
    epoc_print_int("copied", epoc_wait_for_request(&status));
    epoc_wait_ms(200);
    stream_stop(0x44, h);
    stream_destroy(0x4b, h);
}

int main(void) {
    for (uint32_t i = 0; i < sizeof(handed) / sizeof(handed[0]); i++) {
        open_in_players(handed[i]);
    }
    for (uint32_t i = 0; i < sizeof(continued) / sizeof(continued[0]); i++) {
        record_into(continued[i]);
    }
    write_to_stream(FORMAT_MP3, "mp3 stream write");
    write_to_stream(FORMAT_AMR, "amr stream write");
    return 0;
}
