/* What the two RFCOMM kit programs share: the socket server's request numbers of the 9.4
 * layout, the descriptor records and the printing of device addresses and received text. */
#ifndef RFCOMM_COMMON_H
#define RFCOMM_COMMON_H

#include "epoc.h"

#define SO_OPEN_SOCKET 6
#define SO_OPEN_BLANK 7
#define SO_SEND 9
#define SO_RECEIVE 11
#define SO_CONNECT 19
#define SO_BIND 20
#define SO_ACCEPT 21
#define SO_LISTEN 22
#define SO_LOCAL_NAME 27
#define SO_REMOTE_NAME 28
#define SO_CLOSE 29

#define FAMILY_BLUETOOTH 0x101
#define PROTOCOL_RFCOMM 3
/* The listener binds this channel and rfcomm_echo.c connects to it, so both programs have to be
   built with the same value. */
#define RFCOMM_CHANNEL 5

/* The top four bits of the header hold the descriptor type and the low bits the current length.
   Initialised as {3u << 28, 4, 0} it is empty with room for four bytes, and value reads 0 until
   the server writes a handle. */
typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

/* A Bluetooth socket address (32 bytes) in a buffer descriptor (type 3). */
typedef struct bt_address_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t family;
    uint32_t port;
    uint8_t device[8];
    uint8_t rest[16];
} bt_address_buf;

/* The text has no terminating zero: its length is the one in the header, at most 64. */
typedef struct data_buf {
    uint32_t header;
    uint32_t max_length;
    char data[64];
} data_buf;

/* The flags give the type of each of the four arguments in order; with flags 0 all four go as
   plain numbers. Requests on a socket carry its handle in a3. */
static int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t socket_session(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t session = (uint32_t)made;
    epoc_print_int("connect session", request(session, EPOC_CONNECT, 1, 0, 0, 0, 0));
    return session;
}

/* Prints nothing, so that the retry loop of rfcomm_echo.c can call it for each attempt and report
   only the last status. The handle is 0 when the open wrote none. */
static uint32_t open_rfcomm_quietly(uint32_t session, int32_t *status) {
    word_buf handle = {3u << 28, 4, 0};
    *status = request(session, SO_OPEN_SOCKET, FAMILY_BLUETOOTH, 1, PROTOCOL_RFCOMM, (uint32_t)&handle,
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    return handle.value;
}

static uint32_t open_rfcomm(uint32_t session) {
    int32_t status = 0;
    const uint32_t handle = open_rfcomm_quietly(session, &status);
    epoc_print_int("open rfcomm", status);
    return handle;
}

/* The length of 32 is the four fields together, 4 + 4 + 8 + 16. A null device gives an all-zero
   address, as the listener uses for its bind. */
static void bt_address(bt_address_buf *a, uint32_t port, const uint8_t *device) {
    a->header = (3u << 28) | 32;
    a->max_length = 32;
    a->family = FAMILY_BLUETOOTH;
    a->port = port;
    for (int i = 0; i < 8; i++) {
        /* Only six bytes of the device are read; the last two of the field become zero. */
        a->device[i] = device && i < 6 ? device[i] : 0;
    }
    for (int i = 0; i < 16; i++) {
        a->rest[i] = 0;
    }
}

/* The socket's own or remote name: its family, port, length and device address. */
static void print_name(uint32_t session, uint32_t socket, int remote) {
    bt_address_buf name;
    bt_address(&name, 0, 0);
    /* Back to length 0 with the maximum kept at 32, so the length printed below is what the server
       wrote, not what was set up here. */
    name.header = 3u << 28;
    const int32_t status = request(session, remote ? SO_REMOTE_NAME : SO_LOCAL_NAME, (uint32_t)&name, 0, 0, socket,
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0));
    epoc_print_int(remote ? "remote name" : "local name", status);
    epoc_print_int("  length", (int32_t)epoc_des_length(name.header));
    epoc_print_hex("  family", name.family);
    epoc_print_int("  port", (int32_t)name.port);
    epoc_print_bytes("  device", name.device, 6);
}

