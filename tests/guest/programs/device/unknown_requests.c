/* Requests that host servers answer at once: a number that the hardware-resource, sensor,
 * remote-control, alarm, shutdown and skin servers do not know, and one that comes on a session
 * the server never connected (not supported); window server command buffers whose one record
 * the object it names does not know (not supported), names no object (bad handle), runs past
 * the buffer (argument error) or has nothing to run (0), and a window server service number
 * it does not know (not supported). A request still pending after a second prints as pending. */
#include "epoc.h"
#include "ws_client.h"

/* Sends the request and prints its answer, or pending when a second passed without one. */
static void send_and_wait(uint32_t session, int32_t function, const epoc_ipc_args *args, const char *label) {
    epoc_request_status answer = {EPOC_REQUEST_PENDING, 0};
    epoc_session_send(session, function, args, &answer);
    /* A second is far more than any answer takes. */
    const int32_t timer = epoc_timer_create();
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_timer_after((uint32_t)timer, &waited, 1000000);
    while (answer.status == EPOC_REQUEST_PENDING && waited.status == EPOC_REQUEST_PENDING) {
        epoc_wait_for_any_request();
    }
    epoc_print_status(label, answer.status);
    if (waited.status == EPOC_REQUEST_PENDING) {
        epoc_timer_cancel((uint32_t)timer);
        epoc_wait_for_request(&waited);
    }
    epoc_handle_close((uint32_t)timer);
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
    const epoc_ipc_args args = {{0, 0, 0, 0}, 0};
    send_and_wait((uint32_t)session, function, &args, label);
    epoc_handle_close((uint32_t)session);
}

static ws_session ws;

static void put_word(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

/* A command buffer of one record for the object (bit 15 of its header says a handle follows):
 * its opcode, the payload size its header claims and the bytes of payload the buffer holds. */
static void ws_record(const char *label, uint32_t object, uint32_t opcode, uint32_t claimed, uint32_t held) {
    uint8_t bytes[24] = {0};
    put_word(bytes, opcode | 0x8000u | (claimed << 16));
    put_word(bytes + 4, object);
    const epoc_ptrc8 commands = {(1u << 28) | (8 + held), (const char *)bytes};
    const epoc_ipc_args args = {{(uint32_t)&commands, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_desc8, 0, 0, 0)};
    send_and_wait(ws.session, WS_FUNCTION_COMMAND_BUFFER, &args, label);
}

static void window_server(void) {
    if (ws_connect(&ws) != 0) {
        epoc_print("window server: no connection");
        return;
    }
    const int32_t gc = ws_create_gc(&ws);
    const int32_t device = ws_create_screen_device(&ws, 0, 0x3000);
    const int32_t group = ws_create_group(&ws, 0x1000, 0);
    const int32_t blank = group > 0 ? ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_blank, 0) : group;
    if (gc < 0 || device < 0 || blank < 0) {
        epoc_print_int("window server objects", gc < 0 ? gc : device < 0 ? device : blank);
        return;
    }
    ws_record("graphics context opcode 250", (uint32_t)gc, 250, 0, 0);
    ws_record("graphics context opcode 200", (uint32_t)gc, 200, 0, 0);
    ws_record("screen device opcode 4000", (uint32_t)device, 4000, 0, 0);
    ws_record("blank window opcode 4000", (uint32_t)blank, 4000, 0, 0);
    ws_record("an object no handle names", 0x7FFF0FFFu, 1, 0, 0);
    ws_record("a payload past the buffer", (uint32_t)gc, 1, 16, 4);
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    send_and_wait(ws.session, 0x10000 | 99, &none, "window server service 99");
    ws_close(&ws);
}

int main(void) {
    unknown_request("!HWRMServer", "!HWRMServer", 2, 1);
    unknown_request("!SensorServer", "!SensorServer", 99, 1);
    unknown_request("!RemConSrv", "!RemConSrv", 99, 1);
    unknown_request("!AlarmServer", "!AlarmServer", 99, 1);
    unknown_request("!ShutdownServer", "!ShutdownServer", 99, 1);
    unknown_request("!AlarmServer", "!AlarmServer before its connect", 9, 0);
    unknown_request("!AknSkinServer", "!AknSkinServer", 0, 1);
    unknown_request("!AknSkinServer", "!AknSkinServer 99", 99, 1);
    window_server();
    return 0;
}
