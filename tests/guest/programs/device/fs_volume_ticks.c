/* A guest that asks drive C's room before every tick of a 100 ms timer while C holds 200,000
 * files and a sparse file of 4 GiB (placed by the run): every answer comes at once, so no tick
 * is held up, and the sparse file takes nothing of the room, which the host's disk gives, up to
 * 1 GiB. */
#include "fs_client.h"

#define TICKS 30
#define TICK_US 100000

int main(void) {
    const uint32_t session = fs_connect();
    epoc_print_int("connected", session != 0);
    const int32_t timer = epoc_timer_create();
    uint32_t slowest = 0;
    int32_t late = 0;
    int32_t answers = 0;
    uint64_t size = 0;
    uint64_t free = 0;
    epoc_request_status status;
    uint32_t last = epoc_ntick_count();
    for (int i = 0; i < TICKS; i++) {
        const uint32_t asked = epoc_ntick_count();
        answers |= fs_volume(session, 2, &size, &free);
        const uint32_t took = epoc_ntick_count() - asked;
        slowest = took > slowest ? took : slowest;
        epoc_timer_after((uint32_t)timer, &status, TICK_US);
        epoc_wait_for_request(&status);
        const uint32_t now = epoc_ntick_count();
        late += now - last > 200;
        last = now;
    }
    epoc_print_int("answers", answers);
    epoc_print_int("every answer within 100 ms", slowest < 100);
    epoc_print_int("ticks more than 200 ms apart", late);
    epoc_print_int("free room", free > 0);
    epoc_print_int("no more than 1 GiB free", free <= (1ull << 30));
    epoc_print_int("size at least the free room", size >= free);
    return 0;
}
