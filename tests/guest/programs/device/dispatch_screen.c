/* The screen calls through the number-in-r0 form: the scan-line length of screen 0 in two
 * display modes and of a screen that does not exist, a frame wait that completes, a second one
 * that is cancelled, and an update of part of screen 0 from its framebuffer. */
#include "epoc.h"

#define DISPLAY_MODE_COLOR64K 7
#define DISPLAY_MODE_COLOR16MU 11

int main(void) {
    epoc_print_int("scan line 64K", (int32_t)epoc_hle_dispatch_call(0x6, 0, DISPLAY_MODE_COLOR64K, 0));
    epoc_print_int("scan line 16MU", (int32_t)epoc_hle_dispatch_call(0x6, 0, DISPLAY_MODE_COLOR16MU, 0));
    epoc_print_int("scan line of screen 9", (int32_t)epoc_hle_dispatch_call(0x6, 9, DISPLAY_MODE_COLOR64K, 0));

    epoc_request_status frame = {EPOC_REQUEST_PENDING, 0};
    epoc_request_status cancelled = {EPOC_REQUEST_PENDING, 0};
    epoc_print_int("wait", (int32_t)epoc_hle_dispatch_call(0x3, 0, (uint32_t)&frame, 0));
    epoc_print_int("second wait", (int32_t)epoc_hle_dispatch_call(0x3, 0, (uint32_t)&cancelled, 0));
    epoc_hle_dispatch_call(0x4, 0, (uint32_t)&cancelled, 0);
    epoc_print_int("frame", epoc_wait_for_request(&frame));
    epoc_print_int("cancelled", epoc_wait_for_request(&cancelled));

    const int32_t rect[4] = {0, 0, 16, 8};
    epoc_hle_dispatch_call(0x1, 0, 1, (uint32_t)rect);
    epoc_print_int("updated", 0);
    return 0;
}
