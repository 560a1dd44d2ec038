/* Window server events for programs of the client kit (ws_events.h). */
#include "ws_events.h"

#include <string.h>

/* Server-level opcodes. */
enum {
    ws_op_event_ready = 5,
    ws_op_event_ready_cancel = 6,
    ws_op_get_event = 7,
    ws_op_set_key_repeat_rate = 17,
};

/* Window opcodes, in the newest numbering. */
enum {
    ws_win_pointer_filter = 26,
};

int32_t ws_event_ready(ws_session *ws, epoc_request_status *status) {
    status->status = EPOC_REQUEST_PENDING;
    status->flags = 0;
    const uint32_t address = (uint32_t)status;
    return ws_command(ws, ws->client, ws_op_event_ready, &address, sizeof(address));
}

int32_t ws_event_ready_cancel(ws_session *ws) {
    return ws_command(ws, ws->client, ws_op_event_ready_cancel, 0, 0);
}

int32_t ws_get_event(ws_session *ws, ws_event *event) {
    epoc_buf8 reply;
    epoc_buf8_init(&reply);
    reply.max_length = sizeof(ws_event);
    memset(event, 0, sizeof(*event));
    int32_t result = ws_put(ws, ws->client, ws_op_get_event, 0, 0);
    if (result == 0) {
        result = ws_flush_reply(ws, &reply);
    }
    if (result != 0) {
        return result;
    }
    if (epoc_des_length(reply.header) != sizeof(ws_event)) {
        return WS_ERROR_ARGUMENT;
    }
    memcpy(event, reply.data, sizeof(ws_event));
    return 0;
}

int32_t ws_window_pointer_filter(ws_session *ws, uint32_t window, uint32_t mask, uint32_t value) {
    const uint32_t payload[2] = {mask, value};
    return ws_window_command(ws, window, ws_win_pointer_filter, payload, sizeof(payload));
}

int32_t ws_set_key_repeat_rate(ws_session *ws, uint32_t delay_us, uint32_t interval_us) {
    const uint32_t payload[2] = {delay_us, interval_us};
    return ws_command(ws, ws->client, ws_op_set_key_repeat_rate, payload, sizeof(payload));
}
