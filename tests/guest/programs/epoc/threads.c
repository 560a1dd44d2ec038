/* A thread made through thread_create meets the main thread at a rendezvous,
 * signals a semaphore and ends with its own reason; chunks are made, committed
 * and read back. Results go to the dispatcher one word at a time, as the test
 * that runs the program expects them. */
#include "epoc.h"

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
}

static uint32_t semaphore;

static int worker(void *argument) {
    *(volatile int32_t *)argument = 42;
    epoc_thread_rendezvous(7);
    epoc_semaphore_signal(semaphore);
    return 9;
}

static int ends_with(const epoc_buf8 *text, const char *tail) {
    uint32_t n = 0;
    while (tail[n]) {
        n++;
    }
    const uint32_t length = text->header & 0xFFFFFF;
    if (length < n) {
        return 0;
    }
    for (uint32_t i = 0; i < n; i++) {
        if (text->data[length - n + i] != tail[i]) {
            return 0;
        }
    }
    return 1;
}

int main(void) {
    static volatile int32_t shared;
    const epoc_ptrc8 semaphore_name = epoc_ptrc8_of("kit.threads");
    semaphore = (uint32_t)epoc_semaphore_create(&semaphore_name, 0, epoc_owner_process);
    report((int32_t)semaphore > 0);

    epoc_thread_create_info info = {{0}, worker, (void *)&shared, {0}, 0x1001, {0}, 0, 0x1000, 0x100000, 0};
    const epoc_ptrc8 name = epoc_ptrc8_of("worker");
    const int32_t thread = epoc_thread_create(&name, epoc_owner_thread, &info);
    report(thread > 0);
    report(((uint32_t)thread >> 30) & 1);
    report((uint32_t)epoc_thread_priority((uint32_t)thread));
    epoc_buf8 full_name;
    epoc_buf8_init(&full_name);
    epoc_handle_full_name((uint32_t)thread, &full_name);
    report(ends_with(&full_name, "::worker"));

    epoc_request_status ended;
    epoc_request_status met;
    epoc_thread_logon((uint32_t)thread, &ended, 0);
    epoc_thread_logon((uint32_t)thread, &met, 1);
    epoc_thread_resume((uint32_t)thread);
    /* The worker runs while this thread waits. */
    report((uint32_t)epoc_semaphore_wait(semaphore, 0));
    report((uint32_t)met.status);
    report((uint32_t)shared);
    epoc_wait_for_any_request();
    epoc_wait_for_any_request();
    report((uint32_t)ended.status);
    report((uint32_t)epoc_thread_exit_type((uint32_t)thread));
    report((uint32_t)epoc_handle_close((uint32_t)thread));
    report((uint32_t)epoc_handle_close((uint32_t)thread));

    /* A disconnected chunk, committed in one place. */
    const epoc_chunk_create disconnected = {0x2, 0, 0, 0, 0x10000, 0x5A, {0}};
    const epoc_ptrc8 chunk_name = epoc_ptrc8_of("kit.chunk");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &chunk_name, &disconnected);
    report(chunk > 0);
    report((uint32_t)epoc_chunk_size((uint32_t)chunk));
    report((uint32_t)epoc_chunk_adjust((uint32_t)chunk, 2, 0x1000, 0x2000));
    report((uint32_t)epoc_chunk_size((uint32_t)chunk));
    volatile uint32_t *word = (volatile uint32_t *)(epoc_chunk_base((uint32_t)chunk) + 0x1000);
    *word = 0x11223344;
    report(*word);
    report((uint32_t)epoc_chunk_adjust((uint32_t)chunk, 2, 0x1000, 0x1000));

    /* A global anonymous chunk starts with its clear byte. */
    const epoc_chunk_create normal = {0x10, 0, 0, 0x1000, 0x4000, 0xAB, {0}};
    const epoc_ptrc8 no_name = epoc_ptrc8_of("");
    const int32_t filled = epoc_chunk_new(epoc_owner_thread, &no_name, &normal);
    report(filled > 0);
    report(*(volatile uint8_t *)(epoc_chunk_base((uint32_t)filled) + 0xFFF));
    report((uint32_t)epoc_chunk_adjust((uint32_t)filled, 2, 0, 0x1000));

    /* The executable's layout: this code and this data lie in it. */
    static uint32_t initialised = 5;
    epoc_memory_info layout;
    report((uint32_t)epoc_process_get_memory_info(EPOC_CURRENT_PROCESS, &layout));
    const uint32_t here = (uint32_t)&main & ~1u;
    report(here >= layout.code_base && here < layout.code_base + layout.code_size);
    report(layout.const_data_base == layout.code_base + layout.code_size);
    report((uint32_t)&initialised - layout.data_base < layout.data_size);
    report(layout.bss_base == layout.data_base + layout.data_size);
    report(epoc_exception_descriptor(here) != 0);
    report(epoc_exception_descriptor(0x10));
    report((uint32_t)epoc_process_get_memory_info(EPOC_CURRENT_THREAD, &layout));
    return 3;
}
