/* Data caging on the path a server opens. A process without capabilities asks the file server
 * for temporary files (request 33) in folders it may not write, then lists the one of them it
 * may read (\resource) to show that nothing was made there; and asks the font and bitmap server
 * to add another process's font (request 8) by several forms of its path, each worked out to
 * C:\Private\11111111\theirs.ttf, then a font of its own. */
#include "session_client.h"

#define FS_CLOSE_DIRECTORY 27
#define FS_TEMP 33
#define FS_OPEN_DIRECTORY 49
#define FS_READ_PACKED 51
#define FBS_HANDSHAKE 0
#define FBS_ADD_FONT_FILE 8
#define SHARE_ANY 2

/* A constant 16-bit descriptor of up to 64 characters (type 0). */
typedef struct text16 {
    uint32_t header;
    uint16_t data[64];
} text16;

static text16 text_of(const char *text) {
    text16 t = {0, {0}};
    uint32_t n = 0;
    while (text[n] && n < 64) {
        t.data[n] = (uint8_t)text[n];
        n++;
    }
    t.header = n;
    return t;
}

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static uint8_t listing[512];

static uint32_t connect(const char *server) {
    const epoc_ptrc8 name = epoc_ptrc8_of(server);
    const uint32_t session = (uint32_t)epoc_session_create(&name, 2, 0);
    const epoc_ipc_args version = {{0x00000002u, 0, 0, 0}, 0};
    epoc_print_int(server, epoc_session_request(session, EPOC_CONNECT, &version));
    return session;
}

static int32_t temp_file(uint32_t fs, const char *folder) {
    const text16 path = text_of(folder);
    epoc_buf16 name;
    epoc_buf16_init(&name, 32);
    uint32_t handle = 0;
    ptr8 handle_out = ptr8_over(&handle, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)&path, SHARE_ANY, (uint32_t)&name, (uint32_t)&handle_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_des16, epoc_arg_des8)};
    return epoc_session_request(fs, FS_TEMP, &args);
}

/* Prints the names a packed listing of the folder gives. */
static void list_folder(uint32_t fs, const char *folder) {
    const text16 path = text_of(folder);
    uint32_t handle = 0;
    ptr8 handle_out = ptr8_over(&handle, 4, 4);
    const uint32_t no_uids[3] = {0, 0, 0};
    const ptrc8 uids = {(1u << 28) | 12, no_uids};
    const epoc_ipc_args open_args = {{(uint32_t)&path, 0, (uint32_t)&uids, (uint32_t)&handle_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_desc8, epoc_arg_des8)};
    epoc_print_int("open folder", epoc_session_request(fs, FS_OPEN_DIRECTORY, &open_args));
    ptr8 packed = ptr8_over(listing, 0, sizeof(listing));
    const epoc_ipc_args read_args = {{(uint32_t)&packed, 0, 0, handle}, 0};
    epoc_print_int("list", epoc_session_request(fs, FS_READ_PACKED, &read_args));
    /* Records of 8 words and the name, each rounded up to a word. */
    uint32_t at = 0;
    const uint32_t length = epoc_des_length(packed.header);
    while (at + 32 <= length) {
        const uint32_t name_length = read_word(listing + at + 28) & 0xFFFFFF;
        epoc_print_wide("entry", (const uint16_t *)(listing + at + 32), name_length);
        at += (32 + name_length * 2 + 3) & ~3u;
    }
    const epoc_ipc_args close_args = {{0, 0, 0, handle}, 0};
    epoc_session_request(fs, FS_CLOSE_DIRECTORY, &close_args);
}

static int32_t add_font(uint32_t fbs, const char *file) {
    const text16 path = text_of(file);
    uint32_t id = 0;
    ptr8 id_out = ptr8_over(&id, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)&path, 0, (uint32_t)&id_out, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_des8, epoc_arg_int)};
    const int32_t result = epoc_session_request(fbs, FBS_ADD_FONT_FILE, &args);
    return result == 0 && id != 0x12345678u ? -1000 : result;
}

int main(void) {
    const uint32_t fs = connect("!FileServer");
    static const char *const folders[] = {"C:\\sys\\bin\\", "C:\\Private\\11111111\\", "C:\\resource\\",
        "C:\\Data\\..\\resource\\"};
    for (uint32_t i = 0; i < sizeof(folders) / sizeof(folders[0]); i++) {
        epoc_print_int(folders[i], temp_file(fs, folders[i]));
    }
    list_folder(fs, "C:\\resource\\");

    const uint32_t fbs = connect("!Fontbitmapserver");
    const epoc_ipc_args none = {{0, 0, 0, 0}, 0};
    epoc_session_request(fbs, FBS_HANDSHAKE, &none);
    static const char *const fonts[] = {"C:\\Private\\11111111\\theirs.ttf", "C:\\Data\\..\\Private\\11111111\\theirs.ttf",
        "C:Private\\11111111\\theirs.ttf", "\\Private\\11111111\\theirs.ttf", "C:\\Data\\own.ttf"};
    for (uint32_t i = 0; i < sizeof(fonts) / sizeof(fonts[0]); i++) {
        epoc_print_int(fonts[i], add_font(fbs, fonts[i]));
    }
    return 0;
}
