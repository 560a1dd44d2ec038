/* The window server client kit (ws_client.h). */
#include "ws_client.h"

/* Record header: opcode in bits 0-14, bit 15 when a handle follows, the
 * payload size in bits 16-31. */
#define WS_HEADER_HAS_HANDLE 0x8000u

/* Whether the OS is 9.5 or later, as the server's numberings tell releases. */
#if EPOC_SVC_TABLE == 95 || EPOC_SVC_TABLE == 9502
#define WS_OS_95_OR_LATER 1
#else
/* Any other table counts as earlier than 9.5, which changes the results of both gc_map_of and
   window_opcode. */
#define WS_OS_95_OR_LATER 0
#endif

const char *ws_server_name(void) {
    return "!Windowserver";
}

/* The graphics context numbering the server picks for this build and OS. */
static int32_t gc_map_of(uint32_t build) {
    /* The result is a 1-based column of gc_opcodes. Build 151 gets 3 on 9.4 but 4 on 9.5; column 2
       is never chosen here. */
    if (build <= 139) {
        return 1;
    }
    if (build <= 151) {
        return WS_OS_95_OR_LATER ? 4 : 3;
    }
    return 4;
}

/* Starts with an empty command buffer, opens the session, sends the connect request with the
   client version, then asks for the client object. The other calls need the session, client and
   gc_map fields set here. */
int32_t ws_connect(ws_session *ws) {
    ws->used = 0;
    ws->last_handle = 0;
    ws->version = WS_CLIENT_VERSION;
    ws->gc_map = gc_map_of(WS_CLIENT_BUILD);
    const epoc_ptrc8 name = epoc_ptrc8_of(ws_server_name());
    const int32_t session = epoc_session_create(&name, 4, 0);
    if (session < 0) {
        return session;
    }
    ws->session = (uint32_t)session;
    const epoc_ipc_args connect = {{ws->version, 0, 0, 0}, 0};
    const int32_t connected = epoc_session_request(ws->session, EPOC_CONNECT, &connect);
    /* Any non-zero answer counts as a failure here, not just a negative one, and is returned as it
       came. */
    if (connected != 0) {
        return connected;
    }
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    /* The reply itself is the handle to which the server-level commands, such as the create calls,
       are addressed. */
    ws->client = (uint32_t)epoc_session_request(ws->session, WS_FUNCTION_INIT, &none);
    return 0;
}

/* Queued commands exist only in the local buffer, so they have to go out while the session handle
   is still open. */
void ws_close(ws_session *ws) {
    ws_flush(ws);
    epoc_handle_close(ws->session);
    ws->session = 0;
}

/* Stores the value little-endian, byte by byte. ws_put adds no padding between records, so after a
   payload of odd size the next header sits at an unaligned address. */
static void put_word(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
    at[2] = (uint8_t)(value >> 16);
    at[3] = (uint8_t)(value >> 24);
}

/* Appends one record to the buffer and sends nothing unless the buffer is full. The payload is
   copied, so callers may pass locals. Opcode 1 with 16 bytes for a new handle gives the header
   0x00108001 and then the handle; opcode 30 with 4 bytes for the same handle follows as 0x0004001E
   without one. A result of 0 means queued, not carried out by the server. */
int32_t ws_put(ws_session *ws, uint32_t handle, uint32_t opcode, const void *payload, uint32_t size) {
    /* The 8 bytes are the header and the handle, so an accepted record fits an empty buffer. An
       opcode of 0x8000 or more would collide with the handle flag. */
    if (size > WS_BUFFER_SIZE - 8 || opcode >= WS_HEADER_HAS_HANDLE) {
        return WS_ERROR_ARGUMENT;
    }
    /* A record without a handle belongs to the same object as the record before it. The first
       record in a buffer has no predecessor and must name its object, even when the handle equals
       last_handle. */
    int with_handle = ws->used == 0 || handle != ws->last_handle;
    if (ws->used + 4 + (with_handle ? 4 : 0) + size > WS_BUFFER_SIZE) {
        ws_flush(ws);
        /* The flush has emptied the buffer, so this record is now the first and needs its handle
           even if it was left out above. */
        with_handle = 1;
    }
    uint8_t *at = ws->buffer + ws->used;
    put_word(at, opcode | (with_handle ? WS_HEADER_HAS_HANDLE : 0) | (size << 16));
    at += 4;
    if (with_handle) {
        put_word(at, handle);
        at += 4;
    }
    const uint8_t *from = (const uint8_t *)payload;
    for (uint32_t i = 0; i < size; i++) {
        at[i] = from[i];
    }
    ws->used = (uint32_t)(at + size - ws->buffer);
    ws->last_handle = handle;
    return 0;
}

