/* A client of the socket server: connects to it by name, reads the SMS protocol's description
 * and asks for a name no protocol has, opens three SMS sockets and sends on one, closes the
 * second and sees the next open reuse its handle, checks an ioctl that completes at once and
 * sends a number no request has. The request numbers are those of the OS version's layout:
 * the 9.4 numbering, or the later one of 9.5 (TABLE 95). */
#include "epoc.h"

#if EPOC_SVC_TABLE >= 95
#define LAYOUT 3
#define SO_PROTOCOL_INFO_BY_NAME 130
#define SO_OPEN_SOCKET 32
#define SO_SEND 34
#define SO_IOCTL 51
#define SO_CLOSE 136
#define SO_UNKNOWN 38
#else
#define LAYOUT 2
#define SO_PROTOCOL_INFO_BY_NAME 2
#define SO_OPEN_SOCKET 6
#define SO_SEND 9
#define SO_IOCTL 25
#define SO_CLOSE 29
#define SO_UNKNOWN 26
#endif

#define FAMILY_SMS 16
#define PROTOCOL_SMS 2

/* The protocol description (108 bytes) in a buffer descriptor (type 3). */
typedef struct description_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t name_header;
    uint32_t name_capacity;
    uint16_t name[32];
    uint32_t family;
    uint32_t sock_type;
    uint32_t protocol;
    uint32_t version;
    uint32_t byte_order;
    uint32_t service_info;
    uint32_t naming_services;
    uint32_t security;
    int32_t message_size;
} description_buf;

/* A 4-byte package (type 3). */
typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

static int32_t protocol_info(uint32_t session, const char *name, description_buf *info) {
    const epoc_bufc16 text = epoc_bufc16_of(name);
    info->header = 3u << 28;
    info->max_length = 108;
    const epoc_ipc_args args = {{(uint32_t)info, (uint32_t)&text, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, 0, 0)};
    return epoc_session_request(session, SO_PROTOCOL_INFO_BY_NAME, &args);
}

static uint32_t open_sms_socket(uint32_t session, const char *label) {
    word_buf handle = {3u << 28, 4, 0};
    const epoc_ipc_args args = {{FAMILY_SMS, 0, PROTOCOL_SMS, (uint32_t)&handle},
        EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int(label, epoc_session_request(session, SO_OPEN_SOCKET, &args));
    epoc_print_int("  handle", (int32_t)handle.value);
    return handle.value;
}

static int32_t on_socket(uint32_t session, int32_t function, uint32_t socket, uint32_t a0, uint32_t a1, uint32_t a2,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, socket}, flags};
    return epoc_session_request(session, function, &args);
}

int main(void) {
    epoc_print_int("layout", LAYOUT);
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t session = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request(session, EPOC_CONNECT, &connect));

    description_buf info;
    epoc_print_int("protocol info", protocol_info(session, "SMS Datagram", &info));
    epoc_print_int("  length", (int32_t)epoc_des_length(info.header));
    epoc_print_wide("  name", info.name, epoc_des_length(info.name_header));
    epoc_print_int("  family", (int32_t)info.family);
    epoc_print_int("  protocol", (int32_t)info.protocol);
    epoc_print_hex("  version", info.version);
    epoc_print_int("  socket type", (int32_t)info.sock_type);
    epoc_print_int("  message size", info.message_size);
    epoc_print_int("protocol info of sms datagram", protocol_info(session, "sms datagram", &info));

    const uint32_t first = open_sms_socket(session, "open first");
    const uint32_t second = open_sms_socket(session, "open second");
    open_sms_socket(session, "open third");
    const epoc_ptrc8 message = epoc_ptrc8_of("hello sms");
    epoc_print_int("send", on_socket(session, SO_SEND, second, 0, 0, (uint32_t)&message,
                               EPOC_IPC_FLAGS(0, 0, epoc_arg_desc8, 0)));
    epoc_print_int("close second", on_socket(session, SO_CLOSE, second, 0, 0, 0, 0));
    open_sms_socket(session, "open fourth");
    epoc_print_int("ioctl 1 at level 2", on_socket(session, SO_IOCTL, first, 1, 0, 2, 0));
    epoc_print_int("unknown number", on_socket(session, SO_UNKNOWN, first, 0, 0, 0, 0));
    epoc_print_int("no such subsession", on_socket(session, SO_CLOSE + 1000, 99, 0, 0, 0, 0));
    return 0;
}
