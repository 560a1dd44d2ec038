#pragma once

/* Window server events for programs of the client kit (ws_client.h): the 48-byte event record,
 * the event-ready request (an asynchronous request that the server completes once an event is
 * queued for the session), the get-event command, and the settings that decide which events
 * arrive: a window's pointer filter and the key repeat rate. */

#include <stdint.h>

#include "ws_client.h"

/* Event codes. */
enum ws_event_code {
    ws_event_none = 0,
    ws_event_key = 1,
    ws_event_key_up = 2,
    ws_event_key_down = 3,
    ws_event_modifier_changed = 4,
    ws_event_pointer = 5,
    ws_event_pointer_enter = 6,
    ws_event_pointer_exit = 7,
    ws_event_drag_drop = 9,
    ws_event_focus_lost = 10,
    ws_event_focus_gained = 11,
};

/* Pointer types of a pointer event. */
enum ws_pointer_type {
    ws_pointer_button1_down = 0,
    ws_pointer_button1_up = 1,
    ws_pointer_button2_down = 2,
    ws_pointer_button2_up = 3,
    ws_pointer_button3_down = 4,
    ws_pointer_button3_up = 5,
    ws_pointer_drag = 6,
    ws_pointer_move = 7,
};

/* The pointer filter bits of a window: a set bit drops those events. */
enum ws_pointer_filter {
    ws_filter_enter_exit = 0x1,
    ws_filter_move = 0x2,
    ws_filter_drag = 0x4,
};

typedef struct ws_key_data {
    uint32_t code;
    uint32_t scan_code;
    uint32_t modifiers;
    int32_t repeats;
} ws_key_data;

typedef struct ws_pointer_data {
    uint32_t type;
    uint32_t modifiers;
    int32_t x;
    int32_t y;
    int32_t parent_x;
    int32_t parent_y;
    int32_t z;
    uint8_t number;
    uint8_t extra[3];
} ws_pointer_data;

typedef struct ws_event {
    uint32_t type;
    /* The handle the program gave the receiving window or window group. */
    uint32_t handle;
    uint32_t time_low;
    uint32_t time_high;
    union {
        ws_key_data key;
        ws_pointer_data pointer;
        uint8_t bytes[32];
    } data;
} ws_event;

_Static_assert(sizeof(ws_event) == 48, "event record");
_Static_assert(__builtin_offsetof(ws_event, data) == 16, "event data");
_Static_assert(__builtin_offsetof(ws_event, data.key.scan_code) == 20, "scan code");
_Static_assert(__builtin_offsetof(ws_event, data.key.repeats) == 28, "repeat count");
_Static_assert(__builtin_offsetof(ws_event, data.pointer.x) == 24, "pointer x");
_Static_assert(__builtin_offsetof(ws_event, data.pointer.parent_y) == 36, "parent y");
_Static_assert(__builtin_offsetof(ws_event, data.pointer.number) == 44, "pointer number");

/* Asks to be told when an event is waiting: the server completes status with 0 then (at once
 * when one already waits). Sent at once, with whatever was queued; wait for the request with
 * epoc_wait_for_request. */
int32_t ws_event_ready(ws_session *ws, epoc_request_status *status);
/* Withdraws an event-ready request: it completes with -3. Sent at once. */
int32_t ws_event_ready_cancel(ws_session *ws);
/* Takes the oldest event (code 0 when none waits). Sent at once. */
int32_t ws_get_event(ws_session *ws, ws_event *event);

/* Prints the event on one line: "event NAME handle=0x..." and, for keys, the character code,
 * scan code, modifiers and repeats, for pointer events the type, the window and parent
 * positions, the modifiers and the pointer number. */
void ws_print_event(const ws_event *event);

/* The window's pointer filter becomes (filter & ~mask) | value (queued). */
int32_t ws_window_pointer_filter(ws_session *ws, uint32_t window, uint32_t mask, uint32_t value);
/* Key repeat: the delay before the first repeat and the interval after it, in microseconds.
 * Sent at once. */
int32_t ws_set_key_repeat_rate(ws_session *ws, uint32_t delay_us, uint32_t interval_us);

/* What the input programs share. A session connected for reading input: key repeat starts only
 * after 10 s, so that a slow host sees no repeats. 0 or the first error. */
int32_t ws_connect_for_input(ws_session *ws);
/* Flushes what is queued, prints "NAME ready", then each event the session fetches (waiting
 * for each with the event-ready request) until the key of the scan code is released, prints
 * "NAME done" and closes the session: 0, or 1 after printing "NAME: ..." and the error that
 * ended it. */
int ws_print_events_until_released(ws_session *ws, const char *name, uint32_t scan_code);
