/* A client of the messaging server changing and moving entries through its session: it creates
 * a folder and an SMS message in the drafts folder, writes the message's store, changes the
 * message (request 6) to give it a description and details, and moves it into the folder
 * (request 9). A move of the folder below itself or below the message, which now lies inside
 * it, fails with -6 and changes nothing. The message's store is read back through the server,
 * and the messaging database is printed through the file server (the program holds AllFiles)
 * for messaging_moves_check.py to read with sqlite3. */
#include "msv_client.h"

#define MSV_GET_ENTRY 0
#define MSV_CHANGE_ENTRY 6
#define MSV_CREATE_ENTRY 7
#define MSV_MOVE_ENTRIES 9
#define MSV_SET_OPERATION_DATA 18
#define MSV_FINAL_PROGRESS 22
#define MSV_MESSAGE_FOLDER 37
#define MSV_STORE_FILE_READ 57
#define MSV_STORE_FILE_WRITE 58
#define MSV_COMMIT_STORE_FILE 59
#define MSV_STORE_FILE_EXISTS 61

#define FS_CLOSE_FILE 28
#define FS_OPEN 30
#define FS_READ 34
#define FS_WRITE 35

#define DRAFTS 0x1004u
#define LOCAL_SERVICE_MTM 0x10000F68u
#define FOLDER_ENTRY 0x10000F69u
#define MESSAGE_ENTRY 0x10000F6Au
#define SMS_MTM 0x1000102Cu

/* AllFiles (capability 11): the messaging folder is the messaging server's private folder. */
__asm__(".section .ulmaro.capabilities, \"\", %progbits\n.word 0x800, 0\n.previous");

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

/* A 16-bit constant buffer inline (type 0): a path. */
typedef struct path_buf {
    uint32_t header;
    uint16_t data[256];
} path_buf;

/* A 16-bit modifiable buffer inline (type 3): the message folder's name. */
typedef struct name_buf {
    uint32_t header;
    uint32_t max_length;
    uint16_t data[256];
} name_buf;

static uint8_t bytes[4096];
static uint32_t next_operation = 1;

/* A packed entry: the fixed 88 bytes, then the description and the details as UTF-16, each
 * padded to a word. Its size. */
static uint32_t packed_entry(uint8_t *at, uint32_t id, uint32_t parent, uint32_t type, uint32_t mtm,
    const char *description, const char *details) {
    for (int i = 0; i < 88; i++) {
        at[i] = 0;
    }
    put_word(at, id);
    put_word(at + 4, parent);
    put_word(at + 28, type);
    put_word(at + 32, mtm);
    uint32_t size = 88;
    const char *texts[2] = {description, details};
    for (int t = 0; t < 2; t++) {
        uint32_t length = 0;
        while (texts[t][length]) {
            at[size + 2 * length] = (uint8_t)texts[t][length];
            at[size + 2 * length + 1] = 0;
            length++;
        }
        put_word(at + 72 + 8 * t, length);
        size += (2 * length + 3) & ~3u;
    }
    return size;
}

/* Runs an operation on its data: the request's answer, then its final progress words (7). */
static int32_t operation(uint32_t session, int32_t function, const uint8_t *data, uint32_t size, int32_t progress[7]) {
    const uint32_t id = next_operation++;
    const ptrc8 data_des = {(1u << 28) | size, data};
    request(session, MSV_SET_OPERATION_DATA, id, (uint32_t)&data_des, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0));
    const int32_t answer = request(session, function, id, 0, 0, 0);
    ptr8 out = ptr8_over(progress, 0, 28);
    request(session, MSV_FINAL_PROGRESS, id, (uint32_t)&out, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
    return answer;
}

static uint32_t create(uint32_t session, const char *label, uint32_t type, uint32_t mtm) {
    int32_t progress[7] = {0};
    const uint32_t size = packed_entry(bytes, 0, DRAFTS, type, mtm, "", "");
    epoc_print_int(label, operation(session, MSV_CREATE_ENTRY, bytes, size, progress));
    epoc_print_int("  completed", progress[2]);
    epoc_print_hex("  id", (uint32_t)progress[6]);
    return (uint32_t)progress[6];
}

