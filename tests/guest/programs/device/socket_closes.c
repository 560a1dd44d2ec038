/* How guest connections close to a slow reader and at the program's end, by the 9.4 numbering,
 * against the loopback peer of tests/guest/inet_peer.py:
 * - 24 KiB in sends of 4 KiB, each completed, then a close, to a peer that reads 1 KiB a second
 *   through an 8 KiB receive buffer (its host shows that it reads only every 12 s or so): every
 *   byte arrives, then the end of the stream, as the peer tells on a second connection;
 * - 4 MiB in sends of 64 KiB, each completed, then a close and at once the program's end, to a
 *   peer that reads as fast as it can: every byte arrives, then the end of the stream, as the
 *   peer tells once the program has ended. */
#include "inet_common.h"

#define SLOW_TOTAL (24u << 10)
#define SLOW_PIECE (4u << 10)
#define EXIT_TOTAL (4u << 20)
#define EXIT_PIECE (64u << 10)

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

/* Sends the first `total` bytes in sends of `piece`, each waited for: how many failed. */
static int32_t send_all(uint32_t conn, const uint8_t *bytes, uint32_t total, uint32_t piece) {
    int32_t failed = 0;
    for (uint32_t at = 0; at < total; at += piece) {
        const epoc_ptrc8 part = {piece | (1u << 28), (const char *)bytes + at};
        failed += request(SO_SEND, 0, 0, (uint32_t)&part, conn, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0;
    }
    return failed;
}

int main(void) {
    session = inet_session();
    const epoc_chunk_create local = {0, 0, 0, EXIT_TOTAL, EXIT_TOTAL, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    uint8_t *bytes = (uint8_t *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
    for (uint32_t i = 0; i < EXIT_TOTAL; i++) {
        bytes[i] = (uint8_t)(i * 13);
    }
    const uint32_t listener = open_socket(1, 6);
    const uint32_t port = bound_port(listener);
    epoc_print_int("listen", request(SO_LISTEN, 4, 0, 0, listener, 0));

    epoc_print_int("slow reader port", (int32_t)port);
    uint32_t conn = accept_one(listener);
    epoc_print_int("sends that failed", send_all(conn, bytes, SLOW_TOTAL, SLOW_PIECE));
    epoc_print_int("close", request(SO_CLOSE, 0, 0, 0, conn, 0));
    /* The peer's account, on a connection of its own once the stream has ended. */
    const uint32_t told = accept_one(listener);
    static data_buf text;
    text.header = 3u << 28;
    text.max_length = sizeof(text.data) - 1;
    word_buf flags = {(3u << 28) | 4, 4, 0};
    const int32_t got = request(SO_RECEIVE_ONE_OR_MORE, (uint32_t)&flags, 0, (uint32_t)&text, told,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0));
    const uint32_t length = epoc_des_length(text.header);
    text.data[length < sizeof(text.data) ? length : sizeof(text.data) - 1] = 0;
    epoc_print(got == 0 ? "peer told:" : "no report");
    epoc_print((const char *)text.data);
    request(SO_CLOSE, 0, 0, 0, told, 0);

    epoc_print_int("exit reader port", (int32_t)port);
    conn = accept_one(listener);
    epoc_print_int("sends that failed", send_all(conn, bytes, EXIT_TOTAL, EXIT_PIECE));
    epoc_print_int("close", request(SO_CLOSE, 0, 0, 0, conn, 0));
    return 0;
}
