/* A guest PCM input stream under ulmaro-exe-run --audio-in: two 320-byte buffers queued with a
 * request each, filled in order from what the microphone hears (a file whose sample n is n * 3),
 * and the first and last sample of each printed once its request completed. */
#include "epoc.h"

EPOC_DISPATCH_FUNCTION(uint32_t, in_stream_create, 0x4a, (uint32_t number, void *unused));
EPOC_DISPATCH_FUNCTION(int32_t, stream_read, 0x41, (uint32_t number, uint32_t handle, void *data, uint32_t size));
EPOC_DISPATCH_FUNCTION(int32_t, stream_set_properties, 0x42, (uint32_t number, uint32_t handle, uint32_t rate, uint32_t channels));
EPOC_DISPATCH_FUNCTION(int32_t, stream_start, 0x43, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_stop, 0x44, (uint32_t number, uint32_t handle));
EPOC_DISPATCH_FUNCTION(int32_t, stream_notify, 0x49, (uint32_t number, uint32_t handle, epoc_request_status *status));
EPOC_DISPATCH_FUNCTION(int32_t, stream_destroy, 0x4b, (uint32_t number, uint32_t handle));

static int16_t buffers[2][160];

int main(void) {
    const uint32_t h = in_stream_create(0x4a, 0);
    epoc_print_int("handle", (int32_t)h);
    epoc_print_int("properties", stream_set_properties(0x42, h, 8000, 1));
    for (int i = 0; i < 2; i++) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        stream_notify(0x49, h, &status);
        epoc_print_int("read", stream_read(0x41, h, buffers[i], sizeof(buffers[i])));
        if (i == 0) {
            epoc_print_int("start", stream_start(0x43, h));
        }
        epoc_print_int("filled", epoc_wait_for_request(&status));
        epoc_print_int("first", buffers[i][0]);
        epoc_print_int("last", buffers[i][159]);
    }
    epoc_print_int("stop", stream_stop(0x44, h));
    epoc_print_int("destroy", stream_destroy(0x4b, h));
    return 0;
}
