/* One client's redraw-storing windows each given 300 texts of 30,000 UTF-16 units inside one
 * redraw, half of them all zero units and half a letter repeated: 110 windows would keep about
 * 2 GB. What a window and what a client's windows keep together is bounded by the bytes each text
 * holds, whatever its units: windows past the bound drop what they stored and are asked to
 * draw again, and the host's memory stays far below what the texts would take. */
#include "ws_client.h"

#define WINDOWS 110
#define COMMANDS 300
#define UNITS 30000

static ws_session ws;
static uint32_t windows[WINDOWS];
/* One command record: header, handle, then the point, the length and the text. */
static uint32_t record[2 + 3 + UNITS / 2];

/* Sends the text record to the graphics context in a command buffer of its own. */
static int32_t send_text(uint32_t gc) {
    static const int16_t draw_text[4] = {33, 34, 35, 35};
    const uint32_t payload = 12 + 2 * UNITS;
    record[0] = (uint32_t)draw_text[ws.gc_map - 1] | 0x8000u | (payload << 16);
    record[1] = gc;
    const epoc_ptrc8 commands = {(1u << 28) | (uint32_t)sizeof(record), (const char *)record};
    const epoc_ipc_args args = {{(uint32_t)&commands, 0, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(ws.session, WS_FUNCTION_COMMAND_BUFFER, &args);
}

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
    while (ws_next_redraw(&ws) != 0) {
    }

    record[2] = 0;
    record[3] = 20;
    record[4] = UNITS;
    int32_t failed = 0;
    for (uint32_t i = 0; i < WINDOWS; i++) {
        const uint32_t unit = i % 2 ? 0x00410041u : 0;
        for (uint32_t k = 0; k < UNITS / 2; k++) {
            record[5 + k] = unit;
        }
        ws_window_begin_redraw(&ws, windows[i]);
        ws_gc_activate(&ws, (uint32_t)gc, windows[i]);
        ws_gc_set_pen_color(&ws, (uint32_t)gc, WS_RGB(255, 255, 255));
        ws_flush(&ws);
        for (uint32_t k = 0; k < COMMANDS; k++) {
            failed |= send_text((uint32_t)gc) < 0;
        }
        ws_gc_deactivate(&ws, (uint32_t)gc);
        ws_window_end_redraw(&ws, windows[i]);
        ws_flush(&ws);
    }
    epoc_print_int("texts sent", !failed);

    uint32_t asked[WINDOWS];
    ws_count_redraws(&ws, 0x2000, WINDOWS, asked);
    uint32_t zero_asked = 0;
    uint32_t letters_asked = 0;
    for (uint32_t i = 0; i < WINDOWS; i++) {
        if (asked[i]) {
            *(i % 2 ? &letters_asked : &zero_asked) += 1;
        }
    }
    epoc_print_int("windows of zero units asked to redraw", zero_asked >= WINDOWS / 4);
    epoc_print_int("windows of letters asked to redraw", letters_asked >= WINDOWS / 4);
    ws_close(&ws);
    return 0;
}
