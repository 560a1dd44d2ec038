/* A window server client that draws a small scene: it connects, creates a
 * window group, a redraw-storing window and a graphics context, draws
 * rectangles, a line, ellipses and a cleared area inside one redraw, then
 * waits so that the screen is composed, frees the context and ends with its
 * window on the screen: the session closes with the process, and the window
 * server takes its objects down then. The window sits at (8, 12), 160 x 184
 * pixels; the scene in window coordinates:
 *   - the whole window cleared with its dark blue background colour, which
 *     the context takes as its brush colour when it is activated;
 *   - a rectangle (10, 10)-(70, 50): yellow brush, red pen;
 *   - a rectangle (90, 10)-(150, 60): green brush, no pen;
 *   - a line (0, 80)-(159, 80) in white;
 *   - an ellipse (20, 100)-(100, 160): white brush, black pen;
 *   - an ellipse (110, 100)-(150, 170): magenta brush, no pen;
 *   - a cleared area (120, 20)-(140, 40) in the window's background colour. */
#include "ws_client.h"

#define BACKGROUND WS_RGB(20, 40, 110)

static ws_session ws;

int main(void) {
    epoc_print_int("connect", ws_connect(&ws));
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    epoc_print_hex("group", (uint32_t)group);
    const int32_t window = ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    epoc_print_hex("window", (uint32_t)window);
    const int32_t gc = ws_create_gc(&ws);
    epoc_print_hex("context", (uint32_t)gc);
    if (group < 0 || window < 0 || gc < 0) {
        return 1;
    }
    const uint32_t win = (uint32_t)window;
    const uint32_t ctx = (uint32_t)gc;

    ws_window_set_extent(&ws, win, 8, 12, 160, 184);
    ws_window_set_background(&ws, win, BACKGROUND);
    ws_window_activate(&ws, win);
    epoc_print_int("window set up", ws_flush(&ws));

    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, ctx, win);
    ws_gc_clear(&ws, ctx);
    ws_gc_set_brush_style(&ws, ctx, ws_style_solid);
    ws_gc_set_pen_style(&ws, ctx, ws_style_solid);

    ws_gc_set_brush_color(&ws, ctx, WS_RGB(250, 220, 0));
    ws_gc_set_pen_color(&ws, ctx, WS_RGB(220, 0, 0));
    ws_gc_draw_rect(&ws, ctx, 10, 10, 70, 50);

    ws_gc_set_pen_style(&ws, ctx, ws_style_null);
    ws_gc_set_brush_color(&ws, ctx, WS_RGB(0, 180, 60));
    ws_gc_draw_rect(&ws, ctx, 90, 10, 150, 60);

    ws_gc_set_pen_style(&ws, ctx, ws_style_solid);
    ws_gc_set_pen_color(&ws, ctx, WS_RGB(255, 255, 255));
    ws_gc_draw_line(&ws, ctx, 0, 80, 159, 80);

    ws_gc_set_brush_color(&ws, ctx, WS_RGB(255, 255, 255));
    ws_gc_set_pen_color(&ws, ctx, WS_RGB(0, 0, 0));
    ws_gc_draw_ellipse(&ws, ctx, 20, 100, 100, 160);

    ws_gc_set_pen_style(&ws, ctx, ws_style_null);
    ws_gc_set_brush_color(&ws, ctx, WS_RGB(200, 0, 200));
    ws_gc_draw_ellipse(&ws, ctx, 110, 100, 150, 170);

    ws_gc_set_brush_color(&ws, ctx, BACKGROUND);
    ws_gc_clear_rect(&ws, ctx, 120, 20, 140, 40);

    ws_gc_deactivate(&ws, ctx);
    ws_window_end_redraw(&ws, win);
    epoc_print_int("scene drawn", ws_flush(&ws));

    /* Composition runs at the screen's next frames, on the host's timing thread. */
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_after(400000, &waited);
    epoc_print_int("waited", epoc_wait_for_request(&waited));

    ws_free(&ws, ctx);
    epoc_print_int("context freed", ws_flush(&ws));
    return 0;
}
