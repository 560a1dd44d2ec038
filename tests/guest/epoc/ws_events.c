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
    /* The status turns pending before the command goes out: when an event already waits the server
       may complete the request during the flush, and setting the word afterwards would wipe out
       that completion. */
    status->status = EPOC_REQUEST_PENDING;
    status->flags = 0;
    /* The payload is the address of the caller's status, not a copy, so the structure must stay in
       place until the request completes. */
    const uint32_t address = (uint32_t)status;
    return ws_command(ws, ws->client, ws_op_event_ready, &address, sizeof(address));
}

int32_t ws_event_ready_cancel(ws_session *ws) {
    return ws_command(ws, ws->client, ws_op_event_ready_cancel, 0, 0);
}

int32_t ws_get_event(ws_session *ws, ws_event *event) {
    epoc_buf8 reply;
    epoc_buf8_init(&reply);
    /* The server is offered exactly the record's 48 bytes, so the length check below accepts
       nothing but a whole event. */
    reply.max_length = sizeof(ws_event);
    /* Clearing first means that a caller who gets an error finds code 0, no event, instead of the
       previous one. */
    memset(event, 0, sizeof(*event));
    int32_t result = ws_put(ws, ws->client, ws_op_get_event, 0, 0);
    if (result == 0) {
        /* ws_command has no way to pass a reply, hence the separate put and flush. Records queued
           earlier travel in the same buffer, with the get-event command last. */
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
    /* The mask goes first. For example, filter 0x3 with mask 0x6 and value 0x4 becomes (0x3 &
       ~0x6) | 0x4 = 0x5. */
    const uint32_t payload[2] = {mask, value};
    return ws_window_command(ws, window, ws_win_pointer_filter, payload, sizeof(payload));
}

int32_t ws_set_key_repeat_rate(ws_session *ws, uint32_t delay_us, uint32_t interval_us) {
    const uint32_t payload[2] = {delay_us, interval_us};
    return ws_command(ws, ws->client, ws_op_set_key_repeat_rate, payload, sizeof(payload));
}

/* A line of at most 120 characters. */
typedef struct line {
    /* 120 characters and the terminating zero. */
    char text[121];
    uint32_t length;
} line;

static void put(line *l, const char *text) {
    /* Text past the 120th character is dropped silently, and the line stays terminated whatever is
       added. */
    while (*text && l->length < 120) {
        l->text[l->length++] = *text++;
    }
    l->text[l->length] = 0;
}

static void put_int(line *l, const char *label, int32_t value) {
    /* Room for the longest value, -2147483648: 11 characters and the terminator. */
    char digits[12];
    epoc_format_int(digits, value);
    put(l, label);
    put(l, digits);
}

static void put_hex(line *l, const char *label, uint32_t value) {
    char digits[11];
    epoc_format_hex(digits, value);
    put(l, label);
    put(l, digits);
}

void ws_print_event(const ws_event *e) {
    /* Indexed by event code. Code 8 has no constant in ws_event_code, but its entry must stay so
       that drag_drop lands on 9. */
    static const char *const names[] = {"none", "key", "key_up", "key_down", "modifier_changed", "pointer",
        "pointer_enter", "pointer_exit", "event8", "drag_drop", "focus_lost", "focus_gained"};
    line l = {{0}, 0};
    put(&l, "event ");
    /* Codes from 12 up lie outside the table and print as a number, such as "event code 12". */
    if (e->type < sizeof(names) / sizeof(names[0])) {
        put(&l, names[e->type]);
    } else {
        put_int(&l, "code ", (int32_t)e->type);
    }
    put_hex(&l, " handle=", e->handle);
    switch (e->type) {
    /* Only this event prints a character code; it then shares the remaining key fields with the up
       and down events. */
    case ws_event_key:
        put_hex(&l, " code=", e->data.key.code);
        /* fall through */
    case ws_event_key_up:
    case ws_event_key_down:
        put_int(&l, " scan=", (int32_t)e->data.key.scan_code);
        put_hex(&l, " modifiers=", e->data.key.modifiers);
        put_int(&l, " repeats=", e->data.key.repeats);
        break;
    case ws_event_pointer:
    case ws_event_drag_drop:
        put_int(&l, " type=", (int32_t)e->data.pointer.type);
        put_int(&l, " x=", e->data.pointer.x);
        put_int(&l, " y=", e->data.pointer.y);
        put_int(&l, " parent_x=", e->data.pointer.parent_x);
        put_int(&l, " parent_y=", e->data.pointer.parent_y);
        put_hex(&l, " modifiers=", e->data.pointer.modifiers);
        put_int(&l, " number=", e->data.pointer.number);
        break;
    default:
        break;
    }
    epoc_print(l.text);
}

int32_t ws_connect_for_input(ws_session *ws) {
    const int32_t result = ws_connect(ws);
    /* The rate is set only on a connected session; a failed connect returns its own error. */
    return result != 0 ? result : ws_set_key_repeat_rate(ws, 10000000, 1000000);
}

static int input_failed(const char *name, const char *what, int32_t code) {
    line l = {{0}, 0};
    put(&l, name);
    put(&l, what);
    epoc_print_int(l.text, code);
    return 1;
}

static void print_named(const char *name, const char *what) {
    line l = {{0}, 0};
    put(&l, name);
    put(&l, what);
    epoc_print(l.text);
}

int ws_print_events_until_released(ws_session *ws, const char *name, uint32_t scan_code) {
    /* Flushing here reports a failure of the caller's queued commands as set-up, before "ready" is
       printed, and not as a failure of the first event. */
    int32_t result = ws_flush(ws);
    if (result != 0) {
        return input_failed(name, ": set-up", result);
    }
    print_named(name, " ready");
    for (;;) {
        epoc_request_status ready;
        result = ws_event_ready(ws, &ready);
        /* Each step runs only if the one before it gave 0, so the check below reports the first
           error and the event is used only after a successful fetch. */
        if (result == 0) {
            result = epoc_wait_for_request(&ready);
        }
        ws_event e;
        if (result == 0) {
            result = ws_get_event(ws, &e);
        }
        if (result != 0) {
            return input_failed(name, ": event", result);
        }
        ws_print_event(&e);
        /* The test follows the printing, so the release that ends the loop is itself in the
           output. */
        if (e.type == ws_event_key_up && e.data.key.scan_code == scan_code) {
            break;
        }
    }
    print_named(name, " done");
    ws_close(ws);
    return 0;
}
