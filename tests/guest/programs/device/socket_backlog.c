/* A client of the internet family whose peer never reads (tests/guest/inet_peer.py --stall
 * connects to it and holds the connection): it sends 64 KiB at a time and cancels each send
 * that is still waiting after 20 ms, so the bytes it cancelled pile up on the host. At the
 * host's bound the connection is reset: a send ends with -36 within a few MiB, and the socket
 * has no connection after it. */
#include "inet_common.h"

#define CHUNK 0x10000

static uint32_t session;
static char chunk[CHUNK];

static int32_t request(int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

int main(void) {
    session = inet_session();

    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open tcp", request(SO_OPEN_SOCKET, FAMILY_INET, 1, 6, (uint32_t)&handle,
                                   EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    const uint32_t listener = handle.value;
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    epoc_print_int("bind", request(SO_BIND, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    at.header = 3u << 28;
    request(SO_LOCAL_NAME, (uint32_t)&at, 0, 0, listener, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int("listen", request(SO_LISTEN, 1, 0, 0, listener, 0));
    epoc_print_int("port", (int32_t)at.port);
    word_buf blank = {3u << 28, 4, 0};
    request(SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    epoc_print_int("accept", request(SO_ACCEPT, 0, blank.value, 0, listener, 0));
    const uint32_t conn = blank.value;

    for (int i = 0; i < CHUNK; i++) {
        chunk[i] = (char)(i * 13);
    }
    const epoc_ptrc8 data = {CHUNK | (1u << 28), chunk};
    const epoc_ipc_args send_args = {{0, 0, (uint32_t)&data, conn}, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)};
    int32_t last = 0;
    int sends = 0;
    int wrong = 0;
    while (sends < 256 && last != -36) {
        epoc_request_status sent = {EPOC_REQUEST_PENDING, 0};
        epoc_session_send(session, SO_SEND, &send_args, &sent);
        epoc_wait_ms(20);
        if (sent.status == EPOC_REQUEST_PENDING) {
            request(SO_CANCEL_SEND, 0, 0, 0, conn, 0);
        }
        last = epoc_wait_for_request(&sent);
        wrong += last != 0 && last != -3 && last != -36;
        sends++;
    }
    epoc_print_int("last send", last);
    epoc_print_int("  other codes", wrong);
    epoc_print_int("  within 8 MiB", sends <= 8 * 0x100000 / CHUNK);
    epoc_print_int("send after the reset", request(SO_SEND, 0, 0, (uint32_t)&data, conn,
                                               EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));
    epoc_print_int("close connection", request(SO_CLOSE, 0, 0, 0, conn, 0));
    epoc_print_int("close listener", request(SO_CLOSE, 0, 0, 0, listener, 0));
    return 0;
}
