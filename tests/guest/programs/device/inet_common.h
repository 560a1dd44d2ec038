/* What the internet family's kit programs share (socket_inet.c, socket_backlog.c,
 * socket_streams.c, socket_closes.c, socket_progress.c, surrogate_names.c, resolver_wait.c,
 * resolver_slots.c, tls_session.c): the socket server's request numbers of the 9.4 layout, the
 * descriptor records they pass, the session they open and the requests most of them make. */
#ifndef INET_COMMON_H
#define INET_COMMON_H

#include "epoc.h"

#define SO_OPEN_SOCKET 6
#define SO_OPEN_BLANK 7
#define SO_SEND 9
#define SO_RECEIVE 11
#define SO_RECEIVE_ONE_OR_MORE 12
#define SO_WRITE 14
#define SO_SEND_TO 16
#define SO_RECEIVE_FROM 18
#define SO_BIND 20
#define SO_ACCEPT 21
#define SO_LISTEN 22
#define SO_SET_OPTION 23
#define SO_IOCTL 25
#define SO_LOCAL_NAME 27
#define SO_CLOSE 29
#define SO_CANCEL_IOCTL 31
#define SO_CANCEL_SEND 33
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

/* A socket address (32 bytes) in a buffer descriptor (type 3). */
typedef struct address_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t family;
    uint32_t port;
    uint32_t address;
    uint8_t rest[20];
} address_buf;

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

/* An empty entry for a look-up: its buffers' headers and capacities, no address. */
static inline void entry_reset(entry_buf *entry) {
    entry->header = 3u << 28;
    entry->max_length = 564;
    entry->name_header = 3u << 28;
    entry->name_capacity = 256;
    entry->address_header = 3u << 28;
    entry->address_capacity = 32;
    entry->address = 0;
}

/* A connected session of the socket server, with "session made" and "connect" printed. */
static inline uint32_t inet_session(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    const epoc_ipc_args connect = {{1, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)made, EPOC_CONNECT, &connect));
    return (uint32_t)made;
}

/* A request of the session with its four arguments and their descriptor kinds: its answer. */
static inline int32_t inet_request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
    uint32_t a3, uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

/* A new socket of the internet family: its handle. */
static inline uint32_t inet_open_socket(uint32_t session, uint32_t type, uint32_t protocol) {
    word_buf handle = {3u << 28, 4, 0};
    inet_request(session, SO_OPEN_SOCKET, FAMILY_INET, type, protocol, (uint32_t)&handle,
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    return handle.value;
}

/* Binds the socket to a port the host gives on the loopback: the port. */
static inline uint32_t inet_bound_port(uint32_t session, uint32_t socket) {
    address_buf at = {(3u << 28) | 32, 32, FAMILY_INET, 0, 0x7F000001u, {0}};
    inet_request(session, SO_BIND, (uint32_t)&at, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0));
    at.header = 3u << 28;
    inet_request(session, SO_LOCAL_NAME, (uint32_t)&at, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    return at.port;
}

/* The next connection the listener accepts, or 0. */
/* A chunk of the process's own of `size` bytes holding byte i * 13 at offset i: what the
 * programs send, recognisable where it arrives. */
static inline uint8_t *inet_pattern_chunk(uint32_t size) {
    const epoc_chunk_create local = {0, 0, 0, size, size, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    uint8_t *bytes = (uint8_t *)epoc_chunk_base((uint32_t)epoc_chunk_new(epoc_owner_process, &none, &local));
    for (uint32_t i = 0; i < size; i++) {
        bytes[i] = (uint8_t)(i * 13);
    }
    return bytes;
}

static inline uint32_t inet_accept(uint32_t session, uint32_t listener) {
    word_buf blank = {3u << 28, 4, 0};
    inet_request(session, SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    const int32_t accepted = inet_request(session, SO_ACCEPT, 0, blank.value, 0, listener, 0);
    return accepted == 0 ? blank.value : 0;
}

/* Prints the account the peer of tests/guest/inet_peer.py sends on a connection of its own once
 * a stream has ended ("peer told:" and the account, or "no report"). */
static inline void inet_print_report(uint32_t session, uint32_t listener) {
    const uint32_t conn = inet_accept(session, listener);
    static struct {
        uint32_t header;
        uint32_t max_length;
        uint8_t data[128];
    } text;
    text.header = 3u << 28;
    text.max_length = sizeof(text.data) - 1;
    word_buf flags = {(3u << 28) | 4, 4, 0};
    const int32_t got = inet_request(session, SO_RECEIVE_ONE_OR_MORE, (uint32_t)&flags, 0, (uint32_t)&text, conn,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0));
    const uint32_t length = epoc_des_length(text.header);
    text.data[length < sizeof(text.data) ? length : sizeof(text.data) - 1] = 0;
    epoc_print(got == 0 ? "peer told:" : "no report");
    epoc_print((const char *)text.data);
    inet_request(session, SO_CLOSE, 0, 0, 0, conn, 0);
}

#endif
