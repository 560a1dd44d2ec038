#pragma once

/* The window server client kit: a session to the emulated window server, the
 * command buffer it takes (records of opcode, payload size, object handle and
 * payload, flushed through the session's command-buffer function) and helpers
 * that create groups, windows, graphics contexts and screen devices and drive
 * them, written from the records' layouts alone. EKA2 tables only.
 *
 * Commands are queued into the session's buffer and sent when it is flushed,
 * when a record no longer fits, or at once by the helpers that answer a value
 * (the create helpers). A flushed buffer completes with the result of the last
 * command in it that completed: 0, a handle, a count or an error code. */

#include <stdint.h>

#include "epoc.h"

#if EPOC_EKA1
#error "the window server client kit speaks to EKA2 devices only"
#endif

/* The client's window server version: major 1, minor 0 and this build. The
 * build and the OS version choose the opcode numbering the server expects;
 * 151 gives the graphics context numbering of OS 9.1 to 9.4 clients (and that
 * of later clients on 9.5 and later). */
#ifndef WS_CLIENT_BUILD
#define WS_CLIENT_BUILD 151
#endif
#define WS_CLIENT_VERSION (0x0001u | ((uint32_t)(WS_CLIENT_BUILD) << 16))

#define WS_BUFFER_SIZE 1024

/* The session's IPC functions. */
#define WS_FUNCTION_COMMAND_BUFFER 0
#define WS_FUNCTION_INIT 2

/* Guest error codes the kit answers itself. */
#define WS_ERROR_NOT_SUPPORTED (-5)
#define WS_ERROR_ARGUMENT (-6)

typedef struct ws_session {
    uint32_t session;     /* the kernel session handle */
    uint32_t client;      /* the handle of server-level records: what init answered */
    uint32_t version;     /* the version word the session connected with */
    int32_t gc_map;       /* the graphics context opcode numbering, 1 to 4 */
    uint32_t used;        /* bytes queued in the buffer */
    uint32_t last_handle; /* the handle of the buffer's last record */
    uint8_t buffer[WS_BUFFER_SIZE];
} ws_session;

/* Colour words as the guest gives them: alpha, red, green, blue from the top. */
#define WS_RGB(r, g, b) (0xFF000000u | ((uint32_t)(r) << 16) | ((uint32_t)(g) << 8) | (uint32_t)(b))

/* The server's name on this OS: "!Windowserver" on every EKA2 release. */
const char *ws_server_name(void);

/* Opens a session, connects with WS_CLIENT_VERSION and initialises it; 0 or the
 * first error. The session struct is large: keep it in static storage. */
int32_t ws_connect(ws_session *ws);
/* Flushes what is queued and closes the session. */
void ws_close(ws_session *ws);

/* Queues one record for the object handle (ws->client for server-level
 * records). A record whose handle is the previous record's carries no handle.
 * A record that does not fit flushes the buffer first; 0 when queued, or
 * WS_ERROR_ARGUMENT when the record is larger than the buffer. */
int32_t ws_put(ws_session *ws, uint32_t handle, uint32_t opcode, const void *payload, uint32_t size);
/* Sends the queued records in one command-buffer request; the result of the
 * last command that completed (0 for an empty buffer). With a reply, argument 1
 * is that modifiable 8-bit descriptor, for the commands that answer data. */
int32_t ws_flush(ws_session *ws);
int32_t ws_flush_reply(ws_session *ws, void *reply_descriptor);
/* ws_put, then ws_flush: the command's own result when it is the last one. */
int32_t ws_command(ws_session *ws, uint32_t handle, uint32_t opcode, const void *payload, uint32_t size);

/* Server-level commands, sent at once; each answers the new object's handle
 * or an error code. Window kinds: redraw-storing, bitmap-backed, blank. */
enum ws_window_kind { ws_window_redraw_storing = 0, ws_window_bitmap_backed = 1, ws_window_blank = 2 };
int32_t ws_create_screen_device(ws_session *ws, int32_t screen_number, uint32_t client_value);
/* The next redraw event's client value (what the program gave its window), 0 when none is
 * queued. */
uint32_t ws_next_redraw(ws_session *ws);
/* Takes the queued redraw events (at most 4 for each of `count` windows) and counts in
 * asked[i] those of the window of client value first_value + i; how many it took. */
uint32_t ws_count_redraws(ws_session *ws, uint32_t first_value, uint32_t count, uint32_t *asked);

int32_t ws_create_group(ws_session *ws, uint32_t client_value, int focus);
/* The parent is a group or a window; display mode 0 takes the screen's. */
int32_t ws_create_window(ws_session *ws, uint32_t parent, uint32_t client_value, enum ws_window_kind kind,
    int32_t display_mode);
int32_t ws_create_gc(ws_session *ws);
/* A window server bitmap of a bitmap the server knows, or of the guest bitmap record at the
 * address (a global chunk's memory, which the server reads). */
