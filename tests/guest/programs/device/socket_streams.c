/* How guest streams and datagrams end, by the 9.4 numbering, against the loopback peer of
 * tests/guest/inet_peer.py, which reads what the program sends and tells it on a second
 * connection what arrived and how the stream ended:
 * - 8 MiB in sends of 64 KiB, each completed, then a close at once, to a peer that starts
 *   reading a second later: every byte arrives, then the end of the stream;
 * - a non-blocking write of 8 MiB without a count: all of it arrives;
 * - a peer that sends 60 bytes and ends the stream: a receive of 100 gets the 60, the next
 *   one -25;
 * - an empty datagram is received with length 0;
 * - a select ioctl cancelled by its own request (31 in this numbering) ends with -3;
 * - a receive on a stream socket that never connected ends at once with -18. */
#include "inet_common.h"

#define TOTAL (8u << 20)
#define PIECE (64u << 10)

typedef struct data_buf {
    uint32_t header;
    uint32_t max_length;
    uint8_t data[128];
} data_buf;

static uint32_t session;

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t open_socket(uint32_t type, uint32_t protocol) {
    word_buf handle = {3u << 28, 4, 0};
    request(SO_OPEN_SOCKET, FAMILY_INET, type, protocol, (uint32_t)&handle, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    return handle.value;
}

static uint32_t bound_port(uint32_t socket) {
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    request(SO_BIND, (uint32_t)&at, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0));
    at.header = 3u << 28;
    request(SO_LOCAL_NAME, (uint32_t)&at, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    return at.port;
}

static uint32_t accept_one(uint32_t listener) {
    word_buf blank = {3u << 28, 4, 0};
    request(SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    const int32_t accepted = request(SO_ACCEPT, 0, blank.value, 0, listener, 0);
    return accepted == 0 ? blank.value : 0;
}

/* The peer's account of the last stream, on a connection of its own. */
static void print_report(uint32_t listener) {
    const uint32_t conn = accept_one(listener);
    static data_buf text;
    text.header = 3u << 28;
    text.max_length = sizeof(text.data) - 1;
    word_buf flags = {(3u << 28) | 4, 4, 0};
    const int32_t got = request(SO_RECEIVE_ONE_OR_MORE, (uint32_t)&flags, 0, (uint32_t)&text, conn,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0));
    const uint32_t length = epoc_des_length(text.header);
    text.data[length < sizeof(text.data) ? length : sizeof(text.data) - 1] = 0;
    epoc_print(got == 0 ? "peer told:" : "no report");
    epoc_print((const char *)text.data);
    request(SO_CLOSE, 0, 0, 0, conn, 0);
}

int main(void) {
    session = inet_session();
    const epoc_chunk_create local = {0, 0, 0, TOTAL, TOTAL, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    uint8_t *bytes = (uint8_t *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
    for (uint32_t i = 0; i < TOTAL; i++) {
        bytes[i] = (uint8_t)(i * 13);
    }
    const uint32_t listener = open_socket(1, 6);
    const uint32_t port = bound_port(listener);
    epoc_print_int("listen", request(SO_LISTEN, 4, 0, 0, listener, 0));

    /* Sends that each complete, then the close. */
    epoc_print_int("late reader port", (int32_t)port);
    uint32_t conn = accept_one(listener);
    int32_t failed = 0;
    for (uint32_t at = 0; at < TOTAL; at += PIECE) {
        const epoc_ptrc8 piece = {PIECE | (1u << 28), (const char *)bytes + at};
        failed += request(SO_SEND, 0, 0, (uint32_t)&piece, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0;
    }
    epoc_print_int("sends that failed", failed);
    epoc_print_int("close", request(SO_CLOSE, 0, 0, 0, conn, 0));
    print_report(listener);

    /* A non-blocking write that names no count cell. */
    epoc_print_int("reader port", (int32_t)port);
    conn = accept_one(listener);
    word_buf on = {(3u << 28) | 4, 4, 1};
    epoc_print_int("non-blocking", request(SO_SET_OPTION, 4, (uint32_t)&on, 1, conn,
                                       EPOC_IPC_FLAGS(0, epoc_arg_desc8, 0, 0)));
    const epoc_ptrc8 whole = {TOTAL | (1u << 28), (const char *)bytes};
    epoc_print_int("write", request(SO_WRITE, 0, 0, (uint32_t)&whole, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));
    epoc_print_int("close", request(SO_CLOSE, 0, 0, 0, conn, 0));
    print_report(listener);

    /* The peer's 60 bytes and its end. */
    epoc_print_int("ender port", (int32_t)port);
    conn = accept_one(listener);
    for (int i = 0; i < 2; i++) {
        data_buf data = {3u << 28, 100, {0}};
        epoc_print_int("receive", request(SO_RECEIVE, 0, 0, (uint32_t)&data, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)));
        epoc_print_int("  length", (int32_t)epoc_des_length(data.header));
        if (i == 0) {
            int as_sent = 1;
            for (int j = 0; j < 60; j++) {
                as_sent &= data.data[j] == (uint8_t)(j * 7 + 3);
            }
            epoc_print_int("  as sent", as_sent);
        }
    }
    request(SO_CLOSE, 0, 0, 0, conn, 0);

    /* An empty datagram. */
    const uint32_t udp = open_socket(2, 17);
    epoc_print_int("empty datagram port", (int32_t)bound_port(udp));
    address_buf sender = {3u << 28, 32, 0, 0, 0, {0}};
    data_buf datagram = {(3u << 28) | 5, 128, {0}};
    epoc_print_int("receive from", request(SO_RECEIVE_FROM, 0, (uint32_t)&sender, (uint32_t)&datagram, udp,
                                       EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(datagram.header));
    epoc_print_hex("  sender", sender.address);

    /* A select for data that never comes, ended by its cancel. */
    word_buf condition = {(3u << 28) | 4, 4, 1};
    const epoc_ipc_args select = {{1, (uint32_t)&condition, 1, udp}, EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)};
    epoc_request_status selected = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, SO_IOCTL, &select, &selected);
    epoc_wait_ms(100);
    epoc_print_int("select pending", selected.status == EPOC_REQUEST_PENDING);
    epoc_print_int("cancel ioctl", request(SO_CANCEL_IOCTL, 0, 0, 0, udp, 0));
    epoc_wait_ms(100);
    epoc_print_int("select", selected.status);

    /* A receive on a stream socket that never connected. */
    const uint32_t unconnected = open_socket(1, 6);
    data_buf nothing = {3u << 28, 100, {0}};
    epoc_print_int("receive unconnected", request(SO_RECEIVE, 0, 0, (uint32_t)&nothing, unconnected,
                                              EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)));
    request(SO_CLOSE, 0, 0, 0, unconnected, 0);

    epoc_print_int("close udp", request(SO_CLOSE, 0, 0, 0, udp, 0));
    epoc_print_int("close listener", request(SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
