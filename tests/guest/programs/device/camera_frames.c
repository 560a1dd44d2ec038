/* A viewfinder frame under ulmaro-exe-run --camera: camera 0 opened, its viewfinder started at
 * 8 x 6 in display mode 11 (32 bits a pixel), one frame waited for and received, its FNV-1a hash
 * printed, and the viewfinder stopped. Then camera instances made in a loop: a bounded number is
 * made and the next refused (-4). */
#include "epoc.h"

EPOC_DISPATCH_FUNCTION(int32_t, camera_count, 0x60, (uint32_t number));
EPOC_DISPATCH_FUNCTION(int32_t, camera_create, 0x61, (uint32_t number, int32_t index, uint32_t *info));
EPOC_DISPATCH_FUNCTION(int32_t, camera_receive, 0x6b, (uint32_t number, uint32_t handle, int32_t *length,
    void *buffer, int32_t selector));
EPOC_DISPATCH_FUNCTION(int32_t, camera_start, 0x72, (uint32_t number, uint32_t handle, const int32_t *size,
    int32_t mode, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, camera_stop, 0x74, (uint32_t number, uint32_t handle));

static uint8_t frame[8 * 6 * 4 + 16];

int main(void) {
    epoc_print_int("cameras", camera_count(0x60));
    uint32_t info[20];
    const int32_t handle = camera_create(0x61, 0, info);
    epoc_print_int("handle", handle);
    const int32_t size[2] = {8, 6};
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_print_int("start", camera_start(0x72, (uint32_t)handle, size, 11, &status));
    epoc_print_int("frame", epoc_wait_for_request(&status));
    int32_t length = (int32_t)sizeof(frame);
    camera_receive(0x6b, (uint32_t)handle, &length, frame, 1);
    epoc_print_int("bytes", length);
    uint32_t h = 0x811C9DC5u;
    for (int32_t i = 0; i < length; i++) {
        h = (h ^ frame[i]) * 0x01000193u;
    }
    epoc_print_hex("hash", h);
    epoc_print_int("stop", camera_stop(0x74, (uint32_t)handle));
    int32_t more = 0;
    int32_t answer = 0;
    while (more < 1000 && (answer = camera_create(0x61, 0, info)) > 0) {
        more++;
    }
    epoc_print_int("more cameras", more);
    epoc_print_int("refused", answer);
    return 0;
}
