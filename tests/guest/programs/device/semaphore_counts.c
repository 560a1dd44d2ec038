/* Signals of the largest counts: they wake the waiter and add the rest at once, and a second
 * one leaves the count at its largest rather than wrapping it, so waits still go through. The
 * thread's request semaphore the same. */
#include "epoc.h"

static uint32_t sem;

static int waits(void *argument) {
    (void)argument;
    return epoc_semaphore_wait(sem, 0) == 0 ? 8 : 9;
}

int main(void) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    sem = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_request_status ended;
    epoc_thread_launch("waiter", waits, 0, &ended);
    epoc_request_status pause = {EPOC_REQUEST_PENDING, 0};
    epoc_after(2000, &pause);
    epoc_wait_for_request(&pause);

    epoc_semaphore_signal_n(sem, 0x7FFFFFFF);
    epoc_print_int("the waiter ended with", epoc_wait_for_request(&ended));
    epoc_semaphore_signal_n(sem, 0x7FFFFFFF);
    epoc_print_int("wait after two of the largest signals", epoc_semaphore_wait(sem, 1000));
    epoc_print_int("and another", epoc_semaphore_wait(sem, 1000));

    epoc_request_signal(0x7FFFFFFF);
    epoc_request_signal(0x7FFFFFFF);
    epoc_wait_for_any_request();
    epoc_wait_for_any_request();
    epoc_print("two requests taken after two of the largest request signals");
    return 0;
}
