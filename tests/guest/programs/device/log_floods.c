/* A program that loops on calls nobody serves and on requests a server refuses: the log tells of
 * the first few of each and counts the rest (the test bounds the lines on standard error). The
 * floods: a dispatch number whose row is not written, one without a row, change notifications
 * past what a file server session keeps, activations of a view the session never added, and
 * socket subsessions past the session's 1024. */
#include "session_client.h"

#define FLOOD 1000
#define FS_NOTIFY_CHANGE 3
#define FS_NOTIFY_ENTRIES 256
#define VIEW_ACTIVATE 12
#define SO_OPEN_BLANK 7
#define SO_SUBSESSIONS 1024

/* Calls the request `count` times; how many answered `answer`. */
static int32_t count_answers(uint32_t session, int32_t function, const epoc_ipc_args *args, int32_t count,
    int32_t answer) {
    int32_t matched = 0;
    for (int32_t i = 0; i < count; i++) {
        matched += epoc_session_request(session, function, args) == answer;
    }
    return matched;
}

int main(void) {
    for (int i = 0; i < FLOOD; i++) {
        epoc_hle_dispatch(77);
    }
    epoc_print("1000 dispatch calls made");
    for (int i = 0; i < FLOOD; i++) {
        epoc_hle_dispatch(4097);
    }
    epoc_print("1000 calls of a number without a row made");

    const uint32_t fs = open_session("!FileServer");
    static epoc_request_status waiting[FS_NOTIFY_ENTRIES];
    const epoc_ipc_args any = {{0, 0, 0, 0}, 0};
    for (int i = 0; i < FS_NOTIFY_ENTRIES; i++) {
        waiting[i].status = EPOC_REQUEST_PENDING;
        epoc_session_send(fs, FS_NOTIFY_CHANGE, &any, &waiting[i]);
    }
    int32_t refused = 0;
    for (int i = 0; i < FLOOD; i++) {
        epoc_request_status status = {EPOC_REQUEST_PENDING, 0};
        epoc_session_send(fs, FS_NOTIFY_CHANGE, &any, &status);
        refused += status.status == -4;
    }
    epoc_print_int("  notifications refused with -4", refused);

    const uint32_t view = open_session("!ViewServer");
    uint32_t id[2] = {0x2000F100u, 1};
    ptr8 id_des = ptr8_over(id, 8, 8);
    ptr8 empty = ptr8_over(id, 0, 0);
    const epoc_ipc_args activate = {{(uint32_t)&id_des, 0, (uint32_t)&empty, 0},
        EPOC_IPC_FLAGS(epoc_arg_des8, 0, epoc_arg_des8, 0)};
    epoc_print_int("  activations of an unknown view answering -1", count_answers(view, VIEW_ACTIVATE, &activate,
        FLOOD, -1));

    const uint32_t sockets = open_session("!SocketServer");
    uint32_t handle[3] = {3u << 28, 4, 0};
    const epoc_ipc_args blank = {{0, 0, 0, (uint32_t)handle}, EPOC_IPC_FLAGS(0, 0, 0, epoc_arg_des8)};
    epoc_print_int("  blank sockets opened", count_answers(sockets, SO_OPEN_BLANK, &blank, SO_SUBSESSIONS, 0));
    epoc_print_int("  then refused with -4", count_answers(sockets, SO_OPEN_BLANK, &blank, FLOOD, -4));
    return 0;
}
