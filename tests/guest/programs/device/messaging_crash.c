/* A client of the messaging server that makes messages until it is stopped, and on a later
 * start finds what it made. The first entry it makes is its folder in the drafts folder, named
 * "Kit crash folder"; when no such folder is there, it makes it and then up to 400 messages in
 * it, printing "made N" after each; when the folder is there (a store kept from a run killed
 * midway), it prints "folder kept" and the count of messages in it, the entries after the
 * folder's id that lie in it, up to the first that is missing. messaging_crash_check.py kills
 * the first run with SIGKILL while SQLite's journal is hot and starts the second on its store. */
#include "msv_client.h"

#define MSV_GET_ENTRY 0
#define MSV_CREATE_ENTRY 7
#define MSV_SET_OPERATION_DATA 18
#define MSV_FINAL_PROGRESS 22

#define DRAFTS 0x1004u
#define LOCAL_SERVICE_MTM 0x10000F68u
#define FOLDER_ENTRY 0x10000F69u
#define MESSAGE_ENTRY 0x10000F6Au
#define SMS_MTM 0x1000102Cu
/* The id the folder gets in a new index: the first after the standard entries. */
#define FOLDER_ID 0x100001u
#define MESSAGES 400

typedef struct ptrc8 {
    uint32_t header;
    const void *data;
} ptrc8;

static const char folder_name[] = "Kit crash folder";
static uint8_t bytes[4096];
static uint32_t next_operation = 1;

/* A packed entry: the fixed 88 bytes, then the description as UTF-16 padded to a word (the
 * details empty). Its size. */
static uint32_t packed_entry(uint32_t parent, uint32_t type, uint32_t mtm, const char *description) {
    for (int i = 0; i < 88; i++) {
        bytes[i] = 0;
    }
    put_word(bytes + 4, parent);
    put_word(bytes + 28, type);
    put_word(bytes + 32, mtm);
    uint32_t length = 0;
    for (; description[length]; length++) {
        bytes[88 + 2 * length] = (uint8_t)description[length];
        bytes[89 + 2 * length] = 0;
    }
    put_word(bytes + 72, length);
    return 88 + ((2 * length + 3) & ~3u);
}

/* Creates an entry: its id, 0 when the operation did not complete it. */
static uint32_t create(uint32_t session, uint32_t size) {
    const uint32_t id = next_operation++;
    const ptrc8 data = {(1u << 28) | size, bytes};
    request(session, MSV_SET_OPERATION_DATA, id, (uint32_t)&data, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_desc8, 0, 0));
    request(session, MSV_CREATE_ENTRY, id, 0, 0, 0);
    int32_t progress[7] = {0};
    ptr8 out = ptr8_over(progress, 0, 28);
    request(session, MSV_FINAL_PROGRESS, id, (uint32_t)&out, 0, EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, 0, 0));
    return progress[2] == 1 ? (uint32_t)progress[6] : 0;
}

/* Whether the entry exists; its packed form is then in `bytes`. */
static int get_entry(uint32_t session, uint32_t id) {
    uint32_t service = 0;
    ptr8 entry_out = ptr8_over(bytes, 0, sizeof(bytes));
    ptr8 service_des = ptr8_over(&service, 0, 4);
    return request(session, MSV_GET_ENTRY, id, (uint32_t)&entry_out, (uint32_t)&service_des,
               EPOC_IPC_FLAGS(epoc_arg_int, epoc_arg_des8, epoc_arg_des8, 0)) == 0;
}

static int is_the_folder(void) {
    const uint32_t length = sizeof(folder_name) - 1;
    if (read_word(bytes + 4) != DRAFTS || read_word(bytes + 28) != FOLDER_ENTRY || read_word(bytes + 72) != length) {
        return 0;
    }
    for (uint32_t i = 0; i < length; i++) {
        if (bytes[88 + 2 * i] != (uint8_t)folder_name[i] || bytes[89 + 2 * i] != 0) {
            return 0;
        }
    }
    return 1;
}

int main(void) {
    const uint32_t msv = open_session("!MsvServer");
    if (get_entry(msv, FOLDER_ID) && is_the_folder()) {
        epoc_print("folder kept");
        int32_t kept = 0;
        while (get_entry(msv, FOLDER_ID + 1 + (uint32_t)kept) && read_word(bytes + 4) == FOLDER_ID) {
            kept++;
        }
        epoc_print_int("messages kept", kept);
        return 0;
    }
    const uint32_t folder = create(msv, packed_entry(DRAFTS, FOLDER_ENTRY, LOCAL_SERVICE_MTM, folder_name));
    epoc_print_int("folder made", folder == FOLDER_ID);
    for (int32_t made = 1; made <= MESSAGES; made++) {
        if (!create(msv, packed_entry(folder, MESSAGE_ENTRY, SMS_MTM, "Kit crash message"))) {
            epoc_print_int("not made", made);
            return 1;
        }
        epoc_print_int("made", made);
    }
    return 0;
}
