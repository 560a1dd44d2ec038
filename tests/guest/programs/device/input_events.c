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

static int fail(const char *what, int32_t code) {
    epoc_print_int(what, code);
    return 1;
}

static ws_session ws;

int main(void) {
    const int32_t result = ws_connect_for_input(&ws);
    if (result != 0) {
        return fail("input_events: connect", result);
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
    return ws_print_events_until_released(&ws, "input_events", END_KEY);
}
