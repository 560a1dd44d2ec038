/* Requests whose requester ends before they complete: a thread logs on to a second thread and
 * ends (its handle closed, so nothing else names it), then the second thread ends; a thread asks
 * for its process's rendezvous and ends, then the process rendezvouses. The kernel lets each dead
 * requester's request go and the program runs on. */
#include "epoc.h"

static uint32_t go;
static uint32_t second;

static int logs_on_and_ends(void *argument) {
    (void)argument;
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_logon(second, &status, 0);
    return 3;
}

static int waits_for_go(void *argument) {
    (void)argument;
    epoc_semaphore_wait(go, 0);
    return 4;
}

static int asks_rendezvous_and_ends(void *argument) {
    (void)argument;
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    epoc_process_logon(EPOC_CURRENT_PROCESS, &status, 1);
    return 5;
}

int main(void) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    go = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_request_status second_end = {EPOC_REQUEST_PENDING, 0};
    second = (uint32_t)epoc_thread_launch("second", waits_for_go, 0, &second_end);

    epoc_request_status first_end = {EPOC_REQUEST_PENDING, 0};
    const int32_t first = epoc_thread_launch("first", logs_on_and_ends, 0, &first_end);
    epoc_print_int("first ended with", epoc_wait_for_request(&first_end));
    epoc_print_int("first closed", epoc_handle_close((uint32_t)first) >= 0);
    epoc_semaphore_signal(go);
    epoc_print_int("second ended with", epoc_wait_for_request(&second_end));

    epoc_request_status asker_end = {EPOC_REQUEST_PENDING, 0};
    const int32_t asker = epoc_thread_launch("asker", asks_rendezvous_and_ends, 0, &asker_end);
    epoc_print_int("asker ended with", epoc_wait_for_request(&asker_end));
    epoc_print_int("asker closed", epoc_handle_close((uint32_t)asker) >= 0);
    epoc_process_rendezvous(0);
    epoc_print("the process rendezvoused");
    return 0;
}
