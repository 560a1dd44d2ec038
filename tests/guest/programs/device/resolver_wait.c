/* A client of the internet family's host resolver whose name server is slow (the loopback one
 * tests/guest/name_server_peer.py plays: it never answers names under "stall." and answers
 * "late.test" a moment after it is asked). The look-up of a stalled name stays a pending
 * request while the program's own timer ticks on; a cancel ends it with -3. A late answer then
 * completes its request, and "localhost" still resolves at once. The request numbers are those
 * of the 9.4 layout. */
#include "epoc.h"

#define SO_OPEN_RESOLVER 40
#define SO_GET_BY_NAME 41
#define SO_RESOLVER_CANCEL 46
#define SO_RESOLVER_CLOSE 47
#define FAMILY_INET 0x800

typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

/* The resolver's name entry (564 bytes) in a buffer descriptor. */
typedef struct entry_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t name_header;
    uint32_t name_capacity;
    uint16_t name[256];
    uint32_t address_header;
    uint32_t address_capacity;
    uint32_t family;
    uint32_t port;
    uint32_t address;
    uint8_t rest[20];
    uint32_t flags;
} entry_buf;

static uint32_t session;
static uint32_t resolver;
static entry_buf entry;
static epoc_ipc_args lookup_args;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

/* Starts a look-up of the host into the entry; the request completes later. */
static void look_up(const epoc_bufc16 *host, epoc_request_status *status) {
    entry.header = 3u << 28;
    entry.max_length = 564;
    entry.name_header = 3u << 28;
    entry.name_capacity = 256;
    entry.address_header = 3u << 28;
    entry.address_capacity = 32;
    entry.address = 0;
    lookup_args = (epoc_ipc_args){{(uint32_t)host, (uint32_t)&entry, 0, resolver},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0)};
    status->status = EPOC_REQUEST_PENDING;
    epoc_print_int("  sent", epoc_session_send(session, SO_GET_BY_NAME, &lookup_args, status));
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    session = (uint32_t)made;
    epoc_print_int("connect", request(EPOC_CONNECT, 1, 0, 0, 0, 0));
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open resolver", request(SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&handle,
                                        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    resolver = handle.value;

    epoc_print("look up stall.test");
    const epoc_bufc16 stall = epoc_bufc16_of("stall.test");
    epoc_request_status stall_status;
    look_up(&stall, &stall_status);
    /* Ten ticks of 100 ms: the emulation runs on while the name server is silent. */
    int ticks = 0;
    for (int i = 0; i < 10; i++) {
        ticks += epoc_wait_ms(100) == 0 && stall_status.status == EPOC_REQUEST_PENDING;
    }
    epoc_print_int("  ticks while it waits", ticks);
    epoc_print_int("cancel", request(SO_RESOLVER_CANCEL, 0, 0, 0, resolver, 0));
    epoc_print_int("  look-up", epoc_wait_for_request(&stall_status));
    epoc_print_hex("  address", entry.address);

    epoc_print("look up late.test");
    const epoc_bufc16 late = epoc_bufc16_of("late.test");
    epoc_request_status late_status;
    look_up(&late, &late_status);
    epoc_print_int("  look-up", epoc_wait_for_request(&late_status));
    epoc_print_hex("  address", entry.address);

    epoc_print("look up localhost");
    const epoc_bufc16 local = epoc_bufc16_of("localhost");
    epoc_request_status local_status;
    look_up(&local, &local_status);
    epoc_print_int("  look-up", epoc_wait_for_request(&local_status));
    epoc_print_hex("  address", entry.address);
    epoc_print_int("close resolver", request(SO_RESOLVER_CLOSE, 0, 0, 0, resolver, 0));
    return 0;
}
