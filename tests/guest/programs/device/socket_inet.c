/* A client of the internet family, by the 9.4 numbering, talking to a peer on the loopback
 * (tests/guest/inet_peer.py drives it): it listens on 127.0.0.1 port 0 and prints the port,
 * accepts the peer's connection, selects for readable, receives 100 bytes that come in two
 * segments and echoes them, resolves "localhost", then binds a UDP socket, prints its port and
 * answers the first datagram to its sender. */
#include "inet_common.h"

/* A buffer descriptor with its data inline. The header holds the type, 3, in its top four bits and
   the current length below them. max_length is the capacity offered to the server, so it may be
   set lower than the 128 bytes of storage but not higher. */
typedef struct data_buf {
    uint32_t header;
    uint32_t max_length;
    uint8_t data[128];
} data_buf;

/* Waits for the result. The fourth slot carries the socket's handle for requests on a socket, and
   the descriptor that receives the new handle for opens. In flags, 0 marks a slot that holds a
   plain number. */
static int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

static uint32_t open_socket(uint32_t session, uint32_t type, uint32_t protocol, const char *label) {
    word_buf handle = {3u << 28, 4, 0};
    epoc_print_int(label, request(session, SO_OPEN_SOCKET, FAMILY_INET, type, protocol, (uint32_t)&handle,
                              EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    return handle.value;
}

static void loopback(address_buf *a) {
    a->header = (3u << 28) | 32;
    a->max_length = 32;
    a->family = FAMILY_INET;
    a->port = 0;
    a->address = 0x7F000001u;
    for (int i = 0; i < 20; i++) {
        a->rest[i] = 0;
    }
}

static uint32_t bound_port(uint32_t session, uint32_t socket, const char *label) {
    address_buf at;
    loopback(&at);
    epoc_print_int(label, request(session, SO_BIND, (uint32_t)&at, 0, 0, socket, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)));
    /* Length 0 with the capacity still 32 makes the same buffer an output, and the name read back
       replaces port 0 with the port really bound. */
    at.header = 3u << 28;
    epoc_print_int("local name", request(session, SO_LOCAL_NAME, (uint32_t)&at, 0, 0, socket,
                                     EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(at.header));
    epoc_print_hex("  address", at.address);
    return at.port;
}

int main(void) {
    const uint32_t session = inet_session();

    const uint32_t listener = open_socket(session, 1, 6, "open tcp");
    const uint32_t port = bound_port(session, listener, "bind tcp");
    epoc_print_int("listen", request(session, SO_LISTEN, 1, 0, 0, listener, 0));
    /* Printed only after the listen, so a peer that connects as soon as it reads the port finds
       the socket listening. */
    epoc_print_int("port", (int32_t)port);

    /* An accept needs a socket to put the connection in: the blank's handle goes in the second
       slot, the listener's in the fourth, and from then on the blank is the connection. */
    word_buf blank = {3u << 28, 4, 0};
    epoc_print_int("open blank", request(session, SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&blank,
                                     EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    epoc_print_int("accept", request(session, SO_ACCEPT, 0, blank.value, 0, listener, 0));
    const uint32_t conn = blank.value;

    /* Both input and output: it goes in with length 4 and value 1, and is printed as the server
       leaves it. */
    word_buf condition = {(3u << 28) | 4, 4, 1};
    epoc_print_int("select", request(session, SO_IOCTL, 1, (uint32_t)&condition, 1, conn,
                                 EPOC_IPC_FLAGS(0, epoc_arg_des8, 0, 0)));
    epoc_print_int("  condition", (int32_t)condition.value);

    /* A capacity of 100, not 128, lets one receive complete once both segments are in; with 128 it
       would go on waiting for 28 more bytes or the end of the stream. */
    data_buf data = {3u << 28, 100, {0}};
    epoc_print_int("receive", request(session, SO_RECEIVE, 0, 0, (uint32_t)&data, conn,
                                  EPOC_IPC_FLAGS(0, 0, epoc_arg_des8, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(data.header));
    epoc_print_int("echo", request(session, SO_SEND, 0, 0, (uint32_t)&data, conn,
                               EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));

    word_buf resolver = {3u << 28, 4, 0};
    epoc_print_int("open resolver", request(session, SO_OPEN_RESOLVER, FAMILY_INET, 6, 0, (uint32_t)&resolver,
                                        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)));
    static entry_buf entry;
    entry_reset(&entry);
    const epoc_bufc16 host = epoc_bufc16_of("localhost");
    epoc_print_int("resolve localhost", request(session, SO_GET_BY_NAME, (uint32_t)&host, (uint32_t)&entry, 0,
                                            resolver.value, EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des8, 0, 0)));
    epoc_print_hex("  family", entry.family);
    epoc_print_hex("  address", entry.address);
    epoc_print_int("  address length", (int32_t)epoc_des_length(entry.address_header));

    const uint32_t udp = open_socket(session, 2, 17, "open udp");
    /* The inner call runs first, so the bind's lines come before this one and the socket is
       already bound when the peer learns the port. */
    epoc_print_int("udp port", (int32_t)bound_port(session, udp, "bind udp"));
    address_buf sender;
    loopback(&sender);
    sender.header = 3u << 28;
    data_buf datagram = {3u << 28, 128, {0}};
    epoc_print_int("receive from", request(session, SO_RECEIVE_FROM, 0, (uint32_t)&sender, (uint32_t)&datagram, udp,
                                       EPOC_IPC_FLAGS(0, epoc_arg_des8, epoc_arg_des8, 0)));
    epoc_print_int("  length", (int32_t)epoc_des_length(datagram.header));
    epoc_print_hex("  sender", sender.address);
    /* The sender's address now goes in as the destination, so its length is set back to the full
       32; the family, port and address stay as received. */
    sender.header = (3u << 28) | 32;
    epoc_print_int("send to", request(session, SO_SEND_TO, 0, (uint32_t)&sender, (uint32_t)&datagram, udp,
                                  EPOC_IPC_FLAGS(0, epoc_arg_desc8, epoc_arg_desc8, 0)));

    epoc_print_int("close connection", request(session, SO_CLOSE, 0, 0, 0, conn, 0));
    epoc_print_int("close listener", request(session, SO_CLOSE, 0, 0, 0, listener, 0));
    epoc_print_int("close udp", request(session, SO_CLOSE, 0, 0, 0, udp, 0));
    /* The exit code is 0 whatever the requests returned, so a failure shows only in the printed
       results. */
    return 0;
}
