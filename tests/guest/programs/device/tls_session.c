/* The dispatcher's TLS calls from a guest (tests/guest/tls_peer.py drives it): reads the port of
 * a local `openssl s_server` from C:\tls_port.txt, prints the session table's answers (-6 for an
 * empty host name, ids 1 then 2 around a close, -8 for the closed id), then connects a socket of
 * the socket server to 127.0.0.1 on that port and drives the handshake of a session for
 * "localhost" with ops 0, 1 and 2 over it. The engine trusts only the system's authorities, and
 * the server's certificate comes from a test authority, so the handshake ends in -30003. */
#include "inet_common.h"

#define FS_CLOSE_FILE 28
#define FS_OPEN 30
#define FS_READ 34

#define SO_RECEIVE_ONE_OR_MORE 12
#define SO_CONNECT 19

#define TLS_OPEN 0xc0
#define TLS_CLOSE 0xc1
#define TLS_EXCHANGE 0xc2

#define OP_HANDSHAKE 0
#define OP_FEED 1
#define OP_TAKE 2

#define WANT_READ (-30000)
#define WANT_WRITE (-30001)

/* A modifiable descriptor over a buffer (type 2). */
typedef struct ptr8 {
    uint32_t header;
    uint32_t max_length;
    void *data;
} ptr8;

/* A constant descriptor over data (type 1). */
typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static uint8_t buffer[16384];

/* 0xc2 through a trampoline of its own: the output descriptor is the fifth argument, on the stack;
 * the first is not used. */
EPOC_DISPATCH_FUNCTION(int32_t, tls_exchange_call, 0xc2,
    (uint32_t unused, uint32_t id, uint32_t op, const ptrc8 *input, ptr8 *output));

static int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t length_of(const char *text) {
    uint32_t n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

static ptrc8 text_of(const char *text) {
    const ptrc8 des = {(1u << 28) | length_of(text), text};
    return des;
}

static int32_t tls_open(const char *host, const char *address) {
    const ptrc8 h = text_of(host);
    const ptrc8 a = text_of(address);
    return (int32_t)epoc_hle_dispatch_call(TLS_OPEN, (uint32_t)&h, (uint32_t)&a, 0);
}

static int32_t tls_close(uint32_t id) {
    return (int32_t)epoc_hle_dispatch_call(TLS_CLOSE, id, 0, 0);
}

/* The port in the file, or 0. */
static uint32_t read_port(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!FileServer");
    const int32_t made = epoc_session_create(&name, 2, 0);
    if (made <= 0) {
        return 0;
    }
    const uint32_t fs = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000002u, 0, 0, 0}, 0};
    epoc_session_request(fs, EPOC_CONNECT, &connect);
    const epoc_bufc16 path = epoc_bufc16_of("C:\\tls_port.txt");
    uint32_t handle = 0;
    ptr8 out = {(2u << 28) | 4, 4, &handle};
    if (request(fs, FS_OPEN, (uint32_t)&path, 0, 0, (uint32_t)&out,
            EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)) != 0) {
        return 0;
    }
    ptr8 into = {2u << 28, 16, buffer};
    request(fs, FS_READ, (uint32_t)&into, 16, 0x80000000u, handle,
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int));
    request(fs, FS_CLOSE_FILE, 0, 0, 0, handle, 0);
    epoc_handle_close(fs);
    uint32_t port = 0;
    for (uint32_t i = 0; i < epoc_des_length(into.header) && buffer[i] >= '0' && buffer[i] <= '9'; i++) {
        port = port * 10 + (buffer[i] - '0');
    }
    return port;
}

