/* A client of the internet family's host resolver whose name server is slow (the loopback one
 * tests/guest/name_server_peer.py plays: it never answers names under "stall." and answers
 * "late.test" a moment after it is asked). The look-up of a stalled name stays a pending
 * request while the program's own timer ticks on; a cancel ends it with -3. A late answer then
 * completes its request, and "localhost" still resolves. */
#include "inet_common.h"

static uint32_t session;
static uint32_t resolver;
static entry_buf entry;
static epoc_ipc_args lookup_args;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

/* Starts a look-up of the host into the entry; the request completes later. */
static void look_up(const char *label, const epoc_bufc16 *host, epoc_request_status *status) {
    epoc_print(label);
    entry_reset(&entry);
    lookup_args = (epoc_ipc_args){{(uint32_t)host, (uint32_t)&entry, 0, resolver},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0)};
    status->status = EPOC_REQUEST_PENDING;
    epoc_print_int("  sent", epoc_session_send(session, SO_GET_BY_NAME, &lookup_args, status));
}

/* Waits for the look-up and prints how it ended and the address it gave. */
static void finish(epoc_request_status *status) {
    epoc_print_int("  look-up", epoc_wait_for_request(status));
    epoc_print_hex("  address", entry.address);
}

int main(void) {
    session = inet_session();
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open resolver", request(SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&handle,
                                        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    resolver = handle.value;

    const epoc_bufc16 stall = epoc_bufc16_of("stall.test");
    epoc_request_status stalled;
    look_up("look up stall.test", &stall, &stalled);
    /* Ten ticks of 100 ms: the emulation runs on while the name server is silent. */
    int ticks = 0;
    for (int i = 0; i < 10; i++) {
        ticks += epoc_wait_ms(100) == 0 && stalled.status == EPOC_REQUEST_PENDING;
    }
    epoc_print_int("  ticks while it waits", ticks);
    epoc_print_int("cancel", request(SO_RESOLVER_CANCEL, 0, 0, 0, resolver, 0));
    finish(&stalled);

    const epoc_bufc16 late = epoc_bufc16_of("late.test");
    epoc_request_status answered;
    look_up("look up late.test", &late, &answered);
    finish(&answered);

    const epoc_bufc16 local = epoc_bufc16_of("localhost");
    epoc_request_status local_status;
    look_up("look up localhost", &local, &local_status);
    finish(&local_status);
    epoc_print_int("close resolver", request(SO_RESOLVER_CLOSE, 0, 0, 0, resolver, 0));
    return 0;
}