/* Sends the whole buffer as one request and returns the server's answer, or 0 without a request
   when nothing is queued. The reply descriptor is optional: with null, argument 1 is marked as a
   plain integer instead of a descriptor. */
int32_t ws_flush_reply(ws_session *ws, void *reply_descriptor) {
    if (ws->used == 0) {
        return 0;
    }
    /* Constant pointer descriptor, type 1 in the top bits: 40 queued bytes give the header
       0x10000028. */
    const epoc_ptrc8 commands = {(1u << 28) | ws->used, (const char *)ws->buffer};
    const epoc_ipc_args args = {{(uint32_t)&commands, (uint32_t)reply_descriptor, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc8, reply_descriptor ? epoc_arg_des8 : epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(ws->session, WS_FUNCTION_COMMAND_BUFFER, &args);
    /* The buffer is emptied whatever the result, so commands from a failed request are not sent
       again. */
    ws->used = 0;
    ws->last_handle = 0;
    return result;
}

int32_t ws_flush(ws_session *ws) {
    return ws_flush_reply(ws, 0);
}

/* Queues the command and flushes at once, for commands whose answer the caller needs. Anything
   queued earlier goes out in the same request, ahead of this one. */
int32_t ws_command(ws_session *ws, uint32_t handle, uint32_t opcode, const void *payload, uint32_t size) {
    const int32_t queued = ws_put(ws, handle, opcode, payload, size);
    return queued != 0 ? queued : ws_flush(ws);
}

/* Server-level opcodes. */
enum {
    ws_op_get_redraw = 11,
    ws_op_create_group = 21,
    ws_op_create_window = 22,
    ws_op_create_gc = 23,
    ws_op_create_screen_device = 25,
    ws_op_create_bitmap = 30,
    ws_op_send_group_message = 61,
};

/* Returns the first word of the 20-byte event, which ws_count_redraws matches against client
   values. 0 stands for no event as well as for a failed request, so callers cannot tell the two
   apart. */
uint32_t ws_next_redraw(ws_session *ws) {
    uint32_t event[5] = {0, 0, 0, 0, 0};
    struct {
        uint32_t header;
        uint32_t max_length;
        void *data;
    } reply = {(2u << 28), sizeof(event), event};
    if (ws_put(ws, ws->client, ws_op_get_redraw, 0, 0) != 0 || ws_flush_reply(ws, &reply) < 0) {
        return 0;
    }
    return event[0];
}

/* Fetches events until one reads 0 and tallies them per client value. With first_value 100 and
   count 3, the value 102 raises asked[2], while 103 counts in the total but in no slot. `asked`
   must hold `count` entries. */
uint32_t ws_count_redraws(ws_session *ws, uint32_t first_value, uint32_t count, uint32_t *asked) {
    for (uint32_t i = 0; i < count; i++) {
        asked[i] = 0;
    }
    uint32_t events = 0;
    /* The limit of 4 * count ends the loop even if the server keeps returning events. */
    for (uint32_t value = ws_next_redraw(ws); value != 0 && events < 4 * count; value = ws_next_redraw(ws)) {
        events++;
        /* The lower bound is tested first so that the unsigned subtraction cannot wrap. */
        if (value >= first_value && value - first_value < count) {
            asked[value - first_value]++;
        }
    }
    return events;
}

int32_t ws_create_screen_device(ws_session *ws, int32_t screen_number, uint32_t client_value) {
    const int32_t payload[2] = {screen_number, (int32_t)client_value};
    return ws_command(ws, ws->client, ws_op_create_screen_device, payload, sizeof(payload));
}

int32_t ws_create_group(ws_session *ws, uint32_t client_value, int focus) {
    /* Without the parent and device words: a top-level group on the focus screen. */
    const uint32_t payload[2] = {client_value, focus ? 1u : 0u};
    return ws_command(ws, ws->client, ws_op_create_group, payload, sizeof(payload));
}

int32_t ws_create_window(ws_session *ws, uint32_t parent, uint32_t client_value, enum ws_window_kind kind,
    int32_t display_mode) {
    const uint32_t payload[4] = {parent, client_value, (uint32_t)kind, (uint32_t)display_mode};
    return ws_command(ws, ws->client, ws_op_create_window, payload, sizeof(payload));
}

int32_t ws_create_gc(ws_session *ws) {
    return ws_command(ws, ws->client, ws_op_create_gc, 0, 0);
}

int32_t ws_create_bitmap(ws_session *ws, uint32_t handle_or_record) {
    return ws_command(ws, ws->client, ws_op_create_bitmap, &handle_or_record, sizeof(handle_or_record));
}

int32_t ws_send_group_message(ws_session *ws, int32_t group_id, int32_t uid, const epoc_ptrc8 *message) {
    /* The mask strips the descriptor type from the header: 0x1000000A leaves the length 10. The
       last word is the address of the descriptor itself, so the message has to stay alive until
       the request is sent; ws_command sends it before returning. */
    const uint32_t payload[4] = {(uint32_t)group_id, (uint32_t)uid, message->header & 0x00FFFFFFu,
        (uint32_t)(uintptr_t)message};
    return ws_command(ws, ws->client, ws_op_send_group_message, payload, sizeof(payload));
}

/* Opcode 0 addressed to the object itself. It is only queued, so the object stays until a later
   flush. */
int32_t ws_free(ws_session *ws, uint32_t handle) {
    return ws_put(ws, handle, 0, 0, 0);
}

/* Window commands by their numbers in the newest numbering; older builds sent
 * every number from 13 on one lower, and builds up to 151 on 9.4 and earlier
 * every number from 99 on one lower. */
enum {
    ws_win_set_extent = 1,
    ws_win_activate = 14,
    ws_win_invalidate_all = 16,
    ws_win_begin_redraw = 17,
    ws_win_begin_redraw_rect = 18,
    ws_win_end_redraw = 19,
    ws_win_set_pointer_grab = 28,
    ws_win_set_background = 30,
    ws_win_set_visible = 32,
    ws_group_enable_receipt_of_focus = 37,
    ws_win_identifier = 88,
};

/* Both shifts can apply, and the test against 99 must see the unshifted number. For build 139 on
   9.4, 99 becomes 98 and then 97, 14 becomes 13, and 1 stays 1. With the tests swapped, 99 would
   stop at 98. */
static uint32_t window_opcode(uint32_t canonical) {
    uint32_t raw = canonical;
    if (WS_CLIENT_BUILD <= 151 && !WS_OS_95_OR_LATER && raw >= 99) {
        raw--;
    }
    if (WS_CLIENT_BUILD <= 139 && raw >= 13) {
        raw--;
    }
    return raw;
}

/* `opcode` is the number in the newest numbering; callers must not shift it themselves. The
   command is queued only, so its effect waits for a flush. */
int32_t ws_window_command(ws_session *ws, uint32_t window, uint32_t opcode, const void *payload, uint32_t size) {
    return ws_put(ws, window, window_opcode(opcode), payload, size);
}

/* The payload is a position and a size, unlike the two corners that ws_window_begin_redraw_rect
   sends. */
int32_t ws_window_set_extent(ws_session *ws, uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t payload[4] = {x, y, width, height};
    return ws_window_command(ws, window, ws_win_set_extent, payload, sizeof(payload));
}

int32_t ws_window_set_background(ws_session *ws, uint32_t window, uint32_t colour) {
    return ws_window_command(ws, window, ws_win_set_background, &colour, sizeof(colour));
}

/* Any non-zero `grab` is sent as exactly 1; the visibility and focus calls do the same with their
   flags. */
int32_t ws_window_set_pointer_grab(ws_session *ws, uint32_t window, int grab) {
    const uint32_t word = grab ? 1u : 0u;
    return ws_window_command(ws, window, ws_win_set_pointer_grab, &word, sizeof(word));
}

int32_t ws_window_set_visible(ws_session *ws, uint32_t window, int visible) {
    const uint32_t word = visible ? 1u : 0u;
    return ws_window_command(ws, window, ws_win_set_visible, &word, sizeof(word));
}

int32_t ws_window_activate(ws_session *ws, uint32_t window) {
    return ws_window_command(ws, window, ws_win_activate, 0, 0);
}

/* Makes `count` windows of 64 by 64 with consecutive client values, the range ws_count_redraws
   expects. On failure it returns the error at once, and the entries of `windows` before the
   failing one hold valid handles. */
int32_t ws_make_stored_windows(ws_session *ws, uint32_t group, uint32_t first_value, uint32_t count,
    uint32_t *windows) {
    for (uint32_t i = 0; i < count; i++) {
        const int32_t made = ws_create_window(ws, group, first_value + i, ws_window_redraw_storing, 0);
        if (made < 0) {
            return made;
        }
        windows[i] = (uint32_t)made;
        /* These two commands are only queued. They go out with the next window's create command,
           and those of the last window are still in the buffer on return, so the caller has to
           flush. */
        ws_window_set_extent(ws, windows[i], 0, 0, 64, 64);
        ws_window_activate(ws, windows[i]);
    }
    return 0;
}

int32_t ws_window_invalidate(ws_session *ws, uint32_t window) {
    return ws_window_command(ws, window, ws_win_invalidate_all, 0, 0);
}

/* Drawing commands queued between this and ws_window_end_redraw share the same buffer and keep
   their order, so no flush is needed in between. */
int32_t ws_window_begin_redraw(ws_session *ws, uint32_t window) {
    return ws_window_command(ws, window, ws_win_begin_redraw, 0, 0);
}

int32_t ws_window_begin_redraw_rect(ws_session *ws, uint32_t window, int32_t left, int32_t top, int32_t right,
    int32_t bottom) {
    const int32_t payload[4] = {left, top, right, bottom};
    return ws_window_command(ws, window, ws_win_begin_redraw_rect, payload, sizeof(payload));
}

int32_t ws_window_end_redraw(ws_session *ws, uint32_t window) {
    return ws_window_command(ws, window, ws_win_end_redraw, 0, 0);
}

int32_t ws_group_enable_focus(ws_session *ws, uint32_t group, int enable) {
    const uint32_t word = enable ? 1u : 0u;
    return ws_window_command(ws, group, ws_group_enable_receipt_of_focus, &word, sizeof(word));
}

/* Flushes, unlike the other window commands, because the id is the server's answer to the request. */
int32_t ws_window_group_id(ws_session *ws, uint32_t group) {
    const int32_t queued = ws_window_command(ws, group, ws_win_identifier, 0, 0);
    return queued != 0 ? queued : ws_flush(ws);
}

/* Graphics context operations and their numbers in the four numberings; -1
 * where a numbering has no such operation. */
enum ws_gc_op {
    ws_gc_op_activate,
    ws_gc_op_deactivate,
    ws_gc_op_set_clipping_rect,
    ws_gc_op_cancel_clipping_rect,
    ws_gc_op_set_pen_color,
    ws_gc_op_set_pen_style,
    ws_gc_op_set_pen_size,
    ws_gc_op_set_brush_color,
    ws_gc_op_set_brush_style,
    ws_gc_op_draw_line,
    ws_gc_op_plot,
    ws_gc_op_set_origin,
    ws_gc_op_draw_rect,
    ws_gc_op_draw_ellipse,
    ws_gc_op_clear_rect,
    ws_gc_op_clear,
    ws_gc_op_reset,
    ws_gc_op_ws_bitblt,
    ws_gc_op_use_font,
    ws_gc_op_discard_font,
    ws_gc_op_draw_text,
    ws_gc_op_count,
};

/* Rows are operations and columns are gc_map 1 to 4: draw_rect is 49 under map 3 and 59 under map
   4. Rows are placed by name, so the enum's order is free as long as ws_gc_op_count stays last. An
   operation without a row would read as 0, which is the opcode ws_free sends. */
static const int16_t gc_opcodes[ws_gc_op_count][4] = {
    [ws_gc_op_activate] = {1, 1, 1, 1},
    [ws_gc_op_deactivate] = {2, 2, 2, 2},
    [ws_gc_op_set_clipping_rect] = {4, 4, 4, 4},
    [ws_gc_op_cancel_clipping_rect] = {6, 6, 6, 6},
    [ws_gc_op_set_pen_color] = {9, 9, 9, 9},
    [ws_gc_op_set_pen_style] = {10, 10, 10, 10},
    [ws_gc_op_set_pen_size] = {11, 11, 11, 11},
    [ws_gc_op_set_brush_color] = {12, 12, 12, 12},
    [ws_gc_op_set_brush_style] = {13, 13, 13, 13},
    [ws_gc_op_draw_line] = {18, 18, 18, 18},
    [ws_gc_op_plot] = {19, 19, 19, 19},
    [ws_gc_op_set_origin] = {44, -1, 47, 57},
    [ws_gc_op_draw_rect] = {46, 48, 49, 59},
    [ws_gc_op_draw_ellipse] = {-1, -1, 50, 60},
    [ws_gc_op_clear_rect] = {63, 65, 66, 76},
    [ws_gc_op_clear] = {64, 66, 67, 77},
    [ws_gc_op_reset] = {65, 67, 68, 78},
    [ws_gc_op_ws_bitblt] = {51, 53, 54, 64},
    [ws_gc_op_use_font] = {55, 57, 58, 68},
    [ws_gc_op_discard_font] = {58, 60, 61, 71},
    [ws_gc_op_draw_text] = {33, 34, 35, 35},
};

/* Looks up the operation's number for the session's numbering and queues it. Where the table holds
   -1, as for draw_ellipse under map 1, it returns WS_ERROR_NOT_SUPPORTED and queues nothing. */
static int32_t gc_command(ws_session *ws, uint32_t gc, enum ws_gc_op op, const void *payload, uint32_t size) {
    const int32_t opcode = gc_opcodes[op][ws->gc_map - 1];
    if (opcode < 0) {
        return WS_ERROR_NOT_SUPPORTED;
    }
    return ws_put(ws, gc, (uint32_t)opcode, payload, size);
}

static int32_t gc_word(ws_session *ws, uint32_t gc, enum ws_gc_op op, uint32_t word) {
    return gc_command(ws, gc, op, &word, sizeof(word));
}

/* Four words in the order given: the corners of a rectangle, or the two end points for a line. */
static int32_t gc_rect(ws_session *ws, uint32_t gc, enum ws_gc_op op, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t payload[4] = {a, b, c, d};
    return gc_command(ws, gc, op, payload, sizeof(payload));
}

static int32_t gc_point(ws_session *ws, uint32_t gc, enum ws_gc_op op, int32_t x, int32_t y) {
    const int32_t payload[2] = {x, y};
    return gc_command(ws, gc, op, payload, sizeof(payload));
}

/* The record is addressed to the context and the window travels as its payload. Later drawing
   calls name only the context. */
int32_t ws_gc_activate(ws_session *ws, uint32_t gc, uint32_t window) {
    return gc_word(ws, gc, ws_gc_op_activate, window);
}

int32_t ws_gc_deactivate(ws_session *ws, uint32_t gc) {
    return gc_command(ws, gc, ws_gc_op_deactivate, 0, 0);
}

int32_t ws_gc_reset(ws_session *ws, uint32_t gc) {
    return gc_command(ws, gc, ws_gc_op_reset, 0, 0);
}

int32_t ws_gc_set_pen_color(ws_session *ws, uint32_t gc, uint32_t colour) {
    return gc_word(ws, gc, ws_gc_op_set_pen_color, colour);
}

int32_t ws_gc_set_pen_style(ws_session *ws, uint32_t gc, enum ws_style style) {
    return gc_word(ws, gc, ws_gc_op_set_pen_style, (uint32_t)style);
}

int32_t ws_gc_set_pen_size(ws_session *ws, uint32_t gc, int32_t width, int32_t height) {
    return gc_point(ws, gc, ws_gc_op_set_pen_size, width, height);
}

int32_t ws_gc_set_brush_color(ws_session *ws, uint32_t gc, uint32_t colour) {
    return gc_word(ws, gc, ws_gc_op_set_brush_color, colour);
}

int32_t ws_gc_set_brush_style(ws_session *ws, uint32_t gc, enum ws_style style) {
    return gc_word(ws, gc, ws_gc_op_set_brush_style, (uint32_t)style);
}

int32_t ws_gc_set_origin(ws_session *ws, uint32_t gc, int32_t x, int32_t y) {
    return gc_point(ws, gc, ws_gc_op_set_origin, x, y);
}

int32_t ws_gc_set_clipping_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right,
    int32_t bottom) {
    return gc_rect(ws, gc, ws_gc_op_set_clipping_rect, left, top, right, bottom);
}

int32_t ws_gc_cancel_clipping_rect(ws_session *ws, uint32_t gc) {
    return gc_command(ws, gc, ws_gc_op_cancel_clipping_rect, 0, 0);
}

int32_t ws_gc_draw_line(ws_session *ws, uint32_t gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return gc_rect(ws, gc, ws_gc_op_draw_line, x0, y0, x1, y1);
}

int32_t ws_gc_plot(ws_session *ws, uint32_t gc, int32_t x, int32_t y) {
    return gc_point(ws, gc, ws_gc_op_plot, x, y);
}

int32_t ws_gc_draw_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return gc_rect(ws, gc, ws_gc_op_draw_rect, left, top, right, bottom);
}

