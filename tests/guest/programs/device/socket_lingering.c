/* A server of the internet family whose 48 clients connect and never read
 * (tests/guest/inet_peer.py --stall --connections 48), run with a descriptor soft limit of 256
 * (the test starts it under prlimit), so that guest sockets may hold 64 host descriptors: it
 * asks each connection to send 256 KiB, closes them all while their peers still take nothing,
 * and then opens 60 UDP sockets. The closed connections go on delivering what they hold in a
 * room of their own: every one of the 60 is made, where the closed connections' shares would
 * have left room for 15. */
#include "inet_common.h"

#define CONNECTIONS 48
#define SEND_SIZE (256u << 10)
#define UDP_SOCKETS 60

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

    const uint32_t listener = inet_open_socket(session, 1, 6);
    const uint32_t port = inet_bound_port(session, listener);
    epoc_print_int("listen", request(SO_LISTEN, CONNECTIONS, 0, 0, listener, 0));
    epoc_print_int("port", (int32_t)port);

    static uint32_t connections[CONNECTIONS];
    int accepted = 0;
    for (int i = 0; i < CONNECTIONS; i++) {
        connections[i] = inet_accept(session, listener);
        accepted += connections[i] != 0;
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
    epoc_wait_ms(200);
    int closed = 0;
    for (int i = 0; i < CONNECTIONS; i++) {
        closed += request(SO_CLOSE, 0, 0, 0, connections[i], 0) == 0;
        epoc_wait_for_request(&sent[i]);
    }
    epoc_print_int("closed", closed);

    static uint32_t udp[UDP_SOCKETS];
    int opened = 0;
    for (int i = 0; i < UDP_SOCKETS; i++) {
        word_buf handle = {3u << 28, 4, 0};
        if (request(SO_OPEN_SOCKET, FAMILY_INET, 2, 17, (uint32_t)&handle, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)) ==
            0) {
            udp[opened++] = handle.value;
        }
    }
    epoc_print_int("udp sockets opened", opened);
    int udp_closed = 0;
    for (int i = 0; i < opened; i++) {
        udp_closed += request(SO_CLOSE, 0, 0, 0, udp[i], 0) == 0;
    }
    epoc_print_int("udp sockets closed", udp_closed);
    epoc_print_int("close listener", request(SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
