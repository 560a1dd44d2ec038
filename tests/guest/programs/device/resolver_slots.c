/* Host look-ups in flight, bounded per process and in all (run by
 * tests/guest/name_server_peer.py, whose name server never answers names under "stall." and
 * answers "late.test" half a second after it is asked). The program keeps two stalled look-ups
 * in flight, a process's share: a third waits its turn (still pending a second and a half
 * later, long after its answer would have come) and cancels out of the queue. Cancelling a
 * stalled look-up and asking for the same name again, twenty times over, runs it no second
 * time; so the program started again as a child process still finds a worker, and its look-up
 * of late.test is answered while the stalled ones wait on. */
#include "inet_common.h"

#define RESOLVERS 3
#define RESTARTS 20

static uint32_t session;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t open_resolver(void) {
    word_buf handle = {3u << 28, 4, 0};
    request(SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&handle, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    return handle.value;
}

/* A look-up on its resolver, with the records it names kept until it ends. */
typedef struct lookup {
    uint32_t resolver;
    epoc_bufc16 host;
    entry_buf entry;
    epoc_request_status status;
} lookup;

static void look_up(lookup *l) {
    entry_reset(&l->entry);
    const epoc_ipc_args args = {{(uint32_t)&l->host, (uint32_t)&l->entry, 0, l->resolver},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0)};
    l->status.status = EPOC_REQUEST_PENDING;
    epoc_session_send(session, SO_GET_BY_NAME, &args, &l->status);
}

static int32_t cancel(lookup *l) {
    request(SO_RESOLVER_CANCEL, 0, 0, 0, l->resolver, 0);
    return epoc_wait_for_request(&l->status);
}

static void connect_session(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    session = (uint32_t)epoc_session_create(&name, 8, 0);
    request(EPOC_CONNECT, 1, 0, 0, 0, 0);
}

/* The child: one look-up of late.test. */
static int child(void) {
    connect_session();
    static lookup late;
    late.resolver = open_resolver();
    late.host = epoc_bufc16_of("late.test");
    look_up(&late);
    epoc_print_int("  child's look-up of late.test", epoc_wait_for_request(&late.status));
    epoc_print_hex("  address", late.entry.address);
    return 0;
}

int main(void) {
    uint32_t order = 0;
    if (epoc_process_get_data_parameter(2, &order, sizeof(order)) == sizeof(order)) {
        return child();
    }
    connect_session();
    static lookup lookups[RESOLVERS];
    static const char *const names[RESOLVERS] = {"stall.a", "stall.b", "late.test"};
    for (int i = 0; i < RESOLVERS; i++) {
        lookups[i].resolver = open_resolver();
        lookups[i].host = epoc_bufc16_of(names[i]);
        look_up(&lookups[i]);
    }
    epoc_wait_ms(1500);
    epoc_print_int("stalled look-ups pending", (lookups[0].status.status == EPOC_REQUEST_PENDING) +
                                                   (lookups[1].status.status == EPOC_REQUEST_PENDING));
    epoc_print_int("the third one pending after 1.5 s", lookups[2].status.status == EPOC_REQUEST_PENDING);
    epoc_print_int("  cancelled", cancel(&lookups[2]));

    int restarted = 0;
    for (int i = 0; i < RESTARTS; i++) {
        restarted += cancel(&lookups[0]) == -3;
        look_up(&lookups[0]);
    }
    epoc_print_int("stall.a cancelled and asked again", restarted);

    const int32_t process = epoc_process_create_own();
    if (process < 0) {
        return 1;
    }
    order = 1;
    epoc_process_set_data_parameter((uint32_t)process, 2, &order, sizeof(order));
    epoc_request_status ended = {EPOC_REQUEST_PENDING, 0};
    epoc_process_logon((uint32_t)process, &ended, 0);
    epoc_process_resume((uint32_t)process);
    /* The stalled look-ups give up after 8 s; the child has 5. */
    const uint32_t timer = (uint32_t)epoc_timer_create();
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_timer_after(timer, &waited, 5000000);
    while (ended.status == EPOC_REQUEST_PENDING && waited.status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    epoc_print_int("the child ended while the stalled ones wait", ended.status != EPOC_REQUEST_PENDING);
    if (waited.status == EPOC_REQUEST_PENDING) {
        epoc_timer_cancel(timer);
    }
    epoc_wait_for_request(&ended);
    epoc_print_int("stall.a cancelled", cancel(&lookups[0]));
    epoc_print_int("stall.b cancelled", cancel(&lookups[1]));
    for (int i = 0; i < RESOLVERS; i++) {
        request(SO_RESOLVER_CLOSE, 0, 0, 0, lookups[i].resolver, 0);
    }
    return 0;
}
