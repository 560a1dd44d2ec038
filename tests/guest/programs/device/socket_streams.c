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

int main(void) {
    session = inet_session();
    uint8_t *bytes = inet_pattern_chunk(TOTAL);
    const uint32_t listener = inet_open_socket(session, 1, 6);
    const uint32_t port = inet_bound_port(session, listener);
    epoc_print_int("listen", inet_request(session, SO_LISTEN, 4, 0, 0, listener, 0));

    /* Sends that each complete, then the close. */
    epoc_print_int("late reader port", (int32_t)port);
    uint32_t conn = inet_accept(session, listener);
    int32_t failed = 0;
    for (uint32_t at = 0; at < TOTAL; at += PIECE) {
        const epoc_ptrc8 piece = {PIECE | (1u << 28), (const char *)bytes + at};
        failed += inet_request(session, SO_SEND, 0, 0, (uint32_t)&piece, conn,
                      EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0;
    }
    epoc_print_int("sends that failed", failed);
    epoc_print_int("close", inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    inet_print_report(session, listener);

    /* A non-blocking write that names no count cell. */
    epoc_print_int("reader port", (int32_t)port);
    conn = inet_accept(session, listener);
    word_buf on = {(3u << 28) | 4, 4, 1};
    epoc_print_int("non-blocking", inet_request(session, SO_SET_OPTION, 4, (uint32_t)&on, 1, conn,
                                       EPOC_IPC_FLAGS(0, epoc_arg_desc8, 0, 0)));
    const epoc_ptrc8 whole = {TOTAL | (1u << 28), (const char *)bytes};
    epoc_print_int("write", inet_request(session, SO_WRITE, 0, 0, (uint32_t)&whole, conn,
                                EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));
    epoc_print_int("close", inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    inet_print_report(session, listener);

    /* The peer's 60 bytes and its end. */
    epoc_print_int("ender port", (int32_t)port);
    conn = inet_accept(session, listener);
    for (int i = 0; i < 2; i++) {
        data_buf data = {3u << 28, 100, {0}};
        epoc_print_int("receive", inet_request(session, SO_RECEIVE, 0, 0, (uint32_t)&data, conn,
                                      EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)));
        epoc_print_int("  length", (int32_t)epoc_des_length(data.header));
        if (i == 0) {
            int as_sent = 1;
            for (int j = 0; j < 60; j++) {
                as_sent &= data.data[j] == (uint8_t)(j * 7 + 3);
            }
            epoc_print_int("  as sent", as_sent);
        }
    }
    inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0);

    /* An empty datagram. */
    const uint32_t udp = inet_open_socket(session, 2, 17);
    epoc_print_int("empty datagram port", (int32_t)inet_bound_port(session, udp));
    address_buf sender = {3u << 28, 32, 0, 0, 0, {0}};
    data_buf datagram = {(3u << 28) | 5, 128, {0}};
    epoc_print_int("receive from", inet_request(session, SO_RECEIVE_FROM, 0, (uint32_t)&sender,
                                       (uint32_t)&datagram, udp,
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
    epoc_print_int("cancel ioctl", inet_request(session, SO_CANCEL_IOCTL, 0, 0, 0, udp, 0));
    epoc_wait_ms(100);
    epoc_print_int("select", selected.status);

    /* A receive on a stream socket that never connected. */
    const uint32_t unconnected = inet_open_socket(session, 1, 6);
    data_buf nothing = {3u << 28, 100, {0}};
    epoc_print_int("receive unconnected", inet_request(session, SO_RECEIVE, 0, 0, (uint32_t)&nothing, unconnected,
                                              EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)));
    inet_request(session, SO_CLOSE, 0, 0, 0, unconnected, 0);

    epoc_print_int("close udp", inet_request(session, SO_CLOSE, 0, 0, 0, udp, 0));
    epoc_print_int("close listener", inet_request(session, SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