/* Only maps 3 and 4 have a number for this, so clients of build 139 or lower get
   WS_ERROR_NOT_SUPPORTED. */
int32_t ws_gc_draw_ellipse(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return gc_rect(ws, gc, ws_gc_op_draw_ellipse, left, top, right, bottom);
}

int32_t ws_gc_clear(ws_session *ws, uint32_t gc) {
    return gc_command(ws, gc, ws_gc_op_clear, 0, 0);
}

int32_t ws_gc_clear_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return gc_rect(ws, gc, ws_gc_op_clear_rect, left, top, right, bottom);
}

int32_t ws_gc_ws_bitblt(ws_session *ws, uint32_t gc, uint32_t bitmap, int32_t x, int32_t y) {
    const int32_t payload[3] = {(int32_t)bitmap, x, y};
    return gc_command(ws, gc, ws_gc_op_ws_bitblt, payload, sizeof(payload));
}

/* Takes the font's server handle, not the handle the font session holds. */
int32_t ws_gc_use_font(ws_session *ws, uint32_t gc, uint32_t font_server_handle) {
    return gc_word(ws, gc, ws_gc_op_use_font, font_server_handle);
}

int32_t ws_gc_discard_font(ws_session *ws, uint32_t gc) {
    return gc_command(ws, gc, ws_gc_op_discard_font, 0, 0);
}

