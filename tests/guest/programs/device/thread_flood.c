/* Threads made until the kernel refuses one: it refuses with no memory, having made many, and
 * the last one made runs. The run's peak memory stays bounded (the test checks it). */
#include "epoc.h"

static int ends_at_once(void *argument) {
    (void)argument;
    return 7;
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("flood");
    epoc_thread_create_info info = {{0}, ends_at_once, 0, {0}, 0x1000, {0}, 0, 0x1000, 0x100000, 0};
    int32_t made = 0;
    int32_t refused = 0;
    int32_t last = 0;
    for (int i = 0; i < 4096 && !refused; i++) {
        const int32_t thread = epoc_thread_create(&name, epoc_owner_process, &info);
        if (thread < 0) {
            refused = thread;
        } else {
            made++;
            last = thread;
        }
    }
    epoc_print_int("refused with", refused);
    epoc_print_int("more than 100 made", made > 100);
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_thread_logon((uint32_t)last, &ended, 0);
    epoc_thread_resume((uint32_t)last);
    epoc_print_int("the last made ended with", epoc_wait_for_request(&ended));
    return 0;
}