/* The label is copied without a bound: with the colon, the space and the final zero it has to fit
   in 96 bytes, so 93 characters at most. */
static void print_text(const char *label, const data_buf *d) {
    char line[96];
    uint32_t at = 0;
    for (const char *c = label; *c; c++) {
        line[at++] = *c;
    }
    line[at++] = ':';
    line[at++] = ' ';
    const uint32_t length = epoc_des_length(d->header);
    /* Keeps the last byte of the line for the terminating zero; text that does not fit is cut. */
    for (uint32_t i = 0; i < length && at + 1 < sizeof(line); i++) {
        line[at++] = d->data[i];
    }
    line[at] = 0;
    epoc_print(line);
}

/* The header's length says how much is sent, so a buffer just filled by receive_text can go
   straight back, as echo_once does. */
static int32_t send_text(uint32_t session, uint32_t socket, data_buf *d) {
    return request(session, SO_SEND, 0, 0, (uint32_t)d, socket, EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0));
}

/* The length becomes the descriptor's maximum and must not exceed the 64 bytes of data. */
static int32_t receive_text(uint32_t session, uint32_t socket, data_buf *d, uint32_t length) {
    d->header = 3u << 28;
    d->max_length = length;
    return request(session, SO_RECEIVE, 0, 0, (uint32_t)d, socket, EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0));
}

/* Binds RFCOMM channel 5, listens, accepts one connection, sends the greeting, receives it back
 * and prints what crossed and both ends' names. */
static inline void listen_and_greet(uint32_t session) {
    /* Eleven bytes without the final zero. rfcomm_echo.c passes 11 to echo_once, so a greeting of
       another length needs that number changed too. */
    static const char listener_greeting[] = "ping from A";
    const uint32_t listener = open_rfcomm(session);
    bt_address_buf at;
    bt_address(&at, RFCOMM_CHANNEL, 0);
    epoc_print_int("bind", request(session, SO_BIND, (uint32_t)&at, 0, 0, listener,
                               EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    print_name(session, listener, 0);
    epoc_print_int("listen", request(session, SO_LISTEN, 1, 0, 0, listener, 0));

    /* Accept needs a socket that is already open but has no protocol: the blank handle goes in a1,
       the listener in a3, and the blank socket then is the connection. */
    word_buf blank = {3u << 28, 4, 0};
    epoc_print_int("open blank", request(session, SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank,
                                     EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    epoc_print_int("accept", request(session, SO_ACCEPT, 0, blank.value, 0, listener, 0));
    const uint32_t conn = blank.value;
    print_name(session, conn, 0);
    print_name(session, conn, 1);

    data_buf out = {(3u << 28) | (sizeof(listener_greeting) - 1), 64, {0}};
    for (uint32_t i = 0; i < sizeof(listener_greeting) - 1; i++) {
        out.data[i] = listener_greeting[i];
    }
    epoc_print_int("send", send_text(session, conn, &out));
    print_text("  sent", &out);
    data_buf in;
    epoc_print_int("receive", receive_text(session, conn, &in, sizeof(listener_greeting) - 1));
    print_text("  received", &in);

    epoc_print_int("close connection", request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    epoc_print_int("close listener", request(session, SO_CLOSE, 0, 0, 0, listener, 0));
}

/* The connecting side after its connect: prints both ends' names, receives the listener's
 * greeting (length bytes), sends it back, prints what crossed and closes the socket. */
static inline void echo_once(uint32_t session, uint32_t sock, uint32_t length) {
    print_name(session, sock, 0);
    print_name(session, sock, 1);
    data_buf data;
    /* The listener sends first and this side receives first. If both began by receiving, each
       would wait for bytes the other had not sent. */
    epoc_print_int("receive", receive_text(session, sock, &data, length));
    print_text("  received", &data);
    epoc_print_int("echo", send_text(session, sock, &data));
    print_text("  sent", &data);
    epoc_print_int("close", request(session, SO_CLOSE, 0, 0, 0, sock, 0));
}

#endif