static void move(uint32_t session, const char *label, uint32_t id, uint32_t to) {
    uint8_t selection[16];
    put_word(selection, 1);
    put_word(selection + 4, id);
    put_word(selection + 8, to);
    put_word(selection + 12, 0);
    int32_t progress[7] = {0};
    epoc_print_int(label, operation(session, MSV_MOVE_ENTRIES, selection, sizeof(selection), progress));
    epoc_print_int("  completed", progress[2]);
    epoc_print_int("  failed", progress[3]);
    epoc_print_int("  error", progress[5]);
}

static void print_parent(uint32_t session, const char *label, uint32_t id) {
    uint32_t service = 0;
    ptr8 entry_out = ptr8_over(bytes, 0, sizeof(bytes));
    ptr8 service_des = ptr8_over(&service, 0, 4);
    request(session, MSV_GET_ENTRY, id, (uint32_t)&entry_out, (uint32_t)&service_des,
        EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0));
    epoc_print_hex(label, read_word(bytes + 4));
    epoc_print_hex("  service", service);
}

/* The store as the program writes it: the store head, one stream of 20 bytes. */
static const uint8_t store[] = {0x68, 0x3C, 0, 0x10, 0x68, 0x3C, 0, 0x10, 0, 0, 0, 0, 0x4B, 0x8E, 0x8D, 0,
    2, 0x34, 0x12, 0, 0x10, 20 * 2, 's', 't', 'o', 'r', 'e', ' ', 'o', 'f', ' ', 't', 'h', 'e', ' ', 'm', 'e', 's',
    's', 'a', 'g', 'e'};

