/* One file-server session that opens and closes a file 33,000 times while another file stays
 * open, so that the counter the session's handles carry in their upper half runs past 15 bits.
 * Every open completes with 0 and hands back a positive handle (bit 31 clear), every handle
 * reads and closes, and the file held open all along still reads. A handle that read as an
 * error would leave its file open where the client could never close it. */
#include "fs_client.h"

#define FS_OPEN 30
#define FS_REPLACE 32
#define FS_READ 34
#define FS_WRITE 35
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200
#define ROUNDS 33000
#define CURRENT 0x80000000u

/* Opens with the request: the completion, with the handle the server wrote in *handle. */
static int32_t open_file(uint32_t session, int32_t request, const char *name, uint32_t mode, uint32_t *handle) {
    const epoc_bufc16 path = epoc_bufc16_of(name);
    *handle = 0;
    ptr8 out = ptr8_over(handle, 4, 4);
    const epoc_ipc_args args = {{(uint32_t)&path, mode, 0, (uint32_t)&out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    return epoc_session_request(session, request, &args);
}

/* The byte at the handle's position, or the error. */
static int32_t read_byte(uint32_t session, uint32_t file) {
    uint8_t byte = 0;
    ptr8 out = ptr8_over(&byte, 0, 1);
    const epoc_ipc_args args = {{(uint32_t)&out, 1, CURRENT, file},
        EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    const int32_t result = epoc_session_request(session, FS_READ, &args);
    return result != 0 ? result : epoc_des_length(out.header) == 1 ? byte : -1000;
}

int main(void) {
    const uint32_t session = fs_connect();
    epoc_print_int("connected", session != 0);
    uint32_t file = 0;
    int32_t made = open_file(session, FS_REPLACE, "handles.txt", SHARE_ANY | WRITE_ACCESS, &file);
    if (made == 0) {
        const uint8_t text[] = "Handles";
        const struct {
            uint32_t header;
            const void *data;
        } data = {(1u << 28) | 7, text};
        const epoc_ipc_args args = {{(uint32_t)&data, 7, CURRENT, file},
            EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
        made = epoc_session_request(session, FS_WRITE, &args);
        made |= fs_close_file(session, (int32_t)file);
    }
    epoc_print_int("file made", made);
    uint32_t held = 0;
    epoc_print_int("held open", open_file(session, FS_OPEN, "handles.txt", SHARE_ANY, &held));

    int32_t refused = 0;
    int32_t negative = 0;
    int32_t unreadable = 0;
    int32_t unclosed = 0;
    uint32_t last = 0;
    for (int32_t round = 0; round < ROUNDS; round++) {
        uint32_t handle = 0;
        const int32_t result = open_file(session, FS_OPEN, "handles.txt", SHARE_ANY, &handle);
        if (result != 0) {
            refused++;
            continue;
        }
        negative += (int32_t)handle <= 0;
        if (round % 4096 == 0 || round == ROUNDS - 1) {
            unreadable += read_byte(session, handle) != 'H';
        }
        unclosed += fs_close_file(session, (int32_t)handle) != 0;
        last = handle;
    }
    epoc_print_int("opens refused", refused);
    epoc_print_int("handles not positive", negative);
    epoc_print_int("handles that did not read", unreadable);
    epoc_print_int("handles that did not close", unclosed);
    epoc_print_int("last handle's bit 31", (int32_t)(last >> 31));
    epoc_print_int("held file reads", read_byte(session, held));
    epoc_print_int("held file closes", fs_close_file(session, (int32_t)held));
    epoc_handle_close(session);
    return 0;
}
