/* Requests that host servers answer at once: a number that the hardware-resource, sensor,
 * remote-control, alarm and shutdown servers do not know, and one that comes on a session the
 * server never connected (not supported). A request still pending after a second prints as
 * pending. */
#include "epoc.h"

static void print_status(const char *label, int32_t status) {
    if (status != EPOC_REQUEST_PENDING) {
        epoc_print_int(label, status);
        return;
    }
    char line[64];
    uint32_t at = 0;
    for (const char *c = label; *c && at < 40; c++) {
        line[at++] = *c;
    }
    for (const char *c = ": pending"; *c; c++) {
        line[at++] = *c;
    }
    line[at] = 0;
    epoc_print(line);
}

/* The request on a session of the server, connected first when connect is set. */
static void unknown_request(const char *server, const char *label, int32_t function, int connect) {
    const epoc_ptrc8 name = epoc_ptrc8_of(server);
    const int32_t session = epoc_session_create(&name, 2, 0);
    if (session < 0) {
        epoc_print_int(label, session);
        return;
    }
    if (connect) {
        const epoc_ipc_args version = {{0x00000001u, 0, 0, 0}, 0};
        epoc_session_request((uint32_t)session, EPOC_CONNECT, &version);
    }
    epoc_request_status answer = {EPOC_REQUEST_PENDING, 0};
    const epoc_ipc_args args = {{0, 0, 0, 0}, 0};
    epoc_session_send((uint32_t)session, function, &args, &answer);
    /* A second is far more than any answer takes. */
    const int32_t timer = epoc_timer_create();
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_timer_after((uint32_t)timer, &waited, 1000000);
    while (answer.status == EPOC_REQUEST_PENDING && waited.status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    print_status(label, answer.status);
    if (waited.status == EPOC_REQUEST_PENDING) {
        epoc_timer_cancel((uint32_t)timer);
        epoc_wait_for_request(&waited);
    }
    epoc_handle_close((uint32_t)timer);
    epoc_handle_close((uint32_t)session);
}

int main(void) {
    unknown_request("!HWRMServer", "!HWRMServer", 2, 1);
    unknown_request("!SensorServer", "!SensorServer", 99, 1);
    unknown_request("!RemConSrv", "!RemConSrv", 99, 1);
    unknown_request("!AlarmServer", "!AlarmServer", 99, 1);
    unknown_request("!ShutdownServer", "!ShutdownServer", 99, 1);
    unknown_request("!AlarmServer", "!AlarmServer before its connect", 9, 0);
    return 0;
}
