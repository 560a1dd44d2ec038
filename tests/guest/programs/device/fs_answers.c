/* Answers of the file server that cannot be delivered. The session path (request 14) is asked
 * into a 16-bit descriptor whose data ends at the last bytes of a chunk's committed memory while
 * its maximum length reaches into the unmapped page after them, and into one whose maximum is
 * too short for it: the requests complete with KErrBadDescriptor (-38) and KErrOverflow (-9),
 * not 0, and the descriptors keep what they held. A file created with its handle descriptor at
 * the chunk's end (-38) is not made at all: opening it afterwards finds nothing (-1). */
#include "session_client.h"

#define FS_SESSION_PATH 14
#define FS_CLOSE_FILE 28
#define FS_OPEN 30
#define FS_CREATE 31
#define SHARE_ANY 2
#define WRITE_ACCESS 0x200

/* A modifiable 16-bit descriptor pointing at its data (type 2). */
typedef struct ptr16 {
    uint32_t header;
    uint32_t max_length;
    uint16_t *data;
} ptr16;

static int32_t session_path(uint32_t fs, void *into) {
    const epoc_ipc_args args = {{(uint32_t)into, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)};
    return epoc_session_request(fs, FS_SESSION_PATH, &args);
}

static int32_t create(uint32_t fs, const char *name, ptr8 *handle_out) {
    const epoc_bufc16 path = epoc_bufc16_of(name);
    const epoc_ipc_args args = {{(uint32_t)&path, SHARE_ANY | WRITE_ACCESS, 0, (uint32_t)handle_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    return epoc_session_request(fs, FS_CREATE, &args);
}

static int32_t open_and_close(uint32_t fs, const char *name) {
    const epoc_bufc16 path = epoc_bufc16_of(name);
    return fs_open_and_close(fs, FS_OPEN, &path, SHARE_ANY);
}

int main(void) {
    /* 16 KiB committed of 64 KiB: the page after the committed ones is not mapped. */
    const epoc_chunk_create local = {0, 0, 0, 0x4000, 0x10000, 0, {0}};
    const epoc_ptrc8 none = epoc_ptrc8_of("");
    const int32_t chunk = epoc_chunk_new(epoc_owner_process, &none, &local);
    uint8_t *end = (uint8_t *)epoc_chunk_base((uint32_t)chunk) + 0x4000;

    const uint32_t fs = open_session("!FileServer");

    /* Room for 20 units in mapped memory, a maximum of 32: the last 12 lie past the end. */
    uint16_t *last_units = (uint16_t *)(end - 40);
    last_units[0] = 'x';
    ptr16 at_the_end = {(2u << 28) | 1, 32, last_units};
    epoc_print_int("session path at the chunk's end", session_path(fs, &at_the_end));
    epoc_print_int("  length kept", (int32_t)epoc_des_length(at_the_end.header));
    epoc_print_hex("  first unit kept", last_units[0]);

    epoc_buf16 short_path;
    epoc_buf16_init(&short_path, 8);
    epoc_print_int("session path into 8 units", session_path(fs, &short_path));
    epoc_print_int("  length kept", (int32_t)epoc_des_length(short_path.header));

    epoc_buf16 path;
    epoc_buf16_init(&path, 32);
    epoc_print_int("session path", session_path(fs, &path));
    epoc_print_wide("  path", path.data, epoc_des_length(path.header));

    /* A handle descriptor of 4 bytes over the chunk's last 2. */
    ptr8 handle_at_the_end = ptr8_over(end - 2, 0, 4);
    epoc_print_int("create with the handle at the chunk's end", create(fs, "answers.txt", &handle_at_the_end));
    epoc_print_int("  the file was not made", open_and_close(fs, "answers.txt"));
    uint32_t handle = 0;
    ptr8 handle_out = ptr8_over(&handle, 0, 4);
    epoc_print_int("create", create(fs, "answers.txt", &handle_out));
    const epoc_ipc_args close_args = {{0, 0, 0, handle}, 0};
    epoc_print_int("  close", epoc_session_request(fs, FS_CLOSE_FILE, &close_args));
    epoc_print_int("  the file opens", open_and_close(fs, "answers.txt"));
    epoc_print_int("close", epoc_handle_close(fs));
    return 0;
}