int32_t ws_create_bitmap(ws_session *ws, uint32_t handle_or_record);
/* Sends the descriptor's bytes to the window group of that id as a message of the UID; 0 or an
 * error code. */
int32_t ws_send_group_message(ws_session *ws, int32_t group_id, int32_t uid, const epoc_ptrc8 *message);
/* Whether a window group the session made may take the focus (queued). */
int32_t ws_group_enable_focus(ws_session *ws, uint32_t group, int enable);
/* The id of a window group the session made (sent at once). */
int32_t ws_window_group_id(ws_session *ws, uint32_t group);
/* Frees any object: group, window, context or device (queued). */
int32_t ws_free(ws_session *ws, uint32_t handle);

/* Client window commands (queued). Rectangles are left, top, right, bottom. */
/* Any client window command by its number in the newest numbering, renumbered for the
 * session's build and OS. */
int32_t ws_window_command(ws_session *ws, uint32_t window, uint32_t opcode, const void *payload, uint32_t size);
int32_t ws_window_set_extent(ws_session *ws, uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t ws_window_set_background(ws_session *ws, uint32_t window, uint32_t colour);
int32_t ws_window_set_visible(ws_session *ws, uint32_t window, int visible);
/* With the grab on, a touch pressed on the window goes on to it until it is released. */
int32_t ws_window_set_pointer_grab(ws_session *ws, uint32_t window, int grab);
int32_t ws_window_activate(ws_session *ws, uint32_t window);
int32_t ws_window_invalidate(ws_session *ws, uint32_t window);
int32_t ws_window_begin_redraw(ws_session *ws, uint32_t window);
int32_t ws_window_begin_redraw_rect(ws_session *ws, uint32_t window, int32_t left, int32_t top, int32_t right,
    int32_t bottom);
int32_t ws_window_end_redraw(ws_session *ws, uint32_t window);
/* Makes `count` redraw-storing windows of 64 x 64 in the group, of client values from
 * `first_value` on, and activates them; their handles go to `windows`. 0, or the first failure
 * to make one. */
int32_t ws_make_stored_windows(ws_session *ws, uint32_t group, uint32_t first_value, uint32_t count,
    uint32_t *windows);

/* Graphics context commands (queued). Pen and brush styles: 0 none, 1 solid.
 * An operation the session's numbering lacks answers WS_ERROR_NOT_SUPPORTED. */
enum ws_style { ws_style_null = 0, ws_style_solid = 1 };
int32_t ws_gc_activate(ws_session *ws, uint32_t gc, uint32_t window);
int32_t ws_gc_deactivate(ws_session *ws, uint32_t gc);
int32_t ws_gc_reset(ws_session *ws, uint32_t gc);
int32_t ws_gc_set_pen_color(ws_session *ws, uint32_t gc, uint32_t colour);
int32_t ws_gc_set_pen_style(ws_session *ws, uint32_t gc, enum ws_style style);
int32_t ws_gc_set_pen_size(ws_session *ws, uint32_t gc, int32_t width, int32_t height);
int32_t ws_gc_set_brush_color(ws_session *ws, uint32_t gc, uint32_t colour);
int32_t ws_gc_set_brush_style(ws_session *ws, uint32_t gc, enum ws_style style);
int32_t ws_gc_set_origin(ws_session *ws, uint32_t gc, int32_t x, int32_t y);
int32_t ws_gc_set_clipping_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right,
    int32_t bottom);
int32_t ws_gc_cancel_clipping_rect(ws_session *ws, uint32_t gc);
int32_t ws_gc_draw_line(ws_session *ws, uint32_t gc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t ws_gc_plot(ws_session *ws, uint32_t gc, int32_t x, int32_t y);
int32_t ws_gc_draw_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t ws_gc_draw_ellipse(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t ws_gc_clear(ws_session *ws, uint32_t gc);
int32_t ws_gc_clear_rect(ws_session *ws, uint32_t gc, int32_t left, int32_t top, int32_t right, int32_t bottom);
/* Draws a window server bitmap at its own size with its top-left corner at the point. */
int32_t ws_gc_ws_bitblt(ws_session *ws, uint32_t gc, uint32_t bitmap, int32_t x, int32_t y);
/* Text: the font by the font and bitmap server's handle of it (the third word of its answer to a
 * font request), and text of at most WS_TEXT_MAX characters (Latin-1) drawn in the pen colour
 * with the left end of its baseline at the point. */
#define WS_TEXT_MAX 64
int32_t ws_gc_use_font(ws_session *ws, uint32_t gc, uint32_t font_server_handle);
int32_t ws_gc_discard_font(ws_session *ws, uint32_t gc);
int32_t ws_gc_draw_text(ws_session *ws, uint32_t gc, int32_t x, int32_t y, const char *text);
