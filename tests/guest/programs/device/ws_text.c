/* Text drawn through the window server in fonts of the font and bitmap server: asks for DejaVu
 * Sans (placed in Z:\resource\fonts\) at design heights of 13 and 24 pixels (request 35), sets
 * each on a graphics context in turn and draws lines of black text on a white window over the
 * whole screen, then waits so that the screen is composed. The lines, as "HEIGHT X BASELINE TEXT",
 * are what it prints; ws_text_check.py compares the screenshot with FreeType's rendering of them
 * (PIL). */
#include "fbs_font_records.h"
#include "session_client.h"
#include "ws_client.h"

#define FBS_HANDSHAKE 0
#define FBS_NEAREST_FONT_PIXELS 35

typedef struct text_line {
    int32_t height;
    int32_t x;
    int32_t baseline;
    const char *text;
} text_line;

static const text_line lines[] = {
    {13, 4, 20, "Hamburgefonstiv 0123"},
    {13, 4, 40, "Quartz 4567"},
    {24, 4, 80, "Hamburgefons"},
    {24, 4, 110, "tiv 0123"},
    {24, 4, 140, "Quartz 4567"},
};
#define LINE_COUNT (sizeof(lines) / sizeof(lines[0]))

static ws_session ws;

/* The server handle of DejaVu Sans at the design height, or 0. */
static uint32_t font_at(uint32_t fbs, int32_t height) {
    font_spec spec = fbs_font_spec("DejaVu Sans", height, 0);
    const ptrc8 spec_in = {(1u << 28) | sizeof(spec), &spec};
    font_info info = {0, 0, 0};
    ptr8 info_out = {(2u << 28), sizeof(info), &info};
    const epoc_ipc_args nearest = {{(uint32_t)&spec_in, (uint32_t)&info_out, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_des8, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(fbs, FBS_NEAREST_FONT_PIXELS, &nearest);
    return result == 0 ? info.server_handle : 0;
}

static void print_line(const text_line *l) {
    char text[96];
    uint32_t n = 0;
    char digits[12];
    const int32_t numbers[3] = {l->height, l->x, l->baseline};
    for (uint32_t k = 0; k < 3; k++) {
        epoc_format_int(digits, numbers[k]);
        for (const char *d = digits; *d; d++) {
            text[n++] = *d;
        }
        text[n++] = ' ';
    }
    for (const char *c = l->text; *c && n < sizeof(text) - 1; c++) {
        text[n++] = *c;
    }
    text[n] = 0;
    epoc_print(text);
}

int main(void) {
    const epoc_ptrc8 fbs_name = epoc_ptrc8_of("!Fontbitmapserver");
    const int32_t fbs = epoc_session_create(&fbs_name, 2, 0);
    const epoc_ipc_args connect = {{0x00640004u, 0, 0, 0}, 0};
    if (fbs <= 0 || epoc_session_request((uint32_t)fbs, EPOC_CONNECT, &connect) != 0) {
        epoc_print("ws_text: no font and bitmap server");
        return 1;
    }
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_session_request((uint32_t)fbs, FBS_HANDSHAKE, &none);
    const uint32_t small = font_at((uint32_t)fbs, 13);
    const uint32_t large = font_at((uint32_t)fbs, 24);
    if (!small || !large) {
        epoc_print("ws_text: no font");
        return 1;
    }

    if (ws_connect(&ws) != 0) {
        epoc_print("ws_text: no window server");
        return 1;
    }
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t window = group > 0 ? ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0) : -1;
    const int32_t gc = ws_create_gc(&ws);
    if (window <= 0 || gc <= 0) {
        epoc_print("ws_text: no window");
        return 1;
    }
    const uint32_t win = (uint32_t)window;
    const uint32_t ctx = (uint32_t)gc;
    ws_window_set_background(&ws, win, WS_RGB(255, 255, 255));
    ws_window_activate(&ws, win);
    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, ctx, win);
    ws_gc_clear(&ws, ctx);
    ws_gc_set_pen_color(&ws, ctx, WS_RGB(0, 0, 0));
    for (uint32_t i = 0; i < LINE_COUNT; i++) {
        ws_gc_use_font(&ws, ctx, lines[i].height == 13 ? small : large);
        ws_gc_draw_text(&ws, ctx, lines[i].x, lines[i].baseline, lines[i].text);
    }
    ws_gc_discard_font(&ws, ctx);
    ws_gc_deactivate(&ws, ctx);
    ws_window_end_redraw(&ws, win);
    if (ws_flush(&ws) != 0) {
        epoc_print("ws_text: drawing refused");
        return 1;
    }
    for (uint32_t i = 0; i < LINE_COUNT; i++) {
        print_line(&lines[i]);
    }

    /* Composition runs at the screen's next frames, on the host's timing thread. The program
     * ends with its window on the screen: the session closes with the process, and the window
     * server takes the window down only then, after the picture the screenshot keeps. */
    epoc_request_status waited = {EPOC_REQUEST_PENDING, 0};
    epoc_after(400000, &waited);
    epoc_wait_for_request(&waited);
    return 0;
}
