/* A server of the internet family whose 24 clients connect and never read
 * (tests/guest/inet_peer.py --stall --connections 24), each asked to send 8 MiB: together they
 * hold the host's budget of unsent bytes. A 25th client reads (the peer's "reader port"): its
 * send of 8 MiB still completes, and the peer tells on a connection of its own that every byte
 * arrived. The 24 sends stay pending until they are cancelled. */
#include "inet_common.h"

#define STALLED 24
#define SEND_SIZE (8u << 20)

static uint32_t session;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t accept_one(uint32_t listener) {
    word_buf blank = {3u << 28, 4, 0};
    request(SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    const int32_t accepted = request(SO_ACCEPT, 0, blank.value, 0, listener, 0);
    return accepted == 0 ? blank.value : 0;
}

int main(void) {
    /* A message slot for each pending send, and some for the requests made meanwhile. */
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    session = (uint32_t)epoc_session_create(&name, STALLED + 8, 0);
    epoc_print_int("connect", request(EPOC_CONNECT, 1, 0, 0, 0, 0));

    word_buf handle = {3u << 28, 4, 0};
    request(SO_OPEN_SOCKET, FAMILY_INET, 1, 6, (uint32_t)&handle, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    const uint32_t listener = handle.value;
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    epoc_print_int("bind", request(SO_BIND, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    at.header = 3u << 28;
    request(SO_LOCAL_NAME, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int("listen", request(SO_LISTEN, STALLED + 2, 0, 0, listener, 0));

    uint8_t *bytes = inet_pattern_chunk(SEND_SIZE);
    const epoc_ptrc8 data = {SEND_SIZE | (1u << 28), (const char *)bytes};

    epoc_print_int("port", (int32_t)at.port);
    static uint32_t stalled[STALLED];
    static epoc_request_status sent[STALLED];
    int accepted = 0;
    for (int i = 0; i < STALLED; i++) {
        stalled[i] = accept_one(listener);
        accepted += stalled[i] != 0;
        const epoc_ipc_args args = {{0, 0, (uint32_t)&data, stalled[i]}, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)};
        sent[i].status = EPOC_REQUEST_PENDING;
        epoc_session_send(session, SO_SEND, &args, &sent[i]);
    }
    epoc_print_int("accepted", accepted);
    /* Long enough for the host to take of each send what it has room for, its sockets' own
     * buffers grown to their largest. */
    epoc_wait_ms(2500);

    epoc_print_int("reader port", (int32_t)at.port);
    const uint32_t reader = accept_one(listener);
    const epoc_ipc_args args = {{0, 0, (uint32_t)&data, reader}, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)};
    epoc_request_status read_send = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, SO_SEND, &args, &read_send);
    for (int waited = 0; waited < 200 && read_send.status == EPOC_REQUEST_PENDING; waited++) {
        epoc_wait_ms(100);
    }
    epoc_print_int("the reader's send", read_send.status);
    int still = 0;
    for (int i = 0; i < STALLED; i++) {
        still += sent[i].status == EPOC_REQUEST_PENDING;
    }
    epoc_print_int("unread sends pending", still);
    epoc_print_int("close reader", request(SO_CLOSE, 0, 0, 0, reader, 0));

    /* The peer's account of what the reader got. */
    const uint32_t report = accept_one(listener);
    static struct {
        uint32_t header;
        uint32_t max_length;
        uint8_t text[128];
    } told;
    told.header = 3u << 28;
    told.max_length = sizeof(told.text) - 1;
    word_buf flags = {(3u << 28) | 4, 4, 0};
    const int32_t got = request(SO_RECEIVE_ONE_OR_MORE, (uint32_t)&flags, 0, (uint32_t)&told, report,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0));
    const uint32_t length = epoc_des_length(told.header);
    told.text[length < sizeof(told.text) ? length : sizeof(told.text) - 1] = 0;
    epoc_print(got == 0 ? "peer told:" : "no report");
    epoc_print((const char *)told.text);
    request(SO_CLOSE, 0, 0, 0, report, 0);

    int cancelled = 0;
    for (int i = 0; i < STALLED; i++) {
        request(SO_CANCEL_SEND, 0, 0, 0, stalled[i], 0);
        cancelled += epoc_wait_for_request(&sent[i]) == -3;
        request(SO_CLOSE, 0, 0, 0, stalled[i], 0);
    }
    epoc_print_int("cancelled", cancelled);
    epoc_print_int("close listener", request(SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
