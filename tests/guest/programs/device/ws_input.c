/* Prints the window server events that host keys and touches become (ulmaro-exe-run --input,
 * ws_input.input), one line each, until the End key (scan code 197) is released. Its window
 * group takes the focus only once its windows are up: a window of 150 x 160 at (10, 20) on the
 * screen, and a child of it of 80 x 60 at (30, 30) in it, so at (40, 50) on the screen; both
 * take drags, and the child grabs the pointer pressed on it. Key repeat starts only after 10 s, so that a slow host sees no repeats. */
#include "ws_events.h"

#define GROUP_HANDLE 0x6701u
#define WINDOW_HANDLE 0x6702u
#define CHILD_HANDLE 0x6703u
#define END_KEY 197u

static int fail(const char *what, int32_t code) {
    epoc_print_int(what, code);
    return 1;
}

static ws_session ws;

/* A redraw-storing window of the parent at the place, filled once with its background. */
static int32_t make_window(uint32_t parent, uint32_t handle, uint32_t gc, int32_t x, int32_t y, int32_t width,
    int32_t height, uint32_t colour, int grab) {
    const int32_t made = ws_create_window(&ws, parent, handle, ws_window_redraw_storing, 0);
    if (made <= 0) {
        return made;
    }
    const uint32_t win = (uint32_t)made;
    ws_window_set_extent(&ws, win, x, y, width, height);
    ws_window_set_background(&ws, win, colour);
    ws_window_pointer_filter(&ws, win, ws_filter_drag | ws_filter_move, 0);
    ws_window_set_pointer_grab(&ws, win, grab);
    ws_window_activate(&ws, win);
    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, gc, win);
    ws_gc_clear(&ws, gc);
    ws_gc_deactivate(&ws, gc);
    ws_window_end_redraw(&ws, win);
    const int32_t flushed = ws_flush(&ws);
    return flushed != 0 ? flushed : made;
}

int main(void) {
    const int32_t result = ws_connect_for_input(&ws);
    if (result != 0) {
        return fail("ws_input: connect", result);
    }
    const int32_t group = ws_create_group(&ws, GROUP_HANDLE, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (group <= 0 || gc <= 0) {
        return fail("ws_input: window group", group <= 0 ? group : gc);
    }
    const int32_t window = make_window((uint32_t)group, WINDOW_HANDLE, (uint32_t)gc, 10, 20, 150, 160,
        WS_RGB(30, 60, 120), 0);
    const int32_t child = window > 0 ? make_window((uint32_t)window, CHILD_HANDLE, (uint32_t)gc, 30, 30, 80, 60,
        WS_RGB(200, 160, 40), 1) : window;
    if (child <= 0) {
        return fail("ws_input: windows", child);
    }
    ws_group_enable_focus(&ws, (uint32_t)group, 1);
    return ws_print_events_until_released(&ws, "ws_input", END_KEY);
}
