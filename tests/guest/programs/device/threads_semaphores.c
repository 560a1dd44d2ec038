/* Two worker threads, each let go by its own semaphore, take turns with the main thread: the
 * main thread lets one go, waits on the shared "done" semaphore for it, then lets the other go,
 * so the output order is fixed by the semaphores alone. A semaphore made with a count of two
 * lets two waits through and times the third one out; each worker's end reaches its logon. */
#include "epoc.h"

struct worker {
    const char *name;
    uint32_t go;
    int32_t reason;
};

static uint32_t done;
static volatile int32_t turns;

static int work(void *argument) {
    const struct worker *self = (const struct worker *)argument;
    epoc_semaphore_wait(self->go, 0);
    turns++;
    epoc_print(self->name);
    epoc_print_int("turns taken", turns);
    epoc_semaphore_signal(done);
    return self->reason;
}

static int32_t start_worker(struct worker *w, const char *thread_name, epoc_request_status *ended) {
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    w->go = (uint32_t)epoc_semaphore_create(&none, 0, epoc_owner_process);
    epoc_thread_create_info info = {{0}, work, w, {0}, 0x2000, {0}, 0, 0x1000, 0x100000, 0};
    const epoc_ptrc8 name = epoc_ptrc8_of(thread_name);
    const int32_t thread = epoc_thread_create(&name, epoc_owner_process, &info);
    epoc_thread_logon((uint32_t)thread, ended, 0);
    epoc_thread_resume((uint32_t)thread);
    return thread;
}

int main(void) {
    const epoc_ptrc8 done_name = epoc_ptrc8_of("kit.done");
    done = (uint32_t)epoc_semaphore_create(&done_name, 0, epoc_owner_process);
    epoc_print_int("done semaphore made", (int32_t)done > 0);

    struct worker first = {"first worker runs", 0, 11};
    struct worker second = {"second worker runs", 0, 22};
    epoc_request_status first_end, second_end;
    const int32_t first_thread = start_worker(&first, "first", &first_end);
    const int32_t second_thread = start_worker(&second, "second", &second_end);
    epoc_print_int("threads made", first_thread > 0 && second_thread > 0);

    /* Both workers now wait on their own semaphores: neither has run its turn. */
    epoc_request_status pause;
    epoc_after(5000, &pause);
    epoc_wait_for_request(&pause);
    epoc_print_int("turns before any signal", turns);

    epoc_semaphore_signal(second.go);
    epoc_semaphore_wait(done, 0);
    epoc_print_int("main saw turns", turns);
    epoc_semaphore_signal(first.go);
    epoc_semaphore_wait(done, 0);
    epoc_print_int("main saw turns", turns);

    epoc_print_int("second worker ended with", epoc_wait_for_request(&second_end));
    epoc_print_int("first worker ended with", epoc_wait_for_request(&first_end));
    epoc_print_int("first exit type", epoc_thread_exit_type((uint32_t)first_thread));

    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const uint32_t counted = (uint32_t)epoc_semaphore_create(&none, 2, epoc_owner_process);
    epoc_print_int("wait with count 2", epoc_semaphore_wait(counted, 1000));
    epoc_print_int("wait with count 1", epoc_semaphore_wait(counted, 1000));
    epoc_print_int("wait with count 0 times out", epoc_semaphore_wait(counted, 1000));
    epoc_print_int("close", epoc_handle_close(counted));
    return 0;
}
