/* A timer completes its request once its interval has passed on the emulated clock, a timer
 * cancelled while it runs completes with -3 at once, and one that has completed can be set
 * again. */
#include "epoc.h"

int main(void) {
    const int32_t timer = epoc_timer_create();
    epoc_print_int("timer made", timer > 0);

    const uint32_t before = epoc_ntick_count();
    epoc_request_status status;
    epoc_timer_after((uint32_t)timer, &status, 30000);
    epoc_print_int("pending after the set", status.status == EPOC_REQUEST_PENDING);
    epoc_print_int("completed with", epoc_wait_for_request(&status));
    const uint32_t waited = epoc_ntick_count() - before;
    epoc_print_int("at least 30 ms passed", waited >= 30);
    epoc_print_int("well under a second passed", waited < 1000);

    const uint32_t cancel_start = epoc_ntick_count();
    epoc_timer_after((uint32_t)timer, &status, 10000000);
    epoc_timer_cancel((uint32_t)timer);
    epoc_print_int("cancelled with", epoc_wait_for_request(&status));
    epoc_print_int("the cancel did not wait", epoc_ntick_count() - cancel_start < 1000);

    epoc_timer_after((uint32_t)timer, &status, 1000);
    epoc_print_int("set again, completed with", epoc_wait_for_request(&status));
    epoc_print_int("close", epoc_handle_close((uint32_t)timer));
    return 0;
}
