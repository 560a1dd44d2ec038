/* A thread ends while it holds a mutex another thread waits on: the waiter takes the mutex, and
 * after it the main thread, whose signal then succeeds. */
#include "epoc.h"

static uint32_t lock;
static uint32_t held;
static uint32_t finish;
static volatile int waiter_took;

static int holds_and_ends(void *argument) {
    (void)argument;
    epoc_mutex_wait(lock);
    epoc_mutex_wait(lock);
    epoc_semaphore_signal(held);
    epoc_semaphore_wait(finish, 0);
    return 1;
}

static int waits_for_the_mutex(void *argument) {
    (void)argument;
    epoc_mutex_wait(lock);
    waiter_took = 1;
    epoc_mutex_signal(lock);
    return 2;
}

int main(void) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    lock = (uint32_t)epoc_mutex_create(&none, epoc_owner_process);
    held = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    finish = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);

    epoc_request_status holder_end = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_launch("holder", holds_and_ends, 0, &holder_end);
    epoc_semaphore_wait(held, 0);
    epoc_print("the holder holds the mutex twice");
    epoc_request_status waiter_end = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_launch("waiter", waits_for_the_mutex, 0, &waiter_end);
    /* The waiter has run up to its wait by now: it queues behind the holder. */
    epoc_request_status pause = {EPOC_REQUEST_PENDING, 0};
    epoc_after(2000, &pause);
    epoc_wait_for_request(&pause);
    epoc_semaphore_signal(finish);
    epoc_print_int("holder ended with", epoc_wait_for_request(&holder_end));
    epoc_print_int("waiter ended with", epoc_wait_for_request(&waiter_end));
    epoc_print_int("the waiter took the mutex", waiter_took);
    epoc_print_int("main waits", epoc_mutex_wait(lock));
    epoc_mutex_signal(lock);
    epoc_print("main signalled the mutex");
    return 0;
}