int32_t ws_gc_draw_text(ws_session *ws, uint32_t gc, int32_t x, int32_t y, const char *text) {
    /* The point, the length in units, then the UTF-16 text, padded to a word. */
    uint8_t payload[12 + 2 * WS_TEXT_MAX];
    uint32_t length = 0;
    while (text[length]) {
        /* Tested only when another character follows, so a text of exactly WS_TEXT_MAX characters
           is accepted. A longer one is refused before anything is written past the array or
           queued. */
        if (length == WS_TEXT_MAX) {
            return WS_ERROR_ARGUMENT;
        }
        /* Each byte becomes one UTF-16 unit with a zero high byte, so the input is read as
           Latin-1, not as UTF-8. */
        payload[12 + 2 * length] = (uint8_t)text[length];
        payload[13 + 2 * length] = 0;
        length++;
    }
    put_word(payload, (uint32_t)x);
    put_word(payload + 4, (uint32_t)y);
    put_word(payload + 8, length);
    uint32_t size = 12 + 2 * length;
    /* The size is always even, so at most one zero unit is missing: "abc" takes 12 + 6 = 18 bytes
       and is padded to 20, while the length word stays 3. WS_TEXT_MAX has to be even for the
       padding to fit the array at full length. */
    if (size & 3) {
        payload[size] = payload[size + 1] = 0;
        size += 2;
    }
    return gc_command(ws, gc, ws_gc_op_draw_text, payload, size);
}
