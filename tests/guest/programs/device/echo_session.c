/* A client of the host's echo server (ulmaro-exe-run --test-server echo): connects with a
 * version, has 8-bit and 16-bit text echoed into its own buffers (one too short for the answer,
 * which is then not written and overflows), asks for the version back and for a function the
 * server does not know, and closes its session. A session to a server that does not exist is
 * refused. */
#include "epoc.h"

#define ECHO8 1
#define ECHO16 2
#define ECHO_VERSION 3

/* Major 1, minor 2, build 3, as the version record packs them. */
#define CLIENT_VERSION 0x00030201u

/* 16-bit text as 8-bit, with '?' for what is not ASCII. */
static void print_wide(const char *label, const epoc_buf16 *buf) {
    char text[33];
    const uint32_t length = epoc_des_length(buf->header);
    for (uint32_t i = 0; i < length && i < 32; i++) {
        text[i] = buf->data[i] < 0x80 ? (char)buf->data[i] : '?';
    }
    text[length < 32 ? length : 32] = 0;
    epoc_print(label);
    epoc_print(text);
}

int main(void) {
    const epoc_ptrc8 missing = epoc_ptrc8_of("NoSuchServer");
    epoc_print_int("session to a missing server", epoc_session_create(&missing, 2, 0));

    const epoc_ptrc8 name = epoc_ptrc8_of("EchoServer");
    const int32_t session = epoc_session_create(&name, 2, 0);
    epoc_print_int("session made", session > 0);
    const epoc_ipc_args connect = {{CLIENT_VERSION, 0, 0, 0}, 0};
    epoc_print_int("connect", epoc_session_request((uint32_t)session, EPOC_CONNECT, &connect));

    const epoc_ptrc8 text = epoc_ptrc8_of("hello, server");
    epoc_buf8 reply;
    epoc_buf8_init(&reply);
    const epoc_ipc_args narrow = {{(uint32_t)&text, (uint32_t)&reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("echo 8-bit", epoc_session_request((uint32_t)session, ECHO8, &narrow));
    reply.data[epoc_des_length(reply.header)] = 0;
    epoc_print(reply.data);

    epoc_buf16 wide;
    epoc_buf16_init(&wide, 8);
    const uint16_t chars[6] = {0x263A, 'w', 'i', 'd', 'e', 0x263B};
    for (uint32_t i = 0; i < 6; i++) {
        wide.data[i] = chars[i];
    }
    wide.header |= 6;
    epoc_buf16 wide_reply;
    epoc_buf16_init(&wide_reply, 20);
    const epoc_ipc_args both16 = {{(uint32_t)&wide, (uint32_t)&wide_reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des16, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("echo 16-bit", epoc_session_request((uint32_t)session, ECHO16, &both16));
    print_wide("16-bit answer", &wide_reply);
    epoc_print_hex("first character", wide_reply.data[0]);

    epoc_buf16 short_reply;
    epoc_buf16_init(&short_reply, 4);
    const epoc_ipc_args cut16 = {{(uint32_t)&wide, (uint32_t)&short_reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des16, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("echo 16-bit into 4 characters",
        epoc_session_request((uint32_t)session, ECHO16, &cut16));
    print_wide("not written", &short_reply);

    epoc_print_hex("version", (uint32_t)epoc_session_request((uint32_t)session, ECHO_VERSION, 0));
    epoc_print_int("unknown function", epoc_session_request((uint32_t)session, 9, 0));
    epoc_print_int("close", epoc_handle_close((uint32_t)session));
    return 0;
}