static int32_t open_store(uint32_t msv, int32_t function, uint32_t id, uint32_t *file) {
    ptr8 file_des = ptr8_over(file, 0, 4);
    return request(msv, function, id, (uint32_t)&file_des, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
}

static int32_t close_file(uint32_t fs, uint32_t file) {
    const epoc_ipc_args close = {{0, 0, 0, file}, 0};
    return epoc_session_request(fs, FS_CLOSE_FILE, &close);
}

static void write_store(uint32_t msv, uint32_t id) {
    uint32_t file = 0;
    const int32_t fs = open_store(msv, MSV_STORE_FILE_WRITE, id, &file);
    epoc_print_int("store file for writing", fs > 0 ? 0 : fs);
    const ptrc8 data = {(1u << 28) | sizeof(store), store};
    const epoc_ipc_args write = {{(uint32_t)&data, sizeof(store), 0, file},
        EPOC_IPC_FLAGS(epoc_arg_desc8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
    epoc_print_int("  write", epoc_session_request((uint32_t)fs, FS_WRITE, &write));
    epoc_print_int("  close", close_file((uint32_t)fs, file));
    epoc_handle_close((uint32_t)fs);
    epoc_print_int("  commit", request(msv, MSV_COMMIT_STORE_FILE, id, 0, 0, 0));
}

/* Reads a whole file, from position 0 on, into `bytes`: its length. */
static uint32_t read_file(uint32_t fs, uint32_t file) {
    uint32_t total = 0;
    while (total < sizeof(bytes)) {
        ptr8 into = ptr8_over(bytes + total, 0, sizeof(bytes) - total);
        const epoc_ipc_args read = {{(uint32_t)&into, sizeof(bytes) - total, total, file},
            EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
        if (epoc_session_request(fs, FS_READ, &read) != 0 || epoc_des_length(into.header) == 0) {
            break;
        }
        total += epoc_des_length(into.header);
    }
    return total;
}

static void check_store(uint32_t msv, uint32_t id) {
    epoc_print_int("store exists", request(msv, MSV_STORE_FILE_EXISTS, id, 0, 0, 0));
    uint32_t file = 0;
    const int32_t fs = open_store(msv, MSV_STORE_FILE_READ, id, &file);
    epoc_print_int("store file for reading", fs > 0 ? 0 : fs);
    const uint32_t length = read_file((uint32_t)fs, file);
    int same = length == sizeof(store);
    for (uint32_t i = 0; same && i < length; i++) {
        same = bytes[i] == store[i];
    }
    epoc_print_int("  as written", same);
    close_file((uint32_t)fs, file);
    epoc_handle_close((uint32_t)fs);
}

static char hex_digit(uint32_t value) {
    return (char)(value < 10 ? '0' + value : 'a' + value - 10);
}

/* The database, 64 bytes a line in hex after "db ", between markers. */
static void print_database(uint32_t msv) {
    path_buf path = {0, {0}};
    name_buf folder = {3u << 28, 200, {0}};
    const epoc_ipc_args folder_args = {{(uint32_t)&folder, 0, 0, 0}, EPOC_IPC_FLAGS(epoc_arg_des16, 0, 0, 0)};
    epoc_print_int("message folder", epoc_session_request(msv, MSV_MESSAGE_FOLDER, &folder_args));
    uint32_t length = epoc_des_length(folder.header);
    for (uint32_t i = 0; i < length; i++) {
        path.data[i] = folder.data[i];
    }
    const char *name = "messaging.db";
    for (uint32_t i = 0; name[i]; i++) {
        path.data[length++] = (uint16_t)name[i];
    }
    path.header = length;

    const epoc_ptrc8 server = epoc_ptrc8_of("!FileServer");
    const uint32_t fs = (uint32_t)epoc_session_create(&server, 4, 0);
    const epoc_ipc_args connect = {{0x00000002u, 0, 0, 0}, 0};
    epoc_session_request(fs, EPOC_CONNECT, &connect);
    uint32_t file = 0;
    ptr8 handle_out = ptr8_over(&file, 4, 4);
    const epoc_ipc_args open = {{(uint32_t)&path, 2 /* shared with any */, 0, (uint32_t)&handle_out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    epoc_print_int("open the database", epoc_session_request(fs, FS_OPEN, &open));
    epoc_print("db begin");
    uint32_t at = 0;
    for (;;) {
        ptr8 into = ptr8_over(bytes, 0, 64);
        const epoc_ipc_args read = {{(uint32_t)&into, 64, at, file},
            EPOC_IPC_FLAGS(epoc_arg_des8, epoc_arg_int, epoc_arg_int, epoc_arg_int)};
        if (epoc_session_request(fs, FS_READ, &read) != 0) {
            break;
        }
        const uint32_t got = epoc_des_length(into.header);
        if (got == 0) {
            break;
        }
        char line[3 + 128 + 1] = {'d', 'b', ' '};
        for (uint32_t i = 0; i < got; i++) {
            line[3 + 2 * i] = hex_digit(bytes[i] >> 4);
            line[4 + 2 * i] = hex_digit(bytes[i] & 0xF);
        }
        line[3 + 2 * got] = 0;
        epoc_print(line);
        at += got;
    }
    epoc_print("db end");
    close_file(fs, file);
}

int main(void) {
    const uint32_t msv = open_session("!MsvServer");
    const uint32_t folder = create(msv, "create folder", FOLDER_ENTRY, LOCAL_SERVICE_MTM);
    const uint32_t message = create(msv, "create message", MESSAGE_ENTRY, SMS_MTM);
    write_store(msv, message);

    int32_t progress[7] = {0};
    const uint32_t size = packed_entry(bytes, message, DRAFTS, MESSAGE_ENTRY, SMS_MTM, "Changed", "Kit");
    epoc_print_int("change message", operation(msv, MSV_CHANGE_ENTRY, bytes, size, progress));
    epoc_print_int("  completed", progress[2]);
    epoc_print_int("  error", progress[5]);

    move(msv, "move message into folder", message, folder);
    print_parent(msv, "message parent", message);
    move(msv, "move folder below itself", folder, folder);
    move(msv, "move folder below the message", folder, message);
    print_parent(msv, "folder parent", folder);
    check_store(msv, message);
    print_database(msv);
    return 0;
}
