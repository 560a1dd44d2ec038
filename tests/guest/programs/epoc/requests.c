/* Request signalling, the counters, random numbers and handles, by the
 * numbers of the table the kit was built for. Results go to the dispatcher
 * one word at a time, as the test that runs the program expects them. */
#include "epoc.h"

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
}

int main(void) {
    /* Two signals let two waits through. */
    epoc_request_signal(2);
    epoc_wait_for_any_request();
    epoc_wait_for_any_request();
    report(1);

#if EPOC_SVC_TABLE == 94 || EPOC_SVC_TABLE == 93 || EPOC_SVC_TABLE == 91
    int32_t safe = 5;
    report((uint32_t)epoc_safe_inc_32(&safe));
    report((uint32_t)safe);
    safe = 0;
    report((uint32_t)epoc_safe_dec_32(&safe));
    report((uint32_t)safe);
#endif
#if EPOC_SVC_TABLE == 91
    int32_t locked = 0x7FFFFFFF;
    report((uint32_t)epoc_locked_inc_32(&locked));
    report((uint32_t)locked);
    report((uint32_t)epoc_locked_dec_32(&locked));
#endif

    const uint32_t first = epoc_math_rand();
    report(first != epoc_math_rand());

    const epoc_ptrc8 name = epoc_ptrc8_of("kit.semaphore");
    const int32_t handle = epoc_handle_open_object(epoc_object_semaphore, &name, epoc_owner_process);
    report(handle > 0);
    epoc_handle_info_record info = {0, 0, 0, 0};
    epoc_handle_info(handle, &info);
    report(info.opens_in_current_thread);
    report(info.opens_in_current_process);
    report(info.threads_using);
    report(info.processes_using);
    const epoc_ptrc8 missing = epoc_ptrc8_of("kit.missing");
    report((uint32_t)epoc_handle_open_object(epoc_object_semaphore, &missing, epoc_owner_process));
    return 0;
}