/* Sends what the session has waiting; false when the socket refuses it. */
static int flush(uint32_t sockets, uint32_t sock, uint32_t id) {
    for (;;) {
        ptr8 out = {2u << 28, sizeof(buffer), buffer};
        const int32_t n = tls_exchange_call(TLS_EXCHANGE, id, OP_TAKE, 0, &out);
        if (n <= 0) {
            return n == 0;
        }
        const ptrc8 data = {(1u << 28) | (uint32_t)n, buffer};
        if (request(sockets, SO_SEND, 0, 0, (uint32_t)&data, sock, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)) != 0) {
            return 0;
        }
    }
}

int main(void) {
    const uint32_t port = read_port();
    epoc_print_int("port read", port > 0);

    epoc_print_int("open empty name", tls_open("", "127.0.0.1"));
    const int32_t first = tls_open("localhost", "127.0.0.1");
    epoc_print_int("open", first);
    epoc_print_int("close", tls_close((uint32_t)first));
    epoc_print_int("exchange after close", tls_exchange_call(TLS_EXCHANGE, (uint32_t)first, OP_TAKE, 0, 0));
    epoc_print_int("close again", tls_close((uint32_t)first));
    const int32_t id = tls_open("localhost", "127.0.0.1");
    epoc_print_int("open again", id);

    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("socket session made", made > 0);
    const uint32_t sockets = (uint32_t)made;
    epoc_print_int("socket connect", request(sockets, EPOC_CONNECT, 1, 0, 0, 0, 0));
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int("open tcp", request(sockets, SO_OPEN_SOCKET, FAMILY_INET, 1, 6, (uint32_t)&handle,
                                   EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    const uint32_t sock = handle.value;
    address_buf peer = {(3u << 28) | 32, 32, FAMILY_INET, port, 0x7F000001u, {0}};
    epoc_print_int("connect", request(sockets, SO_CONNECT, (uint32_t)&peer, 0, 0, sock,
                                  EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));

    /* The first step queues the client's hello: op 2 without an output tells its size, and
     * taking it moves exactly that much. */
    int32_t result = tls_exchange_call(TLS_EXCHANGE, (uint32_t)id, OP_HANDSHAKE, 0, 0);
    epoc_print_int("first step", result);
    const int32_t waiting = tls_exchange_call(TLS_EXCHANGE, (uint32_t)id, OP_TAKE, 0, 0);
    epoc_print_int("hello waiting", waiting > 0);
    ptr8 hello = {2u << 28, sizeof(buffer), buffer};
    epoc_print_int("hello taken matches", tls_exchange_call(TLS_EXCHANGE, (uint32_t)id, OP_TAKE, 0, &hello) == waiting
                                              && (int32_t)epoc_des_length(hello.header) == waiting);
    const ptrc8 hello_data = {(1u << 28) | (uint32_t)waiting, buffer};
    epoc_print_int("hello sent", request(sockets, SO_SEND, 0, 0, (uint32_t)&hello_data, sock,
                                     EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));

    int steps = 0;
    while ((result == WANT_READ || result == WANT_WRITE) && steps++ < 1000) {
        if (result == WANT_READ) {
            word_buf count = {(3u << 28) | 4, 4, 0};
            ptr8 into = {2u << 28, sizeof(buffer), buffer};
            if (request(sockets, SO_RECEIVE_ONE_OR_MORE, (uint32_t)&count, 0, (uint32_t)&into, sock,
                    EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0)) != 0) {
                break;
            }
            const ptrc8 data = {(1u << 28) | epoc_des_length(into.header), buffer};
            if (tls_exchange_call(TLS_EXCHANGE, (uint32_t)id, OP_FEED, &data, 0) != 0) {
                break;
            }
        }
        result = tls_exchange_call(TLS_EXCHANGE, (uint32_t)id, OP_HANDSHAKE, 0, 0);
        if (!flush(sockets, sock, (uint32_t)id)) {
            break;
        }
    }
    epoc_print_int("handshake", result);
    epoc_print_int("close session", tls_close((uint32_t)id));
    epoc_print_int("close socket", request(sockets, SO_CLOSE, 0, 0, 0, sock, 0));
    return 0;
}
