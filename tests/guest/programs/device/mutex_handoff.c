/* The main thread holds a mutex (twice over) while a worker asks for it: the worker waits
 * until the main thread's last release hands the mutex over, and only then changes the value
 * the mutex guards. */
#include "epoc.h"

static uint32_t mutex;
static uint32_t started;
static volatile int32_t guarded;
static volatile int32_t worker_has_it;

static int worker(void *argument) {
    (void)argument;
    epoc_semaphore_signal(started);
    epoc_mutex_wait(mutex);
    worker_has_it = 1;
    epoc_print_int("worker got the mutex, guarded value", guarded);
    guarded = 2;
    epoc_mutex_signal(mutex);
    return 0;
}

int main(void) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    mutex = (uint32_t)epoc_mutex_create(&none, epoc_owner_process);
    started = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_print_int("mutex made", (int32_t)mutex > 0);
    epoc_print_int("wait", epoc_mutex_wait(mutex));
    epoc_print_int("wait again while held", epoc_mutex_wait(mutex));

    epoc_thread_create_info info = {{0}, worker, 0, {0}, 0x2000, {0}, 0, 0x1000, 0x100000, 0};
    const epoc_ptrc8 name = epoc_ptrc8_of("worker");
    const int32_t thread = epoc_thread_create(&name, epoc_owner_process, &info);
    epoc_request_status ended;
    epoc_thread_logon((uint32_t)thread, &ended, 0);
    epoc_thread_resume((uint32_t)thread);
    epoc_semaphore_wait(started, 0);

    /* Give the worker time: it must still be waiting. */
    epoc_request_status pause;
    epoc_after(5000, &pause);
    epoc_wait_for_request(&pause);
    epoc_print_int("worker has it while main holds it", worker_has_it);
    guarded = 1;
    epoc_mutex_signal(mutex);
    epoc_after(5000, &pause);
    epoc_wait_for_request(&pause);
    epoc_print_int("worker has it after one of two releases", worker_has_it);
    epoc_mutex_signal(mutex);

    epoc_print_int("worker ended with", epoc_wait_for_request(&ended));
    epoc_print_int("worker has it after the last release", worker_has_it);
    epoc_print_int("main takes it back", epoc_mutex_wait(mutex));
    epoc_print_int("guarded value", guarded);
    epoc_mutex_signal(mutex);
    return 0;
}
