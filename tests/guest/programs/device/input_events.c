/* Prints the window server events it fetches, one line each, until the End key (scan code 197)
 * is released: connects, makes a window group that takes the focus and a window over the whole
 * screen that gets drags and moves as well, fills the window with its background once, as an
 * application draws its first picture, then waits for each event with the event-ready request and
 * takes it with get-event. Key repeat starts only after 10 s, so that a slow host
 * sees no repeats. */
#include "ws_events.h"

#define GROUP_HANDLE 0x6701u
#define WINDOW_HANDLE 0x6702u
#define END_KEY 197u

/* A line of at most 120 characters. */
typedef struct line {
    char text[121];
    uint32_t length;
} line;

static void put(line *l, const char *text) {
    while (*text && l->length < 120) {
        l->text[l->length++] = *text++;
    }
    l->text[l->length] = 0;
}

static void put_int(line *l, const char *label, int32_t value) {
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

static void print_event(const ws_event *e) {
    static const char *const names[] = {"none", "key", "key_up", "key_down", "modifier_changed", "pointer",
        "pointer_enter", "pointer_exit", "event8", "drag_drop", "focus_lost", "focus_gained"};
    line l = {{0}, 0};
    put(&l, "event ");
    if (e->type < sizeof(names) / sizeof(names[0])) {
        put(&l, names[e->type]);
    } else {
        put_int(&l, "code ", (int32_t)e->type);
    }
    put_hex(&l, " handle=", e->handle);
    switch (e->type) {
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

static int fail(const char *what, int32_t code) {
    epoc_print_int(what, code);
    return 1;
}

static ws_session ws;

int main(void) {
    int32_t result = ws_connect(&ws);
    if (result != 0) {
        return fail("input_events: connect", result);
    }
    result = ws_set_key_repeat_rate(&ws, 10000000, 1000000);
    if (result != 0) {
        return fail("input_events: repeat rate", result);
    }
    const int32_t group = ws_create_group(&ws, GROUP_HANDLE, 1);
    if (group <= 0) {
        return fail("input_events: window group", group);
    }
    const int32_t window = ws_create_window(&ws, (uint32_t)group, WINDOW_HANDLE, ws_window_redraw_storing, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (window <= 0 || gc <= 0) {
        return fail("input_events: window", window <= 0 ? window : gc);
    }
    const uint32_t win = (uint32_t)window;
    ws_window_set_background(&ws, win, WS_RGB(30, 60, 120));
    ws_window_activate(&ws, win);
    ws_window_pointer_filter(&ws, win, ws_filter_drag | ws_filter_move, 0);
    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, (uint32_t)gc, win);
    ws_gc_clear(&ws, (uint32_t)gc);
    ws_gc_deactivate(&ws, (uint32_t)gc);
    ws_window_end_redraw(&ws, win);
    result = ws_flush(&ws);
    if (result != 0) {
        return fail("input_events: window set-up", result);
    }
    epoc_print("input_events ready");

    for (;;) {
        epoc_request_status ready;
        result = ws_event_ready(&ws, &ready);
        if (result == 0) {
            result = epoc_wait_for_request(&ready);
        }
        ws_event e;
        if (result == 0) {
            result = ws_get_event(&ws, &e);
        }
        if (result != 0) {
            return fail("input_events: event", result);
        }
        print_event(&e);
        if (e.type == ws_event_key_up && e.data.key.scan_code == END_KEY) {
            break;
        }
    }
    epoc_print("input_events done");
    ws_close(&ws);
    return 0;
}
