/* One client's redraw-storing windows each given about 4 MiB of drawing in one redraw (polygons
 * of 120 points): 32 windows would keep about 115 MiB, but
 * what a client's windows keep together is bounded, and a window whose drawing passes the bound
 * drops what it stored and is asked by a redraw event to draw again, as when nothing is stored.
 * The first windows keep their drawing (no redraw asked); later ones are asked, each once. */
#include "ws_client.h"

#define WINDOWS 32
#define POINTS 120
#define COMMANDS 3600
#define GC_DRAW_POLYGON 26

static ws_session ws;
static uint32_t windows[WINDOWS];
static uint32_t polygon[2 + 2 * POINTS];

int main(void) {
    epoc_print_int("connect", ws_connect(&ws));
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t gc = ws_create_gc(&ws);
    if (group < 0 || gc < 0) {
        return 1;
    }
    if (ws_make_stored_windows(&ws, (uint32_t)group, 0x2000, WINDOWS, windows) != 0) {
        return 2;
    }
    epoc_print_int("windows made", ws_flush(&ws) >= 0);
    /* The redraws the windows ask for when they are first shown. */
    while (ws_next_redraw(&ws) != 0) {
    }

    polygon[0] = POINTS;
    polygon[1] = 0;
    for (uint32_t p = 0; p < POINTS; p++) {
        polygon[2 + 2 * p] = p % 64;
        polygon[3 + 2 * p] = (p * 7) % 64;
    }
    for (uint32_t i = 0; i < WINDOWS; i++) {
        ws_window_begin_redraw(&ws, windows[i]);
        ws_gc_activate(&ws, (uint32_t)gc, windows[i]);
        ws_gc_set_pen_color(&ws, (uint32_t)gc, WS_RGB(255, 255, 255));
        for (uint32_t k = 0; k < COMMANDS; k++) {
            ws_put(&ws, (uint32_t)gc, GC_DRAW_POLYGON, polygon, sizeof(polygon));
        }
        ws_gc_deactivate(&ws, (uint32_t)gc);
        ws_window_end_redraw(&ws, windows[i]);
        ws_flush(&ws);
    }

    uint32_t asked[WINDOWS];
    const uint32_t events = ws_count_redraws(&ws, 0x2000, WINDOWS, asked);
    uint32_t windows_asked = 0;
    uint32_t asked_more_than_once = 0;
    for (uint32_t i = 0; i < WINDOWS; i++) {
        windows_asked += asked[i] != 0;
        asked_more_than_once += asked[i] > 1;
    }
    epoc_print_int("first window asked to redraw", asked[0] != 0);
    epoc_print_int("later windows asked to redraw", windows_asked >= WINDOWS / 4);
    epoc_print_int("the last window asked", asked[WINDOWS - 1] != 0);
    epoc_print_int("a window asked twice", asked_more_than_once != 0);
    epoc_print_int("redraw events for other windows", events - windows_asked - asked_more_than_once);
    ws_close(&ws);
    return 0;
}
