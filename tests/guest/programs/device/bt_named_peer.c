/* The device another instance finds in its inquiry: names itself "Phone B" through the host
 * resolver of the link manager (the name the middle man gives to peers that ask), reads the
 * name back and then waits, answering the peers' questions, until the run is stopped. The
 * request numbers are those of the 9.4 layout. */
#include "epoc.h"

#define SO_OPEN_HOST_RESOLVER 40
#define HR_GET_HOST_NAME 44
#define HR_SET_HOST_NAME 45

typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

int main(void) {
    const epoc_ptrc8 server = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&server, 8, 0);
    const uint32_t session = (uint32_t)made;
    const epoc_ipc_args connect = {{0x00000001u, 0, 0, 0}, 0};
    epoc_session_request(session, EPOC_CONNECT, &connect);

    word_buf handle = {3u << 28, 4, 0};
    const epoc_ipc_args open = {{0x101, 0x99, 0, (uint32_t)&handle}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("open host resolver", epoc_session_request(session, SO_OPEN_HOST_RESOLVER, &open));

    const epoc_bufc16 name = epoc_bufc16_of("Phone B");
    const epoc_ipc_args set = {{(uint32_t)&name, 0, 0, handle.value}, EPOC_IPC_FLAGS(epoc_arg_desc16, 0, 0, 0)};
    epoc_print_int("set host name", epoc_session_request(session, HR_SET_HOST_NAME, &set));
    epoc_buf16 got;
    epoc_buf16_init(&got, 32);
    const epoc_ipc_args get = {{(uint32_t)&got, 0, 0, handle.value}, EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)};
    epoc_print_int("get host name", epoc_session_request(session, HR_GET_HOST_NAME, &get));
    epoc_print_wide("  name", got.data, epoc_des_length(got.header));
    epoc_print("waiting");
    for (;;) {
        epoc_wait_ms(60000);
    }
    return 0;
}
