/* The guest clip player under ulmaro-exe-run --audio-in SPEECH.wav --audio-out FILE.wav: an AMR
 * narrowband clip built into the program (made by ffmpeg at build time) played from a
 * descriptor with one repeat, the program waiting on the player's completion request; then a
 * recording of what the microphone hears into C:\rec.amr, and that recording opened by name and
 * played back. The settings calls in between are answered from the clip writer. */
#include "epoc.h"

#define CODE_AMR 0x524D4120u

EPOC_DISPATCH_FUNCTION(uint32_t, player_create, 0x20, (uint32_t number, uint32_t unused));
EPOC_DISPATCH_FUNCTION(int32_t, player_notify, 0x21, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, player_open_file, 0x22,
    (uint32_t number, uint32_t handle, const uint16_t *path, uint32_t length, uint64_t *duration));
EPOC_DISPATCH_FUNCTION(int32_t, player_open_desc, 0x23,
    (uint32_t number, uint32_t handle, const epoc_ptrc8 *clip, uint64_t *duration));
EPOC_DISPATCH_FUNCTION(int32_t, player_set_volume, 0x24, (uint32_t number, uint32_t handle, int32_t volume));
EPOC_DISPATCH_FUNCTION(int32_t, player_max_volume, 0x26, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, player_play, 0x27, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, player_stop, 0x28, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, player_get_position, 0x2b, (uint32_t number, uint32_t handle, uint64_t *position));
EPOC_DISPATCH_FUNCTION(int32_t, player_set_repeats, 0x30,
    (uint32_t number, uint32_t handle, int32_t times, uint32_t silence_us, int32_t unused));
EPOC_DISPATCH_FUNCTION(int32_t, player_destroy, 0x31, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, player_dest_sample_rate, 0x32, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, player_dest_encoding, 0x37, (uint32_t number, uint32_t handle, uint32_t *code));
EPOC_DISPATCH_FUNCTION(int32_t, player_record, 0x39,
    (uint32_t number, uint32_t handle, const uint16_t *path, uint32_t length));
EPOC_DISPATCH_FUNCTION(int32_t, player_list_dest_values, 0x3d,
    (uint32_t number, uint32_t handle, int32_t kind, uint32_t *values, int32_t capacity));

extern const unsigned char audio_clip[];
extern const unsigned int audio_clip_size;

static const uint16_t record_path[] = {'C', ':', '\\', 'r', 'e', 'c', '.', 'a', 'm', 'r'};
#define RECORD_PATH_LENGTH 10

/* Registers the completion request, plays and waits for the end; the completion code. */
static int32_t play_to_end(uint32_t handle) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    int32_t code = player_notify(0x21, handle, &status);
    if (code != 0) {
        return code;
    }
    code = player_play(0x27, handle);
    if (code != 0) {
        return code;
    }
    return epoc_wait_for_request(&status);
}

int main(void) {
    const uint32_t h = player_create(0x20, 0);
    epoc_print_int("handle", (int32_t)h);
    epoc_print_int("volume before open", player_set_volume(0x24, h, 5));

    epoc_ptrc8 clip = {0x10000000u | audio_clip_size, (const char *)audio_clip};
    uint64_t duration = 0;
    epoc_print_int("open clip", player_open_desc(0x23, h, &clip, &duration));
    epoc_print_int("clip ms", (int32_t)(duration / 1000));
    epoc_print_int("max volume", player_max_volume(0x26, h));
    epoc_print_int("volume", player_set_volume(0x24, h, 10));
    epoc_print_int("repeats", player_set_repeats(0x30, h, 1, 0, 0));
    epoc_print_int("clip played", play_to_end(h));

    epoc_print_int("record", player_record(0x39, h, record_path, RECORD_PATH_LENGTH));
    epoc_print_int("record rate", player_dest_sample_rate(0x32, h));
    uint32_t code = 0;
    epoc_print_int("encoding", player_dest_encoding(0x37, h, &code));
    epoc_print_int("is amr", code == CODE_AMR);
    uint32_t rates[2] = {0, 0};
    epoc_print_int("bit rates", player_list_dest_values(0x3d, h, 2, rates, 2));
    epoc_print_int("first bit rate", (int32_t)rates[0]);
    epoc_wait_ms(1500);
    uint64_t position = 0;
    epoc_print_int("position", player_get_position(0x2b, h, &position));
    epoc_print_int("recorded a second", position >= 1000000);
    epoc_print_int("stop recording", player_stop(0x28, h));

    epoc_print_int("open recording", player_open_file(0x22, h, record_path, RECORD_PATH_LENGTH, &duration));
    epoc_print_int("recording long enough", duration >= 1000000);
    epoc_print_int("recording played", play_to_end(h));
    epoc_print_int("destroy", player_destroy(0x31, h));
    return 0;
}
