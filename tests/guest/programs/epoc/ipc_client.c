/* The client of the echo protocol (ipc_echo.h): connects by a name in
 * another case, sends synchronously and asynchronously with descriptors in
 * both directions, and reports each answer to the dispatcher. */
#include "epoc.h"
#include "ipc_echo.h"

static void report(uint32_t value) {
    epoc_hle_dispatch(value);
}

/* The bytes of a buffer, four to a word, first byte lowest. */
static void report_bytes(const void *data, uint32_t length) {
    const uint8_t *bytes = (const uint8_t *)data;
    for (uint32_t i = 0; i < length; i += 4) {
        /* A last group of fewer than four bytes leaves the upper bytes zero: 13 bytes make four
           words, the fourth holding one character. */
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < length; k++) {
            word |= (uint32_t)bytes[i + k] << (8 * k);
        }
        report(word);
    }
}

static int32_t wait_for(epoc_request_status *status) {
    /* A wake-up only says that some request completed, so the status itself decides. A request
       already completed returns without waiting. */
    while (status->status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    return status->status;
}

int main(void) {
    const epoc_ptrc8 name = epoc_ptrc8_of("KIT.Echo");
    const int32_t session = epoc_session_create(&name, 2, 0);
    report(session > 0);

    epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
    report((uint32_t)epoc_session_send_sync((uint32_t)session, EPOC_CONNECT, 0, &status));
    report((uint32_t)wait_for(&status));

    const epoc_ptrc8 text = epoc_ptrc8_of("hello, server");
    epoc_buf8 reply;
    epoc_buf8_init(&reply);
    reply.max_length = 40;
    epoc_buf16 wide;
    epoc_buf16_init(&wide, 20);
    /* The low bits of the header hold the length, so this marks two characters as present; the
       server must leave them in place and write after them. */
    wide.header |= 2;
    wide.data[0] = 0x263A;
    wide.data[1] = 0x263B;
    /* The text has 13 characters, so the request should complete with 13 + 7 = 20, and the wide
       buffer should end with 2 + 13 = 15 characters, within its maximum of 20. */
    const epoc_ipc_args shout = {{(uint32_t)&text, (uint32_t)&reply, (uint32_t)&wide, 7},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_des16, epoc_arg_int)};
    /* The status still holds the previous answer; without this reset wait_for could return that
       old code at once. */
    status.status = EPOC_REQUEST_PENDING;
    report((uint32_t)epoc_session_send_sync((uint32_t)session, ECHO_FUNCTION_SHOUT, &shout, &status));
    report((uint32_t)wait_for(&status));
    report(epoc_des_length(reply.header));
    report_bytes(reply.data, epoc_des_length(reply.header));
    report(epoc_des_length(wide.header));
    /* The length counts 16-bit characters, hence the doubling: 15 characters are 30 bytes,
       reported as eight words. */
    report_bytes(wide.data, 2 * epoc_des_length(wide.header));

    /* Flags of 0 mark all four arguments as plain numbers; the expected completion is 42. */
    const epoc_ipc_args twice = {{21, 0, 0, 0}, 0};
    epoc_request_status async = {EPOC_REQUEST_PENDING, 0};
    report((uint32_t)epoc_session_send((uint32_t)session, ECHO_FUNCTION_DOUBLE, &twice, &async));
    report((uint32_t)wait_for(&async));

    status.status = EPOC_REQUEST_PENDING;
    /* This has to be the last request, since a guest server leaves its loop after answering it. */
    report((uint32_t)epoc_session_send_sync((uint32_t)session, ECHO_FUNCTION_STOP, 0, &status));
    report((uint32_t)wait_for(&status));
    return 0;
}
