/* Animates a window over the whole screen, as a game does, until it is killed: every 16 ms of
 * emulated time (on a fixed schedule, whatever the drawing took) it redraws the window, whose background colour steps on with each frame and
 * over which a white bar moves down, so that any two frames differ at every pixel outside the
 * bar. Every 60 frames it prints a line, which tells a test that the guest goes on. */
#include "ws_client.h"

#define FRAME_MS 16u

static ws_session ws;

/* A colour channel that walks 0 to 255 and back, a step per frame. */
static uint32_t wave(uint32_t frame, uint32_t speed) {
    const uint32_t at = (frame * speed) % 510u;
    return at < 256u ? at : 510u - at;
}

int main(void) {
    if (ws_connect(&ws) != 0) {
        epoc_print("frontend_animate: no window server");
        return 1;
    }
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t window = ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (group < 0 || window < 0 || gc < 0) {
        epoc_print("frontend_animate: no window");
        return 1;
    }
    const uint32_t win = (uint32_t)window;
    const uint32_t ctx = (uint32_t)gc;
    /* Larger than any screen: the window covers the whole of it. */
    ws_window_set_extent(&ws, win, 0, 0, 2048, 2048);
    ws_window_activate(&ws, win);
    ws_flush(&ws);
    epoc_print("frontend_animate running");

    const uint32_t start = epoc_ntick_count();
    for (uint32_t frame = 1;; frame++) {
        /* Never black, never white: the background always differs from the bar. */
        const uint32_t background = WS_RGB(16 + wave(frame, 7) / 2, 16 + wave(frame, 11) / 2, 16 + wave(frame, 5) / 2);
        const int32_t bar = (int32_t)((frame * 3u) % 200u);
        ws_window_set_background(&ws, win, background);
        ws_window_invalidate(&ws, win);
        ws_window_begin_redraw(&ws, win);
        ws_gc_activate(&ws, ctx, win);
        ws_gc_clear(&ws, ctx);
        ws_gc_set_brush_style(&ws, ctx, ws_style_solid);
        ws_gc_set_pen_style(&ws, ctx, ws_style_null);
        ws_gc_set_brush_color(&ws, ctx, WS_RGB(255, 255, 255));
        ws_gc_draw_rect(&ws, ctx, 0, bar, 2048, bar + 8);
        ws_gc_deactivate(&ws, ctx);
        ws_window_end_redraw(&ws, win);
        ws_flush(&ws);
        if (frame % 60u == 0) {
            epoc_print("frontend_animate frame");
        }
        /* The next frame is due at its place in the schedule; a late one starts at once. */
        const int32_t wait_ms = (int32_t)(start + frame * FRAME_MS - epoc_ntick_count());
        if (wait_ms > 0) {
            epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
            epoc_after((uint32_t)wait_ms * 1000u, &waited);
            epoc_wait_for_request(&waited);
        }
    }
}
