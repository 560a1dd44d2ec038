/* Ends with exit types the kernel does not know: a thread killed with type 3 (which is what a
 * running thread reports) or 77 reads as terminated afterwards, and so does the process that
 * kills itself with type 3: the run reports its end as a termination. */
#include "epoc.h"

static int never_runs(void *argument) {
    (void)argument;
    return 0;
}

static void kill_with(uint32_t type) {
    const int32_t thread = epoc_thread_make("victim", never_runs, 0);
    epoc_print_int("kill", epoc_thread_kill((uint32_t)thread, type, 11));
    epoc_print_int("exit type afterwards", epoc_thread_exit_type((uint32_t)thread));
    epoc_handle_close((uint32_t)thread);
}

int main(void) {
    kill_with(3);
    kill_with(77);
    epoc_print("the process kills itself with type 3");
    epoc_process_kill(EPOC_CURRENT_PROCESS, 3, 9);
    epoc_print("still running");
    return 0;
}
