/* A client of the socket server that opens more than the server keeps, by the 9.4 numbering.
 * Run with a descriptor soft limit of 128 (the test starts it under prlimit), guest UDP sockets
 * take at most a quarter of it: the 33rd is refused with -4 (KErrNoMemory), and a close makes
 * room for the next. Then blank sockets fill the session's 1024 subsessions, and the next open
 * is refused with -4 as well. */
#include "epoc.h"

#define SO_OPEN_SOCKET 6
#define SO_OPEN_BLANK 7
#define SO_CLOSE 29

#define FAMILY_INET 0x800
#define TRIED_UDP 40
#define TRIED_BLANK 1100

typedef struct word_buf {
    uint32_t header;
    uint32_t max_length;
    uint32_t value;
} word_buf;

static int32_t request(uint32_t session, int32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
    uint32_t flags) {
    const epoc_ipc_args args = {{a0, a1, a2, a3}, flags};
    return epoc_session_request(session, function, &args);
}

/* Opens a UDP socket (or a blank one); the result, the handle in *handle. */
static int32_t open_one(uint32_t session, int blank, uint32_t *handle) {
    word_buf out = {3u << 28, 4, 0};
    const int32_t result = blank ? request(session, SO_OPEN_BLANK, 0, 0, 0, (uint32_t)&out,
                                       EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8))
                                 : request(session, SO_OPEN_SOCKET, FAMILY_INET, 2, 17, (uint32_t)&out,
                                       EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8));
    *handle = out.value;
    return result;
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("!SocketServer");
    const int32_t made = epoc_session_create(&name, 8, 0);
    epoc_print_int("session made", made > 0);
    const uint32_t session = (uint32_t)made;
    epoc_print_int("connect", request(session, EPOC_CONNECT, 1, 0, 0, 0, 0));

    static uint32_t udp[TRIED_UDP];
    int32_t opened = 0;
    int32_t refused = 0;
    while (opened < TRIED_UDP && (refused = open_one(session, 0, &udp[opened])) == 0) {
        opened++;
    }
    epoc_print_int("udp sockets", opened);
    epoc_print_int("then", refused);
    epoc_print_int("close one", request(session, SO_CLOSE, 0, 0, 0, udp[5], 0));
    epoc_print_int("open after the close", open_one(session, 0, &udp[5]));
    epoc_print_int("and the next", open_one(session, 0, &udp[opened]));

    int32_t blanks = 0;
    uint32_t handle = 0;
    uint32_t last = 0;
    while (blanks < TRIED_BLANK && (refused = open_one(session, 1, &handle)) == 0) {
        last = handle;
        blanks++;
    }
    epoc_print_int("blank sockets", blanks);
    epoc_print_int("then", refused);
    epoc_print_int("last handle", (int32_t)last);
    epoc_print_int("close a udp socket", request(session, SO_CLOSE, 0, 0, 0, udp[0], 0));
    epoc_print_int("a blank in its place", open_one(session, 1, &handle));
    epoc_print_int("  handle", (int32_t)handle == (int32_t)udp[0]);
    return 0;
}
