/* EKA1 objects made through the object executor: a semaphore (twice by one
 * name), a mutex opened again by name, a chunk whose sizes round to pages, a
 * timer, and a thread that gets its argument, signals the semaphore and
 * ends; then the process ends itself. Each function's r0 and the code it
 * completed its request with go to the dispatcher one word at a time, as
 * the kernel's test that runs the program expects them, and to the debug
 * output, as ulmaro-exe-run shows it. */
#include "epoc.h"

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
    epoc_print_hex("word", value);
}

/* Runs the function; reports r0 and the request's code. */
static int32_t run(uint32_t function, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    const epoc_executor_args args = {{w0, w1, w2, w3}};
    int32_t status = EPOC_REQUEST_PENDING;
    const int32_t r0 = epoc_executor(function, &args, &status);
    report((uint32_t)r0);
    report((uint32_t)status);
    return status;
}

static void worker(uint32_t semaphore) {
    epoc_semaphore_signal_eka1(semaphore);
    epoc_exit(9);
}

/* What the thread creation reads from its descriptor's data. */
typedef struct thread_record {
    void (*entry)(uint32_t);
    uint32_t stack_size;
    uint32_t allocator;
    uint32_t heap_min;
    uint32_t heap_max;
    uint32_t argument;
} thread_record;

/* A descriptor over a record (type 1, the record as its data). */
typedef struct record_des {
    uint32_t header;
    const void *data;
} record_des;

int main(void) {
    epoc_handle_package semaphore = epoc_handle_package_make();
    const epoc_bufc16 semaphore_name = epoc_bufc16_of("kit.sem");
    run(epoc_exec_semaphore_create, (uint32_t)&semaphore, 0, (uint32_t)&semaphore_name, 0);
    report(semaphore.handle != 0);
    epoc_handle_package twin = epoc_handle_package_make();
    run(epoc_exec_semaphore_create, (uint32_t)&twin, 0, (uint32_t)&semaphore_name, 0);

    epoc_handle_package mutex = epoc_handle_package_make();
    epoc_handle_package opened = epoc_handle_package_make();
    const epoc_bufc16 mutex_name = epoc_bufc16_of("kit.mutex");
    run(epoc_exec_mutex_create, (uint32_t)&mutex, 0, (uint32_t)&mutex_name, 0);
    run(epoc_exec_mutex_open_by_name | EPOC_EXECUTOR_THREAD_OWNED, (uint32_t)&opened, (uint32_t)&mutex_name, 0, 0);
    report((opened.handle >> 30) & 1);
    report(opened.handle != mutex.handle);

    /* Initial size 1 and maximum 0x1001: one page committed. */
    epoc_handle_package chunk = epoc_handle_package_make();
    const epoc_bufc16 chunk_name = epoc_bufc16_of("kit.chunk");
    const uint32_t sizes[3] = {1, 0x1001, 0};
    const record_des sizes_des = {(1u << 28) | sizeof(sizes), sizes};
    run(epoc_exec_chunk_create, (uint32_t)&chunk, (uint32_t)&chunk_name, (uint32_t)&sizes_des, 0);
    report((uint32_t)epoc_chunk_size(chunk.handle));
    volatile uint32_t *word = (volatile uint32_t *)(epoc_chunk_base(chunk.handle) + 0xFFC);
    *word = 0x5EED1234;
    report(*word);
    run(epoc_exec_chunk_adjust, chunk.handle, 0x2000, 0, 0);
    report((uint32_t)epoc_chunk_size(chunk.handle));

    epoc_handle_package timer = epoc_handle_package_make();
    run(epoc_exec_timer_create | EPOC_EXECUTOR_THREAD_OWNED, (uint32_t)&timer, 0, 0, 0);
    report((timer.handle >> 30) & 1);

    /* A thread whose argument is set after it was made. */
    epoc_handle_package thread = epoc_handle_package_make();
    const epoc_bufc16 thread_name = epoc_bufc16_of("kit.worker");
    const thread_record record = {worker, 0x1000, 0, 0x1000, 0x100000, 0};
    const record_des record_desc = {(1u << 28) | sizeof(record), &record};
    run(epoc_exec_thread_create, (uint32_t)&thread, 0, (uint32_t)&thread_name, (uint32_t)&record_desc);
    run(epoc_exec_thread_set_initial_parameter, thread.handle, semaphore.handle, 0, 0);
    epoc_handle_package found = epoc_handle_package_make();
    run(epoc_exec_thread_open_by_name, (uint32_t)&found, (uint32_t)&thread_name, 0, 0);
    int32_t ended = EPOC_REQUEST_PENDING;
    run(epoc_exec_thread_logon, thread.handle, (uint32_t)&ended, 0, 0);
    epoc_thread_resume(thread.handle);
    /* The worker runs while this thread waits. */
    report((uint32_t)epoc_semaphore_wait_eka1(semaphore.handle));
    /* Each executor call above signalled this thread once: the logon's completion comes after them. */
    while (ended == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    report((uint32_t)ended);
    run(epoc_exec_handle_close, found.handle, 0, 0, 0);

    /* No function 7: the request stays as it was. */
    run(7, 0, 0, 0, 0);

    /* The process ends itself: the request completes before the end. */
    run(epoc_exec_process_kill, EPOC_CURRENT_PROCESS, 5, 0, 0);
    return 1;
}
