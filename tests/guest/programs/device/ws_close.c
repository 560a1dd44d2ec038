/* A window server client that closes its session while its window is on the
 * screen: it fills a window with green inside a redraw, waits for the screen
 * to be composed, closes the session and waits again before it ends. The
 * window server takes the session's window group, window and context down
 * with the session, and the screen is composed without them. */
#include "ws_client.h"

static ws_session ws;

int main(void) {
    epoc_print_int("connect", ws_connect(&ws));
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t window = ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (group < 0 || window < 0 || gc < 0) {
        return 1;
    }
    ws_window_set_extent(&ws, (uint32_t)window, 8, 12, 160, 184);
    ws_window_activate(&ws, (uint32_t)window);
    ws_window_begin_redraw(&ws, (uint32_t)window);
    ws_gc_activate(&ws, (uint32_t)gc, (uint32_t)window);
    ws_gc_set_brush_color(&ws, (uint32_t)gc, WS_RGB(0, 180, 60));
    ws_gc_clear(&ws, (uint32_t)gc);
    ws_gc_deactivate(&ws, (uint32_t)gc);
    ws_window_end_redraw(&ws, (uint32_t)window);
    epoc_print_int("window filled", ws_flush(&ws));
    epoc_print_int("waited", epoc_wait_ms(300));
    ws_close(&ws);
    epoc_print_int("closed, waited", epoc_wait_ms(300));
    return 0;
}
