/* A window server client that makes 20,000 window groups with a window in each, 40,000
 * objects, more than a handle's 15-bit counter counts: every creation answers a handle (the
 * client library reads a negative one as an error), the first group and the last are found by
 * their identifiers, and everything is destroyed; then the session still makes a group. */
#include "ws_client.h"

#define PAIRS 20000
#define WS_GET_GROUP_PRIORITY 37

static ws_session ws;
static int32_t groups[PAIRS];
static int32_t windows[PAIRS];

static int32_t priority_of_group(int32_t id) {
    const uint32_t payload[1] = {(uint32_t)id};
    return ws_command(&ws, ws.client, WS_GET_GROUP_PRIORITY, payload, sizeof(payload));
}

int main(void) {
    epoc_print_int("connect", ws_connect(&ws));
    int32_t made = 0;
    int32_t refusal = 0;
    for (; made < PAIRS; made++) {
        groups[made] = ws_create_group(&ws, 0x1000u + (uint32_t)made, made == 0);
        windows[made] = groups[made] > 0
            ? ws_create_window(&ws, (uint32_t)groups[made], 0x2000u + (uint32_t)made, ws_window_redraw_storing, 0)
            : groups[made];
        if (groups[made] <= 0 || windows[made] <= 0) {
            refusal = windows[made];
            break;
        }
    }
    epoc_print_int("pairs made", made);
    epoc_print_int("refusal", refusal);
    const int32_t first_id = ws_window_group_id(&ws, (uint32_t)groups[0]);
    const int32_t last_id = ws_window_group_id(&ws, (uint32_t)groups[made - 1]);
    epoc_print_int("first found", priority_of_group(first_id));
    epoc_print_int("last found", priority_of_group(last_id));
    for (int32_t i = made - 1; i >= 0; i--) {
        ws_free(&ws, (uint32_t)windows[i]);
        ws_free(&ws, (uint32_t)groups[i]);
    }
    epoc_print_int("destroyed", ws_flush(&ws));
    epoc_print_int("first gone", priority_of_group(first_id));
    const int32_t again = ws_create_group(&ws, 0x3000, 1);
    epoc_print_int("a group again", again > 0);
    ws_close(&ws);
    return 0;
}
