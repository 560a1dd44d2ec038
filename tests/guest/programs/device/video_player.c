/* The guest video player under ulmaro-exe-run --file CLIP=C:\clip.3gp --audio-out FILE.wav
 * --screenshot FILE.png: it opens a 176 x 144 window at the screen's corner, registers it with
 * a new video player, opens C:\clip.3gp (a second open is refused), asks for the done
 * notification and plays the clip to its end. It prints the video size, the duration, whether
 * the surface has an id and the done status, then waits so that the screen shows the last
 * picture in the window. */
#include "draw_setup.h"

EPOC_DISPATCH_FUNCTION(uint32_t, video_create, 0x80, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, video_add_window, 0x81,
    (uint32_t number, uint32_t handle, uint32_t session, uint32_t window));
EPOC_DISPATCH_FUNCTION(int32_t, video_open_file, 0x83, (uint32_t number, uint32_t handle, const void *path));
EPOC_DISPATCH_FUNCTION(int32_t, video_play, 0x85, (uint32_t number, uint32_t handle, const uint64_t *range));
EPOC_DISPATCH_FUNCTION(int32_t, video_notify_done, 0x8c,
    (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, video_get_duration, 0x91, (uint32_t number, uint32_t handle, uint64_t *duration));
EPOC_DISPATCH_FUNCTION(int32_t, video_get_size, 0x9a, (uint32_t number, uint32_t handle, int32_t *size));
EPOC_DISPATCH_FUNCTION(int32_t, video_get_surface_id, 0x9c, (uint32_t number, uint32_t handle, uint32_t *id));

/* A 16-bit descriptor pointing at its text (type 1). */
struct ptrc16 {
    uint32_t header;
    const uint16_t *data;
};

static const uint16_t clip_path[] = {'C', ':', '\\', 'c', 'l', 'i', 'p', '.', '3', 'g', 'p'};
static const uint16_t missing_path[] = {'C', ':', '\\', 'n', 'o', 'n', 'e', '.', '3', 'g', 'p'};

static ws_session ws;

int main(void) {
    const int32_t window = draw_connect_window(&ws, 0, 0, 176, 144);
    if (window < 0) {
        return 1;
    }

    const uint32_t h = video_create(0x80);
    epoc_print_int("handle", (int32_t)h);
    epoc_print_int("target", video_add_window(0x81, h, ws.session, (uint32_t)window));
    epoc_print_int("target again", video_add_window(0x81, h, ws.session, (uint32_t)window));
    const struct ptrc16 missing = {0x10000000u | 11, missing_path};
    epoc_print_int("open missing", video_open_file(0x83, h, &missing));
    const struct ptrc16 path = {0x10000000u | 11, clip_path};
    epoc_print_int("open", video_open_file(0x83, h, &path));
    epoc_print_int("open again", video_open_file(0x83, h, &path));
    int32_t size[2] = {0, 0};
    epoc_print_int("size", video_get_size(0x9a, h, size));
    epoc_print_int("width", size[0]);
    epoc_print_int("height", size[1]);
    uint64_t duration = 0;
    epoc_print_int("duration", video_get_duration(0x91, h, &duration));
    epoc_print_int("duration ms", (int32_t)((duration + 50000) / 100000 * 100));
    uint32_t id[4] = {0, 0, 0, 0};
    epoc_print_int("surface id", video_get_surface_id(0x9c, h, id));
    epoc_print_int("surface id set", (id[0] | id[1]) != 0 && id[3] == 0x21000000u);

    epoc_request_status done = {EPOC_REQUEST_PENDING, 0};
    epoc_print_int("notify", video_notify_done(0x8c, h, &done));
    epoc_print_int("play", video_play(0x85, h, 0));
    epoc_print_int("done", epoc_wait_for_request(&done));
    epoc_wait_ms(300);
    return 0;
}
