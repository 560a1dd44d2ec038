/* A client of the service framework's echo server (tests/services/echo_server.h):
 * connects with a version, has 8-bit and 16-bit descriptors echoed from one
 * argument into another (one 16-bit answer cut to fit), asks for the version
 * back and for a function the server does not know, then closes its session.
 * Each answer goes to the dispatcher. */
#include "epoc.h"

#define ECHO8 1
#define ECHO16 2
#define ECHO_VERSION 3

/* Major 1, minor 2, build 3, as the version record packs them. */
#define CLIENT_VERSION 0x00030201u

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
}

/* The bytes of a buffer, four to a word, first byte lowest. */
static void report_bytes(const void *data, uint32_t length) {
    const uint8_t *bytes = (const uint8_t *)data;
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < length; k++) {
            word |= (uint32_t)bytes[i + k] << (8 * k);
        }
        report(word);
    }
}

static int32_t request(uint32_t session, int32_t function, const epoc_ipc_args *args) {
    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    report((uint32_t)epoc_session_send_sync(session, function, args, &status));
    while (status.status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    return status.status;
}

static void report_wide(const epoc_buf16 *buf) {
    report(epoc_des_length(buf->header));
    report_bytes(buf->data, 2 * epoc_des_length(buf->header));
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("EchoServer");
    const int32_t session = epoc_session_create(&name, 2, 0);
    report(session > 0);

    const epoc_ipc_args connect = {{CLIENT_VERSION, 0, 0, 0}, 0};
    report((uint32_t)request((uint32_t)session, EPOC_CONNECT, &connect));

    const epoc_ptrc8 text = epoc_ptrc8_of("hello, server");
    epoc_buf8 reply;
    epoc_buf8_init(&reply);
    reply.max_length = 40;
    const epoc_ipc_args narrow = {{(uint32_t)&text, (uint32_t)&reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    report((uint32_t)request((uint32_t)session, ECHO8, &narrow));
    report(epoc_des_length(reply.header));
    report_bytes(reply.data, epoc_des_length(reply.header));

    epoc_buf16 wide;
    epoc_buf16_init(&wide, 8);
    const uint16_t chars[6] = {0x263A, 'a', 'b', 'c', 'd', 0x263B};
    for (uint32_t i = 0; i < 6; i++) {
        wide.data[i] = chars[i];
    }
    wide.header |= 6;
    epoc_buf16 wide_reply;
    epoc_buf16_init(&wide_reply, 20);
    const epoc_ipc_args both16 = {{(uint32_t)&wide, (uint32_t)&wide_reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des16, epoc_arg_int, epoc_arg_int)};
    report((uint32_t)request((uint32_t)session, ECHO16, &both16));
    report_wide(&wide_reply);

    /* Room for four of the six characters: what fits is written, and the answer says it was cut. */
    epoc_buf16 short_reply;
    epoc_buf16_init(&short_reply, 4);
    const epoc_ipc_args cut16 = {{(uint32_t)&wide, (uint32_t)&short_reply, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_des16, epoc_arg_int, epoc_arg_int)};
    report((uint32_t)request((uint32_t)session, ECHO16, &cut16));
    report_wide(&short_reply);

    report((uint32_t)request((uint32_t)session, ECHO_VERSION, 0));
    report((uint32_t)request((uint32_t)session, 9, 0));

    report((uint32_t)epoc_handle_close((uint32_t)session));
    return 0;
}
