/* A client of the messaging server holding AllFiles that puts a hot rollback journal beside the
 * messaging index once the server has it open: it renames C:\hot-journal (placed with --file by
 * messaging_journal_check.py, whose journal would grow the index to 8 TiB and delete a host file
 * it names as a super-journal) to the index's journal, then asks for an entry no cache holds, a
 * message in the inbox of the index placed in the store. The entry reads as the index holds it,
 * the index stays small, and a new entry after it is stored, its own journal made afresh over
 * the one put there and gone with its commit. */
#include "fs_client.h"
#include "msv_client.h"

#define MSV_GET_ENTRY 0
#define MSV_CREATE_ENTRY 7
#define MSV_SET_OPERATION_DATA 18
#define MSV_FINAL_PROGRESS 22

#define FS_SIZE 40
#define SHARE_ANY 2

#define INBOX 0x1002u
#define MESSAGE 0x100000u
#define FOLDER_ENTRY 0x10000F69u
#define LOCAL_SERVICE_MTM 0x10000F68u
#define STORE "C:\\private\\1000484b\\Mail2\\ulmaro-kit\\"

/* AllFiles (capability 11): the messaging folder is the messaging server's private folder. */
__asm__(".section .ulmaro.capabilities, \"\", %progbits\n.word 0x800, 0\n.previous");

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static uint8_t bytes[512];

/* A 16-bit constant buffer inline (type 0) long enough for a path of the messaging folder. */
typedef struct path_buf {
    uint32_t header;
    uint16_t data[128];
} path_buf;

static path_buf path_of(const char *text) {
    path_buf path = {0, {0}};
    uint32_t length = 0;
    while (text[length] && length < 128) {
        path.data[length] = (uint16_t)text[length];
        length++;
    }
    path.header = length;
    return path;
}

static int32_t open_file(uint32_t fs, const char *name) {
    const path_buf path = path_of(name);
    uint32_t handle = 0;
    ptr8 out = ptr8_over(&handle, 4, 4);
    const epoc_ipc_args args = {{(uint32_t)&path, SHARE_ANY, 0, (uint32_t)&out},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_int, epoc_arg_int, epoc_arg_des8)};
    const int32_t result = epoc_session_request(fs, 30, &args);
    return result == 0 ? (int32_t)handle : result;
}

static int32_t rename_file(uint32_t fs, const char *from, const char *to) {
    const path_buf a = path_of(from);
    const path_buf b = path_of(to);
    const epoc_ipc_args args = {{(uint32_t)&a, (uint32_t)&b, 0, 0},
        EPOC_IPC_FLAGS(epoc_arg_desc16, epoc_arg_desc16, epoc_arg_int, epoc_arg_int)};
    return epoc_session_request(fs, 20, &args);
}

static void print_entry(uint32_t msv, const char *label, uint32_t id) {
    uint32_t service = 0;
    ptr8 entry_out = ptr8_over(bytes, 0, sizeof(bytes));
    ptr8 service_des = ptr8_over(&service, 0, 4);
    epoc_print_int(label, request(msv, MSV_GET_ENTRY, id, (uint32_t)&entry_out, (uint32_t)&service_des,
                              EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0)));
    epoc_print_hex("  id", read_word(bytes));
    epoc_print_hex("  parent", read_word(bytes + 4));
}

/* The file's size, or the error of opening it. */
static int32_t file_size(uint32_t fs, const char *name) {
    const int32_t file = open_file(fs, name);
    if (file < 0) {
        return file;
    }
    uint32_t size = 0;
    ptr8 out = ptr8_over(&size, 0, 4);
    const epoc_ipc_args args = {{(uint32_t)&out, 0, 0, (uint32_t)file}, EPOC_IPC_FLAGS(epoc_arg_des8, 0, 0, 0)};
    const int32_t result = epoc_session_request(fs, FS_SIZE, &args);
    fs_close_file(fs, file);
    return result != 0 ? result : (int32_t)size;
}

/* A folder in the inbox, made through an operation: the operation's answer. */
static int32_t create_folder(uint32_t msv) {
    for (int i = 0; i < 88; i++) {
        bytes[i] = 0;
    }
    put_word(bytes + 4, INBOX);
    put_word(bytes + 28, FOLDER_ENTRY);
    put_word(bytes + 32, LOCAL_SERVICE_MTM);
    const ptrc8 data = {(1u << 28) | 88, bytes};
    request(msv, MSV_SET_OPERATION_DATA, 1, (uint32_t)&data, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0));
    const int32_t answer = request(msv, MSV_CREATE_ENTRY, 1, 0, 0, 0);
    int32_t progress[7] = {0};
    ptr8 out = ptr8_over(progress, 0, 28);
    request(msv, MSV_FINAL_PROGRESS, 1, (uint32_t)&out, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
    epoc_print_int("  completed", progress[2]);
    return answer;
}

int main(void) {
    const uint32_t msv = open_session("!MsvServer");
    const uint32_t fs = fs_connect();
    epoc_print_int("journal put beside the index",
        rename_file(fs, "C:\\hot-journal", STORE "messaging.db-journal"));
    print_entry(msv, "message", MESSAGE);
    const int32_t size = file_size(fs, STORE "messaging.db");
    epoc_print_int("index below 1 MiB", size > 0 && size < (1 << 20));
    epoc_print_int("create folder", create_folder(msv));
    epoc_print_int("journal after the write", file_size(fs, STORE "messaging.db-journal"));
    epoc_print_int("index still below 1 MiB", file_size(fs, STORE "messaging.db") < (1 << 20));
    return 0;
}
