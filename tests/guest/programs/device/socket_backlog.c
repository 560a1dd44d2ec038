/* A server of the internet family whose 64 clients connect and never read
 * (tests/guest/inet_peer.py --stall --connections 64): it asks each connection to send
 * 16 MiB - 1 at once, a gigabyte in all. The host takes of each send only what its bounds on
 * unsent bytes have room for, so every send stays pending (and the run's memory far below what
 * the sends name, which the peer checks); cancelled, each ends with -3, and the connections
 * close. */
#include "inet_common.h"

#define CONNECTIONS 64
#define SEND_SIZE (0x1000000 - 1)

static uint32_t session;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

int main(void) {
    /* A message slot for each pending send, and some for the requests made meanwhile. */
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    session = (uint32_t)epoc_session_create(&name, CONNECTIONS + 8, 0);
    epoc_print_int("connect", request(EPOC_CONNECT, 1, 0, 0, 0, 0));

    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open tcp", request(SO_OPEN_SOCKET, FAMILY_INET, 1, 6, (uint32_t)&handle,
                                   EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    const uint32_t listener = handle.value;
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    epoc_print_int("bind", request(SO_BIND, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    at.header = 3u << 28;
    request(SO_LOCAL_NAME, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int("listen", request(SO_LISTEN, CONNECTIONS, 0, 0, listener, 0));
    epoc_print_int("port", (int32_t)at.port);

    static uint32_t connections[CONNECTIONS];
    int accepted = 0;
    for (int i = 0; i < CONNECTIONS; i++) {
        word_buf blank = {3u << 28, 4, 0};
        request(SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
        accepted += request(SO_ACCEPT, 0, blank.value, 0, listener, 0) == 0;
        connections[i] = blank.value;
    }
    epoc_print_int("accepted", accepted);

    uint8_t *bytes = inet_pattern_chunk(SEND_SIZE);
    const epoc_ptrc8 data = {SEND_SIZE | (1u << 28), (const char *)bytes};
    static epoc_request_status sent[CONNECTIONS];
    for (int i = 0; i < CONNECTIONS; i++) {
        const epoc_ipc_args args = {{0, 0, (uint32_t)&data, connections[i]}, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)};
        sent[i].status = EPOC_REQUEST_PENDING;
        epoc_session_send(session, SO_SEND, &args, &sent[i]);
    }
    epoc_wait_ms(500);
    int still = 0;
    for (int i = 0; i < CONNECTIONS; i++) {
        still += sent[i].status == EPOC_REQUEST_PENDING;
    }
    epoc_print_int("sends pending after 500 ms", still);

    int cancelled = 0;
    int closed = 0;
    for (int i = 0; i < CONNECTIONS; i++) {
        request(SO_CANCEL_SEND, 0, 0, 0, connections[i], 0);
        cancelled += epoc_wait_for_request(&sent[i]) == -3;
        closed += request(SO_CLOSE, 0, 0, 0, connections[i], 0) == 0;
    }
    epoc_print_int("cancelled", cancelled);
    epoc_print_int("closed", closed);
    epoc_print_int("close listener", request(SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
