/* A client of the Bluetooth servers: connects to the Bluetooth server and the Bluetooth manager
 * server by name and sends each a request (every request succeeds), then reads the socket
 * server's description of the SDP protocol, which the manager server registered. */
#include "epoc.h"

#define SO_PROTOCOL_INFO_BY_NAME 2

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

static uint32_t connect_to(const char *server) {
    const epoc_ptrc8 name = epoc_ptrc8_of(server);
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int(server, made > 0);
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_print_int("  connect", epoc_session_request((uint32_t)made, EPOC_CONNECT, &connect));
    return (uint32_t)made;
}

int main(void) {
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    const uint32_t bt = connect_to("BTServer");
    epoc_print_int("  request 1", epoc_session_request(bt, 1, &none));
    const uint32_t btman = connect_to("!BTManServer");
    epoc_print_int("  request 1", epoc_session_request(btman, 1, &none));
    epoc_print_int("  request 0x40", epoc_session_request(btman, 0x40, &none));

    const uint32_t sockets = connect_to("!SocketServer");
    description_buf info;
    info.header = 3u << 28;
    info.max_length = 108;
    const epoc_bufc16 text = epoc_bufc16_of("SDP");
    const epoc_ipc_args args = {{(uint32_t)&info, (uint32_t)&text, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_desc16, 0, 0)};
    epoc_print_int("protocol info", epoc_session_request(sockets, SO_PROTOCOL_INFO_BY_NAME, &args));
    epoc_print_wide("  name", info.name, epoc_des_length(info.name_header));
    epoc_print_hex("  family", info.family);
    epoc_print_int("  protocol", (int32_t)info.protocol);
    epoc_print_hex("  version", info.version);
    return 0;
}
