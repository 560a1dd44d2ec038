/* A window server client that asks for more than a window server gives, through the client
 * kit: windows taller than a window may be, bitmap records in a global chunk of its own whose
 * pixels lie outside readable memory, a bitmap whose chunk it closes while its blit is stored
 * in the window, and a flood of large messages to its own window group. Each is refused with
 * the code it prints, the screen is composed throughout, and the session is still served at
 * the end. */
#include "ws_client.h"

static ws_session ws;
static char flood[60000];

static void put_word(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

/* An 8 x 8 guest bitmap record of 32-bit pixels (display mode 12) at `at`, its pixels
 * `data_offset` bytes from its start and a bitmap size of `bitmap_size`; its address. */
static uint32_t put_record(uint8_t *at, uint32_t data_offset, uint32_t bitmap_size) {
    for (int i = 0; i < 76; i++) {
        at[i] = 0;
    }
    put_word(at + 0, 0x10000040u);
    put_word(at + 4, 12u | (12u << 8));
    put_word(at + 16, 8 * 4);
    put_word(at + 20, bitmap_size);
    put_word(at + 24, 40);
    put_word(at + 28, 8);
    put_word(at + 32, 8);
    put_word(at + 44, 32);
    put_word(at + 64, data_offset);
    for (int i = 0; i < 8 * 8 * 4; i++) {
        at[76 + i] = 0x5A;
    }
    return (uint32_t)(uintptr_t)at;
}

int main(void) {
    epoc_print_int("connect", ws_connect(&ws));
    const int32_t group = ws_create_group(&ws, 0x1000, 1);
    const int32_t window = ws_create_window(&ws, (uint32_t)group, 0x2000, ws_window_redraw_storing, 0);
    const int32_t gc = ws_create_gc(&ws);
    if (group < 0 || window < 0 || gc < 0) {
        return 1;
    }
    const uint32_t win = (uint32_t)window;
    ws_window_set_extent(&ws, win, 0, 0, 176, 4000000);
    epoc_print_int("a window of 4000000 rows", ws_flush(&ws));
    ws_window_set_extent(&ws, win, 0, 0, 176, 16384);
    epoc_print_int("a window of 16384 rows", ws_flush(&ws));
    ws_window_activate(&ws, win);
    epoc_print_int("activated", ws_flush(&ws));

    const epoc_chunk_create global = {0x10, 0, 0, 0x4000, 0x4000, 0, {0}};
    const epoc_ptrc8 name = epoc_ptrc8_of("kit.bitmaps");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &name, &global);
    uint8_t *base = (uint8_t *)epoc_chunk_base((uint32_t)chunk);
    const uint32_t whole = 40 + 8 * 8 * 4;
    epoc_print_int("pixels a gigabyte past the record", ws_create_bitmap(&ws, put_record(base, 0x40000000u, whole)));
    epoc_print_int("a bitmap of four gigabytes", ws_create_bitmap(&ws, put_record(base + 0x1000, 76, 0xFFFFFFF0u)));
    epoc_print_int("a record running off the chunk", ws_create_bitmap(&ws, (uint32_t)(uintptr_t)(base + 0x4000 - 40)));
    const int32_t bitmap = ws_create_bitmap(&ws, put_record(base + 0x2000, 76, whole));
    epoc_print_int("a sound record", bitmap > 0);

    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, (uint32_t)gc, win);
    ws_gc_ws_bitblt(&ws, (uint32_t)gc, (uint32_t)bitmap, 10, 10);
    ws_gc_deactivate(&ws, (uint32_t)gc);
    ws_window_end_redraw(&ws, win);
    epoc_print_int("drawn", ws_flush(&ws));
    epoc_print_int("composed", epoc_wait_ms(100));
    epoc_print_int("chunk closed", epoc_handle_close((uint32_t)chunk));
    epoc_print_int("composed without it", epoc_wait_ms(100));
    ws_window_begin_redraw(&ws, win);
    ws_gc_activate(&ws, (uint32_t)gc, win);
    ws_gc_ws_bitblt(&ws, (uint32_t)gc, (uint32_t)bitmap, 20, 20);
    ws_gc_deactivate(&ws, (uint32_t)gc);
    ws_window_end_redraw(&ws, win);
    epoc_print_int("drawn again", ws_flush(&ws));
    epoc_print_int("composed again", epoc_wait_ms(100));

    const int32_t id = ws_window_group_id(&ws, (uint32_t)group);
    const epoc_ptrc8 message = {sizeof(flood) | (1u << 28), flood};
    int32_t sent = 0;
    int32_t answer = 0;
    while (sent < 64 && (answer = ws_send_group_message(&ws, id, 7, &message)) == 0) {
        sent++;
    }
    epoc_print_int("messages of 60000 bytes taken", sent);
    epoc_print_int("then", answer);

    ws_window_set_extent(&ws, win, 0, 0, 176, 208);
    epoc_print_int("still served", ws_flush(&ws));
    ws_free(&ws, (uint32_t)gc);
    epoc_print_int("context freed", ws_flush(&ws));
    return 0;
}
